import { describe, expect, it } from "vitest";
import { ROW_HEIGHT } from "./pageCache";
import type { Place, ScrollSpace } from "./scrollSpace";
import {
  EXACT_EDGE,
  keyed,
  offsetAt,
  placeAt,
  placeOfRow,
  rowY,
  scaled,
  scrollSpace,
  scrolledTo,
  shownRows,
  stepped,
} from "./scrollSpace";

// WebKit's cap on an element's height, the header row included.
const ENGINE_CAP = 33_554_428;
const VIEW = 20 * ROW_HEIGHT;
const COUNTS = [0, 1, 20, 1_198_385, 2_000_000, 100_000_000, 2 ** 31];

// Where a row is on screen: px below the view's top.
const onScreen = (place: Place, row: number) => rowY(place, row) - place.top;

function shows(space: ScrollSpace, place: Place, row: number): boolean {
  const { first, last } = shownRows(space, place.offset);
  return first <= row && row <= last;
}

// Rows to try in a file: both ends, both seams and some of the middle.
function sampleRows(space: ScrollSpace): number[] {
  const n = space.rows;
  if (n <= 5_000) return Array.from({ length: n }, (_, i) => i);
  const seams = [
    EXACT_EDGE,
    space.offsetMax - EXACT_EDGE,
    offsetAt(space, space.scrollMax / 2),
  ].map((o) => Math.floor(o / ROW_HEIGHT));
  const rows: number[] = [];
  for (const at of [0, n - 1, ...seams]) {
    for (let r = at - 300; r <= at + 300; r++)
      if (r >= 0 && r < n) rows.push(r);
  }
  for (let i = 1; i < 2_000; i++) rows.push(Math.floor((i * (n - 1)) / 2_000));
  return rows;
}

describe.each(COUNTS)("a grid of %i rows", (rows) => {
  const space = scrollSpace(rows, VIEW);

  it("stays within the engine's height", () => {
    expect(space.height + ROW_HEIGHT).toBeLessThanOrEqual(ENGINE_CAP);
    expect(space.scrollMax).toBeLessThanOrEqual(space.height);
  });

  it("shows the first row at the top and the last at the bottom of the ends", () => {
    if (rows === 0) {
      expect(shownRows(space, 0).last).toBeLessThan(0);
      return;
    }
    const top = scrolledTo(space, placeAt(space, 1e6), 0);
    expect(top).toEqual({ top: 0, offset: 0 });
    expect(shownRows(space, top.offset).first).toBe(0);

    // The scroll bar dragged to its end, and Ctrl+End: the last row's bottom is the view's.
    const dragged = scrolledTo(space, { top: 0, offset: 0 }, space.scrollMax);
    const ended = keyed(space, 0, "End", false)!;
    for (const end of [dragged, ended]) {
      expect(end.top).toBe(space.scrollMax);
      expect(shownRows(space, end.offset).last).toBe(rows - 1);
      if (rows * ROW_HEIGHT >= VIEW) {
        expect(onScreen(end, rows - 1) + ROW_HEIGHT).toBe(VIEW);
      } else {
        expect(onScreen(end, rows - 1)).toBe((rows - 1) * ROW_HEIGHT);
      }
    }
    expect(keyed(space, ended.offset, "Home", false)).toEqual({
      top: 0,
      offset: 0,
    });
  });

  it("reaches every row it is asked for, at a scroll position the scroller has", () => {
    for (const row of sampleRows(space)) {
      const place = placeOfRow(space, row);
      if (!shows(space, place, row)) {
        throw new Error(`row ${row} is not shown at ${JSON.stringify(place)}`);
      }
      expect(Number.isInteger(place.top)).toBe(true);
      expect(place.top).toBeGreaterThanOrEqual(0);
      expect(place.top).toBeLessThanOrEqual(space.scrollMax);
      // A row asked for is at the top unless the end holds it lower.
      if (place.offset < space.offsetMax) expect(onScreen(place, row)).toBe(0);
    }
  });

  it("moves by whole rows on arrows and pages, with no gap or repeat", () => {
    if (rows < 2) return;
    const page = Math.floor(VIEW / ROW_HEIGHT) - 1;
    const starts = [0, EXACT_EDGE / ROW_HEIGHT - 3, rows - 3 * page]
      .concat(
        scaled(space) ? [(space.offsetMax - EXACT_EDGE) / ROW_HEIGHT - 3] : [],
      )
      .map((r) => Math.max(0, Math.min(rows - 1, Math.floor(r))));
    for (const start of starts) {
      for (const [key, by] of [
        ["ArrowDown", 1],
        ["ArrowUp", -1],
        ["PageDown", page],
        ["PageUp", -page],
      ] as const) {
        let place = placeOfRow(space, start);
        for (let i = 0; i < 6; i++) {
          const next = keyed(space, place.offset, key, false)!;
          const row = shownRows(space, place.offset).first;
          const moved = shownRows(space, next.offset).first - row;
          // A row keeps its place on screen less the step, as one plain scroller would move.
          const shift = onScreen(place, row) - onScreen(next, row);
          if (next.offset === space.offsetMax || next.offset === 0) {
            expect(Math.abs(moved)).toBeLessThanOrEqual(Math.abs(by));
          } else {
            expect(moved).toBe(by);
            expect(shift).toBe(by * ROW_HEIGHT);
          }
          expect(next.top).toBeGreaterThanOrEqual(0);
          expect(next.top).toBeLessThanOrEqual(space.scrollMax);
          place = next;
        }
      }
    }
  });
});

