import {
  predicateFor,
  TEXT_LABELS as FRAME_TEXT_LABELS,
} from "../frame/filterModel";
import type { FilterSpec } from "../frame/types";

export const EMPTY_FILTER: FilterSpec = {
  predicates: [],
  combine: "all",
  quickSearch: null,
};

// Numbers, decimals and times are compared; the rest starts on a text test.
export const defaultPredicate = predicateFor(
  new Set(["integer", "float", "decimal", "temporal"]),
);

export const TEXT_LABELS: Record<string, string> = {
  ...FRAME_TEXT_LABELS,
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
