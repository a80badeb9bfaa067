// Records the parquet_* commands take and give, as the back end writes them.
import type { TableColumn } from "../frame/types";

export interface GridColumn extends TableColumn {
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

// A filter run's message as parquet_filter_start sends it.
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
