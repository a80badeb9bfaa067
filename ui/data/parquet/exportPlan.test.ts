import { describe, expect, it } from "vitest";
import { exportPlan } from "./exportPlan";

describe("exportPlan", () => {
  it.each([
    // numRows, from, to, matches → start, end, expected, valid
    [100, "", "", null, 0, 99, 100, true],
    [100, "12", "5", null, 12, 12, 1, true],
    [100, "500", "", null, 99, 99, 1, true],
    [100, "-1", "", null, 0, 99, 100, false],
    [100, "1e3", "", null, 0, 99, 100, false],
    [100, "", "", 7, 0, 99, 7, true],
    [100, "10", "14", 7, 10, 14, 5, true],
    [0, "", "", null, 0, 0, 0, true],
  ] as const)(
    "%i rows, From %s To %s, %s matches",
    (rows, from, to, matches, start, end, expected, valid) => {
      expect(exportPlan(rows, from, to, matches)).toEqual({
        valid,
        start,
        end,
        expected,
      });
    },
  );
});
