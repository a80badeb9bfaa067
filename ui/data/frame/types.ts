// Records every table viewer's commands share, as the back ends write them, and the open file as
// the frame's pieces (grid, filter panel, export dialog) see it.

export type Source =
  { kind: "local"; path: string } | { kind: "url"; url: string };

export interface TableColumn {
  index: number;
  name: string;
  dataType: string;
  family: string;
  present?: number;
  sampled?: number;
  observedTypes?: string[];
  empty?: number;
}

// What the frame needs of an open file; each format reads its own file record into this.
export interface TableFile {
  id: string;
  name: string;
  numRows: number;
  columns: TableColumn[];
  suggestedPageRows: number;
  avgRecordBytes: number;
  // Where the export's header box starts (unless the format remembers the last choice).
  hasHeader: boolean;
  // Only the head of the file is here yet.
  preview: boolean;
  // The back end holds edits not yet saved (absent: none). An export then writes them, so it is
  // streamed, never a copy of the file on disk.
  unsavedEdits?: boolean;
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

export interface FilterProgress {
  rowsScanned: number;
  rowsTotal: number;
  matches: number;
}

// A filter run's message once its format has read it: `Result` is what "done" leaves.
export type FilterMessage<Result> =
  | ({ type: "progress" } & FilterProgress)
  | ({ type: "done" } & Result)
  | { type: "cancelled"; matches: number }
  | { type: "failed"; message: string };

export type ExportFormat = "csv" | "jsonl" | "json" | "parquet";

export type ExportDone = {
  type: "done";
  rowsWritten: number;
  bytes: number;
  path: string;
  elapsedMs: number;
  fastPath?: boolean;
};

export type ExportMessage =
  | { type: "progress"; rowsWritten: number; rowsTotal: number }
  | ExportDone
  | { type: "cancelled"; rowsWritten: number }
  | { type: "failed"; message: string };

// The two actions a viewer hands to its host's toolbar while a file is open.
export interface ViewerActions {
  openExport: () => void;
  openFileStatus: () => void;
}
