import { useEffect, useRef, useState } from "react";
import type { KeyboardEvent, MouseEvent } from "react";
import { formatBytes } from "../../../lib/format";
import { dateTick, formatCount, niceCeiling } from "./capacity";
import type { CapacitySeries } from "./capacity";
import { storageTypeInfo } from "./storageTypes";

export type CapacityChartProps = {
  series: CapacitySeries;
  rangeDays: number;
};

const HEIGHT = 260;
const PAD = { top: 12, right: 64, bottom: 28, left: 72 };
const COUNT_COLOUR = "#a3a3a3";
const TICKS = 4;

// Byte axes end on a round figure of their own unit (1, 2 or 5 times a power of ten of it).
function bytesCeiling(max: number): number {
  if (!(max > 0)) return 1024;
  let unit = 1;
  while (max / unit >= 1024 && unit < 1024 ** 4) unit *= 1024;
  return niceCeiling(max / unit) * unit;
}

function useWidth() {
  const ref = useRef<HTMLDivElement>(null);
  const [width, setWidth] = useState(640);
  useEffect(() => {
    const el = ref.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(([entry]) =>
      setWidth(Math.max(320, Math.floor(entry.contentRect.width))),
    );
    observer.observe(el);
    return () => observer.disconnect();
  }, []);
  return { ref, width };
}

