import { clsx } from "clsx";
import { Maximize2, Pause, Play, Plus, X } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { Button } from "../../lib/components/Button";
import { Popover } from "../../lib/components/Popover";
import { LEVEL_COLOURS, POD_COLOURS } from "./LogList";
import type { LogLine } from "./model";
import {
  GRID_LINES,
  MAX_TARGETS,
  podColourIndex,
  podShortName,
  thousands,
} from "./model";
import { TargetPickers } from "./TargetPickers";
import type { LogView, TargetEntry } from "./useLogView";

function timeOfDay(l: LogLine, zone: "local" | "utc"): string {
  const d = new Date(l.tsMillis);
  const p = (n: number) => String(n).padStart(2, "0");
  return zone === "utc"
    ? `${p(d.getUTCHours())}:${p(d.getUTCMinutes())}:${p(d.getUTCSeconds())}`
    : `${p(d.getHours())}:${p(d.getMinutes())}:${p(d.getSeconds())}`;
}

// The row of open targets above the single view, and the grid of all of them.
export function LogTargets({
  view,
  zone,
}: {
  view: LogView;
  zone: "local" | "utc";
}) {
  const [adding, setAdding] = useState(false);
  const drag = useRef<string | null>(null);
  const full = view.targets.length >= MAX_TARGETS;
  const grid = view.viewMode === "grid" && view.targets.length > 1;
  return (
    <div className="flex flex-col gap-2">
      <div
        className="flex flex-wrap items-center gap-1"
        role="tablist"
        aria-label="Log targets"
      >
        {view.targets.map((t) => (
          <div
            key={t.id}
            role="tab"
            tabIndex={0}
            aria-selected={t.id === view.sessionId}
            title={`${t.label} — drag to reorder`}
            draggable
            onDragStart={() => (drag.current = t.id)}
            onDragOver={(e) => e.preventDefault()}
            onDrop={() => drag.current && view.moveTarget(drag.current, t.id)}
            onClick={() => view.activate(t)}
            onAuxClick={(e) => e.button === 1 && view.closeTarget(t)}
            onKeyDown={(e) =>
              (e.key === "Enter" || e.key === " ") && view.activate(t)
            }
            className={clsx(
              "flex items-center gap-1 rounded-md border px-2 py-1 text-sm",
              t.id === view.sessionId
                ? "border-primary bg-primary/10"
                : "border-border",
            )}
          >
            <span className="max-w-48 truncate">{t.label}</span>
            <button
              type="button"
              aria-label="Close"
              title="Stop streaming this target"
              onClick={(e) => {
                e.stopPropagation();
                view.closeTarget(t);
              }}
            >
              <X size={12} />
            </button>
          </div>
        ))}
        <Popover
          open={adding}
          onOpenChange={(o) => {
            setAdding(o);
            view.setPickerOpen(o);
            view.setListingNs(o ? "" : null);
          }}
          trigger={
            <Button
              size="sm"
              variant="outline"
              disabled={full}
              title={
                full
                  ? `${MAX_TARGETS} is the maximum — close a target to open another. Retention is shared between them.`
                  : `Watch another workload or pod — up to ${MAX_TARGETS}. Each keeps streaming while you read the others, so switching shows what arrived instead of re-reading history.`
              }
            >
              <Plus size={14} /> Add target {view.targets.length}/{MAX_TARGETS}
            </Button>
          }
        >
          <div
            className="flex flex-col gap-2"
            aria-label="Watch a workload or pod"
          >
            <span className="font-semibold">Watch a workload or pod</span>
            <TargetPickers view={view} />
          </div>
        </Popover>
        {view.targets.length > 1 ? (
          <div className="ml-2 flex gap-1">
            <Button
              size="sm"
              variant={view.viewMode === "single" ? "default" : "ghost"}
              title="One — a single target, with filters, search and export"
              onClick={() => view.setViewMode("single")}
            >
              One
            </Button>
            <Button
              size="sm"
              variant={view.viewMode === "grid" ? "default" : "ghost"}
              title="All — every open target side by side"
              onClick={() => view.setViewMode("grid")}
            >
              All
            </Button>
          </div>
        ) : null}
      </div>
      {grid ? <LogGrid view={view} zone={zone} /> : null}
    </div>
  );
}

