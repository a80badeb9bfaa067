import { clsx } from "clsx";
import { Copy, Eye, EyeOff, FileQuestion, WrapText, X } from "lucide-react";
import { useEffect } from "react";
import { CodeEditor } from "../../aws/s3/preview/CodeEditor";
import { Button } from "../../lib/components/Button";
import { Input } from "../../lib/components/Input";
import type { DataEntry } from "./configModel";
import {
  keyCountText,
  languageOf,
  matchesKey,
  usesCodeView,
} from "./configModel";

// The code view's own syntaxes; other languages show as plain code.
const EDITOR_SYNTAX: Record<string, string> = {
  TypeScript: "JavaScript",
  TSX: "JavaScript",
  JSX: "JavaScript",
};

export interface DataState {
  shown: Set<string>;
  wrapped: Set<string>;
  pendingCopy: string | null;
  filter: string;
}

export type DataPanelProps = {
  entries: DataEntry[];
  secret: boolean;
  withheld: boolean;
  state: DataState;
  onState: (next: DataState) => void;
  onReveal: () => void;
};

const MASK = "******";

function toggled(set: Set<string>, key: string): Set<string> {
  const next = new Set(set);
  if (next.has(key)) next.delete(key);
  else next.add(key);
  return next;
}

export function DataPanel({
  entries,
  secret,
  withheld,
  state,
  onState,
  onReveal,
}: DataPanelProps) {
  const matching = entries.filter((e) => matchesKey(e.key, state.filter));
  const filtering = state.filter.trim() !== "";
  const allShown = secret && entries.every((e) => state.shown.has(e.key));

  // A copy asked for while values were withheld happens once the revealed detail brings it.
  useEffect(() => {
    if (!state.pendingCopy) return;
    const entry = entries.find((e) => e.key === state.pendingCopy);
    if (entry && typeof entry.value === "string") {
      navigator.clipboard.writeText(entry.value).catch(() => {});
      onState({ ...state, pendingCopy: null });
    }
  }, [entries, state, onState]);

  return (
    <section aria-label="Data" className="flex flex-col gap-2">
      <div className="flex flex-wrap items-center gap-2">
        <h3 className="text-sm font-semibold">Data</h3>
        <div className="relative w-56">
          <Input
            className="h-8 pr-7"
            placeholder="Filter keys..."
            aria-label="Filter keys..."
            value={state.filter}
            onChange={(e) => onState({ ...state, filter: e.target.value })}
          />
          {state.filter ? (
            <button
              type="button"
              aria-label="Clear key filter"
              onClick={() => onState({ ...state, filter: "" })}
              className="absolute right-1.5 top-1.5 rounded p-0.5 text-muted-foreground hover:bg-muted"
            >
              <X size={14} />
            </button>
          ) : null}
        </div>
        {secret ? (
          <Button
            size="sm"
            variant="outline"
            onClick={() => {
              if (allShown) {
                onState({ ...state, shown: new Set() });
                return;
              }
              if (withheld) onReveal();
              onState({ ...state, shown: new Set(entries.map((e) => e.key)) });
            }}
          >
            {allShown ? <EyeOff size={14} /> : <Eye size={14} />}
            {allShown ? "Hide all values" : "Reveal all values"}
          </Button>
        ) : null}
        <span className="ml-auto text-xs text-muted-foreground">
          {keyCountText(matching.length, entries.length, filtering)}
        </span>
      </div>
      {matching.length === 0 ? (
        <div className="flex items-center gap-2 text-sm text-muted-foreground">
          Nothing matches the current filter.
          <Button
            size="sm"
            variant="ghost"
            onClick={() => onState({ ...state, filter: "" })}
          >
            Remove filter
          </Button>
        </div>
      ) : (
        <div
          role="table"
          aria-label="Data entries"
          className="grid grid-cols-[minmax(8rem,max-content)_1fr] gap-x-4 gap-y-2 text-sm"
        >
          <div role="row" className="contents text-xs text-muted-foreground">
            <span role="columnheader">Key</span>
            <span role="columnheader">Value</span>
          </div>
          {matching.map((e) => (
            <div key={e.key} role="row" className="contents">
              <span
                role="cell"
                className="group flex items-start gap-1 break-all font-mono text-xs"
              >
                {e.key}
                <button
                  type="button"
                  title="Copy key"
                  aria-label={`Copy key ${e.key}`}
                  className="invisible rounded p-0.5 group-hover:visible"
                  onClick={() =>
                    navigator.clipboard.writeText(e.key).catch(() => {})
                  }
                >
                  <Copy size={12} />
                </button>
              </span>
              <span role="cell" className="min-w-0">
                <Value
                  entry={e}
                  secret={secret}
                  shown={state.shown.has(e.key)}
                  wrapped={state.wrapped.has(e.key)}
                  onToggleShown={() => {
                    if (withheld && !state.shown.has(e.key)) onReveal();
                    onState({ ...state, shown: toggled(state.shown, e.key) });
                  }}
                  onToggleWrap={() =>
                    onState({
                      ...state,
                      wrapped: toggled(state.wrapped, e.key),
                    })
                  }
                  onCopy={() => {
                    if (typeof e.value === "string") {
                      navigator.clipboard.writeText(e.value).catch(() => {});
                    } else if (withheld) {
                      onReveal();
                      onState({ ...state, pendingCopy: e.key });
                    }
                  }}
                />
              </span>
            </div>
          ))}
        </div>
      )}
    </section>
  );
}

