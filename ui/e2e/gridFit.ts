// How a data viewer's grid sits in the dialog that holds it, measured in the page; both suites
// run it (Playwright's `evaluate`, WebDriver's `execute`), so it uses nothing from outside.
export interface GridFit {
  // Pixels from the bottom of the grid's status line to the dialog's bottom edge (negative:
  // the grid runs past the dialog).
  below: number;
  // Boxes between the grid and the dialog that scroll vertically: a second scrollbar.
  outerScrollers: string[];
  // Pixels from the last row's bottom edge to the bottom of the grid's visible rows (negative:
  // the row is hidden below the grid's own scrolling area).
  lastRowBelow: number | null;
  // Pixels from the last row's bottom edge to the dialog's bottom edge.
  lastRowInDialog: number | null;
}

export function gridFitIn(dialog: Element, lastRowName: string): GridFit {
  const rows = dialog.querySelector('[aria-label="Rows"]') as HTMLElement;
  const status = dialog.querySelector('[aria-label="Grid status"]');
  if (!rows || !status) throw new Error("no grid in the dialog");
  const box = dialog.getBoundingClientRect();
  const outerScrollers: string[] = [];
  for (
    let up = rows.parentElement;
    up && up !== dialog;
    up = up.parentElement
  ) {
    const y = getComputedStyle(up).overflowY;
    if (
      (y === "auto" || y === "scroll") &&
      up.scrollHeight > up.clientHeight + 1
    )
      outerScrollers.push(
        `${up.tagName.toLowerCase()} ${up.scrollHeight} > ${up.clientHeight}`,
      );
  }
  const last = Array.from(rows.querySelectorAll('[role="rowheader"]')).find(
    (h) => (h.textContent ?? "").trim() === lastRowName,
  );
  const lastBottom = last ? last.getBoundingClientRect().bottom : null;
  // The rows' visible area: the scroller's box less its horizontal scrollbar.
  const rowsBox = rows.getBoundingClientRect();
  const visibleBottom = rowsBox.top + rows.clientTop + rows.clientHeight;
  return {
    below: Math.round(box.bottom - status.getBoundingClientRect().bottom),
    outerScrollers,
    lastRowBelow:
      lastBottom === null ? null : Math.round(visibleBottom - lastBottom),
    lastRowInDialog:
      lastBottom === null ? null : Math.round(box.bottom - lastBottom),
  };
}

// Room a fitted grid leaves under its status line: the 8 pixels it keeps free, the padding of
// the preview's body and the dialog's border, and a little slack for rounding.
export const MAX_ROOM_BELOW = 24;