function LogGrid({ view, zone }: { view: LogView; zone: "local" | "utc" }) {
  const [, redraw] = useState(0);
  useEffect(() => {
    const t = setInterval(() => redraw((x) => x + 1), 400);
    return () => clearInterval(t);
  }, []);
  const drag = useRef<string | null>(null);
  const rows = Math.ceil(view.targets.length / 2);
  return (
    <div
      className="grid min-h-0 flex-1 grid-cols-2 gap-2"
      style={{ gridTemplateRows: `repeat(${rows}, minmax(12rem, 1fr))` }}
      data-testid="log-grid"
    >
      {view.targets.map((t) => (
        <GridTile key={t.id} t={t} view={view} zone={zone} drag={drag} />
      ))}
    </div>
  );
}

function GridTile({
  t,
  view,
  zone,
  drag,
}: {
  t: TargetEntry;
  view: LogView;
  zone: "local" | "utc";
  drag: React.MutableRefObject<string | null>;
}) {
  const body = useRef<HTMLDivElement>(null);
  const nearBottom = useRef(true);
  const current = t.id === view.sessionId;
  const list =
    current && view.lines.length > 0
      ? view.lines
      : (view.sessionLists.get(t.id) ?? []);
  const lines = list.slice(-GRID_LINES);
  const paused = view.paused.has(t.id);
  useEffect(() => {
    if (nearBottom.current && body.current)
      body.current.scrollTop = body.current.scrollHeight;
  });
  return (
    <section
      aria-label={t.label}
      onClick={() => view.activate(t)}
      className={clsx(
        "flex min-h-0 flex-col rounded-md border",
        current ? "border-primary" : "border-border",
      )}
    >
      <header
        draggable
        title={`${t.label} — drag to rearrange`}
        onDragStart={() => (drag.current = t.id)}
        onDragOver={(e) => e.preventDefault()}
        onDrop={() => drag.current && view.moveTarget(drag.current, t.id)}
        className="flex items-center gap-2 border-b border-border px-2 py-1 text-sm"
      >
        <span className="truncate font-semibold">{t.label}</span>
        <span className="text-xs text-muted-foreground">
          {paused ? "Paused" : thousands(lines.length)}
        </span>
        <button
          type="button"
          className="ml-auto"
          aria-label={paused ? "Resume" : "Pause"}
          title={
            paused
              ? "Resume — shows what arrived while you read"
              : "Pause this target (the session keeps collecting)"
          }
          onClick={(e) => {
            e.stopPropagation();
            void (paused ? view.resumeTarget(t) : view.pauseTarget(t));
          }}
        >
          {paused ? <Play size={12} /> : <Pause size={12} />}
        </button>
        <button
          type="button"
          aria-label="Expand"
          title="Expand — open this target in the single view"
          onClick={(e) => {
            e.stopPropagation();
            view.activate(t);
            view.setViewMode("single");
          }}
        >
          <Maximize2 size={12} />
        </button>
      </header>
      <div
        ref={body}
        onScroll={(e) => {
          const el = e.currentTarget;
          nearBottom.current =
            el.scrollHeight - el.scrollTop - el.clientHeight < 24;
        }}
        className="min-h-0 flex-1 overflow-auto p-1 font-mono text-xs"
      >
        {lines.length === 0 ? (
          <p className="p-2 text-muted-foreground">Waiting for lines…</p>
        ) : (
          lines.map((l) => (
            <div key={l.seq} className="flex gap-2 truncate whitespace-pre">
              <span className="text-muted-foreground">
                {timeOfDay(l, zone)}
              </span>
              <span className={POD_COLOURS[podColourIndex(l.pod)]}>
                {podShortName(l.pod)}
              </span>
              <span className={clsx("truncate", LEVEL_COLOURS[l.level])}>
                {l.message}
              </span>
            </div>
          ))
        )}
      </div>
    </section>
  );
}
