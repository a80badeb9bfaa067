import { clsx } from "clsx";
import type { KeyboardEvent, ReactNode } from "react";
import { useRef } from "react";
import { usePersistentState } from "../usePersistentState";
import { PanelResizeHandle } from "../../shell/kit";
import { usePointerSplit } from "../usePointerSplit";

export const MIN_PANE_PERCENT = 20;

// The upper pane's share kept within [MIN_PANE_PERCENT, max]; junk counts as half.
export function clampSplit(
  percent: number,
  max = 100 - MIN_PANE_PERCENT,
): number {
  if (!Number.isFinite(percent)) return 50;
  return Math.min(max, Math.max(MIN_PANE_PERCENT, percent));
}

export type SplitPanesProps = {
  storageKey: string;
  defaultPercent: number;
  top: ReactNode;
  bottom: ReactNode;
  // The upper pane's largest share (the lower keeps the rest); 80 unless given.
  maxPercent?: number;
  // The grip's name for assistive technology.
  gripLabel?: string;
  // The upper pane never shrinks below what its content needs (a list's toolbar and the rows
  // its grid keeps, `keptRowsStyle`); the lower one gives way.
  keepTop?: boolean;
  // The lower pane never shrinks below what its content needs either (a detail's header, tabs
  // and the lines its body keeps, `keptLinesStyle`); the share then splits only the rest, and
  // the two scroll together when even that does not fit.
  keepBottom?: boolean;
};

// An upper and a lower pane; the share of the upper one is remembered under `storageKey`.
export function SplitPanes({
  storageKey,
  defaultPercent,
  top,
  bottom,
  maxPercent = 100 - MIN_PANE_PERCENT,
  gripLabel = "Resize panes",
  keepTop = false,
  keepBottom = false,
}: SplitPanesProps) {
  const [stored, setStored] = usePersistentState<number>(
    storageKey,
    defaultPercent,
  );
  const clamp = (p: number) => clampSplit(p, maxPercent);
  const percent = clamp(stored);
  const box = useRef<HTMLDivElement>(null);
  const { dragging, start } = usePointerSplit(box, (p) =>
    setStored(Math.round(clamp(p))),
  );
  const key = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key === "ArrowUp") setStored(clamp(percent - 5));
    else if (event.key === "ArrowDown") setStored(clamp(percent + 5));
    else if (event.key === "Home") setStored(defaultPercent);
    else return;
    event.preventDefault();
  };

  return (
    <div
      ref={box}
      className={clsx(
        "flex h-full min-h-0 flex-col gap-0.5",
        (keepTop || keepBottom) && "overflow-y-auto",
      )}
    >
      <div
        className={keepTop ? "flex flex-col" : "min-h-0"}
        style={{ flex: `${percent} 1 0` }}
      >
        {top}
      </div>
      <PanelResizeHandle
        orientation="horizontal"
        dragging={dragging}
        tabIndex={0}
        aria-label={gripLabel}
        aria-valuenow={Math.round(percent)}
        aria-valuemin={MIN_PANE_PERCENT}
        aria-valuemax={maxPercent}
        onPointerDown={start}
        onKeyDown={key}
        onDoubleClick={() => setStored(defaultPercent)}
        className="rounded"
      />
      <div
        className={keepBottom ? "flex flex-col" : "min-h-0"}
        style={{ flex: `${100 - percent} 1 0` }}
      >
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
