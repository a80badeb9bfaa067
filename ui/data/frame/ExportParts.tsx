import { X } from "lucide-react";
import type { ReactNode } from "react";
import { CopyButton } from "../../lib/CopyButton";
import { Input } from "../../lib/components/Input";
import { formatCount } from "./format";

// Pieces the data viewers' export dialogs share.

export type ExportOutcome =
  | { kind: "done"; text: string; path: string }
  | { kind: "note"; text: string }
  | { kind: "error"; text: string };

// A row-range box with its clear button, titled "Clear " and the box's name in lower case.
export function RangeBox({
  label,
  aria = label,
  value,
  onChange,
  placeholder,
}: {
  label: string;
  aria?: string;
  value: string;
  onChange: (v: string) => void;
  placeholder: string;
}) {
  const clear = `Clear ${aria.toLowerCase()}`;
  return (
    <label className="flex items-center gap-1 text-sm">
      <span className="whitespace-nowrap">{label}</span>
      <Input
        aria-label={aria}
        className="h-8 w-28"
        value={value}
        placeholder={placeholder}
        onChange={(e) => onChange(e.target.value)}
      />
      {value ? (
        <button
          type="button"
          title={clear}
          aria-label={clear}
          onClick={() => onChange("")}
          className="text-muted-foreground"
        >
          <X size={13} />
        </button>
      ) : null}
    </label>
  );
}

export interface RangeBoxNames {
  label: string;
  aria?: string;
}

// "Row range (inclusive, 0-based)": the first and last row boxes, joined by "to" unless a
// dialog's own labels already say it.
export function RowRangeFields({
  from,
  to,
  onFrom,
  onTo,
  lastPlaceholder,
  names = [{ label: "From row" }, { label: "To row" }],
  joined = true,
  children,
}: {
  from: string;
  to: string;
  onFrom: (v: string) => void;
  onTo: (v: string) => void;
  lastPlaceholder: string;
  names?: [RangeBoxNames, RangeBoxNames];
  joined?: boolean;
  children?: ReactNode;
}) {
  return (
    <fieldset className="grid gap-1">
      <legend>Row range (inclusive, 0-based)</legend>
      <div className="flex flex-wrap items-center gap-3">
        <RangeBox
          {...names[0]}
          value={from}
          onChange={onFrom}
          placeholder="0"
        />
        {/* "to" wraps with the box it leads to, never alone on a line. */}
        <span className="flex items-center gap-3">
          {joined ? <span className="text-sm">to</span> : null}
          <RangeBox
            {...names[1]}
            value={to}
            onChange={onTo}
            placeholder={lastPlaceholder}
          />
        </span>
      </div>
      {children}
    </fieldset>
  );
}

export function ExportProgress({
  written,
  total,
  max,
  value,
}: {
  written: number;
  total: number;
  max: number;
  value: number;
}) {
  return (
    <div className="grid gap-1">
      <progress
        aria-label="Export progress"
        className="w-full"
        max={max}
        value={value}
      />
      <span>
        {formatCount(written)} of {formatCount(total)} rows written
      </span>
    </div>
  );
}

export function ExportOutcomeView({ outcome }: { outcome: ExportOutcome }) {
  return (
    <div
      role="status"
      className={outcome.kind === "error" ? "text-destructive" : undefined}
    >
      {outcome.text}
      {outcome.kind === "done" ? (
        <span className="flex items-center gap-1 break-all">
          {outcome.path}
          <CopyButton text={outcome.path} title="Copy the path" />
        </span>
      ) : null}
    </div>
  );
}
