import { useMemo } from "react";
import type { QueryState } from "../../../lib/explorer";
import type { SortState } from "../../../shell/kit";
import type { ChoiceState, PaneSearch } from "./filters";
import { usePaneSearch } from "./filters";
import type { gridTable } from "./Grid";
import { useGridTable } from "./Grid";

export type ListQuery = QueryState & { data?: unknown; isFetching: boolean };

// One list a pane shows: its query, its table's sort and widths, every row and the rows its
// filters keep.
export type Listing<R> = PaneSearch & {
  query: ListQuery;
  table: ReturnType<typeof useGridTable>;
  all: R[];
  shown: R[];
};

export type ListingSpec<R> = {
  query: ListQuery;
  // Every row; none until the query has answered.
  rows: R[] | undefined;
  // The sort's and the widths' tab keys, and the columns.
  table: [sortKey: string, columnsKey: string, ReturnType<typeof gridTable>];
  // The search text's tab key and its placeholder.
  search: [key: string, placeholder: string];
  // The pane's select over one field, and its other filters' values and their reset.
  choice?: ChoiceState;
  filters?: unknown[];
  clear?: () => void;
  // The rows shown: those the filters keep, sorted. It may read only its arguments, the
  // choice, `filters` and `uses`.
  keep: (rows: R[], text: string, sort: SortState) => R[];
  uses?: unknown[];
};

export function useListing<R>({
  query,
  rows,
  table: [sortKey, columnsKey, columns],
  search: [key, placeholder],
  choice,
  filters: others = [],
  clear,
  keep,
  uses = [],
}: ListingSpec<R>): Listing<R> {
  const filters = choice ? [choice.value, ...others] : others;
  const table = useGridTable(sortKey, columnsKey, columns);
  const search = usePaneSearch(key, placeholder, filters, () => {
    choice?.set("");
    clear?.();
  });
  const all = useMemo(() => rows ?? [], [rows]);
  const shown = useMemo(
    () => keep(all, search.text, table.sort),
    // `keep` is a new closure each render over `filters` and `uses`, which stand in for it.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [all, search.text, table.sort, ...filters, ...uses],
  );
  return { ...search, query, table, all, shown };
}
