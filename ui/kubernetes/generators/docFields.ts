// Reading a pasted document back into form fields: a value not of the expected shape reads as
// absent, never as an error.
export type Doc = Record<string, unknown>;

export const obj = (v: unknown): Doc =>
  v && typeof v === "object" && !Array.isArray(v) ? (v as Doc) : {};
export const arr = (v: unknown): Doc[] => (Array.isArray(v) ? v.map(obj) : []);
export const str = (v: unknown) => (typeof v === "string" ? v : undefined);

// The document, its metadata and its spec; a document without a spec is refused.
export function specParts(doc: unknown): { d: Doc; meta: Doc; spec: Doc } {
  const d = obj(doc);
  if (!("spec" in d)) throw new Error("the document has no spec");
  return { d, meta: obj(d.metadata), spec: obj(d.spec) };
}
