// The list beside its detail (42 % / 58 %, the list at least 25 %, the detail at least 30 %),
// stacked one above the other in windows up to 1023 px wide or where the screen is narrower than
// 768 px (the sidebar open); each layout remembers its share.
// Side by side with nothing picked, the detail only says what to pick and the list takes the
// room, so that its names are not cut beside an empty pane.
import type {
  PointerEvent as ReactPointerEvent,
  ReactNode,
  RefObject,
} from "react";
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { SplitPanes } from "../../lib/explorer";
import { usePersistentState } from "../../lib/usePersistentState";
import { PanelResizeHandle } from "../../shell/kit";

const STACKED_QUERY = "(max-width: 1023px)";
const EMPTY_DETAIL = "0 1 16rem";
const clamp = (p: number) =>
  Number.isFinite(p) ? Math.min(70, Math.max(25, p)) : 42;

export function useStacked(): boolean {
  const [stacked, setStacked] = useState(
    () => window.matchMedia(STACKED_QUERY).matches,
  );
  useEffect(() => {
    const media = window.matchMedia(STACKED_QUERY);
    const change = () => setStacked(media.matches);
    media.addEventListener("change", change);
    return () => media.removeEventListener("change", change);
  }, []);
  return stacked;
}

// Side by side needs the width a 1023 px window leaves without the sidebar; with the sidebar
// open a 1024 px window leaves the two panes too narrow for a list and its detail.
const LEAST_SIDE_BY_SIDE = 768;

// Whether the box is narrower than `least` pixels (false until measured).
export function useNarrow(
  box: RefObject<HTMLDivElement | null>,
  least: number,
) {
  const [narrow, setNarrow] = useState(false);
  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    const measure = () => {
      const width = el.getBoundingClientRect().width;
      if (width > 0) setNarrow(width < least);
    };
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, [box, least]);
  return narrow;
}

export function IamSplit({
  id,
  list,
  detail,
  detailEmpty = false,
}: {
  id: string;
  list: ReactNode;
  detail: ReactNode;
  detailEmpty?: boolean;
}) {
  const outer = useRef<HTMLDivElement>(null);
  const narrow = useNarrow(outer, LEAST_SIDE_BY_SIDE);
  const stacked = useStacked() || narrow;
  const [share, setShare] = usePersistentState<number>(id, 42);
  const box = useRef<HTMLDivElement>(null);
  const [dragging, setDragging] = useState(false);
  return (
    <div ref={outer} className="h-full min-h-0">
      {stacked ? (
        <SplitPanes
          storageKey={`${id}-stacked`}
          defaultPercent={42}
          maxPercent={70}
          keepTop
          keepBottom
          top={list}
          bottom={detail}
        />
      ) : (
        <SideBySide
          box={box}
          share={share}
          setShare={setShare}
          dragging={dragging}
          setDragging={setDragging}
          list={list}
          detail={detail}
          detailEmpty={detailEmpty}
        />
      )}
    </div>
  );
}

function SideBySide({
  box,
  share,
  setShare,
  dragging,
  setDragging,
  list,
  detail,
  detailEmpty,
}: {
  box: RefObject<HTMLDivElement | null>;
  share: number;
  setShare: (p: number) => void;
  dragging: boolean;
  setDragging: (on: boolean) => void;
  list: ReactNode;
  detail: ReactNode;
  detailEmpty: boolean;
}) {
  const percent = clamp(share);
  const start = (e: ReactPointerEvent) => {
    const rect = box.current?.getBoundingClientRect();
    if (!rect || rect.width <= 0) return;
    e.preventDefault();
    setDragging(true);
    const move = (ev: PointerEvent) =>
      setShare(
        Math.round(clamp(((ev.clientX - rect.left) / rect.width) * 100)),
      );
    const up = () => {
      setDragging(false);
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  };
  return (
    <div ref={box} className="flex h-full min-h-0 gap-1">
      <div className="min-w-0" style={{ flex: `${percent} 1 0` }}>
        {list}
      </div>
      <PanelResizeHandle
        orientation="vertical"
        dragging={dragging}
        aria-label="Resize list and details"
        onPointerDown={start}
        onDoubleClick={() => setShare(42)}
        className="rounded"
      />
      <div
        className="min-w-0"
        style={{ flex: detailEmpty ? EMPTY_DETAIL : `${100 - percent} 1 0` }}
      >
        {detail}
      </div>
    </div>
  );
}
