import type { PointerEvent as ReactPointerEvent } from "react";
import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
} from "react";
import type { Rect, Viewport } from "./flowViewport";
import {
  DEFAULT_VIEWPORT,
  boundsOf,
  clampZoom,
  firstView,
  fitView,
  zoomAt,
} from "./flowViewport";

const CLICK_SLOP = 4;

export type Offsets = Record<string, { x: number; y: number }>;

interface Drag {
  id: string | null; // a card, or null for the background
  startX: number;
  startY: number;
  origin: { x: number; y: number };
  moved: boolean;
  el: Element;
  pointerId: number;
}

// Pan, wheel zoom, card drags and the remembered view of the flow canvas. Without a filter the
// canvas starts at `initial` and reports each finished move; with one it fits the graph each
// time `fitKey` changes.
export function useFlowCanvas({
  rects,
  initial,
  fit,
  fitKey,
  onViewport,
  offsets,
  setOffsets,
}: {
  rects: Rect[];
  initial: Viewport | undefined;
  fit: boolean;
  fitKey: string;
  onViewport?: (view: Viewport) => void;
  // How far each dragged card has moved from its place in the layout.
  offsets: Offsets;
  setOffsets: (update: (o: Offsets) => Offsets) => void;
}) {
  const box = useRef<HTMLDivElement>(null);
  const [size, setSize] = useState({ width: 0, height: 0 });
  const [height, setHeight] = useState(560);
  const [view, setView] = useState<Viewport>(initial ?? DEFAULT_VIEWPORT);
  const [animate, setAnimate] = useState(false);
  const viewRef = useRef(view);
  viewRef.current = view;
  const report = useRef(onViewport);
  report.current = onViewport;
  const drag = useRef<Drag | null>(null);
  // A drag ends with a click on the same element; that click must not select or clear.
  const swallowClick = useRef(false);

  // The area fills the window below its top edge, 16 px above the bottom, at least 280 high.
  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    const measure = () => {
      const top = el.getBoundingClientRect().top;
      setHeight(Math.max(280, Math.round(window.innerHeight - top - 16)));
      setSize({ width: el.clientWidth, height: el.clientHeight });
    };
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    if (el.parentElement) observer.observe(el.parentElement);
    window.addEventListener("resize", measure);
    return () => {
      observer.disconnect();
      window.removeEventListener("resize", measure);
    };
  }, []);

  // The view is stored again when the graph is left (a fitted view is not the user's).
  const fitting = useRef(fit);
  fitting.current = fit;
  useEffect(
    () => () => {
      if (!fitting.current) report.current?.(viewRef.current);
    },
    [],
  );

  const bounds = boundsOf(rects);
  const boundsKey = `${bounds.x},${bounds.y},${bounds.width},${bounds.height}`;
  useEffect(() => {
    if (!fit || size.width === 0) return;
    setAnimate(true);
    setView(fitView(bounds, size));
    const t = setTimeout(() => setAnimate(false), 180);
    return () => clearTimeout(t);
    // Fitted again only when the filter (or the box) changes, not on every drag.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [fit, fitKey, size.width, size.height, boundsKey === "0,0,0,0"]);

  // With nothing remembered, the first view is chosen once the box and the graph have a size.
  const choosing = useRef(initial === undefined);
  useEffect(() => {
    if (!choosing.current || size.width === 0 || bounds.width <= 0) return;
    choosing.current = false;
    if (!fit) setView(firstView(bounds, size));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [fit, size.width, size.height, boundsKey]);

  const settle = useCallback(
    (next: Viewport) => {
      if (!fit) report.current?.(next);
    },
    [fit],
  );

  // Wheel zoom around the pointer; the page must not scroll meanwhile, so the listener is not
  // passive. The move ends when the wheel has been still for 200 ms.
  useEffect(() => {
    const el = box.current;
    if (!el) return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const onWheel = (e: WheelEvent) => {
      e.preventDefault();
      const r = el.getBoundingClientRect();
      const next = zoomAt(
        viewRef.current,
        Math.exp(-e.deltaY * 0.002),
        e.clientX - r.left,
        e.clientY - r.top,
      );
      setAnimate(false);
      setView(next);
      clearTimeout(timer);
      timer = setTimeout(() => settle(next), 200);
    };
    el.addEventListener("wheel", onWheel, { passive: false });
    return () => {
      clearTimeout(timer);
      el.removeEventListener("wheel", onWheel);
    };
  }, [settle]);

  const start = (id: string | null) => (e: ReactPointerEvent) => {
    if (e.button !== 0) return;
    // The hover card's buttons are not a place to start panning from.
    if (!id && (e.target as Element).closest?.("[role=tooltip]")) return;
    const at = id ? (offsets[id] ?? { x: 0, y: 0 }) : viewRef.current;
    drag.current = {
      id,
      startX: e.clientX,
      startY: e.clientY,
      origin: { x: at.x, y: at.y },
      moved: false,
      el: e.currentTarget as Element,
      pointerId: e.pointerId,
    };
    if (id) e.stopPropagation();
  };
  const move = (e: ReactPointerEvent) => {
    const d = drag.current;
    if (!d) return;
    const dx = e.clientX - d.startX;
    const dy = e.clientY - d.startY;
    if (!d.moved && Math.hypot(dx, dy) < CLICK_SLOP) return;
    if (!d.moved) {
      // Captured only once it is a drag, so a plain click keeps its own target.
      d.el.setPointerCapture?.(d.pointerId);
      d.moved = true;
    }
    if (d.id) {
      const z = viewRef.current.zoom;
      const id = d.id;
      setOffsets((o) => ({
        ...o,
        [id]: { x: d.origin.x + dx / z, y: d.origin.y + dy / z },
      }));
    } else {
      setAnimate(false);
      setView((v) => ({ ...v, x: d.origin.x + dx, y: d.origin.y + dy }));
    }
  };
  const end = () => {
    const d = drag.current;
    drag.current = null;
    if (!d?.moved) return;
    swallowClick.current = true;
    setTimeout(() => (swallowClick.current = false), 0);
    if (!d.id) settle(viewRef.current);
  };

  const zoomBy = (factor: number) => {
    const next = {
      ...zoomAt(viewRef.current, factor, size.width / 2, size.height / 2),
    };
    setAnimate(false);
    setView(next);
    settle(next);
  };
  const fitNow = () => {
    setAnimate(true);
    const next = fitView(bounds, size);
    setView(next);
    settle(next);
    setTimeout(() => setAnimate(false), 180);
  };

  return {
    box,
    size,
    height,
    view: { ...view, zoom: clampZoom(view.zoom) },
    animate,
    // Handlers for the background (id null) and for one card.
    pointer: (id: string | null) => ({
      onPointerDown: start(id),
      onPointerMove: move,
      onPointerUp: end,
      onPointerCancel: end,
    }),
    wasDrag: () => swallowClick.current,
    zoomIn: () => zoomBy(1.2),
    zoomOut: () => zoomBy(1 / 1.2),
    fitNow,
  };
}
