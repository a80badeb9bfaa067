import type { KeyboardEvent } from "react";
import { useRef } from "react";
import { usePersistentState } from "../../lib/usePersistentState";
import { usePointerSplit } from "../usePointerSplit";

const clamp = (percent: number) => Math.min(80, Math.max(20, percent));

// The list/details split in percent of the height, remembered, neither part below 20 %.
export function useSplit() {
  const [split, setSplit] = usePersistentState<number>(
    "ec2-explorer-split",
    50,
  );
  const box = useRef<HTMLDivElement>(null);
  const { dragging, start } = usePointerSplit(box, (percent) =>
    setSplit(clamp(Math.round(percent))),
  );
  const top = Number.isFinite(split) ? clamp(split) : 50;
  const onKeyDown = (e: KeyboardEvent) => {
    const step = e.key === "ArrowUp" ? -5 : e.key === "ArrowDown" ? 5 : 0;
    if (step === 0) return;
    e.preventDefault();
    setSplit(clamp(top + step));
  };
  return { box, top, dragging, start, onKeyDown };
}
