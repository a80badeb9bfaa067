import { ROW_HEIGHT } from "./pageCache";

// The grid's rows live in a scroll space of bounded height: WebKit caps an element at
// 33,554,428 px, which is 1,198,385 rows. Up to SCROLL_LIMIT px of rows the scroll position is
// the rows' offset; past it the scroller holds SCROLL_LIMIT px and the offset is scaled from the
// scroll position, except within EXACT_EDGE px of either end, where it is the position (shifted
// at the end), so that the first and last rows are where a plain scroller has them.
//
// The offset (`Place.offset`, px of rows above the top of the view) is what the grid shows;
// the scroll position only follows it. A step (wheel, arrow, page, a few pixels of native
// scrolling) moves the offset by exactly that many pixels and then sets the scroll position
// that maps to it; a jump (the scroll bar dragged, or scrolled by more than a view) takes the
// offset the position maps to.

export const SCROLL_LIMIT = 30_000_000;
export const EXACT_EDGE = ROW_HEIGHT * 32_768;

export interface ScrollSpace {
  rows: number;
  // Height of the rows' part of the view (the view less the header row).
  view: number;
  // Height of the rows' part of the scroller's content.
  height: number;
  // The largest scroll position and the largest offset.
  scrollMax: number;
  offsetMax: number;
}

// Where the grid stands: a scroll position and the offset shown at it.
export interface Place {
  top: number;
  offset: number;
}

export function scrollSpace(rows: number, view: number): ScrollSpace {
  const n = Math.max(0, Math.floor(rows));
  const v = Math.max(0, view);
  const whole = n * ROW_HEIGHT;
  const height = Math.min(whole, SCROLL_LIMIT);
  return {
    rows: n,
    view: v,
    height,
    scrollMax: Math.max(0, height - v),
    offsetMax: Math.max(0, whole - v),
  };
}

export function scaled(space: ScrollSpace): boolean {
  return space.offsetMax > space.scrollMax;
}

const clamp = (x: number, lo: number, hi: number) =>
  Math.min(hi, Math.max(lo, x));

// The offset a scroll position shows when it was jumped to.
export function offsetAt(space: ScrollSpace, top: number): number {
  const { scrollMax: s, offsetMax: c } = space;
  const t = clamp(top, 0, s);
  if (!scaled(space)) return t;
  if (t <= EXACT_EDGE) return t;
  if (t >= s - EXACT_EDGE) return c - (s - t);
  return (
    EXACT_EDGE +
    ((t - EXACT_EDGE) * (c - 2 * EXACT_EDGE)) / (s - 2 * EXACT_EDGE)
  );
}

// The scroll position (fractional) at which an offset is shown; the inverse of `offsetAt`.
export function topAt(space: ScrollSpace, offset: number): number {
  const { scrollMax: s, offsetMax: c } = space;
  const o = clamp(offset, 0, c);
  if (!scaled(space)) return o;
  if (o <= EXACT_EDGE) return o;
  if (o >= c - EXACT_EDGE) return s - (c - o);
  return (
    EXACT_EDGE +
    ((o - EXACT_EDGE) * (s - 2 * EXACT_EDGE)) / (c - 2 * EXACT_EDGE)
  );
}

// The offset moved by `delta` px, with the scroll position that shows it.
export function stepped(
  space: ScrollSpace,
  offset: number,
  delta: number,
): Place {
  return placeAt(space, offset + delta);
}

// An offset (clamped) with its scroll position, in whole pixels as a scroller keeps it.
export function placeAt(space: ScrollSpace, offset: number): Place {
  const o = clamp(offset, 0, space.offsetMax);
  return { top: Math.round(topAt(space, o)), offset: o };
}

// A scroll position the user (or the browser) set: a step from `from` when it moved less than
// a view, else a jump. The answer's `top` is where the scroll position should now be.
export function scrolledTo(
  space: ScrollSpace,
  from: Place,
  top: number,
): Place {
  const t = clamp(top, 0, space.scrollMax);
  // The ends are the ends, however the scroll position got there.
  if (t <= 0) return { top: 0, offset: 0 };
  if (t >= space.scrollMax) return { top: t, offset: space.offsetMax };
  if (!scaled(space)) return { top: t, offset: t };
  const delta = t - from.top;
  if (Math.abs(delta) < Math.max(space.view, ROW_HEIGHT)) {
    return stepped(space, from.offset, delta);
  }
  return { top: t, offset: offsetAt(space, t) };
}

// The place that shows `row` at the top of the view (or as near the top as the end allows).
export function placeOfRow(space: ScrollSpace, row: number): Place {
  return placeAt(space, Math.max(0, Math.floor(row)) * ROW_HEIGHT);
}

// The rows the view shows at an offset, first and last (last < first when there are none).
export function shownRows(
  space: ScrollSpace,
  offset: number,
): { first: number; last: number } {
  if (space.rows === 0) return { first: 0, last: -1 };
  const first = Math.min(space.rows - 1, Math.floor(offset / ROW_HEIGHT));
  const bottom = offset + Math.max(space.view, ROW_HEIGHT) - 1;
  const last = Math.min(space.rows - 1, Math.floor(bottom / ROW_HEIGHT));
  return { first, last };
}

// Where a row is drawn in the scroller's rows part, at a place: rows are a fixed height apart
// and the view's top (place.top) shows the offset.
export function rowY(place: Place, row: number): number {
  return place.top + row * ROW_HEIGHT - place.offset;
}

export type GridKey =
  "ArrowDown" | "ArrowUp" | "PageDown" | "PageUp" | "Home" | "End" | " ";

// The place a key moves the grid to, or null for a key the grid leaves alone. Arrows move a
// row, pages a view less a row, Home and End (with Ctrl or without) to the first and last rows.
export function keyed(
  space: ScrollSpace,
  offset: number,
  key: string,
  shift: boolean,
): Place | null {
  const page =
    Math.max(1, Math.floor(space.view / ROW_HEIGHT) - 1) * ROW_HEIGHT;
  switch (key) {
    case "ArrowDown":
      return stepped(space, offset, ROW_HEIGHT);
    case "ArrowUp":
      return stepped(space, offset, -ROW_HEIGHT);
    case "PageDown":
      return stepped(space, offset, page);
    case "PageUp":
      return stepped(space, offset, -page);
    case " ":
      return stepped(space, offset, shift ? -page : page);
    case "Home":
      return placeAt(space, 0);
    case "End":
      return placeAt(space, space.offsetMax);
    default:
      return null;
  }
}
