import type { PointerEvent as ReactPointerEvent, RefObject } from "react";
import { useState } from "react";

// Follows a drag that starts on a split handle: each move reports the pointer's height within
// `box` in per cent (the box is measured once, when the drag starts), until the pointer is let go.
export function usePointerSplit(
  box: RefObject<HTMLElement | null>,
  onPercent: (percent: number) => void,
) {
  const [dragging, setDragging] = useState(false);
  const start = (e: ReactPointerEvent) => {
    const rect = box.current?.getBoundingClientRect();
    if (!rect || rect.height <= 0) return;
    e.preventDefault();
    setDragging(true);
    const move = (ev: PointerEvent) =>
      onPercent(((ev.clientY - rect.top) / rect.height) * 100);
    const up = () => {
      setDragging(false);
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  };
  return { dragging, start };
}
