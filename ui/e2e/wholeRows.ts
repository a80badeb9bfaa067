// How many rows of each list table in view are shown whole: inside every box that clips them
// and the window, and not covered by anything (a toolbar, a sticky header, the other pane),
// beside how many the list holds. Run in the page (Playwright's `evaluate`, WebDriver's
// `execute`), so it uses nothing from outside. `label` picks the tables so named, else all.
export interface RowsShown {
  table: string;
  whole: number;
  holds: number;
}

export function wholeRowsIn(label: string | null): RowsShown[] {
  const tables = Array.from(
    document.querySelectorAll<HTMLElement>('[role="table"],[role="grid"]'),
  ).filter(
    (t) =>
      t.offsetParent !== null &&
      t.getClientRects().length > 0 &&
      (label === null || t.getAttribute("aria-label") === label),
  );
  const shown: RowsShown[] = [];
  for (const table of tables) {
    const rows = Array.from(
      table.querySelectorAll<HTMLElement>('[role="row"]'),
    ).filter(
      (r) =>
        r.closest('[role="table"],[role="grid"]') === table &&
        r.querySelector('[role="columnheader"]') === null,
    );
    // A virtual list draws only some of its rows; aria-rowcount says how many it holds, and
    // some lists count their header in it: taken off, so that no row is asked for that the
    // list may not have.
    const headers = table.querySelectorAll('[role="columnheader"]').length
      ? 1
      : 0;
    const counted = Number(table.getAttribute("aria-rowcount")) - headers;
    const holds =
      Number.isInteger(counted) && counted >= rows.length
        ? counted
        : rows.length;
    let whole = 0;
    for (const row of rows) {
      const r = row.getBoundingClientRect();
      if (r.height <= 0) continue;
      let top = 0;
      let bottom = window.innerHeight;
      let left = 0;
      let right = window.innerWidth;
      for (let up = row.parentElement; up; up = up.parentElement) {
        const s = getComputedStyle(up);
        if (s.overflowY === "visible" && s.overflowX === "visible") continue;
        const b = up.getBoundingClientRect();
        top = Math.max(top, b.top + up.clientTop);
        bottom = Math.min(bottom, b.top + up.clientTop + up.clientHeight);
        left = Math.max(left, b.left + up.clientLeft);
        right = Math.min(right, b.left + up.clientLeft + up.clientWidth);
      }
      if (r.top < top - 0.5 || r.bottom > bottom + 0.5) continue;
      const x = (Math.max(left, r.left) + Math.min(right, r.right)) / 2;
      const covered = [r.top + 1, (r.top + r.bottom) / 2, r.bottom - 1].some(
        (y) => {
          const at = document.elementFromPoint(x, y);
          return at === null || !row.contains(at);
        },
      );
      if (!covered) whole++;
    }
    shown.push({
      table: table.getAttribute("aria-label") ?? table.getAttribute("role")!,
      whole,
      holds,
    });
  }
  return shown;
}
