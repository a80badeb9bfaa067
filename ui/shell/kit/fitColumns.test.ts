import { describe, expect, it } from "vitest";
import type { FitColumn } from "./fitColumns";
import { fitColumns, fitTracks } from "./fitColumns";

const col = (key: string, width: number, dragged = false): FitColumn => ({
  key,
  width,
  dragged,
});

describe("fitColumns", () => {
  it.each([
    [
      "room for every text: each at least its need, the spare back towards its own width",
      [col("address", 200), col("name", 290)],
      { address: 459, name: 40 },
      900,
      { address: 459, name: 290 },
    ],
    [
      "room for the texts but not for the own widths: the need first, then a part",
      [col("address", 200), col("name", 290)],
      { address: 459, name: 40 },
      600,
      { address: 459, name: 141 },
    ],
    [
      "no room for every text: each keeps its text's width and the row scrolls",
      [col("a", 100), col("b", 100), col("c", 100)],
      { a: 300, b: 60, c: 50 },
      300,
      { a: 300, b: 60, c: 50 },
    ],
    [
      "a text past the cap takes the room left, the short need met whole first",
      [col("id", 150), col("body", 260), col("group", 110)],
      { id: 252, body: 1400, group: 30 },
      1000,
      { id: 252, body: 718, group: 30 },
    ],
    [
      "a dragged column keeps its width, needed or not",
      [col("a", 80, true), col("b", 100)],
      { a: 300, b: 400 },
      600,
      { a: 80, b: 400 },
    ],
    [
      "before the row is measured every column has its own width, grown to a known need",
      [col("a", 100), col("b", 100)],
      { a: 130 },
      0,
      { a: 130, b: 100 },
    ],
    [
      "a column not measured keeps its own width",
      [col("a", 100), col("b", 100)],
      { a: 30 },
      500,
      { a: 100, b: 100 },
    ],
  ])("%s", (_name, columns, needs, room, want) => {
    expect(fitColumns(columns, needs, room)).toEqual(want);
  });

  it("keeps room for a fixed extra such as an action column", () => {
    expect(
      fitColumns([col("a", 100), col("b", 900)], { a: 40, b: 700 }, 776, 36),
    ).toEqual({ a: 40, b: 700 });
    expect(
      fitColumns([col("a", 100), col("b", 900)], { a: 40, b: 700 }, 736, 36),
    ).toEqual({ a: 40, b: 660 });
  });

  // The rule itself, over many rows: a text is cut only past the cap and with no room left
  // beside it; where the texts do not fit, none is cut short of the cap and the row scrolls.
  it("never cuts beside free room", () => {
    const own = [120, 60, 200];
    for (const room of [100, 250, 380, 450, 700, 1200, 2000])
      for (const a of [10, 150, 500])
        for (const b of [30, 90])
          for (const c of [5, 260, 900]) {
            const needs = { a, b, c };
            const columns = own.map((w, i) => col("abc"[i], w));
            const got = fitColumns(columns, needs, room);
            const total = got.a + got.b + got.c;
            const context = JSON.stringify({ room, needs, got });
            const cut = Object.entries(needs).filter(
              ([k, n]) => got[k] < Math.max(24, n),
            );
            for (const [k, n] of cut) {
              expect(got[k], context).toBeGreaterThanOrEqual(640);
              expect(n, context).toBeGreaterThan(640);
              expect(total, context).toBeGreaterThanOrEqual(room);
            }
          }
  });
});

describe("fitTracks", () => {
  const tracks = [
    { key: "pick", track: "28px" },
    { key: "action", track: "minmax(0,2fr)" },
    { key: "access", track: "110px" },
    { key: "resources", track: "minmax(0,1.5fr)" },
  ];

  it("gives a shared column its need as its least width, the shares spread over the rest", () => {
    expect(
      fitTracks(
        tracks,
        { pick: 28, action: 320, access: 90, resources: 20 },
        800,
      ),
    ).toBe("28px minmax(320px, 2fr) 110px minmax(24px, 1.5fr)");
  });

  it("keeps each text whole where they cannot all fit, and a dragged width", () => {
    expect(
      fitTracks(
        [
          ...tracks.slice(0, 3),
          { key: "resources", track: "1.5fr", dragged: 90 },
        ],
        { pick: 28, action: 600, access: 90, resources: 300 },
        400,
      ),
    ).toBe("28px minmax(600px, 2fr) 90px 90px");
  });

  // A name column whose text may be cut in the middle (least 150 of its 351) beside a column of
  // 120 and a fixed 104 (Issue64).
  const named = [
    { key: "name", track: "minmax(0,1.3fr)" },
    { key: "trusted", track: "minmax(0,1fr)" },
    { key: "used", track: "104px" },
  ];
  const needs = { name: 351, trusted: 120, used: 60 };
  it.each([
    [
      "room for every text: the name whole",
      700,
      "minmax(351px, 1.3fr) minmax(120px, 1fr) 104px",
    ],
    [
      "less room: the name alone narrows, to what the row has",
      400,
      "minmax(220px, 1.3fr) minmax(120px, 1fr) 60px",
    ],
    [
      "too little even for its least: the name at its least, the row scrolls",
      250,
      "minmax(150px, 1.3fr) minmax(120px, 1fr) 60px",
    ],
  ])(
    "narrows a column that gives way before the row scrolls: %s",
    (_, room, want) => {
      expect(fitTracks(named, needs, room, { name: 150 })).toBe(want);
    },
  );

  it("keeps a dragged width, even where its text could give way", () => {
    expect(
      fitTracks(
        [{ ...named[0], dragged: 300 }, ...named.slice(1)],
        needs,
        400,
        { name: 150 },
      ),
    ).toBe("300px minmax(120px, 1fr) 60px");
  });
});
