import { useVirtualizer } from "@tanstack/react-virtual";
import type { CSSProperties } from "react";
import { useRef } from "react";

// The rows of a grid that scrolls in `scroller`, only those near the view rendered.
export function useVirtualRows(count: number, rowHeight: number) {
  const scroller = useRef<HTMLDivElement>(null);
  const virtual = useVirtualizer({
    count,
    getScrollElement: () => scroller.current,
    estimateSize: () => rowHeight,
    overscan: 12,
  });
  return { scroller, virtual };
}

// One rendered row: the grid's columns, placed at its offset in the full height.
export const virtualRowStyle = (
  gridStyle: CSSProperties,
  start: number,
  height: number,
): CSSProperties => ({
  ...gridStyle,
  position: "absolute",
  top: 0,
  left: 0,
  right: 0,
  height,
  transform: `translateY(${start}px)`,
});

// Rows a list in a split screen always shows, however tall its toolbar wraps.
export const KEPT_ROWS = 3;

// The style of a grid's scrolling box in a column of its pane: it takes what height is left
// but never less than its header, `KEPT_ROWS` rows and a sideways scrollbar, so that a wrapping
// toolbar grows the pane (see `SplitPanes`' `keepTop`) instead of covering the rows.
export const keptRowsStyle = (rowHeight: number): CSSProperties => {
  const least = `calc(${KEPT_ROWS * rowHeight}px + 3rem)`;
  return { flex: `1 1 ${least}`, minHeight: least };
};

// Lines of text a detail pane in a split screen always shows under its header and tabs.
export const KEPT_LINES = 3;

// The style of a detail pane's scrolling body in a column of its pane: it takes what height is
// left but never less than `KEPT_LINES` lines (`line` high each: small text unless its lines
// are taller rows) and the body's own vertical `padding`, so that the split (`SplitPanes`'
// `keepBottom`) gives the list no more than that.
export const keptLinesStyle = (
  padding = "1.5rem",
  line = "1.25rem",
): CSSProperties => {
  const least = `calc(${KEPT_LINES} * ${line} + ${padding} + 2px)`;
  return { flex: `1 1 ${least}`, minHeight: least };
};
