import { clsx } from "clsx";
import { X } from "lucide-react";
import { Fragment, useState } from "react";
import type { ClipboardEvent, KeyboardEvent } from "react";
import { FILTER_ACTIVE_BORDER, NO_AUTOFILL } from "../shell/kit";
import { addKeywords, splitKeywords } from "./keywords";

export type KeywordFilterInputProps = {
  value: string[];
  onChange: (value: string[]) => void;
  mode?: "and" | "or";
  placeholder?: string;
  maxVisible?: number;
  chipsBelow?: boolean;
  showModeLabel?: boolean;
  disabled?: boolean;
  className?: string;
};

// A text box that turns what is typed into keyword chips (Enter, "," or leaving the box).
export function KeywordFilterInput({
  value,
  onChange,
  mode = "and",
  placeholder,
  maxVisible = 3,
  chipsBelow,
  showModeLabel = true,
  disabled,
  className,
}: KeywordFilterInputProps) {
  const [text, setText] = useState("");
  const [expanded, setExpanded] = useState(false);

  const commit = (typed: string) => {
    const pieces = splitKeywords(typed);
    if (pieces.length > 0) onChange(addKeywords(value, pieces));
    setText("");
  };

  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Enter" || e.key === ",") {
      e.preventDefault();
      commit(text);
    } else if (e.key === "Backspace" && text === "" && value.length > 0) {
      e.preventDefault();
      onChange(value.slice(0, -1));
    }
  };

  const onPaste = (e: ClipboardEvent<HTMLInputElement>) => {
    const pasted = e.clipboardData.getData("text");
    if (!/,|\S\s+\S/.test(pasted.trim())) return;
    e.preventDefault();
    const pieces = splitKeywords(pasted, true);
    if (pieces.length > 0) onChange(addKeywords(value, pieces));
  };

  const hidden = Math.max(0, value.length - maxVisible);
  const visible = expanded ? value : value.slice(0, maxVisible);
  const modeWord = mode === "or" ? "OR" : "AND";
  const chips =
    value.length > 0 ? (
      <div className="flex flex-wrap items-center gap-1">
        {visible.map((keyword, index) => (
          <Fragment key={keyword}>
            {showModeLabel && index > 0 ? (
              <span className="text-[0.65rem] font-semibold text-muted-foreground">
                {modeWord}
              </span>
            ) : null}
            <span className="inline-flex items-center gap-1 rounded border border-amber-500/40 bg-amber-500/10 px-1.5 text-xs leading-5">
              {keyword}
              <button
                type="button"
                aria-label={`Remove filter ${keyword}`}
                title={`Remove filter ${keyword}`}
                disabled={disabled}
                onClick={() => onChange(value.filter((k) => k !== keyword))}
                className="rounded hover:bg-muted"
              >
                <X size={10} />
              </button>
            </span>
          </Fragment>
        ))}
        {hidden > 0 ? (
          <button
            type="button"
            className="text-xs text-primary hover:underline"
            onClick={() => setExpanded(!expanded)}
          >
            {expanded ? "Show less" : `Show more (+${hidden})`}
          </button>
        ) : null}
      </div>
    ) : null;

  const clearTitle = text !== "" ? "Clear input" : "Clear all filters";
  return (
    <div className={clsx("flex flex-col gap-1", className)}>
      {chipsBelow ? null : chips}
      <div
        className={clsx(
          "flex h-8 items-center rounded-md border border-border bg-background pr-1",
          value.length > 0 && FILTER_ACTIVE_BORDER,
        )}
      >
        <input
          {...NO_AUTOFILL}
          type="text"
          value={text}
          disabled={disabled}
          aria-label={placeholder ?? `Select by Names (${modeWord} condition)`}
          placeholder={placeholder ?? `Select by Names (${modeWord} condition)`}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={onKeyDown}
          onPaste={onPaste}
          onBlur={() => commit(text)}
          className="h-full min-w-0 flex-1 bg-transparent px-2 text-sm outline-none"
        />
        {text !== "" || value.length > 0 ? (
          <button
            type="button"
            aria-label={clearTitle}
            title={clearTitle}
            disabled={disabled}
            onMouseDown={(e) => e.preventDefault()}
            onClick={() => (text !== "" ? setText("") : onChange([]))}
            className="rounded p-1 text-muted-foreground hover:bg-muted"
          >
            <X size={12} />
          </button>
        ) : null}
      </div>
      {chipsBelow ? chips : null}
    </div>
  );
}
