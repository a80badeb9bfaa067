import { clsx } from "clsx";

export type QuickFilterProps = {
  label: string;
  // A number, "…" while its source loads, "-" when it failed.
  count: number | "…" | "-";
  on: boolean;
  onClick: () => void;
  title: string;
  tone?: "amber" | "rose" | "slate";
};

const TONES = {
  amber: "bg-amber-500/15 text-amber-700 dark:text-amber-300",
  rose: "bg-rose-500/15 text-rose-700 dark:text-rose-300",
  slate: "bg-slate-500/15 text-slate-700 dark:text-slate-300",
};

// A toggle with a count; without anything to count it cannot be turned on.
export function QuickFilter({
  label,
  count,
  on,
  onClick,
  title,
  tone = "slate",
}: QuickFilterProps) {
  const disabled = !on && (typeof count !== "number" || count === 0);
  return (
    <button
      type="button"
      title={title}
      aria-pressed={on}
      disabled={disabled}
      onClick={onClick}
      className={clsx(
        "inline-flex h-7 items-center gap-1.5 rounded-md border px-2 text-xs disabled:opacity-50",
        on
          ? "border-amber-500 bg-amber-500/10"
          : "border-border hover:bg-muted",
      )}
    >
      {label}
      <span
        className={clsx(
          "rounded px-1 tabular-nums",
          typeof count === "number" && count > 0 ? TONES[tone] : "bg-muted",
        )}
      >
        {typeof count === "number" ? count.toLocaleString() : count}
      </span>
    </button>
  );
}