function Value({
  entry,
  secret,
  shown,
  wrapped,
  onToggleShown,
  onToggleWrap,
  onCopy,
}: {
  entry: DataEntry;
  secret: boolean;
  shown: boolean;
  wrapped: boolean;
  onToggleShown: () => void;
  onToggleWrap: () => void;
  onCopy: () => void;
}) {
  if (entry.binary && typeof entry.value !== "string") {
    return (
      <span className="flex items-center gap-1 text-muted-foreground">
        <span title="Binary payloads are described rather than printed">
          <FileQuestion size={14} aria-label="binary value" />
        </span>
        {MASK}
      </span>
    );
  }
  const value = entry.value ?? "";
  const buttons = (
    <span className="flex shrink-0 gap-1">
      {secret ? (
        <button
          type="button"
          title={shown ? "Hide" : "Show"}
          aria-label={`${shown ? "Hide" : "Show"} ${entry.key}`}
          className="rounded p-0.5 hover:bg-muted"
          onClick={onToggleShown}
        >
          {shown ? <EyeOff size={14} /> : <Eye size={14} />}
        </button>
      ) : (
        <button
          type="button"
          title="Wrap text"
          aria-pressed={wrapped}
          aria-label={`Wrap ${entry.key}`}
          className="rounded p-0.5 hover:bg-muted"
          onClick={onToggleWrap}
        >
          <WrapText size={14} />
        </button>
      )}
      <button
        type="button"
        title="Copy"
        aria-label={`Copy ${entry.key}`}
        className="rounded p-0.5 hover:bg-muted"
        onClick={onCopy}
      >
        <Copy size={14} />
      </button>
    </span>
  );
  if (secret) {
    const oneLine = !value.includes("\n") && value.length <= 1200;
    return (
      <span className="flex items-start gap-2">
        {buttons}
        {!shown || typeof entry.value !== "string" ? (
          <span className="font-mono text-xs text-muted-foreground">
            {MASK}
          </span>
        ) : oneLine ? (
          <span
            className="break-all font-mono text-xs"
            data-testid={`value-${entry.key}`}
          >
            {value}
          </span>
        ) : (
          <pre className="max-h-[25rem] overflow-auto whitespace-pre-wrap break-all font-mono text-xs">
            {value}
          </pre>
        )}
      </span>
    );
  }
  if (!usesCodeView(entry.key, value)) {
    return (
      <span className="flex items-start gap-2">
        {buttons}
        <span
          className={clsx(
            "font-mono text-xs",
            wrapped ? "break-all" : "whitespace-nowrap",
          )}
          data-testid={`value-${entry.key}`}
        >
          {value}
        </span>
      </span>
    );
  }
  const lines = value.split("\n").length;
  const language = languageOf(entry.key, value) ?? "";
  const height = lines === 1 ? 1.5 : Math.min(lines, 20) * 1.25 + 0.25;
  return (
    <span className="flex items-start gap-2">
      {buttons}
      <span
        className="min-w-0 flex-1"
        style={{ height: `${height}rem` }}
        data-language={language}
      >
        <CodeEditor
          value={value}
          wrap={wrapped}
          syntax={EDITOR_SYNTAX[language] ?? language}
          label={`Value of ${entry.key}`}
        />
      </span>
    </span>
  );
}
