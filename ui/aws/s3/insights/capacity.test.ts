import { describe, expect, it } from "vitest";
import {
  buildSeries,
  changeWords,
  dateTick,
  niceCeiling,
  summarize,
} from "./capacity";
import { hiddenStorageLines } from "./hiddenWords";
import type { CapacityDay, HiddenStorage } from "./types";

const GIB = 1024 ** 3;
const d = (
  date: string,
  storageBytes: number | null,
  objectCount: number | null,
  byType: Record<string, number> = {},
): CapacityDay => ({
  date,
  storageBytes,
  objectCount,
  byType,
});

describe("capacity figures", () => {
  it("takes the latest size and count, their average and the change since the first sized day", () => {
    const s = summarize([
      d("2025-03-01", null, 5),
      d("2025-03-02", 4 * GIB, 4),
      d("2025-03-03", 5 * GIB, null),
      d("2025-03-04", null, 10),
    ]);
    expect(s).toEqual({
      totalBytes: 5 * GIB,
      objectCount: 10,
      averageBytes: GIB / 2,
      changeSince: "2025-03-02",
      change: "+1 GB (+25.0%)",
      asOf: "2025-03-04",
    });
  });

  it("shows no change with one sized day and no average without objects", () => {
    const s = summarize([d("2025-03-01", 2048, 0)]);
    expect(s.change).toBeNull();
    expect(s.averageBytes).toBeNull();
    expect(s.changeSince).toBe("2025-03-01");
  });

  it("has nothing to say about an empty range", () => {
    expect(summarize([])).toEqual({
      totalBytes: null,
      objectCount: null,
      averageBytes: null,
      changeSince: null,
      change: null,
      asOf: null,
    });
  });

  it.each([
    [4 * GIB, 3 * GIB, "−1 GB (−25.0%)"],
    [0, 1024, "+1 KB"],
    [1024, 1024, "+0 Bytes (+0.0%)"],
    [3, 4, "+1 Byte (+33.3%)"],
  ])("change from %d to %d reads %s", (first, latest, want) => {
    expect(changeWords(first, latest)).toBe(want);
  });
});

describe("chart series", () => {
  it("stacks every reported type in table order, with 0 on days a type did not report", () => {
    const series = buildSeries([
      d("2025-03-01", 30, 2, { GlacierStorage: 10, StandardStorage: 20 }),
      d("2025-03-02", 5, null, { Unlisted: 1, StandardIAStorage: 4 }),
    ]);
    expect(series.types).toEqual([
      "StandardStorage",
      "StandardIAStorage",
      "GlacierStorage",
      "Unlisted",
    ]);
    expect(series.points).toEqual([
      {
        date: "2025-03-01",
        bytes: {
          StandardStorage: 20,
          StandardIAStorage: 0,
          GlacierStorage: 10,
          Unlisted: 0,
        },
        objectCount: 2,
        total: 30,
      },
      {
        date: "2025-03-02",
        bytes: {
          StandardStorage: 0,
          StandardIAStorage: 4,
          GlacierStorage: 0,
          Unlisted: 1,
        },
        objectCount: null,
        total: 5,
      },
    ]);
  });

  it.each([
    ["2025-03-09", 90, "03-09"],
    ["2025-03-09", 182, "2025-03"],
  ])("%s over %d days is ticked %s", (date, days, want) => {
    expect(dateTick(date, days)).toBe(want);
  });

  it.each([
    [0, 1],
    [0.3, 0.5],
    [7, 10],
    [10, 10],
    [101, 200],
    [4999, 5000],
  ])("axis for %d ends at %d", (max, want) => {
    expect(niceCeiling(max)).toBeCloseTo(want, 10);
  });
});

describe("hidden-storage lines", () => {
  const none: HiddenStorage = {
    noncurrentVersions: 0,
    noncurrentBytes: 0,
    latestDeleteMarkers: 0,
    deleteMarkers: 0,
    versionsTruncated: false,
    incompleteUploads: 0,
    uploadsTruncated: false,
  };
  it("says nothing when nothing is hidden, even with old delete markers only", () => {
    expect(hiddenStorageLines(none)).toEqual([]);
    expect(hiddenStorageLines({ ...none, deleteMarkers: 3 })).toEqual([]);
  });
  it("marks the figures of truncated listings as lower bounds", () => {
    expect(
      hiddenStorageLines({
        ...none,
        noncurrentVersions: 1000,
        noncurrentBytes: 2048,
        latestDeleteMarkers: 4,
        deleteMarkers: 5,
        versionsTruncated: true,
        incompleteUploads: 2,
      }),
    ).toEqual([
      "1000+ noncurrent versions (2 KB+) — older copies kept by versioning; open one with a key's Versions… action.",
      "4+ deleted keys — a delete marker hides each one, but its versions are still stored.",
      "2 incomplete multipart uploads — their parts are billed until aborted.",
    ]);
    expect(
      hiddenStorageLines({
        ...none,
        incompleteUploads: 1000,
        uploadsTruncated: true,
      }),
    ).toEqual([
      "1000+ incomplete multipart uploads — their parts are billed until aborted.",
    ]);
  });
});
