import type { KeyboardEvent, RefObject, UIEvent } from "react";
import {
  useEffect,
  useLayoutEffect,
  useReducer,
  useRef,
  useState,
} from "react";
import type { FileCache } from "./pageCache";
import { ROW_HEIGHT } from "./pageCache";
import type { Place, ScrollSpace } from "./scrollSpace";
import {
  keyed,
  placeAt,
  scaled,
  scrollSpace,
  scrolledTo,
  stepped,
} from "./scrollSpace";

export interface RowScroll {
  space: ScrollSpace;
  place: Place;
  onScroll: (e: UIEvent<HTMLElement>) => void;
  onKeyDown: (e: KeyboardEvent<HTMLElement>) => void;
}

const wheelPixels = (e: WheelEvent, view: number) =>
  e.deltaMode === 1 ? ROW_HEIGHT : e.deltaMode === 2 ? view : 1;

// The grid's vertical scrolling over `scrollSpace`: where it stands is kept in the file's cache
// (`scrollTop` and `offset`), so a shown-again file keeps its place and a new key returns it to
// the top. The scroller's content must be `space.height` px below a header row of ROW_HEIGHT.
// A scaled space takes the wheel and the keys itself, so that they move by pixels of rows and
// never by pixels of the scaled scroll bar; a plain one takes only the keys.
export function useRowScroll(
  scroller: RefObject<HTMLElement | null>,
  cache: FileCache,
  rowCount: number,
  viewGuess: number,
): RowScroll {
  const [, render] = useReducer((n: number) => n + 1, 0);
  const [view, setView] = useState<number | null>(null);
  const space = scrollSpace(rowCount, view ?? Math.max(ROW_HEIGHT, viewGuess));
  const place: Place = { top: cache.scrollTop, offset: cache.offset };
  const live = useRef({ space, cache });
  live.current = { space, cache };

  // Shows a place: the scroller is set to its position, and what the browser made of that is
  // the position kept with the offset.
  const apply = useRef((next: Place) => {
    const el = scroller.current;
    const held = live.current.cache;
    let top = next.top;
    if (el && el.scrollTop !== top) {
      el.scrollTop = top;
      top = el.scrollTop;
    }
    if (held.scrollTop === top && held.offset === next.offset) return;
    held.scrollTop = top;
    held.offset = next.offset;
    render();
  }).current;

  // Where the grid stands now: a scroll the browser made whose event has not come yet is taken
  // first, so that nothing the grid does meanwhile takes it back.
  const current = useRef((): Place => {
    const el = scroller.current;
    const { space: now, cache: held } = live.current;
    const from = { top: held.scrollTop, offset: held.offset };
    if (!el || el.scrollTop === from.top) return from;
    return scrolledTo(now, from, el.scrollTop);
  }).current;

  // The rows' part of the view, measured whenever the scroller's box changes (a sideways
  // scroll bar that comes takes from it).
  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el) return;
    const measure = () =>
      setView(Math.max(ROW_HEIGHT, el.clientHeight - ROW_HEIGHT));
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, [scroller]);

  // The offset shown is kept when the row count or the view changes (a preview growing under
  // it: the user scrolls on for more) or the grid mounts on a cached place. Only then: a render between the browser's scroll
  // and its scroll event must not take that scroll back.
  // A view that changes under the last row keeps the last row at its bottom.
  const placed = useRef<{ shape: string; space: ScrollSpace } | null>(null);
  useLayoutEffect(() => {
    if (view === null) return;
    const shape = `${cache.key}|${space.rows}|${space.view}`;
    const before = placed.current;
    if (before?.shape === shape) return;
    // Mounted on a cached place: the scroller has yet to be set to it.
    let offset = before ? current().offset : cache.offset;
    if (
      before &&
      before.space.rows === space.rows &&
      offset >= before.space.offsetMax
    ) {
      offset = space.offsetMax;
    }
    placed.current = { shape, space };
    apply(placeAt(space, offset));
  });

  const isScaled = scaled(space);
  useEffect(() => {
    const el = scroller.current;
    if (!el || !isScaled) return;
    const onWheel = (e: WheelEvent) => {
      if (e.ctrlKey || e.deltaY === 0) return;
      const now = live.current.space;
      const unit = wheelPixels(e, now.view);
      e.preventDefault();
      if (e.deltaX) el.scrollLeft += e.deltaX * unit;
      apply(stepped(now, current().offset, e.deltaY * unit));
    };
    el.addEventListener("wheel", onWheel, { passive: false });
    return () => el.removeEventListener("wheel", onWheel);
  }, [scroller, isScaled, apply, current]);

  const onScroll = (e: UIEvent<HTMLElement>) => {
    const el = e.currentTarget;
    cache.scrollLeft = el.scrollLeft;
    if (el.scrollTop === cache.scrollTop) return;
    apply(current());
  };

  const onKeyDown = (e: KeyboardEvent<HTMLElement>) => {
    // Keys typed into a cell's editor or on a cell's buttons are theirs.
    if (e.target !== e.currentTarget || e.altKey || e.metaKey) return;
    if (e.ctrlKey && e.key !== "Home" && e.key !== "End") return;
    const next = keyed(space, current().offset, e.key, e.shiftKey);
    if (!next) return;
    e.preventDefault();
    apply(next);
  };

  return { space, place, onScroll, onKeyDown };
}
