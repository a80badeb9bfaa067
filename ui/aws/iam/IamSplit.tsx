// The list beside its detail (42 % / 58 %, the list at least 25 %, the detail at least 30 %),
// stacked one above the other in windows up to 1023 px wide; each layout remembers its share.
// Side by side with nothing picked, the detail only says what to pick and the list takes the
// room, so that its names are not cut beside an empty pane.
import type { PointerEvent as ReactPointerEvent, ReactNode } from "react";
import { useEffect, useRef, useState } from "react";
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
  const stacked = useStacked();
  const [share, setShare] = usePersistentState<number>(id, 42);
  const box = useRef<HTMLDivElement>(null);
  const [dragging, setDragging] = useState(false);
  if (stacked)
    return (
      <SplitPanes
        storageKey={`${id}-stacked`}
        defaultPercent={42}
        maxPercent={70}
        top={list}
        bottom={detail}
      />
    );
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
