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
  scanned: number;
  total: number;
  matches: number;
}

export function useParquetFilter(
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
    prefix: "parquet",
    empty: EMPTY_FILTER,
    isEmpty: isEmptyFilter,
    initialProgress: { scanned: 0, total: 0, matches: 0 },
    progressOf: (m) => ({
      scanned: m.rowsScanned,
      total: m.rowsToScan,
      matches: m.matches,
    }),
    resultOf: (m) => ({
      matches: m.matches,
      rowsScanned: m.rowsScanned,
      rowGroupsSkipped: m.rowGroupsSkipped,
      rowGroupsTotal: m.rowGroupsTotal,
      truncated: m.truncated,
      elapsedMs: m.elapsedMs,
    }),
    onNotice,
  });
}

export type ParquetFilter = ReturnType<typeof useParquetFilter>;
