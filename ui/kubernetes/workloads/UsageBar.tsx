import { clsx } from "clsx";

// "used / limit" with a bar: red from 90 %, amber from 70 %.
export function UsageBar({
  used,
  limit,
  percent,
}: {
  used: string;
  limit: string | null;
  percent: number | null;
}) {
  const width = Math.max(0, Math.min(100, percent ?? 0));
  const p = percent ?? 0;
  return (
    <div className="flex w-full flex-col gap-0.5">
      <div className="flex justify-between text-xs">
        <span
          className={clsx(
            p > 100 ? "text-red-600" : p >= 70 ? "text-amber-600" : undefined,
          )}
        >
          {limit ? `${used} / ${limit}` : used}
        </span>
        {percent !== null ? <span>{percent}%</span> : null}
      </div>
      <div className="h-1.5 w-full overflow-hidden rounded bg-muted">
        <div
          className={clsx(
            "h-full",
            p >= 90
              ? "bg-red-500"
              : p >= 70
                ? "bg-amber-500"
                : "bg-emerald-500",
          )}
          style={{ width: `${width}%` }}
        />
      </div>
    </div>
  );
}
