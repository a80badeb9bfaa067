import type { FilterSpec, Predicate, TableColumn } from "./types";

// No predicates, no quick-search text (a blank is a search) and no row-kind switch on.
export function isEmptyFilter(spec: FilterSpec): boolean {
  return (
    spec.predicates.length === 0 &&
    (spec.quickSearch === null || spec.quickSearch.text === "") &&
    !spec.raggedOnly &&
    !spec.badLinesOnly
  );
}

// The canonical text a filter is compared by; a shown result is "dirty" when this differs.
export function filterKey(spec: FilterSpec): string {
  return JSON.stringify(spec);
}

export function withQuickSearch(spec: FilterSpec, text: string): FilterSpec {
  return {
    ...spec,
    quickSearch:
      text === "" ? null : { text, columns: [], caseSensitive: false },
  };
}

// A new column filter: a comparison for the families that have an order, a text test otherwise.
export function predicateFor(
  ordered: ReadonlySet<string>,
): (column: TableColumn) => Predicate {
  return (column) =>
    ordered.has(column.family)
      ? { kind: "compare", column: column.index, op: "eq", value: "" }
      : {
          kind: "text",
          column: column.index,
          op: "contains",
          value: "",
          caseSensitive: false,
        };
}

export function replacePredicate(
  spec: FilterSpec,
  at: number,
  next: Predicate,
): FilterSpec {
  return {
    ...spec,
    predicates: spec.predicates.map((p, i) => (i === at ? next : p)),
  };
}

export function removePredicate(spec: FilterSpec, at: number): FilterSpec {
  return { ...spec, predicates: spec.predicates.filter((_, i) => i !== at) };
}

export const COMPARE_LABELS: Record<string, string> = {
  eq: "=",
  neq: "≠",
  lt: "<",
  lte: "≤",
  gt: ">",
  gte: "≥",
};

export const TEXT_LABELS: Record<string, string> = {
  contains: "contains",
  equals: "is",
  startsWith: "starts with",
  endsWith: "ends with",
};
