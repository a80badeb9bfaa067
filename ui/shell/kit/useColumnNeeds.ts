import type { RefObject } from "react";
import { useEffect, useLayoutEffect, useRef, useState } from "react";

// What the columns of a list table need, measured in the page.
export interface ColumnMeasure {
  // By column index: the widest max-content width of the cells at that index in the rows
  // drawn, the header's included, so that each shows its content whole.
  needs: readonly number[];
  // The width the cells of a row have between them without scrolling sideways: the inner width
  // of the box that scrolls the table, less a row's padding and the gaps between its cells; 0
  // before it is measured.
  room: number;
  // By column index: the narrowest the widest cell can be drawn with what tells it apart
  // still in view, where its text gives way in part (a name cut in the middle, marked
  // `GIVES_WAY`); the need itself elsewhere.
  leasts: readonly number[];
}

export const NO_MEASURE: ColumnMeasure = { needs: [], room: 0, leasts: [] };

// The part of a cell's text that may be cut away down to about two characters (the head of a
// `TellingName`).
export const GIVES_WAY = "data-gives-way";
// The part of a cell's text that may be cut at its end down to the number of characters the
// attribute holds (the tail of a `TellingName`: what tells the name apart is at its start).
export const GIVES_WAY_END = "data-gives-way-end";

// The needs of the list table at `anchor` (the table, role "table" or "grid", or an element in
// it such as its header row), for every column whatever its cells hold, over the rows drawn
// only (a virtualised list costs what it draws). Measured when the drawn rows change (rows
// added, removed or re-written, a cell's text or class), and when the box that scrolls it
// resizes; a render that leaves the rows as they were costs no layout, and a new answer comes
// only when something changed.
export function useColumnNeeds(
  anchor: RefObject<HTMLElement | null>,
): ColumnMeasure {
  const [measure, setMeasure] = useState<ColumnMeasure>(NO_MEASURE);
  // Bumped by the observers for a change that no render follows (a resize, a row React did not
  // write); a render of ours reads the pending changes itself.
  const [changed, setChanged] = useState(0);
  const watched = useRef<{
    table: HTMLElement;
    scroller: HTMLElement;
    rows: MutationObserver | null;
    box: ResizeObserver | null;
  } | null>(null);
  const done = useRef(-1);
  // After every render, as only the DOM knows whether this one changed the rows; it reads the
  // observer's records, which costs no layout.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  useLayoutEffect(() => {
    const at = anchor.current;
    if (!at) return;
    const table = tableOf(at);
    const scroller = scrollerOf(at);
    let was = watched.current;
    let fresh = false;
    if (was?.table !== table || was.scroller !== scroller) {
      was?.rows?.disconnect();
      was?.box?.disconnect();
      const bump = () => setChanged((n) => n + 1);
      const rows =
        typeof MutationObserver === "undefined"
          ? null
          : new MutationObserver(bump);
      rows?.observe(table, {
        childList: true,
        characterData: true,
        subtree: true,
        attributes: true,
        attributeFilter: ["class"],
      });
      const box =
        typeof ResizeObserver === "undefined" ? null : new ResizeObserver(bump);
      box?.observe(scroller);
      was = { table, scroller, rows, box };
      watched.current = was;
      fresh = true;
    }
    // The changes this render made are read here, before the observer's own call, so that
    // they cost one measure and no second render.
    const pending = (was.rows?.takeRecords().length ?? 0) > 0;
    if (!fresh && !pending && done.current === changed) return;
    done.current = changed;
    const next = measureColumns(table, scroller);
    setMeasure((old) => (sameMeasure(old, next) ? old : next));
  });
  useEffect(
    () => () => {
      watched.current?.rows?.disconnect();
      watched.current?.box?.disconnect();
    },
    [],
  );
  return measure;
}

// The stylesheet lays the rows of a marked table out at their cells' max-content widths (no
// clipping, no track widths); the mark is taken off again before the frame is painted.
export const MEASURING = "data-measuring-columns";

