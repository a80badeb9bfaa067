import { useVirtualizer } from "@tanstack/react-virtual";
import { clsx } from "clsx";
import { Pin } from "lucide-react";
import { useEffect, useLayoutEffect, useRef } from "react";
import type { LogLine } from "./model";
import {
  PIN_LIMIT,
  containerText,
  formatTs,
  podColourIndex,
  podShortName,
} from "./model";

export const POD_COLOURS = [
  "text-sky-600",
  "text-violet-600",
  "text-emerald-600",
  "text-amber-600",
  "text-rose-600",
  "text-teal-600",
];

export const LEVEL_COLOURS: Record<LogLine["level"], string> = {
  error: "text-red-600",
  warn: "text-amber-600",
  info: "text-foreground",
  debug: "text-muted-foreground",
  trace: "text-muted-foreground/70",
  unknown: "text-foreground",
};

export interface LogListProps {
  lines: LogLine[];
  text: (line: LogLine) => string;
  zone: "local" | "utc";
  showTs: boolean;
  showPod: boolean;
  showContainer: boolean;
  wrap: boolean;
  isPinned: (line: LogLine) => boolean;
  pinCount: number;
  selected: number | null;
  stick: boolean;
  scrollTo: number | null;
  onScrolled: () => void;
  onSelect: (line: LogLine) => void;
  onPin: (line: LogLine) => void;
  onNearTop: () => void;
  onNearBottom: (near: boolean) => void;
  onNearEnd: () => void;
  // Rows added in front by the last page of older lines, to keep the view still.
  prepended: number;
}

const ROW = 22;

export function LogList(p: LogListProps) {
  const parent = useRef<HTMLDivElement>(null);
  const v = useVirtualizer({
    count: p.lines.length,
    getScrollElement: () => parent.current,
    estimateSize: () => (p.wrap ? 40 : ROW),
    overscan: 30,
    getItemKey: (i) => p.lines[i]?.seq ?? i,
  });

  useLayoutEffect(() => {
    if (p.prepended > 0 && parent.current) {
      if (!p.wrap) parent.current.scrollTop += p.prepended * ROW;
      else v.scrollToIndex(p.prepended, { align: "start" });
    }
    // Only when a page of older lines arrived.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [p.prepended]);

  useEffect(() => {
    if (p.stick && p.lines.length > 0)
      v.scrollToIndex(p.lines.length - 1, { align: "end" });
  }, [p.stick, p.lines.length, v]);

  useEffect(() => {
    if (p.scrollTo === null) return;
    const i = p.lines.findIndex((l) => l.seq === p.scrollTo);
    if (i >= 0) v.scrollToIndex(i, { align: "center" });
    p.onScrolled();
  }, [p, v]);

  const onScroll = () => {
    const el = parent.current;
    if (!el) return;
    if (el.scrollTop < 80) p.onNearTop();
    p.onNearBottom(el.scrollHeight - el.scrollTop - el.clientHeight < 40);
    const last = v.getVirtualItems().at(-1);
    if (last && last.index >= p.lines.length - 80) p.onNearEnd();
  };

  return (
    <div
      ref={parent}
      onScroll={onScroll}
      className="min-h-0 flex-1 overflow-auto font-mono text-xs"
      role="log"
      aria-label="Log lines"
    >
      <div style={{ height: v.getTotalSize(), position: "relative" }}>
        {v.getVirtualItems().map((item) => {
          const line = p.lines[item.index];
          const pinned = p.isPinned(line);
          return (
            <div
              key={item.key}
              data-index={item.index}
              ref={p.wrap ? v.measureElement : undefined}
              role="row"
              onClick={() => {
                if (!window.getSelection()?.toString()) p.onSelect(line);
              }}
              className={clsx(
                "absolute left-0 flex w-full gap-2 px-2 hover:bg-muted/60",
                p.wrap ? "items-start py-0.5" : "h-[22px] items-center",
                p.selected === line.seq && "bg-muted",
              )}
              style={{ transform: `translateY(${item.start}px)` }}
            >
              <button
                type="button"
                aria-label={pinned ? "Unpin" : "Pin to top"}
                title={
                  pinned
                    ? "Unpin"
                    : p.pinCount >= PIN_LIMIT
                      ? `Pin (replaces oldest of ${PIN_LIMIT})`
                      : "Pin to top"
                }
                onClick={(e) => {
                  e.stopPropagation();
                  p.onPin(line);
                }}
                className={clsx(
                  "shrink-0",
                  pinned ? "text-primary" : "text-muted-foreground/40",
                )}
              >
                <Pin size={11} />
              </button>
              {p.showTs ? (
                <span className="shrink-0 text-muted-foreground">
                  {formatTs(line, p.zone)}
                </span>
              ) : null}
              {p.showPod ? (
                <span
                  className={clsx(
                    "shrink-0",
                    POD_COLOURS[podColourIndex(line.pod)],
                  )}
                  title={line.pod}
                >
                  {podShortName(line.pod)}
                </span>
              ) : null}
              {p.showContainer ? (
                <span
                  className="shrink-0 text-muted-foreground"
                  title={line.container}
                >
                  [{containerText(line.container)}]
                </span>
              ) : null}
              <span
                className={clsx(
                  LEVEL_COLOURS[line.level],
                  p.wrap
                    ? "whitespace-pre-wrap break-all"
                    : "truncate whitespace-pre",
                )}
              >
                {p.text(line)}
              </span>
            </div>
          );
        })}
      </div>
    </div>
  );
}
