import { clsx } from "clsx";
import type { ReactNode } from "react";
import { copyCellText } from "./cellCopy";
import {
  keptRowsStyle,
  useVirtualRows,
  virtualRowStyle,
} from "./virtualRows";
import type { GridColumn, SortState } from "../shell/kit";
import { GridHeader, SortHeader, useGridColumns } from "../shell/kit";

export type VirtualGridProps<T> = {
  // Where the column widths are kept.
  widthsKey: string;
  label: string;
  columns: GridColumn[];
  // The sortable headers as [label, sort key], after `lead` when there is one.
  headers: [string, string][];
  lead?: ReactNode;
  sort: SortState;
  setSort: (sort: SortState) => void;
  rowHeight: number;
  rows: T[];
  rowKey: (row: T, index: number) => string | number;
  // The row whose details are open.
  current: (row: T) => boolean;
  selected?: (row: T) => boolean;
  cells: (row: T) => ReactNode;
  empty: ReactNode;
};

// A list grid with resizable, sortable columns that renders only the rows near the view.
export function VirtualGrid<T>(p: VirtualGridProps<T>) {
  const grid = useGridColumns(p.widthsKey, p.columns);
  const { scroller, virtual } = useVirtualRows(p.rows.length, p.rowHeight);
  const sortable = p.headers.map(([label, key]) => (
    <SortHeader
      key={label}
      label={label}
      k={key}
      sort={p.sort}
      setSort={p.setSort}
    />
  ));
  return (
    <div
      ref={scroller}
      role="grid"
      aria-label={p.label}
      aria-rowcount={p.rows.length}
      onCopy={copyCellText}
      className="overflow-auto"
      style={keptRowsStyle(p.rowHeight)}
    >
      <div style={{ minWidth: grid.minWidth }}>
        <GridHeader grid={grid}>
          {p.lead === undefined ? sortable : [p.lead, ...sortable]}
        </GridHeader>
        {p.rows.length === 0 ? (
          p.empty
        ) : (
          <div style={{ height: virtual.getTotalSize(), position: "relative" }}>
            {virtual.getVirtualItems().map((item) => {
              const row = p.rows[item.index];
              return (
                <div
                  key={p.rowKey(row, item.index)}
                  role="row"
                  aria-selected={p.selected?.(row)}
                  style={virtualRowStyle(grid.style, item.start, p.rowHeight)}
                  className={clsx(
                    "items-center border-b border-border/50 text-sm",
                    item.index % 2 === 1 && "bg-muted/40",
                    p.current(row) && "bg-primary/10",
                  )}
                >
                  {p.cells(row)}
                </div>
              );
            })}
          </div>
        )}
      </div>
    </div>
  );
}
