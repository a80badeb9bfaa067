// The data grid's column widths as the user sees them, measured in the page; both suites run
// these (Playwright's `evaluate`, WebDriver's `execute`), so they use nothing from outside.

export type Widths = Record<string, number>;

// The width of every column header of the grid that is painted, by its name; empty while the
// grid shows no columns (none drawn, or all hidden).
export function shownGridWidths(): Widths {
  const grid = document.querySelector('[role="table"][aria-label="Rows"]');
  const widths: Widths = {};
  if (!grid) return widths;
  for (const head of grid.querySelectorAll<HTMLElement>(
    '[role="columnheader"][data-column]',
  )) {
    if (getComputedStyle(head).visibility !== "visible") continue;
    const box = head.getBoundingClientRect();
    if (box.width === 0 || box.height === 0) continue;
    widths[(head.textContent ?? "").trim()] = Math.round(box.width);
  }
  return widths;
}

interface Logged {
  __gridWidthLog?: Widths[];
}

// Starts writing the grid's widths (`read`, which is `shownGridWidths`) down at every animation
// frame, each change once, from the first frame a column is painted in; a later call starts a
// new log. Run it as the text `LOG_GRID_WIDTHS`, which hands it the reader.
export function logGridWidths(read: () => Widths): void {
  const own = window as unknown as Logged;
  const log: Widths[] = [];
  own.__gridWidthLog = log;
  const frame = () => {
    if (own.__gridWidthLog !== log) return;
    const now = read();
    const last = log[log.length - 1];
    const changed =
      !last ||
      Object.keys(now).length !== Object.keys(last).length ||
      Object.entries(now).some(([k, v]) => last[k] !== v);
    if (Object.keys(now).length > 0 && changed) log.push(now);
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
}

export const LOG_GRID_WIDTHS = `(${logGridWidths.toString()})(${shownGridWidths.toString()})`;

// What `logGridWidths` wrote down so far.
export function loggedGridWidths(): Widths[] {
  return (window as unknown as Logged).__gridWidthLog ?? [];
}

// Every step at which a column got narrower than it was, as "name 160→72"; the widths are
// in the order they were seen. A column out of view in between keeps its last width.
export function shrinks(seen: readonly Widths[]): string[] {
  const last: Widths = {};
  const found: string[] = [];
  for (const widths of seen) {
    for (const [name, width] of Object.entries(widths)) {
      const was = last[name];
      if (was !== undefined && width < was)
        found.push(`${name} ${was}→${width}`);
      last[name] = width;
    }
  }
  return found;
}

// True when the grid's row `index` (from 0) is painted with a cell whose text is `text`.
export function rowShown(index: number, text: string): boolean {
  const row = document.querySelector(
    `[role="table"][aria-label="Rows"] [role="row"][aria-rowindex="${index + 1}"]`,
  );
  if (!row) return false;
  return Array.from(row.querySelectorAll('[role="cell"]')).some(
    (cell) =>
      (cell.textContent ?? "").trim() === text &&
      getComputedStyle(cell).visibility === "visible" &&
      cell.getBoundingClientRect().width > 0,
  );
}
