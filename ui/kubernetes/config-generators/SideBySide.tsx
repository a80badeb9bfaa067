import type {
  KeyboardEvent,
  PointerEvent as ReactPointerEvent,
  ReactNode,
} from "react";
import { useRef, useState } from "react";
import { PanelResizeHandle } from "../../shell/kit";

const MIN = 25;
const clamp = (p: number) => Math.min(100 - MIN, Math.max(MIN, p));

// Two panels side by side with a divider that drags (or moves with the arrow keys).
export function SideBySide({
  left,
  right,
}: {
  left: ReactNode;
  right: ReactNode;
}) {
  const [percent, setPercent] = useState(50);
  const [dragging, setDragging] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  const start = (e: ReactPointerEvent) => {
    const rect = box.current?.getBoundingClientRect();
    if (!rect || rect.width <= 0) return;
    e.preventDefault();
    setDragging(true);
    const move = (ev: PointerEvent) =>
      setPercent(clamp(((ev.clientX - rect.left) / rect.width) * 100));
    const up = () => {
      setDragging(false);
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  };
  const key = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.key === "ArrowLeft") setPercent((p) => clamp(p - 5));
    else if (e.key === "ArrowRight") setPercent((p) => clamp(p + 5));
    else return;
    e.preventDefault();
  };
  return (
    <div ref={box} className="flex min-h-0 gap-2">
      <div className="min-w-0" style={{ flex: `${percent} 1 0` }}>
        {left}
      </div>
      <PanelResizeHandle
        dragging={dragging}
        tabIndex={0}
        aria-label="Resize panels"
        aria-valuenow={Math.round(percent)}
        onPointerDown={start}
        onKeyDown={key}
        onDoubleClick={() => setPercent(50)}
        className="rounded"
      />
      <div className="min-w-0" style={{ flex: `${100 - percent} 1 0` }}>
        {right}
      </div>
    </div>
  );
}