// A list whose header row sits outside its scrolling rows, or whose rows are not a table to
// assistive tools (a list of actions), marks the box around them (and such rows) for the
// measure.
const TABLE = '[role="table"],[role="grid"]';
const ROW = '[role="row"],[data-list-row]';
// The column index of a cell in a grid that draws only the columns in view.
export const COLUMN = "data-column";

function tableOf(at: HTMLElement): HTMLElement {
  return (
    at.closest<HTMLElement>("[data-list-table]") ??
    at.closest<HTMLElement>(TABLE) ??
    at
  );
}

// The box whose inner width the rows have: the nearest that scrolls sideways, else the table.
function scrollerOf(at: HTMLElement): HTMLElement {
  for (let up: HTMLElement | null = at; up; up = up.parentElement) {
    const x = getComputedStyle(up).overflowX;
    if (x === "auto" || x === "scroll") return up;
  }
  return tableOf(at);
}

// The needs of the rows in `table`, in the room of `scroller`.
export function measureColumns(
  table: HTMLElement,
  scroller: HTMLElement,
): ColumnMeasure {
  const needs: number[] = [];
  const leasts: number[] = [];
  let overhead = 0;
  table.setAttribute(MEASURING, "");
  try {
    for (const row of table.querySelectorAll<HTMLElement>(ROW)) {
      const cells = Array.from(row.children);
      // A grid that draws only the columns in view names each cell's column; its other
      // children (a row number) are not columns.
      const named = cells.some((cell) => cell.hasAttribute(COLUMN));
      cells.forEach((cell, i) => {
        const at = named ? Number(cell.getAttribute(COLUMN) ?? NaN) : i;
        if (!Number.isInteger(at) || at < 0) return;
        const width = cell.getBoundingClientRect().width;
        needs[at] = Math.max(needs[at] ?? 0, Math.ceil(width));
        let give = 0;
        for (const part of cell.querySelectorAll<HTMLElement>(
          `[${GIVES_WAY}]`,
        )) {
          // What stays of it: two characters and the ellipsis, rounded up.
          const kept =
            1.5 * (parseFloat(getComputedStyle(part).fontSize) || 16);
          give += Math.max(0, part.getBoundingClientRect().width - kept);
        }
        for (const part of cell.querySelectorAll<HTMLElement>(
          `[${GIVES_WAY_END}]`,
        )) {
          give += Math.max(
            0,
            part.getBoundingClientRect().width - keptStart(part),
          );
        }
        leasts[at] = Math.max(leasts[at] ?? 0, Math.ceil(width - give));
      });
      const style = getComputedStyle(row);
      const gap = parseFloat(style.columnGap) || 0;
      overhead = Math.max(
        overhead,
        (parseFloat(style.paddingLeft) || 0) +
          (parseFloat(style.paddingRight) || 0) +
          gap * Math.max(0, cells.length - 1),
      );
    }
  } finally {
    table.removeAttribute(MEASURING);
  }
  const inner = scroller.clientWidth;
  return {
    needs: Array.from(needs, (n) => n ?? 0),
    room: inner > 0 ? Math.max(0, Math.floor(inner - overhead)) : 0,
    leasts: Array.from(leasts, (n) => n ?? 0),
  };
}

// The width of what a part cut at its end keeps: its first characters (`GIVES_WAY_END`) and
// the ellipsis after them.
function keptStart(part: HTMLElement): number {
  const keep = Number(part.getAttribute(GIVES_WAY_END));
  const text = part.firstChild;
  const em = parseFloat(getComputedStyle(part).fontSize) || 16;
  if (!(text instanceof Text) || !Number.isInteger(keep) || keep <= 0)
    return Infinity;
  if (keep >= text.length) return part.getBoundingClientRect().width;
  const range = document.createRange();
  range.setStart(text, 0);
  range.setEnd(text, keep);
  return range.getBoundingClientRect().width + em;
}

export function sameMeasure(a: ColumnMeasure, b: ColumnMeasure): boolean {
  return (
    a.room === b.room &&
    a.needs.length === b.needs.length &&
    a.needs.every((n, i) => n === b.needs[i]) &&
    a.leasts.length === b.leasts.length &&
    a.leasts.every((n, i) => n === b.leasts[i])
  );
}