// Stacked daily size per storage type on the left axis, the object count dashed on the right.
export function CapacityChart({ series, rangeDays }: CapacityChartProps) {
  const { ref, width } = useWidth();
  const [focus, setFocus] = useState<number | null>(null);
  const { points, types } = series;
  if (points.length === 0) {
    return (
      <p className="py-8 text-center text-sm text-muted-foreground">
        No daily datapoints in this range.
      </p>
    );
  }
  const plotW = width - PAD.left - PAD.right;
  const plotH = HEIGHT - PAD.top - PAD.bottom;
  const yMax = bytesCeiling(Math.max(...points.map((p) => p.total)));
  const counts = points
    .map((p) => p.objectCount)
    .filter((c): c is number => c !== null);
  const cMax = niceCeiling(Math.max(1, ...counts));
  const x = (i: number) =>
    PAD.left +
    (points.length === 1 ? plotW / 2 : (i * plotW) / (points.length - 1));
  const y = (bytes: number) => PAD.top + plotH - (bytes / yMax) * plotH;
  const yc = (count: number) => PAD.top + plotH - (count / cMax) * plotH;

  // Each band runs along its top edge and back along the band below it.
  const below = points.map(() => 0);
  const bands = types.map((type) => {
    const bottom = [...below];
    points.forEach((p, i) => (below[i] += p.bytes[type]));
    const top = points.map((_, i) => `${x(i)},${y(below[i])}`);
    const back = points.map((_, i) => `${x(i)},${y(bottom[i])}`).reverse();
    return { type, d: `M${top.join("L")}L${back.join("L")}Z` };
  });
  let countPath = "";
  points.forEach((p, i) => {
    if (p.objectCount === null) return;
    countPath += `${countPath === "" ? "M" : "L"}${x(i)},${yc(p.objectCount)}`;
  });
  const labelEvery = Math.max(
    1,
    Math.ceil(points.length / Math.max(2, Math.floor(plotW / 70))),
  );

  const pick = (event: MouseEvent<SVGSVGElement>) => {
    const box = event.currentTarget.getBoundingClientRect();
    const at = ((event.clientX - box.left) / box.width) * width;
    const i =
      points.length === 1
        ? 0
        : Math.round(((at - PAD.left) / plotW) * (points.length - 1));
    setFocus(Math.min(points.length - 1, Math.max(0, i)));
  };
  const step = (event: KeyboardEvent<SVGSVGElement>) => {
    const last = points.length - 1;
    const moves: Record<string, number> = {
      ArrowLeft: -1,
      ArrowRight: 1,
      Home: -Infinity,
      End: Infinity,
    };
    if (!(event.key in moves)) return;
    event.preventDefault();
    const current = focus ?? last;
    setFocus(Math.min(last, Math.max(0, current + moves[event.key])));
  };
  const shown = focus !== null ? points[focus] : null;

  return (
    <div ref={ref} className="relative">
      <svg
        width={width}
        height={HEIGHT}
        role="img"
        aria-label={`Daily storage by class and object count, ${points[0].date} to ${points[points.length - 1].date}`}
        tabIndex={0}
        onMouseMove={pick}
        onMouseLeave={() => setFocus(null)}
        onKeyDown={step}
        onBlur={() => setFocus(null)}
        className="focus-visible:outline-2 focus-visible:outline-primary"
      >
        {Array.from({ length: TICKS + 1 }, (_, k) => {
          const ty = PAD.top + plotH - (k * plotH) / TICKS;
          return (
            <g key={k}>
              <line
                x1={PAD.left}
                x2={PAD.left + plotW}
                y1={ty}
                y2={ty}
                stroke="currentColor"
                strokeOpacity={0.1}
              />
              <text
                x={PAD.left - 6}
                y={ty + 4}
                textAnchor="end"
                fontSize={11}
                fill="currentColor"
                opacity={0.7}
              >
                {formatBytes((yMax * k) / TICKS)}
              </text>
              <text
                x={PAD.left + plotW + 6}
                y={ty + 4}
                fontSize={11}
                fill={COUNT_COLOUR}
              >
                {formatCount((cMax * k) / TICKS)}
              </text>
            </g>
          );
        })}
        {bands.map((band) => (
          <path
            key={band.type}
            d={band.d}
            fill={storageTypeInfo(band.type).colour}
            fillOpacity={0.75}
            stroke="none"
          />
        ))}
        {countPath ? (
          <path
            d={countPath}
            fill="none"
            stroke={COUNT_COLOUR}
            strokeWidth={1.5}
            strokeDasharray="5 4"
          />
        ) : null}
        {points.map((p, i) =>
          i % labelEvery === 0 || i === points.length - 1 ? (
            <text
              key={p.date}
              x={x(i)}
              y={HEIGHT - 8}
              textAnchor="middle"
              fontSize={11}
              fill="currentColor"
              opacity={0.7}
            >
              {dateTick(p.date, rangeDays)}
            </text>
          ) : null,
        )}
        {focus !== null ? (
          <line
            x1={x(focus)}
            x2={x(focus)}
            y1={PAD.top}
            y2={PAD.top + plotH}
            stroke="currentColor"
            strokeOpacity={0.4}
          />
        ) : null}
      </svg>
      {shown ? (
        <div
          role="tooltip"
          className="pointer-events-none absolute top-2 z-10 rounded-md border border-border bg-card px-2 py-1 text-xs shadow"
          style={
            x(focus!) > width / 2
              ? { right: width - x(focus!) + 8 }
              : { left: x(focus!) + 8 }
          }
        >
          <div className="font-medium">{shown.date}</div>
          {[...types].reverse().map((type) =>
            shown.bytes[type] > 0 ? (
              <div key={type} className="flex items-center gap-1.5">
                <span
                  className="inline-block h-2 w-2 rounded-sm"
                  style={{ background: storageTypeInfo(type).colour }}
                />
                {storageTypeInfo(type).label}: {formatBytes(shown.bytes[type])}
              </div>
            ) : null,
          )}
          <div>
            Objects:{" "}
            {shown.objectCount !== null ? formatCount(shown.objectCount) : "—"}
          </div>
        </div>
      ) : null}
      <ul
        className="mt-1 flex flex-wrap gap-x-4 gap-y-1 text-xs text-muted-foreground"
        aria-label="Legend"
      >
        {types.map((type) => (
          <li key={type} className="flex items-center gap-1.5">
            <span
              className="inline-block h-2.5 w-2.5 rounded-sm"
              style={{ background: storageTypeInfo(type).colour }}
            />
            {storageTypeInfo(type).label}
          </li>
        ))}
        <li className="flex items-center gap-1.5">
          <svg width={16} height={4} aria-hidden>
            <line
              x1={0}
              x2={16}
              y1={2}
              y2={2}
              stroke={COUNT_COLOUR}
              strokeWidth={1.5}
              strokeDasharray="4 3"
            />
          </svg>
          Objects
        </li>
      </ul>
    </div>
  );
}
