import { clsx } from "clsx";
import type { ReactNode } from "react";
import { useLayoutEffect, useRef } from "react";
import type { SortState } from "./sort";
import { nextSort } from "./sort";
import { useColumnNeeds } from "./useColumnNeeds";
import type { GridColumns } from "./useGridColumns";

export type GridHeaderProps = { grid: GridColumns; children: ReactNode[] };

// The header row; it also measures the table's columns for `grid` after each render.
export function GridHeader({ grid, children }: GridHeaderProps) {
  const row = useRef<HTMLDivElement>(null);
  const measure = useColumnNeeds(row);
  const { measured } = grid;
  useLayoutEffect(() => measured(measure), [measured, measure]);
  return (
    <div
      ref={row}
      role="row"
      style={grid.style}
      className="sticky top-0 z-10 border-b border-border bg-muted text-[0.65rem] font-semibold uppercase text-muted-foreground"
    >
      {children.map((child, index) => {
        const column = grid.columns[index];
        return (
          <div
            key={column?.key ?? `extra-${index}`}
            role="columnheader"
            className="relative flex min-w-0 items-center px-1 py-1.5"
          >
            {child}
            {column ? (
              <span
                role="separator"
                aria-orientation="vertical"
                aria-label={`Resize ${column.key}`}
                title="Drag to resize · double-click to reset"
                onPointerDown={(e) => grid.startResize(column.key, e)}
                onDoubleClick={() => grid.reset(column.key)}
                className="absolute inset-y-0 right-0 w-1.5 cursor-col-resize hover:bg-primary/50"
              />
            ) : null}
          </div>
        );
      })}
    </div>
  );
}

export type SortHeaderProps = {
  label: ReactNode;
  k: string;
  sort: SortState;
  setSort: (sort: SortState) => void;
  right?: boolean;
};

export function SortHeader({
  label,
  k,
  sort,
  setSort,
  right,
}: SortHeaderProps) {
  const active = k !== "" && sort.key === k;
  return (
    <button
      type="button"
      disabled={k === ""}
      onClick={() => setSort(nextSort(sort, k))}
      className={clsx(
        "flex w-full min-w-0 items-center uppercase disabled:cursor-default",
        right && "justify-end",
      )}
    >
      {/* No extra tracking, a tight padding and a second line for a label of two words: the
          narrowest fixed columns ("RETENTION" in 76 px) hold their labels. */}
      <span
        className={clsx(
          "line-clamp-2 leading-tight",
          right ? "text-right" : "text-left",
        )}
      >
        {label}
      </span>
      {active ? (
        <span className="shrink-0 whitespace-pre">
          {sort.desc ? " ↓" : " ↑"}
        </span>
      ) : null}
    </button>
  );
}
