import { X } from "lucide-react";
import { CopyButton } from "../lib/CopyButton";
import { Input } from "../lib/components/Input";
import { formatCount } from "./csv/format";

// Pieces the data viewers' export dialogs share.

export type ExportOutcome =
  | { kind: "done"; text: string; path: string }
  | { kind: "note"; text: string }
  | { kind: "error"; text: string };

// A row-range box with its clear button.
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
  return (
    <label className="flex items-center gap-1 text-sm">
      {label}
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
          aria-label={`Clear ${aria}`}
          onClick={() => onChange("")}
          className="text-muted-foreground"
        >
          <X size={13} />
        </button>
      ) : null}
    </label>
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
