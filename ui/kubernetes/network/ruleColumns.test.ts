import { describe, expect, it } from "vitest";
import { DEFAULT_RULE_WIDTHS, resizePair, storedWidths } from "./ruleColumns";

describe("Ingress rules column widths", () => {
  it.each<[number, number, number[]]>([
    [0, 10, [38, 30, 16, 16]],
    [0, -30, [8, 60, 16, 16]],
    [1, 50, [28, 48, 8, 16]],
    [2, -1, [28, 40, 15, 17]],
  ])("the boundary after column %s moved by %s%%", (i, delta, expected) => {
    const out = resizePair(DEFAULT_RULE_WIDTHS, i, delta);
    expect(out).toEqual(expected);
    expect(out.reduce((a, b) => a + b, 0)).toBe(100);
  });

  it.each<[unknown]>([
    [null],
    [[50, 50]],
    [["a", 40, 16, 16]],
    [[2, 66, 16, 16]],
    [[30, 40, 16, 16]],
  ])("stored %j falls back to the defaults", (v) =>
    expect(storedWidths(v)).toEqual(DEFAULT_RULE_WIDTHS),
  );
  it("keeps sane stored widths", () =>
    expect(storedWidths([25, 25, 25, 25])).toEqual([25, 25, 25, 25]));
});
