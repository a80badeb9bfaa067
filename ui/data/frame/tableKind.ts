// What differs between the table viewers that share the frame (grid, filter panel, export
// dialog): the command prefix, the words, how the back end names its counts, and the few
// features one format has and another lacks. Each back end's messages are read into the frame's
// records at the edge, so the shared pieces know one shape.
import type { ReactNode } from "react";
import type { RangeBoxNames } from "./ExportParts";
import type {
  ExportDone,
  ExportFormat,
  FilterMessage,
  FilterSpec,
  Predicate,
  TableColumn,
  TableFile,
} from "./types";

// The export's row range as the boxes stand.
export interface RangePlan {
  start: number;
  end: number;
  // Rows the export writes at the most.
  count: number;
  // The summary's "0–9".
  label: string;
  // The To box's placeholder.
  last: string;
  // Export stays disabled.
  blocked: boolean;
  // Set when the boxes cannot be read; Export then says so instead of running.
  error?: string;
}

export interface ExportRangeKind {
  // The boxes stand right under the format rather than after the check boxes.
  first: boolean;
  // What From holds on each opening.
  startFrom: string;
  names?: [RangeBoxNames, RangeBoxNames];
  joined: boolean;
  // `matches`: the filtered rows when only they are exported.
  plan: (
    numRows: number,
    from: string,
    to: string,
    matches: number | null,
  ) => RangePlan;
  // A line under the boxes.
  note?: (numRows: number, filtered: boolean) => string;
}

export interface ExportKind {
  description: string;
  formats: [ExportFormat, string][];
  firstFormat: ExportFormat;
  // The format choice stands under a visible "Format".
  formatCaption: boolean;
  formatNote?: (format: ExportFormat) => string | null;
  extension: (format: ExportFormat) => string;
  columnsWord: "columns" | "fields";
  // "(uncheck for all N)" after the selected-columns box.
  allColumnsHint: boolean;
  // The header box keeps the last choice between openings instead of following the file.
  rememberHeader: boolean;
  range: ExportRangeKind;
  // Where the file can be a preview: only the rows read so far are exported.
  previewNote?: (rows: string) => string;
  // Where the back end can copy the file unchanged: whether this export is that.
  directCopy?: (
    format: ExportFormat,
    header: boolean,
    hasHeader: boolean,
  ) => boolean;
  directCopyNote?: string;
  doneText: (m: ExportDone) => string;
  // How a cancelled export reads: an error, or a plain note.
  cancelledAs: "error" | "note";
  stopLabel: string;
  // The progress bar counts percent rather than rows.
  percentProgress: boolean;
}

export interface TableKind<Result extends { matches: number }, Preview> {
  // Command names are the prefix, "_" and the operation ("csv_read_window").
  prefix: "csv" | "jsonl" | "parquet";
  emptyFilter: FilterSpec;
  defaultPredicate: (column: TableColumn) => Predicate;
  readFilterMessage: (message: unknown) => FilterMessage<Result>;
  readPreview: (preview: unknown) => Preview;
  // The total a run's progress starts at, before the back end's first count.
  initialScanTotal: (file: TableFile) => number;
  unit: "rows" | "lines";
  fieldMenu: string;
  chipTitle: (column: TableColumn) => string;
  textLabels: Record<string, string>;
  caseTitle: string;
  // The "nothing here" check of a column.
  nullKind: "isEmpty" | "isNull";
  nullLabel: string; // "empty" / "null", as in "is empty"
  nullSwitchTitle: string;
  // The ∅ button is named by its title rather than by its sign.
  nullSwitchNamed: boolean;
  nullSelectLabel: string;
  // The status line once a run is done, and the preview of one still to run.
  resultLine: (file: TableFile, result: Result) => ReactNode;
  previewLine: (preview: Preview, changed: boolean) => ReactNode;
  export: ExportKind;
}

export function nullCheck(
  kind: Pick<TableKind<{ matches: number }, unknown>, "nullKind">,
  predicate: Predicate,
): Predicate {
  return { kind: kind.nullKind, column: predicate.column, negated: false };
}
