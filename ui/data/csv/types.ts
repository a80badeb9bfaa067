// Records the csv_* commands take and give, as the back end writes them.
import type {
  FilterMessage as FrameFilterMessage,
  TableColumn,
} from "../frame/types";

export type CsvColumn = TableColumn;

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
  // Raised whenever the back end numbered the rows again, dropping its match set.
  indexGeneration?: number;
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

export type FilterMessage = FrameFilterMessage<FilterResult>;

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
