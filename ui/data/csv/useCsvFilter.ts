import { useFilterRun } from "../useFilterRun";
import { isEmptyFilter } from "./filterModel";
import { CSV_KIND } from "./tableKind";
import type { TableKind } from "./tableKind";
import type {
  FileInfo,
  FilterMessage,
  FilterPreview,
  FilterResult,
  FilterSpec,
} from "./types";

export interface FilterProgress {
  rowsScanned: number;
  rowsTotal: number;
  matches: number;
}

export function useCsvFilter(
  file: FileInfo | null,
  onNotice: (text: string) => void,
  kind: TableKind = CSV_KIND,
) {
  const run = useFilterRun<
    FilterSpec,
    FilterMessage,
    FilterProgress,
    FilterResult,
    FilterPreview
  >({
    id: file?.id,
    prefix: kind.prefix,
    empty: kind.emptyFilter,
    isEmpty: isEmptyFilter,
    initialProgress: {
      rowsScanned: 0,
      rowsTotal: file?.numRows ?? 0,
      matches: 0,
    },
    progressOf: (m) => ({
      rowsScanned: m.rowsScanned,
      rowsTotal: m.rowsTotal,
      matches: m.matches,
    }),
    resultOf: (m) => ({
      matches: m.matches,
      rowsScanned: m.rowsScanned,
      rowsParsed: m.rowsParsed,
      rowsSkippedByPrefilter: m.rowsSkippedByPrefilter,
      typeMismatches: m.typeMismatches,
      elapsedMs: m.elapsedMs,
    }),
    onNotice,
    readMessage: kind.readFilterMessage,
    readPreview: kind.readPreview,
  });
  return { kind, ...run };
}

export type CsvFilter = ReturnType<typeof useCsvFilter>;
