import { useVirtualizer } from "@tanstack/react-virtual";
import { clsx } from "clsx";
import { ChevronDown, ChevronUp, X } from "lucide-react";
import { useEffect, useMemo, useRef, useState } from "react";
import type { ReactNode } from "react";
import { firstMatchFrom, findMatches, lineOf, lineStarts } from "./findMatches";
import type { Matches } from "./findMatches";

export type FindInFileBarProps = {
  query: string;
  onQuery: (query: string) => void;
  current: number;
  total: number;
  onStep: (direction: 1 | -1) => void;
  notice?: string;
};

export function FindInFileBar({
  query,
  onQuery,
  current,
  total,
  onStep,
  notice,
}: FindInFileBarProps) {
  return (
    <div className="flex items-center gap-2 border-b border-border px-3 py-1.5 text-sm">
      <input
        aria-label="Find in file"
        placeholder="Find in file…"
        className="h-7 w-64 rounded border border-border bg-background px-2 text-sm"
        value={query}
        onChange={(e) => onQuery(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter") {
            e.preventDefault();
            onStep(e.shiftKey ? -1 : 1);
          } else if (e.key === "Escape" && query !== "") {
            e.preventDefault();
            e.stopPropagation();
            onQuery("");
          }
        }}
      />
      {query !== "" ? (
        <>
          <span
            aria-label="Match counter"
            className="tabular-nums text-muted-foreground"
          >
            {total === 0 ? "0" : `${current + 1}/${total}`}
          </span>
          <button
            type="button"
            title="Previous match (Shift+Enter)"
            aria-label="Previous match (Shift+Enter)"
            disabled={total === 0}
            onClick={() => onStep(-1)}
            className="rounded p-1 hover:bg-muted disabled:opacity-40"
          >
            <ChevronUp size={14} />
          </button>
          <button
            type="button"
            title="Next match (Enter)"
            aria-label="Next match (Enter)"
            disabled={total === 0}
            onClick={() => onStep(1)}
            className="rounded p-1 hover:bg-muted disabled:opacity-40"
          >
            <ChevronDown size={14} />
          </button>
          <button
            type="button"
            title="Clear search (Esc)"
            aria-label="Clear search (Esc)"
            onClick={() => onQuery("")}
            className="rounded p-1 hover:bg-muted"
          >
            <X size={14} />
          </button>
        </>
      ) : null}
      {notice ? (
        <span
          role="note"
          className="ml-auto truncate text-xs text-muted-foreground"
        >
          {notice}
        </span>
      ) : null}
    </div>
  );
}

// Literal find over a text: the matches, the current one, and stepping with wrap-around.
export function useFind(text: string) {
  const [query, setQuery] = useState("");
  const [current, setCurrent] = useState(0);
  const matches = useMemo(() => findMatches(text, query), [text, query]);
  const total = matches.starts.length;
  // Typing (or a changed text) searches again from the top.
  useEffect(() => setCurrent(0), [query, text]);
  const step = (direction: 1 | -1) => {
    if (total === 0) return;
    setCurrent((c) => (c + direction + total) % total);
  };
  return {
    query,
    setQuery,
    matches,
    current: Math.min(current, Math.max(0, total - 1)),
    total,
    step,
  };
}

type LineProps = {
  text: string;
  offset: number;
  matches: Matches;
  current: number;
};

function HighlightedLine({
  text,
  offset,
  matches,
  current,
}: LineProps): ReactNode {
  let i = firstMatchFrom(matches.starts, offset);
  if (i >= matches.starts.length || matches.starts[i] >= offset + text.length)
    return text || " ";
  const parts: ReactNode[] = [];
  let at = 0;
  for (
    ;
    i < matches.starts.length && matches.starts[i] < offset + text.length;
    i++
  ) {
    const start = matches.starts[i] - offset;
    const end = Math.min(text.length, start + matches.lengths[i]);
    if (start > at) parts.push(text.slice(at, start));
    parts.push(
      <mark
        key={i}
        data-current={i === current || undefined}
        className={clsx(
          i === current
            ? "bg-orange-400 text-black"
            : "bg-yellow-200 text-black",
        )}
      >
        {text.slice(start, end)}
      </mark>,
    );
    at = end;
  }
  if (at < text.length) parts.push(text.slice(at));
  return parts;
}

export type CodeViewProps = {
  text: string;
  wrap: boolean;
  syntax: string;
  matches: Matches;
  current: number;
  label?: string;
};

// A read-only, line-numbered view that only renders the lines on screen, so a 20 MB log stays
// responsive; the current match is scrolled into view.
export function CodeView({
  text,
  wrap,
  syntax,
  matches,
  current,
  label = "File content",
}: CodeViewProps) {
  const scroller = useRef<HTMLDivElement>(null);
  const starts = useMemo(() => lineStarts(text), [text]);
  const [activeLine, setActiveLine] = useState(0);
  const virtualizer = useVirtualizer({
    count: starts.length,
    getScrollElement: () => scroller.current,
    estimateSize: () => 20,
    overscan: 20,
  });
  const target =
    matches.starts.length > 0 ? lineOf(starts, matches.starts[current]) : -1;
  useEffect(() => {
    if (target >= 0) {
      virtualizer.scrollToIndex(target, { align: "center" });
      setActiveLine(target);
    }
  }, [target, virtualizer]);
  const gutter = String(starts.length).length;
  return (
    <div
      ref={scroller}
      role="region"
      aria-label={label}
      data-syntax={syntax}
      tabIndex={0}
      className="relative min-h-0 flex-1 overflow-auto bg-background font-mono text-xs"
    >
      <div
        style={{
          height: virtualizer.getTotalSize(),
          position: "relative",
          minWidth: "100%",
        }}
      >
        {virtualizer.getVirtualItems().map((row) => {
          const start = starts[row.index];
          const end =
            row.index + 1 < starts.length
              ? starts[row.index + 1] - 1
              : text.length;
          const line = text.slice(start, end).replace(/\r$/, "");
          return (
            <div
              key={row.key}
              data-index={row.index}
              ref={virtualizer.measureElement}
              onClick={() => setActiveLine(row.index)}
              className={clsx(
                "absolute left-0 flex w-full",
                row.index === activeLine && "bg-muted/60",
              )}
              style={{ transform: `translateY(${row.start}px)` }}
            >
              <span
                aria-hidden
                className="sticky left-0 shrink-0 select-none border-r border-border bg-card px-2 text-right text-muted-foreground"
                style={{ width: `${gutter + 2}ch` }}
              >
                {row.index + 1}
              </span>
              <span
                className={clsx(
                  "px-2",
                  wrap ? "whitespace-pre-wrap break-all" : "whitespace-pre",
                )}
              >
                <HighlightedLine
                  text={line}
                  offset={start}
                  matches={matches}
                  current={current}
                />
              </span>
            </div>
          );
        })}
      </div>
    </div>
  );
}

export type TextEditorProps = {
  value: string;
  onChange: (value: string) => void;
  wrap: boolean;
  syntax: string;
};

export function TextEditor({ value, onChange, wrap, syntax }: TextEditorProps) {
  return (
    <textarea
      aria-label="Editor"
      data-syntax={syntax}
      spellCheck={false}
      autoFocus
      wrap={wrap ? "soft" : "off"}
      value={value}
      onChange={(e) => onChange(e.target.value)}
      className={clsx(
        "min-h-0 flex-1 resize-none bg-background p-2 font-mono text-xs outline-none",
        wrap ? "whitespace-pre-wrap" : "whitespace-pre",
      )}
    />
  );
}
