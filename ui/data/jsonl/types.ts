// Records the jsonl_* commands take and give, as the back end writes them, and their reading
// into the frame's table records (the grid, filter panel and export dialog).
import { defaultPredicate } from "../csv/filterModel";
import { TEXT_EXPORT, TEXT_FILTER } from "../csv/csvKind";
import { statusLines } from "../csv/statusLines";
import type {
  CsvColumn,
  FileInfo,
  FilterMessage,
  FilterPreview,
  FilterResult,
} from "../csv/types";
import type { TableKind } from "../frame/tableKind";

export interface JsonlColumn extends CsvColumn {
  path: string[];
}

export interface JsonlFileInfo {
  id: string;
  name: string;
  sourceLabel: string;
  fileSize: number;
  numLines: number;
  numBlocks: number;
  columns: JsonlColumn[];
  flattenDepth: number;
  sampledLines: number;
  suspectLines: number[];
  suspectTotal: number;
  avgLineBytes: number;
  maxLineBytes: number;
  suggestedPageRows: number;
  readOnly: boolean;
  preview: boolean;
  remoteTotalBytes: number | null;
  rangeIgnored: boolean;
  remoteChanged: boolean;
  indexMs: number;
  indexCached: boolean;
  elapsedMs: number;
}

// The file as the shared table pieces see it: a line is a row.
export function asTable(f: JsonlFileInfo): FileInfo {
  return {
    id: f.id,
    name: f.name,
    sourceLabel: f.sourceLabel,
    fileSize: f.fileSize,
    numRows: f.numLines,
    numRecords: f.numLines,
    numBlocks: f.numBlocks,
    columns: f.columns,
    delimiter: "",
    quote: "",
    // The export's header box starts checked.
    hasHeader: true,
    avgRecordBytes: f.avgLineBytes,
    maxRecordBytes: f.maxLineBytes,
    suggestedPageRows: f.suggestedPageRows,
    readOnly: f.readOnly,
    preview: f.preview,
    remoteTotalBytes: f.remoteTotalBytes,
    rangeIgnored: f.rangeIgnored,
    remoteChanged: f.remoteChanged,
    indexMs: f.indexMs,
    indexCached: f.indexCached,
    elapsedMs: f.elapsedMs,
  };
}

type JsonlFilterMessage =
  | {
      type: "progress";
      linesScanned: number;
      linesTotal: number;
      matches: number;
    }
  | {
      type: "done";
      matches: number;
      linesScanned: number;
      linesParsed: number;
      linesSkippedByPrefilter: number;
      typeMismatches: number;
      elapsedMs: number;
    }
  | { type: "cancelled"; matches: number }
  | { type: "failed"; message: string };

export function readFilterMessage(raw: unknown): FilterMessage {
  const m = raw as JsonlFilterMessage;
  switch (m.type) {
    case "progress":
      return {
        type: "progress",
        rowsScanned: m.linesScanned,
        rowsTotal: m.linesTotal,
        matches: m.matches,
      };
    case "done":
      return {
        type: "done",
        matches: m.matches,
        rowsScanned: m.linesScanned,
        rowsParsed: m.linesParsed,
        rowsSkippedByPrefilter: m.linesSkippedByPrefilter,
        typeMismatches: m.typeMismatches,
        elapsedMs: m.elapsedMs,
      };
    default:
      return m;
  }
}

export function readPreview(raw: unknown): FilterPreview {
  const p = raw as Omit<FilterPreview, "rowsTotal"> & { linesTotal: number };
  return {
    rowsTotal: p.linesTotal,
    bytesTotal: p.bytesTotal,
    prefilterable: p.prefilterable,
    scanFields: p.scanFields,
    notes: p.notes,
  };
}

export const JSONL_KIND: TableKind<FilterResult, FilterPreview> = {
  prefix: "jsonl",
  emptyFilter: {
    predicates: [],
    combine: "all",
    quickSearch: null,
    badLinesOnly: false,
  },
  defaultPredicate,
  readFilterMessage,
  readPreview,
  ...TEXT_FILTER,
  unit: "lines",
  fieldMenu: "Field filter",
  nullKind: "isNull",
  nullLabel: "null",
  nullSwitchTitle: "Switch to a null check",
  nullSelectLabel: "Null check",
  ...statusLines({
    unit: "lines",
    prefilterNote: "ruled out unparsed",
    mismatchTitle:
      "These lines held a different type in the compared field, so they could not be compared. Excluded rather than coerced.",
  }),
  export: {
    ...TEXT_EXPORT,
    formats: [
      ["jsonl", "JSONL — one object per line"],
      ["csv", "CSV — nested values as JSON text"],
    ],
    firstFormat: "jsonl",
    columnsWord: "fields",
    previewNote: (rows) =>
      `Only the ${rows} lines read so far can be exported. Scroll further to read more of the file first.`,
    directCopyNote:
      "Exported as a direct copy of the file — the fastest option.",
    directCopy: (format) => format === "jsonl",
  },
};
