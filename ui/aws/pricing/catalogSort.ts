// The catalogue tables sort on the page: "default" keeps the catalogue's order (reversed when
// descending); any other key sorts by that field, a null counting as -1, ties in answer order.
export interface CatalogSort {
  key: string;
  desc: boolean;
}

export const DEFAULT_SORT: CatalogSort = { key: "default", desc: false };

export function sortCatalog<T extends object>(
  rows: readonly T[],
  sort: CatalogSort,
): T[] {
  if (sort.key === "default")
    return sort.desc ? [...rows].reverse() : [...rows];
  const value = (row: T) => {
    const v = (row as Record<string, unknown>)[sort.key];
    return typeof v === "number" ? v : -1;
  };
  const sign = sort.desc ? -1 : 1;
  // Array.prototype.sort is stable, so equal values keep answer order.
  return [...rows].sort((a, b) => sign * (value(a) - value(b)));
}

// The active column flips; another column starts descending, the name column ascending.
export function nextCatalogSort(
  current: CatalogSort,
  key: string,
): CatalogSort {
  if (current.key === key) return { key, desc: !current.desc };
  return { key, desc: key !== "default" };
}
