import type { RefObject } from "react";
import { useLayoutEffect, useState } from "react";
import type { FittedWidths } from "./gridColumns";

// What the marked cells of a grid need, by column key. A cell's text that may be cut carries
// `data-fit="<column key>"` and sits in its cell (role "cell" or "gridcell") as a flex item
// that does not grow, so its scroll width is its whole text whatever the column's width; the
// cell needs its padding, the span of its children (whichever side the free room is on) and
// what the text has hidden. Text cut by a box inside it (a name that truncates beside its
// badges) counts as well. Measured over the rows drawn whenever `watch` changes (the rows,
// the range drawn); a new answer only when a need changed.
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
      let left = Infinity;
      let right = -Infinity;
      for (const child of cell.children) {
        const r = child.getBoundingClientRect();
        left = Math.min(left, r.left);
        right = Math.max(right, r.right);
      }
      const style = getComputedStyle(cell);
      const need =
        (parseFloat(style.paddingLeft) || 0) +
        (right - left) +
        Math.max(0, box.scrollWidth - box.clientWidth) +
        cutInside(box) +
        (parseFloat(style.paddingRight) || 0);
      next[key] = Math.max(next[key] ?? 0, Math.ceil(need) + 1);
    }
    setFitted((was) => (sameWidths(was, next) ? was : next));
  }, [root, watch]);
  return fitted;
}

// Pixels cut off by the clipping boxes inside `box`: their content is hidden from its scroll
// width, so without them a cut name would seem to fit.
function cutInside(box: HTMLElement): number {
  let cut = 0;
  for (const inner of box.querySelectorAll<HTMLElement>("*")) {
    const hidden = inner.scrollWidth - inner.clientWidth;
    if (hidden > 0 && getComputedStyle(inner).overflowX !== "visible")
      cut += hidden;
  }
  return cut;
}

function sameWidths(a: FittedWidths, b: FittedWidths): boolean {
  const keys = Object.keys(a);
  return (
    keys.length === Object.keys(b).length && keys.every((k) => a[k] === b[k])
  );
}
