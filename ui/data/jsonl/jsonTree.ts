// Walking a parsed JSON document by key paths, without recursion on the document's depth.
export type JsonValue =
  null | boolean | number | string | JsonValue[] | { [key: string]: JsonValue };
// Object keys and array positions (as text) from the root.
export type JsonPath = string[];

export type Parsed =
  { ok: true; value: JsonValue } | { ok: false; problem: string };

export function parseDocument(text: string): Parsed {
  try {
    return { ok: true, value: JSON.parse(text) as JsonValue };
  } catch (e) {
    // A very deep document can also overflow the parser's stack.
    return { ok: false, problem: e instanceof Error ? e.message : String(e) };
  }
}

export function isContainer(
  v: JsonValue,
): v is JsonValue[] | { [key: string]: JsonValue } {
  return v !== null && typeof v === "object";
}

export function childrenOf(v: JsonValue): [string, JsonValue][] {
  if (Array.isArray(v)) return v.map((c, i) => [String(i), c]);
  if (isContainer(v)) return Object.entries(v);
  return [];
}

function child(v: JsonValue, key: string): JsonValue | undefined {
  if (Array.isArray(v)) {
    const i = Number(key);
    return Number.isInteger(i) && i >= 0 && i < v.length ? v[i] : undefined;
  }
  if (isContainer(v) && Object.prototype.hasOwnProperty.call(v, key))
    return v[key];
  return undefined;
}

export function valueAt(
  root: JsonValue,
  path: JsonPath,
): JsonValue | undefined {
  let v: JsonValue | undefined = root;
  for (const key of path) {
    if (v === undefined) return undefined;
    v = child(v, key);
  }
  return v;
}

// A copy of `root` with the member at `path` replaced (the root itself for an empty path).
export function replaceAt(
  root: JsonValue,
  path: JsonPath,
  next: JsonValue,
): JsonValue {
  if (path.length === 0) return next;
  const copies: JsonValue[] = [];
  let v: JsonValue | undefined = root;
  for (const key of path.slice(0, -1)) {
    if (v === undefined) return root;
    copies.push(v);
    v = child(v, key);
  }
  if (v === undefined || !isContainer(v)) return root;
  copies.push(v);
  let out: JsonValue = next;
  for (let i = copies.length - 1; i >= 0; i--) {
    const parent = copies[i];
    const key = path[i];
    if (Array.isArray(parent)) {
      const copy = parent.slice();
      copy[Number(key)] = out;
      out = copy;
    } else if (isContainer(parent)) {
      out = { ...parent, [key]: out };
    }
  }
  return out;
}

const ident = /^[A-Za-z_$][\w$]*$/;

export function pathLabel(path: JsonPath): string {
  let out = "$";
  for (const key of path) {
    if (/^\d+$/.test(key)) out += `[${key}]`;
    else out += ident.test(key) ? `.${key}` : `[${JSON.stringify(key)}]`;
  }
  return out;
}

// Paths whose key or scalar value contains `query` (ignoring case), in document order.
export function findMatches(
  root: JsonValue,
  query: string,
  limit = 500,
): JsonPath[] {
  const q = query.toLowerCase();
  const out: JsonPath[] = [];
  const stack: [JsonPath, JsonValue][] = [[[], root]];
  while (stack.length && out.length < limit) {
    const [path, v] = stack.pop() as [JsonPath, JsonValue];
    const key = path.length ? path[path.length - 1] : "";
    const hit =
      key.toLowerCase().includes(q) ||
      (!isContainer(v) && String(v).toLowerCase().includes(q));
    if (hit && path.length) out.push(path);
    const kids = childrenOf(v);
    for (let i = kids.length - 1; i >= 0; i--)
      stack.push([[...path, kids[i][0]], kids[i][1]]);
  }
  return out;
}
