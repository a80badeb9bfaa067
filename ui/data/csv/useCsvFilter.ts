import { useFilterRun } from "../useFilterRun";
import { EMPTY_FILTER, isEmptyFilter } from "./filterModel";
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
) {
  return useFilterRun<
    FilterSpec,
    FilterMessage,
    FilterProgress,
    FilterResult,
    FilterPreview
  >({
    id: file?.id,
    prefix: "csv",
    empty: EMPTY_FILTER,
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
  });
}

export type CsvFilter = ReturnType<typeof useCsvFilter>;
