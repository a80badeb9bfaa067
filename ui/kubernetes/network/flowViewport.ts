// The flow canvas's view: where the graph's origin sits in the box and how far it is zoomed.
export interface Viewport {
  x: number;
  y: number;
  zoom: number;
}

export const DEFAULT_VIEWPORT: Viewport = { x: 48, y: 28, zoom: 1 };
export const MIN_ZOOM = 0.4;
export const MAX_ZOOM = 1.75;

export const clampZoom = (z: number) =>
  Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, z));

// Zoom by `factor` keeping the graph point under (px, py) of the box where it is.
export function zoomAt(
  view: Viewport,
  factor: number,
  px: number,
  py: number,
): Viewport {
  const zoom = clampZoom(view.zoom * factor);
  const k = zoom / view.zoom;
  return { zoom, x: px - (px - view.x) * k, y: py - (py - view.y) * k };
}

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

// The view that shows all of `bounds` in a box, with `padding` of the box's size kept free on
// each side, never zoomed in past `maxZoom`.
export function fitView(
  bounds: Rect,
  box: { width: number; height: number },
  padding = 0.18,
  maxZoom = 1,
): Viewport {
  if (bounds.width <= 0 || bounds.height <= 0 || box.width <= 0)
    return DEFAULT_VIEWPORT;
  const free = 1 - 2 * padding;
  const zoom = clampZoom(
    Math.min(
      maxZoom,
      (box.width * free) / bounds.width,
      (box.height * free) / bounds.height,
    ),
  );
  return {
    zoom,
    x: box.width / 2 - (bounds.x + bounds.width / 2) * zoom,
    y: box.height / 2 - (bounds.y + bounds.height / 2) * zoom,
  };
}

// The view a graph first shows with nothing remembered: the default one, zoomed out (no
// further than the least zoom) when the graph is wider than the box there, so that no column
// of cards starts off to the right. A tall graph still starts at its top, to be scrolled.
export function firstView(
  bounds: Rect,
  box: { width: number; height: number },
): Viewport {
  const right = bounds.x + bounds.width;
  const room = box.width - 2 * DEFAULT_VIEWPORT.x;
  if (right <= 0 || right * DEFAULT_VIEWPORT.zoom <= room)
    return DEFAULT_VIEWPORT;
  return { ...DEFAULT_VIEWPORT, zoom: clampZoom(room / right) };
}

// The part of the graph the box shows, widened by `margin` graph units on each side.
export function visibleRect(
  view: Viewport,
  box: { width: number; height: number },
  margin = 200,
): Rect {
  return {
    x: -view.x / view.zoom - margin,
    y: -view.y / view.zoom - margin,
    width: box.width / view.zoom + 2 * margin,
    height: box.height / view.zoom + 2 * margin,
  };
}

export const overlaps = (a: Rect, b: Rect) =>
  a.x < b.x + b.width &&
  b.x < a.x + a.width &&
  a.y < b.y + b.height &&
  b.y < a.y + a.height;

// The smallest rectangle around every card.
export function boundsOf(rects: Rect[]): Rect {
  if (rects.length === 0) return { x: 0, y: 0, width: 0, height: 0 };
  const x = Math.min(...rects.map((r) => r.x));
  const y = Math.min(...rects.map((r) => r.y));
  const right = Math.max(...rects.map((r) => r.x + r.width));
  const bottom = Math.max(...rects.map((r) => r.y + r.height));
  return { x, y, width: right - x, height: bottom - y };
}
