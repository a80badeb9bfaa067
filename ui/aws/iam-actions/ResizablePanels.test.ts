import { describe, expect, it } from "vitest";
import { moveBoundary, sharesOf } from "./ResizablePanels";

const PANELS = [
  { size: 16, min: 10, max: 30 },
  { size: 52, min: 30 },
  { size: 32, min: 20 },
];

describe("panel shares", () => {
  it.each([
    ["nothing stored", null, [16, 52, 32]],
    ["a stored list that fits", [20, 50, 30], [20, 50, 30]],
    ["the wrong number of panels", [50, 50], [16, 52, 32]],
    ["a share below its least", [5, 65, 30], [16, 52, 32]],
    ["a share above its largest", [35, 35, 30], [16, 52, 32]],
    ["shares not summing to 100", [20, 20, 20], [16, 52, 32]],
    ["junk", ["a", 50, 30], [16, 52, 32]],
  ])("%s", (_name, stored, shares) => {
    expect(sharesOf(stored, PANELS)).toEqual(shares);
  });

  it.each([
    ["inside the limits", 0, 20, [20, 48, 32]],
    ["past the left panel's largest", 0, 45, [30, 38, 32]],
    ["past the right panel's least", 1, 95, [16, 64, 20]],
    ["before the left panel's least", 1, 20, [16, 30, 54]],
  ])("moving a boundary %s", (_name, i, at, shares) => {
    expect(
      moveBoundary([16, 52, 32], [10, 30, 20], [30, 100, 100], i, at),
    ).toEqual(shares);
  });
});
