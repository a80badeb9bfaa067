import { clsx } from "clsx";
import { X } from "lucide-react";
import { useState } from "react";
import { FILTER_ACTIVE_BORDER, NO_AUTOFILL } from "../../shell/kit/filters";

export type ChipInputProps = {
  chips: string[];
  onChange: (chips: string[]) => void;
  placeholder: string;
  ariaLabel?: string;
};

// A text box whose entries become chips on Enter; in OR mode each chip is one alternative.
// Backspace in an empty box takes the last chip back out.
export function ChipInput({
  chips,
  onChange,
  placeholder,
  ariaLabel,
}: ChipInputProps) {
  const [draft, setDraft] = useState("");
  const commit = () => {
    const text = draft.trim();
    if (text && !chips.includes(text)) onChange([...chips, text]);
    setDraft("");
  };
  return (
    <div
      className={clsx(
        "flex min-h-8 w-80 max-w-full flex-wrap items-center gap-1 rounded-md border border-input bg-background px-1.5 py-0.5",
        chips.length > 0 && FILTER_ACTIVE_BORDER,
      )}
    >
      {chips.map((chip) => (
        <span
          key={chip}
          className="flex items-center gap-0.5 rounded bg-muted px-1.5 text-xs"
        >
          {chip}
          <button
            type="button"
            aria-label={`Remove ${chip}`}
            className="text-muted-foreground hover:text-foreground"
            onClick={() => onChange(chips.filter((c) => c !== chip))}
          >
            <X size={11} />
          </button>
        </span>
      ))}
      <input
        {...NO_AUTOFILL}
        aria-label={ariaLabel ?? placeholder}
        placeholder={chips.length ? "" : placeholder}
        value={draft}
        onChange={(e) => setDraft(e.target.value)}
        onBlur={commit}
        onKeyDown={(e) => {
          if (e.key === "Enter") {
            e.preventDefault();
            commit();
          } else if (e.key === "Backspace" && draft === "" && chips.length) {
            onChange(chips.slice(0, -1));
          }
        }}
        className="h-7 min-w-24 flex-1 bg-transparent text-sm outline-none"
      />
    </div>
  );
}
