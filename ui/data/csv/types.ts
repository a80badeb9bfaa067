// Records the csv_* commands take and give, as the back end writes them.

export type Source =
  { kind: "local"; path: string } | { kind: "url"; url: string };

export interface CsvColumn {
  index: number;
  name: string;
  dataType: string;
  family: string;
  present?: number;
  sampled?: number;
  observedTypes?: string[];
  empty?: number;
}

export interface FileInfo {
  id: string;
  name: string;
  sourceLabel: string;
  fileSize: number;
  numRows: number;
  numRecords: number;
  numBlocks: number;
  columns: CsvColumn[];
  delimiter: string;
  quote: string;
  hasHeader: boolean;
  sampledRows?: number;
  raggedSampled?: number;
  avgRecordBytes: number;
  maxRecordBytes: number;
  suggestedPageRows: number;
  readOnly: boolean;
  preview: boolean;
  remoteTotalBytes: number | null;
  rangeIgnored: boolean;
  remoteChanged?: boolean;
  indexMs: number;
  indexCached: boolean;
  elapsedMs: number;
}

export interface ColumnData {
  values: (string | null)[];
  truncated: number[];
}

export interface RowWindow {
  start: number;
  len: number;
  columnIndices: number[];
  columns: ColumnData[];
  elapsedMs: number;
  bytesRead: number;
  bytesDownloaded: number;
  rowIndices: number[] | null;
  badRows?: number[];
}

export type CompareOp = "eq" | "neq" | "lt" | "lte" | "gt" | "gte";
export type TextOp = "contains" | "equals" | "startsWith" | "endsWith";

export type Predicate =
  | { kind: "compare"; column: number; op: CompareOp; value: string }
  | {
      kind: "text";
      column: number;
      op: TextOp;
      value: string;
      caseSensitive: boolean;
    }
  | { kind: "isEmpty" | "isNull"; column: number; negated: boolean };

export interface QuickSearch {
  text: string;
  columns: number[];
  caseSensitive: boolean;
}

export interface FilterSpec {
  predicates: Predicate[];
  combine: "all" | "any";
  quickSearch: QuickSearch | null;
  raggedOnly?: boolean;
  badLinesOnly?: boolean;
}

export interface FilterPreview {
  rowsTotal: number;
  bytesTotal: number;
  prefilterable: boolean;
  scanFields: string[];
  notes: string[];
}

export interface FilterResult {
  matches: number;
  rowsScanned: number;
  rowsParsed: number;
  rowsSkippedByPrefilter: number;
  typeMismatches: number;
  elapsedMs: number;
}

export type FilterMessage =
  | {
      type: "progress";
      rowsScanned: number;
      rowsTotal: number;
      matches: number;
    }
  | ({ type: "done" } & FilterResult)
  | { type: "cancelled"; matches: number }
  | { type: "failed"; message: string };

export type ExportMessage =
  | { type: "progress"; rowsWritten: number; rowsTotal: number }
  | {
      type: "done";
      rowsWritten: number;
      bytes: number;
      path: string;
      elapsedMs: number;
      fastPath: boolean;
    }
  | { type: "cancelled"; rowsWritten: number }
  | { type: "failed"; message: string };

export type SaveMessage =
  | { type: "progress"; rowsWritten: number; rowsTotal: number }
  | { type: "done"; rowsWritten: number; bytes: number; elapsedMs: number }
  | { type: "failed"; message: string };

export interface PrefetchStatus {
  running: boolean;
  bytesFetched: number;
  bytesTotal: number | null;
  numRows: number;
  preview: boolean;
  error: string | null;
  stopping: boolean;
  indexCached: boolean;
}

export interface EditStatus {
  editedRows: number;
  deletedRows: number;
  bytes: number;
  full: boolean;
}

// The two actions a viewer hands to its host's toolbar while a file is open.
export interface ViewerActions {
  openExport: () => void;
  openFileStatus: () => void;
}
