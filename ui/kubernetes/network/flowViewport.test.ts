import { describe, expect, it } from "vitest";
import type { Viewport } from "./flowViewport";
import {
  MAX_ZOOM,
  MIN_ZOOM,
  DEFAULT_VIEWPORT,
  boundsOf,
  firstView,
  fitView,
  overlaps,
  visibleRect,
  zoomAt,
} from "./flowViewport";

// Where a graph point lands in the box.
const onScreen = (v: Viewport, gx: number, gy: number) => [
  v.x + gx * v.zoom,
  v.y + gy * v.zoom,
];

describe("the flow canvas's view", () => {
  it.each([
    [1.5, 1.5],
    [10, MAX_ZOOM],
    [0.01, MIN_ZOOM],
  ])(
    "zooming by %s keeps the point under the pointer still (zoom %s)",
    (f, z) => {
      const v = { x: 48, y: 28, zoom: 1 };
      const next = zoomAt(v, f, 300, 200);
      expect(next.zoom).toBeCloseTo(z);
      // The graph point that was under (300, 200) is still there.
      const [gx, gy] = [(300 - v.x) / v.zoom, (200 - v.y) / v.zoom];
      const [sx, sy] = onScreen(next, gx, gy);
      expect(sx).toBeCloseTo(300);
      expect(sy).toBeCloseTo(200);
    },
  );

  it("fits a graph into the box with padding, never zooming in past 1", () => {
    const box = { width: 1000, height: 500 };
    const wide = fitView({ x: 0, y: 0, width: 2000, height: 400 }, box);
    // 64 % of the width is left for the graph.
    expect(wide.zoom).toBeCloseTo(0.4);
    const [cx, cy] = onScreen(wide, 1000, 200);
    expect(cx).toBeCloseTo(500);
    expect(cy).toBeCloseTo(250);
    const small = fitView({ x: 100, y: 100, width: 300, height: 76 }, box);
    expect(small.zoom).toBe(1);
    expect(onScreen(small, 250, 138)).toEqual([500, 250]);
  });

  it("keeps only cards near the box", () => {
    const seen = visibleRect(
      { x: 48, y: 28, zoom: 1 },
      { width: 800, height: 560 },
    );
    const card = (y: number) => ({ x: 0, y, width: 308, height: 76 });
    expect(overlaps(seen, card(0))).toBe(true);
    expect(overlaps(seen, card(700))).toBe(true); // within the margin
    expect(overlaps(seen, card(4000))).toBe(false);
    expect(
      boundsOf([card(0), { x: 400, y: 50, width: 10, height: 10 }]),
    ).toEqual({
      x: 0,
      y: 0,
      width: 410,
      height: 76,
    });
  });
});

describe("the first view with nothing remembered", () => {
  const box = { width: 1000, height: 600 };
  it.each([
    ["fits", { x: 0, y: 0, width: 900, height: 500 }],
    ["is only taller than the box", { x: 0, y: 0, width: 600, height: 3000 }],
  ])("is the default view when the graph %s", (_, bounds) => {
    expect(firstView(bounds, box)).toEqual(DEFAULT_VIEWPORT);
  });

  it("zooms out from the default corner until a wide graph's right edge is in view", () => {
    const bounds = { x: 0, y: 0, width: 1808, height: 400 };
    const view = firstView(bounds, box);
    expect(view).toEqual({ ...DEFAULT_VIEWPORT, zoom: 0.5 });
    const [left] = onScreen(view, 0, 0);
    const [right] = onScreen(view, bounds.width, 0);
    expect(left).toBe(DEFAULT_VIEWPORT.x);
    expect(right).toBe(box.width - DEFAULT_VIEWPORT.x);
  });

  it("zooms out no further than the least zoom", () => {
    const view = firstView({ x: 0, y: 0, width: 100_000, height: 400 }, box);
    expect(view.zoom).toBe(MIN_ZOOM);
  });
});
