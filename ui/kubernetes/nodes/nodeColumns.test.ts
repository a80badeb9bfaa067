import { describe, expect, it } from "vitest";
import { nodeColumns } from "./NodesSection";

const widths = (scale?: number) =>
  Object.fromEntries(nodeColumns(scale).map((c) => [c.key, c.width]));

describe("node table widths", () => {
  it("are the given widths at the standard text size and never narrower below it", () => {
    const standard = widths();
    expect(standard).toMatchObject({ name: 280, status: 100, pods: 72 });
    expect(widths(0.9)).toEqual(standard);
  });

  it("widen with a larger text size, so the status fits at Extra Large", () => {
    const large = widths(1.3);
    for (const [key, width] of Object.entries(widths()))
      expect(large[key], key).toBe(Math.round(width * 1.3));
    expect(large.status).toBe(130);
  });
});
