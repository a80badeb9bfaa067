import { useEffect, useRef, useState } from "react";

export type ChartSeries = { label: string; points: [number, number | null][] };

export type MetricChartProps = {
  title: string;
  series: ChartSeries[];
  wide: boolean; // month, day and hour labels
  format: (v: number) => string;
  reference?: { value: number; label: string };
  note?: string;
};

const COLOURS = ["#2a78d6", "#eb6834", "#1baf7a"];
const HEIGHT = 200;
const PAD = { top: 10, right: 12, bottom: 24, left: 64 };

function useWidth() {
  const ref = useRef<HTMLDivElement>(null);
  const [width, setWidth] = useState(480);
  useEffect(() => {
    const el = ref.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(([entry]) =>
      setWidth(Math.max(240, Math.floor(entry.contentRect.width))),
    );
    observer.observe(el);
    return () => observer.disconnect();
  }, []);
  return { ref, width };
}

// Series merged by time into rows; one smooth line each, gaps bridged.
export function MetricChart({
  title,
  series,
  wide,
  format,
  reference,
  note,
}: MetricChartProps) {
  const { ref, width } = useWidth();
  const [focus, setFocus] = useState<number | null>(null);
  const times = [
    ...new Set(series.flatMap((s) => s.points.map((p) => p[0]))),
  ].sort((a, b) => a - b);
  const values = series.flatMap((s) =>
    s.points.map((p) => p[1]).filter((v): v is number => v !== null),
  );
  const max = Math.max(1, ...values, reference ? reference.value : 0);
  const plotW = width - PAD.left - PAD.right;
  const plotH = HEIGHT - PAD.top - PAD.bottom;
  const t0 = times[0] ?? 0;
  const t1 = times[times.length - 1] ?? 1;
  const x = (t: number) =>
    PAD.left + (t1 === t0 ? plotW / 2 : ((t - t0) / (t1 - t0)) * plotW);
  const y = (v: number) => PAD.top + plotH - (v / max) * plotH;
  const tick = (t: number) =>
    new Date(t).toLocaleString(
      undefined,
      wide
        ? { month: "short", day: "numeric", hour: "2-digit" }
        : { hour: "2-digit", minute: "2-digit" },
    );
  return (
    <figure className="rounded-lg border border-border p-2" aria-label={title}>
      <figcaption className="mb-1 text-sm font-semibold">{title}</figcaption>
      <div ref={ref}>
        {times.length === 0 ? (
          <p className="py-8 text-center text-sm text-muted-foreground">
            No datapoints in this range.
          </p>
        ) : (
          <svg
            width={width}
            height={HEIGHT}
            role="img"
            aria-label={`${title} chart`}
            onMouseLeave={() => setFocus(null)}
          >
            {[0, 0.5, 1].map((f) => (
              <g key={f}>
                <line
                  x1={PAD.left}
                  x2={width - PAD.right}
                  y1={y(max * f)}
                  y2={y(max * f)}
                  stroke="currentColor"
                  strokeOpacity={0.1}
                />
                <text
                  x={PAD.left - 4}
                  y={y(max * f) + 4}
                  textAnchor="end"
                  fontSize={10}
                  fill="currentColor"
                >
                  {format(Math.round(max * f))}
                </text>
              </g>
            ))}
            {[t0, t1].map((t, i) => (
              <text
                key={i}
                x={x(t)}
                y={HEIGHT - 6}
                textAnchor={i === 0 ? "start" : "end"}
                fontSize={10}
                fill="currentColor"
              >
                {tick(t)}
              </text>
            ))}
            {reference ? (
              <g>
                <line
                  x1={PAD.left}
                  x2={width - PAD.right}
                  y1={y(reference.value)}
                  y2={y(reference.value)}
                  stroke="#e11d48"
                  strokeDasharray="4 3"
                />
                <text
                  x={width - PAD.right}
                  y={y(reference.value) - 3}
                  textAnchor="end"
                  fontSize={10}
                  fill="#e11d48"
                >
                  {reference.label}
                </text>
              </g>
            ) : null}
            {series.map((s, i) => {
              const pts = s.points
                .filter((p): p is [number, number] => p[1] !== null)
                .sort((a, b) => a[0] - b[0]);
              const d = pts
                .map(
                  (p, j) =>
                    `${j === 0 ? "M" : "L"}${x(p[0]).toFixed(1)},${y(p[1]).toFixed(1)}`,
                )
                .join(" ");
              return (
                <path
                  key={s.label}
                  d={d}
                  fill="none"
                  stroke={COLOURS[i % COLOURS.length]}
                  strokeWidth={1.5}
                  strokeLinejoin="round"
                />
              );
            })}
            {times.map((t) => (
              <rect
                key={t}
                x={x(t) - 3}
                y={PAD.top}
                width={6}
                height={plotH}
                fill="transparent"
                onMouseEnter={() => setFocus(t)}
              />
            ))}
            {focus !== null ? (
              <line
                x1={x(focus)}
                x2={x(focus)}
                y1={PAD.top}
                y2={PAD.top + plotH}
                stroke="currentColor"
                strokeOpacity={0.3}
              />
            ) : null}
          </svg>
        )}
      </div>
      {focus !== null ? (
        <div className="text-xs" role="status">
          {new Date(focus).toLocaleString()}:{" "}
          {series
            .map((s) => {
              const v = s.points.find((p) => p[0] === focus)?.[1];
              return `${s.label} ${v === undefined || v === null ? "—" : format(v)}`;
            })
            .join(" · ")}
        </div>
      ) : null}
      {series.length > 1 ? (
        <div className="mt-1 flex gap-3 text-xs">
          {series.map((s, i) => (
            <span key={s.label} className="flex items-center gap-1">
              <span
                className="inline-block h-2 w-3"
                style={{ background: COLOURS[i % COLOURS.length] }}
              />
              {s.label}
            </span>
          ))}
        </div>
      ) : null}
      {note ? (
        <p className="mt-1 text-xs text-muted-foreground">{note}</p>
      ) : null}
    </figure>
  );
}
