import { describe, expect, it } from "vitest";
import { delimiterLabel, formatDuration, formatSize } from "./format";

describe("viewer number formats", () => {
  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [9.95 * 1024, "9.9 KB"],
    [10 * 1024, "10 KB"],
    [1023.6 * 1024, "1024 KB"],
    [5 * 1024 ** 3, "5.0 GB"],
    [3 * 1024 ** 6, "3072 PB"],
    [-1, "—"],
    [Number.NaN, "—"],
  ])("size %d reads %s", (bytes, text) => {
    expect(formatSize(bytes)).toBe(text);
  });

  it.each([
    [0, "0 ms"],
    [999.4, "999 ms"],
    [1000, "1.0 s"],
    [59_949, "59.9 s"],
    [61_000, "1m 1s"],
    [119_600, "2m 0s"],
    [-5, "—"],
    [Number.POSITIVE_INFINITY, "—"],
  ])("duration %d reads %s", (ms, text) => {
    expect(formatDuration(ms)).toBe(text);
  });

  it("labels the common delimiters with two blanks before the sign", () => {
    expect([",", ";", "|", "\t", "#"].map(delimiterLabel)).toEqual([
      "comma  ,",
      "semicolon  ;",
      "pipe  |",
      "tab  \\t",
      "#",
    ]);
  });
});
