import { boxValue } from "../frame/exportRange";
import type { ExportFormat } from "./types";

export const EXTENSION: Record<ExportFormat, string> = {
  csv: "csv",
  json: "jsonl",
  parquet: "parquet",
};

export interface ExportPlan {
  valid: boolean;
  start: number;
  end: number;
  expected: number;
}

// The export's row range over absolute file rows: From and To are digits forming a safe integer,
// or blank (0, and the last row). With a filter result the expected count is capped by it.
export function exportPlan(
  numRows: number,
  fromText: string,
  toText: string,
  matches: number | null,
): ExportPlan {
  const last = Math.max(0, numRows - 1);
  const fromOk = fromText.trim() === "" || boxValue(fromText) !== null;
  const toOk = toText.trim() === "" || boxValue(toText) !== null;
  const from = boxValue(fromText) ?? 0;
  const to = boxValue(toText);
  const start = Math.min(from, last);
  const end = to === null ? last : Math.min(last, Math.max(to, start));
  let expected = numRows === 0 ? 0 : end - start + 1;
  if (numRows > 0 && matches !== null) {
    expected =
      start === 0 && end === last ? matches : Math.min(matches, expected);
  }
  return { valid: fromOk && toOk, start, end, expected };
}
