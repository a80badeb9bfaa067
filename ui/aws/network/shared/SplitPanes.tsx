import type { KeyboardEvent, ReactNode } from "react";
import { useRef } from "react";
import { usePersistentState } from "../../../lib/usePersistentState";
import { PanelResizeHandle } from "../../../shell/kit";
import { usePointerSplit } from "../../usePointerSplit";

export const MIN_PANE_PERCENT = 20;

export function clampSplit(percent: number): number {
  if (!Number.isFinite(percent)) return 50;
  return Math.min(100 - MIN_PANE_PERCENT, Math.max(MIN_PANE_PERCENT, percent));
}

export type SplitPanesProps = {
  storageKey: string;
  defaultPercent: number;
  top: ReactNode;
  bottom: ReactNode;
};

// An upper and a lower pane; the share of the upper one is remembered under `storageKey`.
export function SplitPanes({
  storageKey,
  defaultPercent,
  top,
  bottom,
}: SplitPanesProps) {
  const [stored, setStored] = usePersistentState<number>(
    storageKey,
    defaultPercent,
  );
  const percent = clampSplit(stored);
  const box = useRef<HTMLDivElement>(null);
  const { dragging, start } = usePointerSplit(box, (p) =>
    setStored(clampSplit(p)),
  );
  const key = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key === "ArrowUp") setStored(clampSplit(percent - 5));
    else if (event.key === "ArrowDown") setStored(clampSplit(percent + 5));
    else if (event.key === "Home") setStored(defaultPercent);
    else return;
    event.preventDefault();
  };

  return (
    <div ref={box} className="flex h-full min-h-0 flex-col gap-1">
      <div className="min-h-0" style={{ flex: `${percent} 1 0` }}>
        {top}
      </div>
      <PanelResizeHandle
        orientation="horizontal"
        dragging={dragging}
        tabIndex={0}
        aria-label="Resize panes"
        aria-valuenow={Math.round(percent)}
        aria-valuemin={MIN_PANE_PERCENT}
        aria-valuemax={100 - MIN_PANE_PERCENT}
        onPointerDown={start}
        onKeyDown={key}
        onDoubleClick={() => setStored(defaultPercent)}
        className="rounded"
      />
      <div className="min-h-0" style={{ flex: `${100 - percent} 1 0` }}>
        {bottom}
      </div>
    </div>
  );
}

// A screen body of two panes, with room after them for the screen's dialogs.
export function SplitScreen({
  children,
  ...panes
}: SplitPanesProps & { children?: ReactNode }) {
  return (
    <div className="h-full min-h-[32rem] p-2">
      <SplitPanes {...panes} />
      {children}
    </div>
  );
}
