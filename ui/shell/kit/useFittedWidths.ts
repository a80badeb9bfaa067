import type { RefObject } from "react";
import { useLayoutEffect, useState } from "react";
import type { FittedWidths } from "./gridColumns";

// What the marked cells of a grid need, by column key. A cell's text that may be cut carries
// `data-fit="<column key>"` and sits in its cell (role "cell" or "gridcell") as a flex item
// that does not grow, so its scroll width is its whole text whatever the column's width; the
// cell needs the room before it, that text, what follows it and the cell's end padding.
// Measured over the rows drawn whenever `watch` changes (the rows, the range drawn); a new
// answer only when a need changed.
export function useFittedWidths(
  root: RefObject<HTMLElement | null>,
  watch: unknown,
): FittedWidths {
  const [fitted, setFitted] = useState<FittedWidths>({});
  useLayoutEffect(() => {
    const el = root.current;
    if (!el) return;
    const next: FittedWidths = {};
    for (const box of el.querySelectorAll<HTMLElement>("[data-fit]")) {
      const key = box.dataset.fit ?? "";
      const cell = box.closest<HTMLElement>('[role="cell"],[role="gridcell"]');
      if (!key || !cell) continue;
      const cellBox = cell.getBoundingClientRect();
      const textBox = box.getBoundingClientRect();
      const last = cell.lastElementChild?.getBoundingClientRect() ?? textBox;
      const need =
        textBox.left -
        cellBox.left +
        box.scrollWidth +
        Math.max(0, last.right - textBox.right) +
        (parseFloat(getComputedStyle(cell).paddingRight) || 0);
      next[key] = Math.max(next[key] ?? 0, Math.ceil(need) + 1);
    }
    setFitted((was) => (sameWidths(was, next) ? was : next));
  }, [root, watch]);
  return fitted;
}

function sameWidths(a: FittedWidths, b: FittedWidths): boolean {
  const keys = Object.keys(a);
  return (
    keys.length === Object.keys(b).length && keys.every((k) => a[k] === b[k])
  );
}
