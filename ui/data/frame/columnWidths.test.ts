import { describe, expect, it } from "vitest";
import {
  CELL_PADDING,
  fitWidths,
  MAX_FITTED_WIDTH,
  MIN_COLUMN_WIDTH,
  naturalWidth,
  SAMPLE_VALUES,
} from "./columnWidths";

// 7 px a character for values, 8 for headers: the shape of a real font, easy to add up.
const measure = (text: string, header: boolean) =>
  text.length * (header ? 8 : 7);
const sum = (xs: number[]) => xs.reduce((a, b) => a + b, 0);

describe("naturalWidth", () => {
  it("fits the widest of the header and the values, with padding", () => {
    const stamp = "2026-01-10T10:00:00.000Z";
    expect(naturalWidth("ts", ["2026", stamp, null], measure)).toBe(
      stamp.length * 7 + CELL_PADDING,
    );
    expect(naturalWidth("a long header name", ["x"], measure)).toBe(
      "a long header name".length * 8 + CELL_PADDING,
    );
  });

  it("counts null as its word, a cut value with its mark, and a tiny column at the minimum", () => {
    expect(naturalWidth("", [null], measure)).toBe(MIN_COLUMN_WIDTH);
    expect(naturalWidth("", ["abcdefghij"], measure)).toBe(10 * 7 + 20);
    expect(naturalWidth("", ["abcdefghij"], measure, new Set([0]))).toBe(
      11 * 7 + 20,
    );
    expect(naturalWidth("", ["a"], measure)).toBe(MIN_COLUMN_WIDTH);
  });

  it("looks at a bounded sample of values and characters", () => {
    const values = Array.from({ length: SAMPLE_VALUES }, () => "x");
    values.push("a value past the sample that would widen the column");
    expect(naturalWidth("", values, measure)).toBe(MIN_COLUMN_WIDTH);
    expect(naturalWidth("", ["y".repeat(100_000)], measure)).toBeLessThan(1000);
  });
});

describe("fitWidths", () => {
  it.each([
    {
      name: "room to spare is spread over the columns, filling the grid",
      natural: [100, 200],
      available: 500,
      want: [200, 300],
    },
    {
      name: "a column the bound cut gets the room first, up to its natural width",
      natural: [100, 700],
      available: 800,
      want: [100, 700],
    },
    {
      name: "after the cut column is whole, what is left is spread",
      natural: [100, 600],
      available: 800,
      want: [150, 650],
    },
    {
      name: "short of room, every column keeps its bounded width and the grid scrolls",
      natural: [100, 900, 30],
      available: 200,
      want: [100, MAX_FITTED_WIDTH, MIN_COLUMN_WIDTH],
    },
    {
      name: "an odd pixel goes to the first column",
      natural: [100, 100],
      available: 201,
      want: [101, 100],
    },
    { name: "no columns", natural: [], available: 500, want: [] },
  ])("$name", ({ natural, available, want }) => {
    expect(fitWidths(natural, available)).toEqual(want);
  });

  it("never exceeds the room when it has spread it, whatever the mix", () => {
    for (const natural of [
      [48, 481, 1200, 60],
      [700, 700, 700],
      [49.5, 300.2],
    ]) {
      for (const available of [0, 500, 1337, 2600, 5000]) {
        const widths = fitWidths(natural, available);
        const bounded = natural.map((w) =>
          Math.min(MAX_FITTED_WIDTH, Math.max(MIN_COLUMN_WIDTH, Math.round(w))),
        );
        widths.forEach((w, i) => expect(w).toBeGreaterThanOrEqual(bounded[i]));
        if (sum(bounded) <= available)
          expect(sum(widths)).toBe(Math.floor(available));
        else expect(widths).toEqual(bounded);
      }
    }
  });
});
