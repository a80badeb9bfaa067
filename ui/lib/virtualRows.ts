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
