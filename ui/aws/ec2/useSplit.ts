import type { KeyboardEvent, PointerEvent as ReactPointerEvent } from "react";
import { useRef, useState } from "react";
import { usePersistentState } from "../../lib/usePersistentState";

const clamp = (percent: number) => Math.min(80, Math.max(20, percent));

// The list/details split in percent of the height, remembered, neither part below 20 %.
export function useSplit() {
  const [split, setSplit] = usePersistentState<number>(
    "ec2-explorer-split",
    50,
  );
  const box = useRef<HTMLDivElement>(null);
  const [dragging, setDragging] = useState(false);
  const start = (e: ReactPointerEvent) => {
    e.preventDefault();
    setDragging(true);
    const move = (ev: PointerEvent) => {
      const rect = box.current?.getBoundingClientRect();
      if (!rect || rect.height === 0) return;
      const percent = ((ev.clientY - rect.top) / rect.height) * 100;
      setSplit(clamp(Math.round(percent)));
    };
    const up = () => {
      setDragging(false);
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  };
  const top = Number.isFinite(split) ? clamp(split) : 50;
  const onKeyDown = (e: KeyboardEvent) => {
    const step = e.key === "ArrowUp" ? -5 : e.key === "ArrowDown" ? 5 : 0;
    if (step === 0) return;
    e.preventDefault();
    setSplit(clamp(top + step));
  };
  return { box, top, dragging, start, onKeyDown };
}
