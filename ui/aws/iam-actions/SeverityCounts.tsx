import { clsx } from "clsx";
import { SEVERITIES, SEVERITY_TONE, type Severity } from "./findings";

// One count per severity, in severity order, dimmed at zero.
export function SeverityCounts({
  counts,
}: {
  counts: Record<Severity, number>;
}) {
  return (
    <>
      {SEVERITIES.map((s) => (
        <span
          key={s.id}
          title={s.title}
          data-severity={s.id}
          className={clsx(
            "text-xs",
            SEVERITY_TONE[s.id],
            counts[s.id] === 0 && "opacity-40",
          )}
        >
          {counts[s.id]}
        </span>
      ))}
    </>
  );
}
