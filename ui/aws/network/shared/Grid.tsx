import { useVirtualizer } from "@tanstack/react-virtual";
import { clsx } from "clsx";
import type { ReactNode } from "react";
import { useRef } from "react";
import { CopyButton } from "../../../lib/CopyButton";
import type { QueryState } from "../../../lib/explorer";
import { NO_SORT, QueryBody } from "../../../lib/explorer";
import { useTabState } from "../../tabs/AccountScope";
import type { GridColumns, SortState } from "../../../shell/kit";
import {
  EmptyState,
  GridHeader,
  NoMatch,
  SortHeader,
  useGridColumns,
} from "../../../shell/kit";
import type { Listing } from "./useListing";

export interface HeaderSpec {
  label: string;
  // Sort key; empty for a column that does not sort.
  k: string;
  right?: boolean;
}

export type GridProps<R> = {
  label: string;
  grid: GridColumns;
  headers: HeaderSpec[];
  sort: SortState;
  setSort: (sort: SortState) => void;
  rows: R[];
  rowKey: (row: R) => string;
  rowHeight: number;
  cells: (row: R) => ReactNode[];
  rowClass?: (row: R) => string | undefined;
  // The row open in the lower pane, highlighted.
  selectedId?: string | null;
  empty?: ReactNode;
};

// One grid's columns in one table: header, sort key (empty: no sort), starting width, and
// whether it aligns right. The kit's remembered widths key on the column's place.
export function gridTable(
  rows: [label: string, k: string, width: number, right?: boolean][],
) {
  return {
    columns: rows.map(([, , width], i) => ({ key: `c${i}`, width })),
    headers: rows.map(([label, k, , right]): HeaderSpec =>
      right ? { label, k, right } : { label, k },
    ),
  };
}

// A grid's remembered sort and widths, with its headers, as `QueryGrid` takes them.
export function useGridTable(
  sortKey: string,
  columnsKey: string,
  table: ReturnType<typeof gridTable>,
) {
  const [sort, setSort] = useTabState<SortState>(sortKey, NO_SORT);
  const grid = useGridColumns(columnsKey, table.columns);
  return { sort, setSort, grid, headers: table.headers };
}

const OVERSCAN = 12;

// A sortable grid on the kit's remembered columns; `empty` replaces the rows when given. Rows
// have one height, so only those in view (and a margin) are in the page.
export function Grid<R>({
  label,
  grid,
  headers,
  sort,
  setSort,
  rows,
  rowKey,
  rowHeight,
  cells,
  rowClass,
  selectedId,
  empty,
}: GridProps<R>) {
  const scroller = useRef<HTMLDivElement>(null);
  const virtualizer = useVirtualizer({
    count: empty ? 0 : rows.length,
    getScrollElement: () => scroller.current,
    estimateSize: () => rowHeight,
    overscan: OVERSCAN,
  });
  const items = virtualizer.getVirtualItems();
  const before = items.length > 0 ? items[0].start : 0;
  const after =
    items.length > 0
      ? virtualizer.getTotalSize() - items[items.length - 1].end
      : 0;
  return (
    <div
      ref={scroller}
      role="table"
      aria-label={label}
      aria-rowcount={rows.length + 1}
      className="min-h-0 flex-1 overflow-auto"
    >
      <div style={{ minWidth: grid.minWidth }}>
        <GridHeader grid={grid}>
          {headers.map((h) => (
            <SortHeader
              key={h.label}
              label={h.label}
              k={h.k}
              sort={sort}
              setSort={setSort}
              right={h.right}
            />
          ))}
        </GridHeader>
        {empty ? (
          <EmptyState>{empty}</EmptyState>
        ) : (
          <>
            <div aria-hidden style={{ height: before }} />
            {items.map((item) => {
              const row = rows[item.index];
              return (
                <div
                  key={rowKey(row)}
                  role="row"
                  aria-rowindex={item.index + 2}
                  style={{ ...grid.style, height: rowHeight }}
                  className={clsx(
                    "border-b border-border text-sm hover:bg-muted/50",
                    selectedId && rowKey(row) === selectedId && "bg-primary/10",
                    rowClass?.(row),
                  )}
                >
                  {cells(row).map((cell, i) => (
                    <div
                      key={i}
                      role="cell"
                      className={clsx(
                        "flex min-w-0 items-center px-2",
                        headers[i]?.right && "justify-end tabular-nums",
                      )}
                    >
                      {cell}
                    </div>
                  ))}
                </div>
              );
            })}
            <div aria-hidden style={{ height: after }} />
          </>
        )}
      </div>
    </div>
  );
}

// A grid that waits for its query: the error card, the waiting line, then the rows.
export function QueryGrid<R>({
  query,
  loading,
  table,
  ...grid
}: Omit<GridProps<R>, keyof GridTable> & {
  query: QueryState;
  loading: string;
  table: GridTable;
}) {
  return (
    <QueryBody query={query} loading={loading}>
      {() => <Grid {...table} {...grid} />}
    </QueryBody>
  );
}

// A list's grid behind its query; `empty` is for a list without rows, and while the list's
// filters hide every row the grid offers to clear them.
export function ListGrid<R>({
  list,
  empty,
  ...grid
}: Omit<GridProps<R>, keyof GridTable | "rows" | "empty"> & {
  list: Listing<R>;
  loading: string;
  empty: ReactNode;
}) {
  return (
    <QueryGrid
      {...grid}
      query={list.query}
      table={list.table}
      rows={list.shown}
      empty={emptyRows(list.shown.length, list.count, list.clear, empty)}
    />
  );
}

type GridTable = Pick<
  GridProps<unknown>,
  "grid" | "headers" | "sort" | "setSort"
>;

export function Muted({ children }: { children: ReactNode }) {
  return <span className="text-muted-foreground">{children}</span>;
}

export function Unnamed() {
  return <span className="italic text-muted-foreground">unnamed</span>;
}

// What a grid shows instead of rows: nothing while some are shown, "no match" while filters
// hide them all, else the message for an empty list.
export function emptyRows(
  shown: number,
  filters: number,
  clearFilters: () => void,
  message: ReactNode,
): ReactNode {
  if (shown > 0) return undefined;
  return filters > 0 ? <NoMatch onRemove={clearFilters} /> : message;
}

// An id that opens its resource in the lower pane.
export function IdLink({ id, onClick }: { id: string; onClick: () => void }) {
  return (
    <button
      type="button"
      className="truncate font-mono text-xs text-primary hover:underline"
      onClick={onClick}
    >
      {id}
    </button>
  );
}

export function CopyableId({ text }: { text: string }) {
  return (
    <span className="flex min-w-0 items-center gap-1 font-mono text-xs">
      <span className="truncate">{text}</span>
      <CopyButton text={text} iconSize={12} title={`Copy ${text}`} />
    </span>
  );
}
