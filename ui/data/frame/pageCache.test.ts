import { describe, expect, it } from "vitest";
import type { GridPage } from "./pageCache";
import {
  addPage,
  cellAt,
  dropFileCache,
  fileCache,
  MAX_PAGES,
  pageKey,
  pageSizeOf,
  pagesWanted,
  switchKey,
  toGridPage,
} from "./pageCache";
import type { RowWindow } from "./types";

function window(
  start: number,
  len: number,
  rowIndices: number[] | null = null,
): RowWindow {
  return {
    start,
    len,
    columnIndices: [0],
    columns: [
      {
        values: Array.from({ length: len }, (_, i) => `v${start + i}`),
        truncated: [0],
      },
    ],
    elapsedMs: 1,
    bytesRead: 10,
    bytesDownloaded: 0,
    rowIndices,
  };
}

const held = (entries: [number, GridPage][]) => new Map(entries);

describe("grid page cache", () => {
  it("page size follows the back end's suggestion, 128 without one, never below 16", () => {
    expect([512, 0, undefined, 8].map(pageSizeOf)).toEqual([512, 128, 128, 16]);
  });

  it("wants the visible pages and one either side, within the row count", () => {
    expect(pagesWanted(250, 300, 100, 1000, held([]), new Set())).toEqual([
      1, 2, 3, 4,
    ]);
    expect(pagesWanted(0, 20, 100, 150, held([]), new Set())).toEqual([0, 1]);
    expect(pagesWanted(0, 20, 100, 0, held([]), new Set())).toEqual([]);
  });

  it("skips pages held or in flight but refetches a held page that falls short", () => {
    const full = toGridPage(window(100, 100));
    const short = toGridPage(window(200, 40)); // written while the file was smaller
    expect(
      pagesWanted(
        150,
        250,
        100,
        1000,
        held([
          [1, full],
          [2, short],
        ]),
        new Set([0]),
      ),
    ).toEqual([2, 3]);
    // The same short page is complete when the file really ends there.
    expect(
      pagesWanted(150, 239, 100, 240, held([[2, short]]), new Set([0, 1])),
    ).toEqual([]);
  });

  it("holds at most 24 pages, dropping the one added first", () => {
    const cache = fileCache("cap");
    for (let n = 0; n <= MAX_PAGES; n++) {
      addPage(cache, n, toGridPage(window(n * 10, 10)));
    }
    expect(cache.pages.size).toBe(MAX_PAGES);
    expect(cache.pages.has(0)).toBe(false);
    expect(cache.pages.has(MAX_PAGES)).toBe(true);
    dropFileCache("cap");
  });

  it("a new key drops pages, the failure and the scroll, and keeps the widths", () => {
    const cache = fileCache("key");
    switchKey(cache, pageKey([0, 1], 0, 128));
    addPage(cache, 0, toGridPage(window(0, 10)));
    cache.widths[1] = 240;
    cache.scrollTop = 900;
    cache.failure = "That file is no longer open";
    expect(switchKey(cache, pageKey([0, 1], 0, 128))).toBe(false);
    expect(cache.pages.size).toBe(1);
    expect(switchKey(cache, pageKey([0, 1], 1, 128))).toBe(true);
    expect(cache).toMatchObject({ scrollTop: 0, failure: null });
    expect(cache.pages.size).toBe(0);
    expect(cache.widths[1]).toBe(240);
    // The cache outlives a grid: asking again gives the same one until it is dropped.
    expect(fileCache("key")).toBe(cache);
    dropFileCache("key");
    expect(fileCache("key")).not.toBe(cache);
    dropFileCache("key");
  });

  it("a filtered page maps positions to file rows; a plain page is its own position", () => {
    const cache = fileCache("cells");
    addPage(cache, 1, toGridPage(window(16, 2, [40, 97])));
    expect(cellAt(cache, 17, 0, 16)).toEqual({
      value: "v17",
      truncated: false,
      fileRow: 97,
    });
    expect(cellAt(cache, 16, 0, 16)?.truncated).toBe(true);
    expect(cellAt(cache, 18, 0, 16)).toBeUndefined();
    addPage(cache, 0, toGridPage(window(0, 16)));
    expect(cellAt(cache, 5, 0, 16)?.fileRow).toBe(5);
    dropFileCache("cells");
  });
});
