import { describe, expect, it } from "vitest";
import { FIT_CAP } from "../../shell/kit/fitColumns";
import {
  DEFAULT_WIDTH,
  grownNeeds,
  gridWidths,
  MIN_COLUMN_WIDTH,
} from "./columnWidths";

describe("grownNeeds", () => {
  it("grows with what later rows draw and never shrinks back as they scroll away", () => {
    const seen: Record<number, number> = {};
    // The first page: column 0 (id) and column 3 (note); columns 1 and 2 not drawn.
    expect(grownNeeds(seen, [120, 0, 0, 255])).toBe(true);
    // Row 300: a longer note. The last page: a longer id, a shorter note.
    expect(grownNeeds(seen, [120, 0, 0, 447])).toBe(true);
    expect(grownNeeds(seen, [194, 0, 0, 90])).toBe(true);
    // Back at the top: nothing narrower is taken.
    expect(grownNeeds(seen, [120, 0, 0, 255])).toBe(false);
    expect(seen).toEqual({ 0: 194, 3: 447 });
  });
});

type Case = {
  name: string;
  needs: Record<number, number>;
  dragged: Record<number, number>;
  held?: Record<number, number>;
  room: number;
  want: number[];
};

describe("gridWidths", () => {
  it.each<Case>([
    {
      name: "each column as wide as its drawn text while the row has room",
      needs: { 0: 194, 1: 447, 2: 60 },
      dragged: {},
      room: 1300,
      // The short column is brought back towards its own width with what is left.
      want: [194, 447, DEFAULT_WIDTH],
    },
    {
      name: "a dragged column keeps its width, short of room or not",
      needs: { 0: 194, 1: 447, 2: 60 },
      dragged: { 1: 100 },
      room: 1300,
      want: [194, 100, DEFAULT_WIDTH],
    },
    {
      name: "short of room every text keeps its width and the row scrolls",
      needs: { 0: 194, 1: 447, 2: 60 },
      dragged: {},
      room: 500,
      want: [194, 447, 60],
    },
    {
      name: "a text past the cap gets the spare room, the others stay whole",
      needs: { 0: 194, 1: 2000, 2: 60 },
      dragged: {},
      room: 1300,
      want: [194, 1300 - 194 - 60, 60],
    },
    {
      name: "a column not drawn yet has its default width, a tiny one the floor",
      needs: { 0: 10 },
      dragged: {},
      room: 0,
      want: [DEFAULT_WIDTH, DEFAULT_WIDTH, DEFAULT_WIDTH],
    },
    {
      name: "a long text drawn later takes only the room the held widths leave, Issue60",
      // The first rows drew all three at 160; then a note past the cap came into view.
      needs: { 0: 72, 1: 2000, 2: 57 },
      dragged: {},
      held: { 0: 160, 1: 160, 2: 160 },
      room: 1000,
      want: [160, 1000 - 320, 160],
    },
    {
      name: "held widths past the room scroll sideways rather than shrink, Issue60",
      needs: { 0: 72, 1: 700, 2: 57 },
      dragged: {},
      held: { 0: 160, 1: 900, 2: 160 },
      room: 600,
      want: [160, 900, 160],
    },
    {
      name: "a dragged width is the user's, narrower than it was drawn or not, Issue60",
      needs: { 0: 72, 1: 300, 2: 57 },
      dragged: { 0: 50 },
      held: { 0: 160, 1: 300, 2: 160 },
      room: 1000,
      want: [50, 300, 160],
    },
  ])("$name", ({ needs, dragged, held = {}, room, want }) => {
    const widths = gridWidths(
      [4, 7, 9],
      remap(needs),
      remap(dragged),
      room,
      remap(held),
    );
    expect(widths).toEqual(want);
  });

  it("never cuts a measured text below its need, capped, whatever the room", () => {
    const needs = { 4: 30, 7: 700, 9: 333 };
    for (const room of [0, 200, 1000, 1500, 5000]) {
      const widths = gridWidths([4, 7, 9], needs, {}, room);
      expect(widths[0]).toBeGreaterThanOrEqual(MIN_COLUMN_WIDTH);
      expect(widths[1]).toBeGreaterThanOrEqual(FIT_CAP);
      expect(widths[2]).toBeGreaterThanOrEqual(333);
    }
  });
});

// The cases above by slot; the grid keys them by file column.
function remap(bySlot: Record<number, number>): Record<number, number> {
  const files = [4, 7, 9];
  return Object.fromEntries(
    Object.entries(bySlot).map(([slot, v]) => [files[Number(slot)], v]),
  );
}
