import type { Locator } from "@playwright/test";

// The texts of the matched elements whose content is wider than their box (cut short by
// `overflow: hidden` or an ellipsis), with both widths; empty when every one fits.
export async function clippedTexts(elements: Locator): Promise<string[]> {
  return elements.evaluateAll((els) =>
    els
      .filter((el) => el.scrollWidth > el.clientWidth)
      .map(
        (el) =>
          `"${(el.textContent ?? "").trim()}" (${el.scrollWidth} > ${el.clientWidth})`,
      ),
  );
}

// The same, run in the page (Playwright's `evaluate`, WebDriver's `execute`, so it uses nothing
// from outside): the cut texts in the cells of the table or grid labelled `label`, and whether
// its rows scroll sideways.
export function clippedCellsIn(label: string): {
  cut: string[];
  scrolls: boolean;
} {
  const table = Array.from(
    document.querySelectorAll('[role="table"],[role="grid"]'),
  ).find((el) => el.getAttribute("aria-label") === label);
  if (!table) return { cut: [`no table "${label}"`], scrolls: false };
  const cut = Array.from(
    table.querySelectorAll(
      "[role=cell], [role=cell] *, [role=gridcell], [role=gridcell] *",
    ),
  )
    .filter((el) => el.scrollWidth > el.clientWidth)
    .map(
      (el) =>
        `"${(el.textContent ?? "").trim()}" (${el.scrollWidth} > ${el.clientWidth})`,
    );
  return { cut, scrolls: table.scrollWidth > table.clientWidth };
}

// Every list table in view whose cells cut a text while the table has room to show it: the
// rows leave free width in their box, or another column is wider than its widest text (its
// header's included). One line per such table, naming the cut texts and where the room is;
// empty when none, and one line too when no table in view has a text to measure (a blank or
// still loading screen proves nothing). Run in the page like `clippedCellsIn`, so it uses nothing from outside.
// Cells are the children of each row in order; a text's width is that of its laid-out text
// and small parts (icons, check boxes), independent of how the page sized the column.
export function cutBesideRoom(): string[] {
  const SLACK = 4;
  const tables = Array.from(
    document.querySelectorAll<HTMLElement>(
      '[role="table"],[role="grid"],[role="list"]',
    ),
  ).filter((t) => t.getClientRects().length > 0 && t.offsetParent !== null);
  // The width the cell's content takes laid out whole: its text and small parts, each with
  // the padding, border and margin of the boxes around it up to the cell; null without text.
  const need = (cell: Element): number | null => {
    let left = Infinity;
    let right = -Infinity;
    let text = false;
    const add = (r: DOMRect, from: Element) => {
      if (r.width <= 0) return;
      let l = r.left;
      let rr = r.right;
      for (let up: Element | null = from; up; up = up.parentElement) {
        const s = getComputedStyle(up);
        l -=
          (parseFloat(s.paddingLeft) || 0) +
          (parseFloat(s.borderLeftWidth) || 0);
        rr +=
          (parseFloat(s.paddingRight) || 0) +
          (parseFloat(s.borderRightWidth) || 0);
        if (up === cell) break;
        l -= parseFloat(s.marginLeft) || 0;
        rr += parseFloat(s.marginRight) || 0;
      }
      left = Math.min(left, l);
      right = Math.max(right, rr);
    };
    const walk = (el: Element) => {
      const style = getComputedStyle(el);
      if (
        style.position === "absolute" ||
        el.getAttribute("role") === "separator"
      )
        return;
      let leaf = true;
      for (const child of Array.from(el.childNodes)) {
        if (child.nodeType === Node.TEXT_NODE && child.textContent?.trim()) {
          const range = document.createRange();
          range.selectNodeContents(child);
          add(range.getBoundingClientRect(), el);
          text = true;
          leaf = false;
        } else if (child instanceof Element) {
          walk(child);
          leaf = false;
        }
      }
      if (leaf && el !== cell)
        add(el.getBoundingClientRect(), el.parentElement ?? cell);
    };
    walk(cell);
    return text && right > left ? right - left : null;
  };
  const problems: string[] = [];
  let measured = 0;
  for (const table of tables) {
    const name = table.getAttribute("aria-label") ?? table.getAttribute("role");
    const rows = Array.from(
      table.querySelectorAll<HTMLElement>('[role="row"],[role="listitem"]'),
    ).filter(
      (r) => r.closest('[role="table"],[role="grid"],[role="list"]') === table,
    );
    const cut: string[] = [];
    const cutColumns = new Set<number>();
    const widest: number[] = [];
    const widths: number[] = [];
    let free = 0;
    for (const row of rows) {
      const cells = Array.from(row.children) as HTMLElement[];
      if (cells.length === 0) continue;
      cells.forEach((cell, i) => {
        const clipped = [cell, ...Array.from(cell.querySelectorAll("*"))].some(
          // A text kept for screen readers only (absolutely placed, 1 px) is not cut.
          (el) =>
            el.scrollWidth > el.clientWidth + 1 &&
            getComputedStyle(el).position !== "absolute",
        );
        if (clipped) {
          cutColumns.add(i);
          cut.push(`"${(cell.textContent ?? "").trim()}" (column ${i + 1})`);
        } else {
          const n = need(cell);
          if (n !== null) widest[i] = Math.max(widest[i] ?? 0, n);
        }
        widths[i] = Math.max(
          widths[i] ?? 0,
          cell.getBoundingClientRect().width,
        );
      });
      if (cells.some((cell) => (cell.textContent ?? "").trim() !== ""))
        measured++;
      const box = row.getBoundingClientRect();
      const last = cells[cells.length - 1].getBoundingClientRect();
      const style = getComputedStyle(row);
      const scroller = table.clientWidth;
      const tableLeft = table.getBoundingClientRect().left + table.clientLeft;
      const used =
        last.right -
        Math.min(box.left, tableLeft) +
        (parseFloat(style.paddingRight) || 0);
      free = Math.max(free, scroller - used);
    }
    if (cut.length === 0) continue;
    const room: string[] = [];
    if (free > SLACK) room.push(`${Math.round(free)} px free in the row`);
    widths.forEach((width, i) => {
      if (cutColumns.has(i) || widest[i] === undefined) return;
      const slack = width - widest[i];
      if (slack > SLACK)
        room.push(
          `column ${i + 1} has ${Math.round(slack)} px beyond its text`,
        );
    });
    if (room.length > 0)
      problems.push(
        `${name}: ${cut.slice(0, 5).join(", ")} cut while ${room.join(", ")}`,
      );
  }
  if (measured === 0) problems.push("no table with a text in view");
  return problems;
}