describe("a scaled grid's scroll bar", () => {
  it.each([1_198_385, 2_000_000, 100_000_000, 2 ** 31])(
    "maps positions in order, exactly near the ends and joined at the seams (%i rows)",
    (rows) => {
      const space = scrollSpace(rows, VIEW);
      expect(scaled(space)).toBe(true);
      const s = space.scrollMax;
      // Near the ends a scroll position is the rows' offset, as in a plain scroller.
      for (const t of [0, 1, 28, EXACT_EDGE - 1, EXACT_EDGE]) {
        expect(offsetAt(space, t)).toBe(t);
        expect(space.offsetMax - offsetAt(space, s - t)).toBe(t);
      }
      // Across each seam the offset grows by no more than the middle's scale for a pixel.
      const scale = (space.offsetMax - 2 * EXACT_EDGE) / (s - 2 * EXACT_EDGE);
      for (const seam of [EXACT_EDGE, s - EXACT_EDGE]) {
        let before = offsetAt(space, seam - 3);
        for (let t = seam - 2; t <= seam + 3; t++) {
          const at = offsetAt(space, t);
          expect(at).toBeGreaterThan(before);
          expect(at - before).toBeLessThanOrEqual(scale + 1e-6);
          before = at;
        }
      }
      // Every position, scaled or not, maps back to itself.
      for (let i = 0; i <= 1_000; i++) {
        const t = Math.round((i * s) / 1_000);
        expect(placeAt(space, offsetAt(space, t)).top).toBe(t);
      }
    },
  );

  it("takes a few pixels of scrolling as a step and a drag as a jump", () => {
    const space = scrollSpace(100_000_000, VIEW);
    const from = placeOfRow(space, 50_000_000);
    // Scroll-bar arrows and the wheel move the rows by what they scrolled, not scaled.
    for (const delta of [1, 40, -40, VIEW - 1]) {
      const to = scrolledTo(space, from, from.top + delta);
      expect(to.offset - from.offset).toBe(delta);
      // The scroll bar then stands where that offset maps to.
      expect(to.top).toBe(placeAt(space, to.offset).top);
    }
    // A drag lands where the scroll bar says, whatever was shown before.
    for (const t of [from.top + 5 * VIEW, from.top - 100_000, 1_000_000]) {
      const to = scrolledTo(space, from, t);
      expect(to).toEqual({ top: t, offset: offsetAt(space, t) });
    }
  });

  it("reaches the end by the wheel from the scaled middle, and the top back", () => {
    const space = scrollSpace(2_000_000, VIEW);
    // Dragged to the middle part, a few views before the seam of the exact end.
    const dragged = space.scrollMax - EXACT_EDGE - 5 * VIEW;
    let place = scrolledTo(space, { top: 0, offset: 0 }, dragged);
    expect(place.offset).toBe(offsetAt(space, dragged));
    let wheel = 0;
    while (place.offset < space.offsetMax) {
      const next = stepped(space, place.offset, 53);
      expect(next.offset - place.offset).toBe(
        Math.min(53, space.offsetMax - place.offset),
      );
      expect(next.top).toBeGreaterThanOrEqual(place.top);
      place = next;
      wheel++;
    }
    expect(wheel).toBeGreaterThan(0);
    expect(place.top).toBe(space.scrollMax);
    expect(shownRows(space, place.offset).last).toBe(1_999_999);
    // Whatever a stream of steps left, the scroller at 0 shows the first row.
    expect(scrolledTo(space, place, 0).offset).toBe(0);
  });

  it("keeps what it shows when the row count grows under it", () => {
    const before = scrollSpace(1_100_000, VIEW);
    const place = keyed(before, 0, "End", false)!;
    const row = shownRows(before, place.offset).first;
    const after = scrollSpace(1_300_000, VIEW);
    const kept = placeAt(after, place.offset);
    expect(shownRows(after, kept.offset).first).toBe(row);
    expect(onScreen(kept, row)).toBe(onScreen(place, row));
    expect(kept.top).toBeLessThan(after.scrollMax);
  });
});
