// Figures and chart series of a bucket's daily capacity answer.
import { formatBytes } from "../../../lib/format";
import { latestSizedDay } from "./pricing";
import { compareStorageTypes } from "./storageTypes";
import type { CapacityDay } from "./types";

export const RANGE_CHOICES: { label: string; days: number }[] = [
  { label: "14 days", days: 14 },
  { label: "30 days", days: 30 },
  { label: "90 days", days: 90 },
  { label: "6 months", days: 182 },
  { label: "1 year", days: 365 },
  { label: "15 months", days: 455 },
];
export const DEFAULT_RANGE_DAYS = 30;

export interface CapacitySummary {
  totalBytes: number | null;
  objectCount: number | null;
  averageBytes: number | null;
  changeSince: string | null; // the first day with a size
  change: string | null;
  asOf: string | null;
}

export function changeWords(first: number, latest: number): string {
  const delta = latest - first;
  const sign = delta < 0 ? "−" : "+";
  const size = `${sign}${formatBytes(Math.abs(delta))}`;
  if (first === 0) return size;
  return `${size} (${sign}${Math.abs((delta / first) * 100).toFixed(1)}%)`;
}

export function summarize(days: CapacityDay[]): CapacitySummary {
  const latest = latestSizedDay(days);
  const first = days.find((d) => d.storageBytes !== null) ?? null;
  let counted: CapacityDay | null = null;
  for (let i = days.length - 1; i >= 0 && !counted; i -= 1)
    if (days[i].objectCount !== null) counted = days[i];
  const totalBytes = latest?.storageBytes ?? null;
  const objectCount = counted?.objectCount ?? null;
  return {
    totalBytes,
    objectCount,
    averageBytes:
      totalBytes !== null && objectCount !== null && objectCount > 0
        ? totalBytes / objectCount
        : null,
    changeSince: first?.date ?? null,
    // One sized day is no change to speak of.
    change:
      first && latest && first.date !== latest.date
        ? changeWords(first.storageBytes ?? 0, latest.storageBytes ?? 0)
        : null,
    asOf: days.length > 0 ? days[days.length - 1].date : null,
  };
}

export function formatCount(n: number): string {
  return Math.round(n).toLocaleString();
}

export interface SeriesPoint {
  date: string;
  bytes: Record<string, number>; // every type of the series; 0 on a day it did not report
  objectCount: number | null;
  total: number;
}

export interface CapacitySeries {
  types: string[]; // stacking order, bottom first
  points: SeriesPoint[];
}

export function buildSeries(days: CapacityDay[]): CapacitySeries {
  const seen = new Set<string>();
  for (const day of days)
    for (const type of Object.keys(day.byType)) seen.add(type);
  const types = [...seen].sort(compareStorageTypes);
  const points = days.map((day) => {
    const bytes: Record<string, number> = {};
    let total = 0;
    for (const type of types) {
      const value = day.byType[type];
      bytes[type] = Number.isFinite(value) ? value : 0;
      total += bytes[type];
    }
    return { date: day.date, bytes, objectCount: day.objectCount, total };
  });
  return { types, points };
}

// Year-month over long ranges, month-day otherwise.
export function dateTick(date: string, rangeDays: number): string {
  return rangeDays > 90 ? date.slice(0, 7) : date.slice(5, 10);
}

// The smallest of 1, 2, 5 times a power of ten at or above `value`.
export function niceCeiling(value: number): number {
  if (!Number.isFinite(value) || value <= 0) return 1;
  const power = 10 ** Math.floor(Math.log10(value));
  for (const step of [1, 2, 5, 10])
    if (step * power >= value) return step * power;
  return 10 * power;
}
