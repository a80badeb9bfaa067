// Records the parquet_* commands take and give, as the back end writes them.
import type { ColumnData, RowWindow } from "../csv/types";

export type { ColumnData, RowWindow };

export interface GridColumn {
  index: number;
  name: string;
  dataType: string;
  family: string;
  nullable: boolean;
  compressedSize: number;
  bytesPerRow: number;
}

export interface ColumnInfo {
  leafIndex: number;
  name: string;
  physicalType: string;
  logicalType: string | null;
  repetition: string;
  maxDefLevel: number;
  maxRepLevel: number;
  family: string;
}

export interface FileInfo {
  id: string;
  name: string;
  sourceLabel: string;
  fileSize: number;
  numRows: number;
  numRowGroups: number;
  numColumns: number;
  createdBy: string | null;
  version: number;
  hasPageIndex: boolean;
  hasBloomFilters: boolean;
  codecs: string[];
  keyValueMetadata: { key: string; value: string | null }[];
  columns: ColumnInfo[];
  gridColumns: GridColumn[];
  rowGroupStarts: number[];
  rowGroupRows: number[];
  suggestedPageRows: number;
  avgRowBytes: number;
  elapsedMs: number;
}

export type CompareOp = "eq" | "neq" | "lt" | "lte" | "gt" | "gte";
export type TextOp =
  "contains" | "equals" | "startsWith" | "endsWith" | "regex";

export type Predicate =
  | { kind: "compare"; column: number; op: CompareOp; value: string }
  | {
      kind: "text";
      column: number;
      op: TextOp;
      value: string;
      caseSensitive: boolean;
    }
  | { kind: "isNull"; column: number; negated: boolean };

export interface QuickSearch {
  text: string;
  columns: number[];
  caseSensitive: boolean;
}

export interface FilterSpec {
  predicates: Predicate[];
  combine: "all" | "any";
  quickSearch: QuickSearch | null;
}

export interface FilterPreview {
  rowGroupsTotal: number;
  rowGroupsKept: number;
  rowsTotal: number;
  rowsToScan: number;
  bytesToScan: number;
  bytesTotal: number;
  scanColumns: string[];
  notes: string[];
}

export interface FilterResult {
  matches: number;
  rowsScanned: number;
  rowGroupsSkipped: number;
  rowGroupsTotal: number;
  truncated: boolean;
  elapsedMs: number;
}

export type FilterMessage =
  | {
      type: "progress";
      rowsScanned: number;
      rowsToScan: number;
      matches: number;
      rowGroupsDone: number;
      rowGroupsToScan: number;
    }
  | ({ type: "done"; rowsTotal: number } & FilterResult)
  | { type: "cancelled"; matches: number }
  | { type: "failed"; message: string };

export type ExportFormat = "csv" | "json" | "parquet";

export type ExportMessage =
  | { type: "progress"; rowsWritten: number; rowsTotal: number }
  | {
      type: "done";
      rowsWritten: number;
      bytes: number;
      path: string;
      elapsedMs: number;
    }
  | { type: "cancelled"; rowsWritten: number }
  | { type: "failed"; message: string };

export interface CellEditor {
  row: number;
  column: number;
  name: string;
  dataType: string;
  family: string;
  nullable: boolean;
  nested: boolean;
  value: string | null;
  original: string | null;
  staged: boolean;
}

export interface RowEditor {
  row: number;
  fields: CellEditor[];
  json: string;
}
