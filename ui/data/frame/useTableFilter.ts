import type { TableKind } from "./tableKind";
import { isEmptyFilter } from "./filterModel";
import type {
  FilterMessage,
  FilterProgress,
  FilterSpec,
  TableFile,
} from "./types";
import { useFilterRun } from "./useFilterRun";

// The filter state of one open file, over the commands and shapes its format names.
export function useTableFilter<Result extends { matches: number }, Preview>(
  file: TableFile | null,
  onNotice: (text: string) => void,
  kind: TableKind<Result, Preview>,
) {
  const run = useFilterRun<
    FilterSpec,
    FilterMessage<Result>,
    FilterProgress,
    Result,
    Preview
  >({
    id: file?.id,
    prefix: kind.prefix,
    empty: kind.emptyFilter,
    isEmpty: isEmptyFilter,
    initialProgress: {
      rowsScanned: 0,
      rowsTotal: file ? kind.initialScanTotal(file) : 0,
      matches: 0,
    },
    // A "progress" message; the generic result keeps TypeScript from narrowing it.
    progressOf: (m) => {
      const p = m as FilterProgress;
      return {
        rowsScanned: p.rowsScanned,
        rowsTotal: p.rowsTotal,
        matches: p.matches,
      };
    },
    resultOf: (m) => m,
    onNotice,
    readMessage: kind.readFilterMessage,
    readPreview: kind.readPreview,
  });
  return { kind, ...run };
}

export type TableFilter<
  Result extends { matches: number },
  Preview,
> = ReturnType<typeof useTableFilter<Result, Preview>>;
