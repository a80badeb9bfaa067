import { clsx } from "clsx";
import type { ReactNode } from "react";
import type { BadgeTone } from "./palette";
import { badgeClasses } from "./palette";

export type ToneBadgeProps = {
  children: ReactNode;
  tone?: BadgeTone;
  title?: string;
  // A tighter badge for a narrow fixed column.
  compact?: boolean;
};

export function ToneBadge({
  children,
  tone = "muted",
  title,
  compact,
}: ToneBadgeProps) {
  return (
    <span
      title={title}
      className={clsx(
        "inline-flex shrink-0 items-center whitespace-nowrap rounded border leading-5",
        compact ? "px-1 text-[11px]" : "px-1.5 text-xs",
        badgeClasses(tone),
      )}
    >
      {children}
    </span>
  );
}

export type ToggleChipProps = {
  on: boolean;
  onClick: () => void;
  title?: string;
  children: ReactNode;
};

export function ToggleChip({ on, onClick, title, children }: ToggleChipProps) {
  return (
    <button
      type="button"
      title={title}
      aria-pressed={on}
      onClick={onClick}
      className={clsx(
        "inline-flex h-7 items-center gap-1 rounded-md border px-2 text-xs",
        on
          ? "border-primary bg-primary/10 text-primary"
          : "border-border hover:bg-muted",
      )}
    >
      {children}
    </button>
  );
}

export type FilterChipProps = {
  label: ReactNode;
  count?: number;
  tone?: BadgeTone;
  on: boolean;
  onClick: () => void;
  title?: string;
  suffix?: ReactNode;
};

export function FilterChip({
  label,
  count,
  tone = "amber",
  on,
  onClick,
  title,
  suffix,
}: FilterChipProps) {
  const disabled = !on && (count === undefined || count === 0);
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
      <ToneBadge tone={count !== undefined && count > 0 ? tone : "muted"}>
        {count === undefined ? "-" : count.toLocaleString()}
      </ToneBadge>
      {suffix}
    </button>
  );
}
