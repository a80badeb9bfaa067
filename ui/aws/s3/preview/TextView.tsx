import { ChevronDown, ChevronUp, X } from "lucide-react";
import { useEffect, useMemo, useState } from "react";
import type { ReactNode } from "react";
import { findMatches } from "./findMatches";

export type FindInFileBarProps = {
  query: string;
  onQuery: (query: string) => void;
  current: number;
  total: number;
  onStep: (direction: 1 | -1) => void;
  notice?: string;
};

// An icon button of the bar; its label is its tooltip, with the key that does the same.
function BarButton(props: {
  label: string;
  disabled?: boolean;
  onClick: () => void;
  children: ReactNode;
}) {
  return (
    <button
      type="button"
      title={props.label}
      aria-label={props.label}
      disabled={props.disabled}
      onClick={props.onClick}
      className="rounded p-1 hover:bg-muted disabled:opacity-40"
    >
      {props.children}
    </button>
  );
}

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
        data-own-escape={query !== "" ? "" : undefined}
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
          <BarButton
            label="Previous match (Shift+Enter)"
            disabled={total === 0}
            onClick={() => onStep(-1)}
          >
            <ChevronUp size={14} />
          </BarButton>
          <BarButton
            label="Next match (Enter)"
            disabled={total === 0}
            onClick={() => onStep(1)}
          >
            <ChevronDown size={14} />
          </BarButton>
          <BarButton label="Clear search (Esc)" onClick={() => onQuery("")}>
            <X size={14} />
          </BarButton>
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
