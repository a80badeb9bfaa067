// What differs between the file viewers that share the grid, the filter panel and the export
// dialog: the command prefix, the words, and how the back end names its counts. Everything is
// read into the CSV records of types.ts at the edge, so the shared pieces know one shape.
import { EMPTY_FILTER } from "./filterModel";
import type {
  FilterMessage,
  FilterPreview,
  FilterSpec,
  Predicate,
} from "./types";

export type ExportFormat = "csv" | "jsonl";

export interface TableKind {
  // Command names are the prefix, "_" and the operation ("csv_read_window").
  prefix: "csv" | "jsonl";
  emptyFilter: FilterSpec;
  readFilterMessage: (message: unknown) => FilterMessage;
  readPreview: (preview: unknown) => FilterPreview;
  unit: "rows" | "lines";
  fieldMenu: string;
  // The "nothing here" check of a column.
  nullKind: "isEmpty" | "isNull";
  nullLabel: string; // "empty" / "null", as in "is empty"
  nullSwitchTitle: string;
  nullSelectLabel: string;
  prefilterNote: string; // after the count ruled out without parsing
  mismatchTitle: string;
  // Export.
  formats: [ExportFormat, string][];
  firstFormat: ExportFormat;
  columnsWord: "columns" | "fields";
  formatNote: (format: ExportFormat) => string | null;
  previewNote: (rows: string) => string;
  directCopyNote: string;
  // Whether the export is the whole file unchanged (the back end copies it then).
  directCopy: (
    format: ExportFormat,
    header: boolean,
    hasHeader: boolean,
  ) => boolean;
}

export function nullCheck(kind: TableKind, predicate: Predicate): Predicate {
  return { kind: kind.nullKind, column: predicate.column, negated: false };
}

export const CSV_KIND: TableKind = {
  prefix: "csv",
  emptyFilter: EMPTY_FILTER,
  readFilterMessage: (m) => m as FilterMessage,
  readPreview: (p) => p as FilterPreview,
  unit: "rows",
  fieldMenu: "Column filter",
  nullKind: "isEmpty",
  nullLabel: "empty",
  nullSwitchTitle:
    "Switch to an empty check — CSV has no null, only nothing between the delimiters",
  nullSelectLabel: "Empty check",
  prefilterNote: "ruled out unsplit",
  mismatchTitle:
    "These rows held a value that could not be read as the kind being compared, so they could not be compared. Excluded rather than guessed at.",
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
};
