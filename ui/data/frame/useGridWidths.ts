import type { RefObject } from "react";
import { useLayoutEffect, useReducer } from "react";
import { measureColumns, useColumnNeeds } from "../../shell/kit/useColumnNeeds";
import {
  DEFAULT_WIDTH,
  grownNeeds,
  gridWidths,
  holdWidths,
} from "./columnWidths";
import type { FileCache } from "./pageCache";

export interface GridWidths {
  // The width of the shown column at a slot.
  widthOf: (slot: number) => number;
  // False until the first drawn rows are in and measured: the grid draws its columns hidden.
  shown: boolean;
}

// The widths of a data grid's shown columns (file column indexes), in the room `scroller`
// leaves beside `reserved` pixels (the row numbers). Each column is as wide as the widest of its
// cells drawn so far, by the rule of every list table, and never narrower than it was drawn
// while the file is open; a dragged width (`cache.widths`) is the user's. The columns are
// first painted at the widths of the first rows drawn, measured before that paint:
// `firstRowsIn` says those rows are in (or there are none to wait for).
export function useGridWidths(
  cache: FileCache,
  scroller: RefObject<HTMLElement | null>,
  shownColumns: readonly number[],
  reserved: number,
  firstRowsIn: boolean,
): GridWidths {
  const [, render] = useReducer((n: number) => n + 1, 0);
  const measured = useColumnNeeds(scroller);
  useLayoutEffect(() => {
    if (grownNeeds(cache.needs, measured.needs)) render();
  }, [cache, measured]);
  // One pixel short, so that rounding never adds a sideways scrollbar.
  const room = measured.room > 0 ? measured.room - reserved - 1 : 0;

  useLayoutEffect(() => {
    if (cache.shown || room <= 0 || !firstRowsIn) return;
    const el = scroller.current;
    if (!el) return;
    grownNeeds(cache.needs, measureColumns(el, el).needs);
    cache.shown = true;
    render();
  });

  const widths = gridWidths(
    shownColumns,
    cache.needs,
    cache.widths,
    room,
    cache.held,
  );
  // Widths from measured cells hold from now on; a column never measured has no width yet.
  if (cache.shown) {
    holdWidths(
      cache.held,
      shownColumns
        .map((column, slot) => [column, widths[slot]] as const)
        .filter(([column]) => cache.needs[column] !== undefined),
    );
  }
  return {
    widthOf: (slot: number) => widths[slot] ?? DEFAULT_WIDTH,
    shown: cache.shown,
  };
}
