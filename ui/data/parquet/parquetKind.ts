// The Parquet viewer's description for the shared frame: its words, its commands' shapes, and
// what only it has (comparing decimals and times, regex text tests, a row range over absolute
// file rows, export to Parquet).
import { formatCount, formatSize } from "../frame/format";
import type { TableKind } from "../frame/tableKind";
import type {
  FilterMessage as FrameFilterMessage,
  TableFile,
} from "../frame/types";
import { EXTENSION, exportPlan } from "./exportPlan";
import { defaultPredicate, EMPTY_FILTER, TEXT_LABELS } from "./filterModel";
import { previewLine, resultLine } from "./statusLines";
import type {
  ExportFormat,
  FileInfo,
  FilterMessage,
  FilterPreview,
  FilterResult,
} from "./types";

// The file as the frame sees it: the grid columns are its columns, and it is never a preview.
export function asTable(file: FileInfo): TableFile {
  return {
    id: file.id,
    name: file.name,
    numRows: file.numRows,
    columns: file.gridColumns,
    suggestedPageRows: file.suggestedPageRows,
    avgRecordBytes: file.avgRowBytes,
    hasHeader: true,
    preview: false,
  };
}

// Progress counts against the rows left after the row-group statistics.
function readFilterMessage(raw: unknown): FrameFilterMessage<FilterResult> {
  const m = raw as FilterMessage;
  if (m.type !== "progress") return m;
  return {
    type: "progress",
    rowsScanned: m.rowsScanned,
    rowsTotal: m.rowsToScan,
    matches: m.matches,
  };
}

export const PARQUET_KIND: TableKind<FilterResult, FilterPreview> = {
  prefix: "parquet",
  emptyFilter: EMPTY_FILTER,
  defaultPredicate,
  readFilterMessage,
  readPreview: (p) => p as FilterPreview,
  initialScanTotal: () => 0,
  unit: "rows",
  fieldMenu: "Field filter",
  chipTitle: (column) => column.dataType,
  textLabels: TEXT_LABELS,
  caseTitle: "Match case",
  nullKind: "isNull",
  nullLabel: "null",
  nullSwitchTitle: "Switch to a null check",
  nullSwitchNamed: true,
  nullSelectLabel: "Null check",
  resultLine,
  previewLine,
  export: {
    description:
      "Written straight from the file in batches, so size is not limited by memory.",
    formats: [
      ["csv", "CSV"],
      ["json", "JSON (line-delimited)"],
      ["parquet", "Parquet (ZSTD)"],
    ],
    firstFormat: "csv",
    formatCaption: true,
    extension: (format) => EXTENSION[format as ExportFormat],
    columnsWord: "columns",
    allColumnsHint: false,
    rememberHeader: true,
    range: {
      first: true,
      startFrom: "0",
      names: [{ label: "From" }, { label: "To (blank = last)", aria: "To" }],
      joined: false,
      plan: (numRows, from, to, matches) => {
        const plan = exportPlan(numRows, from, to, matches);
        return {
          start: plan.start,
          end: plan.end,
          count: plan.expected,
          label: `${plan.start}–${plan.end}`,
          last: numRows > 0 ? String(numRows - 1) : "—",
          blocked: false,
          error: plan.valid
            ? undefined
            : "From and To must be non-negative integers (To may be blank for the end).",
        };
      },
      note: (numRows, filtered) =>
        `Default is 0 through the last row (${formatCount(numRows)} rows total). Absolute indices in the file${filtered ? "; filtered matches outside the range are skipped" : ""}.`,
    },
    doneText: (m) =>
      `Wrote ${formatCount(m.rowsWritten)} rows · ${formatSize(m.bytes)}`,
    cancelledAs: "note",
    stopLabel: "Cancel",
    percentProgress: true,
  },
};
