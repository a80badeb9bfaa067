import type { FilterSpec, GridColumn, Predicate } from "./types";

export const EMPTY_FILTER: FilterSpec = {
  predicates: [],
  combine: "all",
  quickSearch: null,
};

// No predicates and no quick-search text (a blank is a search).
export function isEmptyFilter(spec: FilterSpec): boolean {
  return (
    spec.predicates.length === 0 &&
    (spec.quickSearch === null || spec.quickSearch.text === "")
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

const ORDERED = new Set(["integer", "float", "decimal", "temporal"]);

export function defaultPredicate(column: GridColumn): Predicate {
  return ORDERED.has(column.family)
    ? { kind: "compare", column: column.index, op: "eq", value: "" }
    : {
        kind: "text",
        column: column.index,
        op: "contains",
        value: "",
        caseSensitive: false,
      };
}

export function nullCheck(predicate: Predicate): Predicate {
  return { kind: "isNull", column: predicate.column, negated: false };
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
  regex: "matches regex",
};

// Share of the rows the footer statistics rule out, rounded; shown only above 1%.
export function ruledOutPercent(
  rowsToScan: number,
  rowsTotal: number,
): number | null {
  if (rowsTotal <= 0) return null;
  const share = 1 - rowsToScan / rowsTotal;
  return share > 0.01 ? Math.round(share * 100) : null;
}
