import { clsx } from "clsx";
import { ACCESS_LEVELS } from "./model";

// The short, coloured label of an access level; the full level is the tooltip.
export function AccessBadge({ level }: { level: string }) {
  const known = ACCESS_LEVELS.find((l) => l.level === level);
  return (
    <span
      title={level}
      className={clsx(
        "whitespace-nowrap rounded px-1.5 py-0.5 text-[11px] font-medium",
        known?.tone,
      )}
    >
      {known?.label ?? level}
    </span>
  );
}
