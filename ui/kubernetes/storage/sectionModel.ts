// What the access, storage and configuration sections share: kind tables, list arguments and
// the records every detail carries.

export type SectionName = "access" | "storage" | "configuration";
export type CommandFamily = "access" | "storage" | "config";

export interface KindDef {
  id: string;
  singular: string;
  plural: string;
  apiKind: string;
  variant: string;
  clusterScoped: boolean;
}

export interface ObjectTarget {
  kind: string;
  namespace: string;
  name: string;
}

export interface EventView {
  level: string;
  reason: string;
  message: string;
  count: number;
  objectKind: string;
  objectName: string;
  objectNamespace: string | null;
  firstSeen: string | null;
  lastSeen: string | null;
  lastSeenSecondsAgo: number;
  source: string | null;
}

// The members every detail record starts with.
export interface DetailBase {
  kind: string;
  name: string;
  namespace: string;
  uid: string;
  ageSeconds: number;
  createdAt: string | null;
  labels: Record<string, string>;
  annotations: Record<string, string>;
  extra: Record<string, string>;
}

export interface RowHead {
  name: string;
  namespace: string;
  uid: string;
  ageSeconds: number;
}

export function kindOf(kinds: readonly KindDef[], id: string): KindDef {
  return kinds.find((k) => k.id === id) ?? kinds[0];
}

// The list's namespace argument: the one selected namespace, else all ("").
export function listNamespace(selected: readonly string[], kind: KindDef) {
  return !kind.clusterScoped && selected.length === 1 ? selected[0] : "";
}

// The rows of a list result, or none when it is tagged for another kind (a late answer).
export function rowsOf<R>(
  result: { kind: string; items: R[] } | null | undefined,
  variant: string,
): R[] {
  return result && result.kind === variant ? result.items : [];
}

// Entries of a map sorted by key, as key=value lines.
export function sortedPairs(map: Record<string, string> | null | undefined) {
  return Object.entries(map ?? {}).sort(([a], [b]) =>
    a < b ? -1 : a > b ? 1 : 0,
  );
}

// "Created" in the viewer's local time; the text unchanged when it is not a date.
export function createdText(text: string | null | undefined): string {
  if (!text) return "-";
  const t = Date.parse(text);
  return Number.isNaN(t) ? text : new Date(t).toLocaleString();
}

export function sameObject(
  a: ObjectTarget,
  b: { kind: string; name: string; namespace: string },
  clusterScoped: boolean,
) {
  return (
    a.kind === b.kind &&
    a.name === b.name &&
    (clusterScoped || a.namespace === b.namespace)
  );
}
