// A row or column of panels with drag handles between them; the shares (per cent, summing to
// 100) are remembered under the group's id and each panel keeps its least share.
import { clsx } from "clsx";
import type { PointerEvent as ReactPointerEvent, ReactNode } from "react";
import { useRef, useState } from "react";
import { usePersistentState } from "../../lib/usePersistentState";
import { PanelResizeHandle } from "../../shell/kit";
import { NAMESPACE } from "./model";

export interface Panel {
  node: ReactNode;
  size: number;
  min: number;
  max?: number;
  label?: string;
}

// Shares as stored, or the defaults when the stored list does not fit the panels.
export function sharesOf(
  stored: unknown,
  panels: { size: number; min: number; max?: number }[],
): number[] {
  const defaults = panels.map((p) => p.size);
  if (!Array.isArray(stored) || stored.length !== panels.length)
    return defaults;
  const list = stored.map(Number);
  const sum = list.reduce((a, b) => a + b, 0);
  if (
    list.some(
      (v, i) =>
        !Number.isFinite(v) || v < panels[i].min || v > (panels[i].max ?? 100),
    ) ||
    Math.abs(sum - 100) > 0.5
  )
    return defaults;
  return list;
}

// Moves the boundary between panels `i` and `i + 1` to `at` per cent of the group, within both
// panels' least and largest shares.
export function moveBoundary(
  shares: number[],
  mins: number[],
  maxes: number[],
  i: number,
  at: number,
): number[] {
  const before = shares.slice(0, i).reduce((a, b) => a + b, 0);
  const pair = shares[i] + shares[i + 1];
  const low = Math.max(mins[i], pair - maxes[i + 1]);
  const high = Math.min(maxes[i], pair - mins[i + 1]);
  if (low > high) return shares;
  const left = Math.min(high, Math.max(low, at - before));
  const out = [...shares];
  out[i] = Math.round(left * 10) / 10;
  out[i + 1] = Math.round((pair - out[i]) * 10) / 10;
  return out;
}

export function ResizablePanels({
  id,
  direction,
  panels,
}: {
  id: string;
  direction: "row" | "column";
  panels: Panel[];
}) {
  const [stored, setStored] = usePersistentState<number[] | null>(
    id,
    null,
    NAMESPACE,
  );
  const shares = sharesOf(stored, panels);
  const box = useRef<HTMLDivElement>(null);
  const [dragging, setDragging] = useState<number | null>(null);
  const row = direction === "row";
  const mins = panels.map((p) => p.min);
  const maxes = panels.map((p) => p.max ?? 100);

  const start = (i: number) => (e: ReactPointerEvent) => {
    const rect = box.current?.getBoundingClientRect();
    const extent = rect ? (row ? rect.width : rect.height) : 0;
    if (!rect || extent <= 0) return;
    e.preventDefault();
    setDragging(i);
    let current = shares;
    const move = (ev: PointerEvent) => {
      const at =
        ((row ? ev.clientX - rect.left : ev.clientY - rect.top) / extent) * 100;
      current = moveBoundary(current, mins, maxes, i, at);
      setStored(current);
    };
    const up = () => {
      setDragging(null);
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  };

  return (
    <div
      ref={box}
      data-panel-group={id}
      className={clsx(
        "flex h-full min-h-0 min-w-0 gap-1",
        row ? "flex-row" : "flex-col",
      )}
    >
      {panels.map((p, i) => (
        <div key={i} className="contents">
          {i > 0 && (
            <PanelResizeHandle
              orientation={row ? "vertical" : "horizontal"}
              dragging={dragging === i - 1}
              aria-label={`Resize ${panels[i - 1].label ?? "panel"} and ${p.label ?? "panel"}`}
              onPointerDown={start(i - 1)}
              onDoubleClick={() => setStored(null)}
              className="rounded"
            />
          )}
          <div
            className="flex min-h-0 min-w-0 flex-col [&>*]:min-h-0 [&>*]:flex-1"
            style={{ flex: `${shares[i]} 1 0` }}
          >
            {p.node}
          </div>
        </div>
      ))}
    </div>
  );
}
