// The CSV viewer's description for the shared frame, and the parts of it the JSON Lines viewer
// shares (both back ends count, filter and export the same way).
import { exportRange } from "../frame/exportRange";
import { TEXT_LABELS } from "../frame/filterModel";
import { formatCount, formatDuration, formatSize } from "../frame/format";
import type {
  ExportKind,
  ExportRangeKind,
  TableKind,
} from "../frame/tableKind";
import type { TableColumn } from "../frame/types";
import { defaultPredicate, EMPTY_FILTER } from "./filterModel";
import { statusLines } from "./statusLines";
import type { FilterMessage, FilterPreview, FilterResult } from "./types";

// Over the rows being exported (the filtered ones when only they are), "From row" to "To row".
const TEXT_RANGE: ExportRangeKind = {
  first: false,
  startFrom: "",
  joined: true,
  plan: (numRows, from, to, matches) => {
    const rows = matches ?? numRows;
    const range = exportRange(rows, from, to);
    return {
      ...range,
      label: `${formatCount(range.start)}–${formatCount(range.end)}`,
      last: String(Math.max(0, rows - 1)),
      blocked: range.count === 0,
    };
  },
};

// The export dialog of the text formats, less the words that differ between them.
export const TEXT_EXPORT: Omit<
  ExportKind,
  | "formats"
  | "firstFormat"
  | "columnsWord"
  | "formatNote"
  | "previewNote"
  | "directCopyNote"
  | "directCopy"
> = {
  description:
    "Written straight from the file, so the size is not bounded by memory.",
  formatCaption: false,
  extension: (format) => format,
  allColumnsHint: true,
  rememberHeader: false,
  range: TEXT_RANGE,
  doneText: (m) =>
    `Wrote ${formatCount(m.rowsWritten)} rows · ${formatSize(m.bytes)} in ${formatDuration(m.elapsedMs)}` +
    (m.fastPath ? " — direct copy" : ""),
  cancelledAs: "error",
  stopLabel: "Stop",
  percentProgress: false,
};

// The filter panel's words and shapes the text formats share.
export const TEXT_FILTER = {
  initialScanTotal: (file: { numRows: number }) => file.numRows,
  chipTitle: (column: TableColumn) =>
    `${column.name} — ${column.dataType || column.family}`,
  textLabels: TEXT_LABELS,
  caseTitle: "Match case — also lets the raw-byte prefilter apply",
  nullSwitchNamed: false,
};

export const CSV_KIND: TableKind<FilterResult, FilterPreview> = {
  prefix: "csv",
  emptyFilter: EMPTY_FILTER,
  defaultPredicate,
  readFilterMessage: (m) => m as FilterMessage,
  readPreview: (p) => p as FilterPreview,
  ...TEXT_FILTER,
  unit: "rows",
  fieldMenu: "Column filter",
  nullKind: "isEmpty",
  nullLabel: "empty",
  nullSwitchTitle:
    "Switch to an empty check — CSV has no null, only nothing between the delimiters",
  nullSelectLabel: "Empty check",
  ...statusLines({
    unit: "rows",
    prefilterNote: "ruled out unsplit",
    mismatchTitle:
      "These rows held a value that could not be read as the kind being compared, so they could not be compared. Excluded rather than guessed at.",
  }),
  export: {
    ...TEXT_EXPORT,
    formats: [
      ["csv", "CSV — same dialect as this file"],
      ["jsonl", "JSONL — one object per row"],
    ],
    firstFormat: "csv",
    columnsWord: "columns",
    formatNote: (format) =>
      format === "jsonl"
        ? "JSON has types and CSV does not, so values are converted: an unambiguous number becomes a number (keeping its exact digits, however long), true and false become booleans, an empty cell becomes null, and everything else stays a string — including yes, and including anything with a leading zero."
        : null,
    previewNote: (rows) =>
      `Only the ${rows} rows read so far can be exported. Wait for the rest of the file to arrive first.`,
    directCopyNote:
      "Exported as a direct copy of the file — the fastest option, and the only one that preserves every field's exact text and quoting.",
    directCopy: (format, header, hasHeader) =>
      format === "csv" && header === hasHeader,
  },
};
