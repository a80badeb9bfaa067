import { clsx } from "clsx";
import type { ReactNode } from "react";
import type { GridColumns, SortState } from "../../../shell/kit";
import { EmptyState, GridHeader, SortHeader } from "../../../shell/kit";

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
  empty?: ReactNode;
};

// A sortable grid on the kit's remembered columns; `empty` replaces the rows when given.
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
  empty,
}: GridProps<R>) {
  return (
    <div
      role="table"
      aria-label={label}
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
          rows.map((row) => (
            <div
              key={rowKey(row)}
              role="row"
              style={{ ...grid.style, height: rowHeight }}
              className={clsx(
                "border-b border-border text-sm hover:bg-muted/50",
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
          ))
        )}
      </div>
    </div>
  );
}

export function Muted({ children }: { children: ReactNode }) {
  return <span className="text-muted-foreground">{children}</span>;
}

export function Unnamed() {
  return <span className="italic text-muted-foreground">unnamed</span>;
}
