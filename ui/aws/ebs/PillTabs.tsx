import type { ReactNode } from "react";

// A row of pill-shaped tabs (the view switch and the details' Overview / Raw JSON).
export function PillTabs<T extends string>({
  label,
  tabs,
  current,
  onSelect,
}: {
  label: string;
  tabs: readonly { id: T; text: ReactNode }[];
  current: T;
  onSelect: (id: T) => void;
}) {
  return (
    <div
      role="tablist"
      aria-label={label}
      className="flex gap-1 border-b border-border px-3 py-1"
    >
      {tabs.map((t) => (
        <button
          key={t.id}
          type="button"
          role="tab"
          aria-selected={current === t.id}
          onClick={() => onSelect(t.id)}
          className={
            current === t.id
              ? "rounded bg-muted px-2 py-0.5 text-sm font-medium"
              : "rounded px-2 py-0.5 text-sm text-muted-foreground hover:bg-muted"
          }
        >
          {t.text}
        </button>
      ))}
    </div>
  );
}
