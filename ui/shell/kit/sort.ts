export interface SortState {
  key: string;
  desc: boolean;
}

const collator = new Intl.Collator(undefined, {
  numeric: true,
  sensitivity: "base",
});

// Two numbers compare numerically; anything else as text in the user's locale, with numeric
// collation so vol-2 sorts before vol-10.
export function compareValues(a: unknown, b: unknown): number {
  if (typeof a === "number" && typeof b === "number") return a - b;
  return collator.compare(
    a === null || a === undefined ? "" : String(a),
    b === null || b === undefined ? "" : String(b),
  );
}

export function sortRows<T>(
  rows: readonly T[],
  sort: SortState,
  record: (row: T) => Record<string, unknown>,
): T[] {
  if (!sort.key) return [...rows];
  const sign = sort.desc ? -1 : 1;
  return [...rows].sort(
    (x, y) => sign * compareValues(record(x)[sort.key], record(y)[sort.key]),
  );
}

export function nextSort(current: SortState, key: string): SortState {
  return current.key === key
    ? { key, desc: !current.desc }
    : { key, desc: false };
}
