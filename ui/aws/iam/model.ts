// The IAM browser's pure rules: search, sort, counts, export texts, trusted-entity labels,
// usage classes and the small text forms the panes show.
import type { ReactNode } from "react";
import type { TrustedEntity, RoleActivity, UserActivity } from "./types";

export const NAMESPACE = "iam-viewer";
export const IDLE_DAYS = 90;
export const IDLE_MS = IDLE_DAYS * 86_400_000;
export const NO_USE_TIP = "No use recorded (IAM tracks the last 400 days)";

export type SortDir = "asc" | "desc";
export interface ListSort {
  id: string;
  dir: SortDir;
}
export const DEFAULT_SORT: ListSort = { id: "name", dir: "asc" };

// One column of a list: shown (with `render`) unless export-only.
export interface Column<T> {
  id: string;
  label: string;
  width: string;
  sortValue?: (row: T) => number | string;
  csvValue?: (row: T) => string;
  render?: (row: T) => ReactNode;
  right?: boolean;
  exportOnly?: boolean;
}

// Rows whose search text holds every word of `query`, in any order and case.
export function searchRows<T>(
  rows: readonly T[],
  query: string,
  text: (row: T) => string,
): T[] {
  const words = query.toLowerCase().split(/\s+/).filter(Boolean);
  if (words.length === 0) return [...rows];
  return rows.filter((row) => {
    const hay = text(row).toLowerCase();
    return words.every((w) => hay.includes(w));
  });
}

const collator = new Intl.Collator(undefined, {
  numeric: true,
  sensitivity: "base",
});

export function compareSortValues(a: number | string, b: number | string) {
  if (typeof a === "number" && typeof b === "number") return a - b;
  return collator.compare(String(a), String(b));
}

// Sorted by the column when it exists and sorts; the command's order otherwise.
export function sortRows<T>(
  rows: readonly T[],
  sort: ListSort,
  columns: readonly Column<T>[],
): T[] {
  const column = columns.find((c) => c.id === sort.id && c.sortValue);
  if (!column?.sortValue) return [...rows];
  const value = column.sortValue;
  const sign = sort.dir === "desc" ? -1 : 1;
  return [...rows].sort((a, b) => sign * compareSortValues(value(a), value(b)));
}

// "…" before the first answer, the total when nothing is hidden, else "shown / total".
export function countText(
  shown: number,
  total: number,
  loaded: boolean,
): string {
  if (!loaded) return "…";
  if (shown === total) return total.toLocaleString();
  return `${shown.toLocaleString()} / ${total.toLocaleString()}`;
}

const csvField = (text: string) =>
  /[",\r\n]/.test(text) ? `"${text.replace(/"/g, '""')}"` : text;

// The header of every column with a CSV value, then one line per row; no final line feed.
export function csvText<T>(columns: readonly Column<T>[], rows: readonly T[]) {
  const cols = columns.filter((c) => c.csvValue);
  const lines = [cols.map((c) => csvField(c.label)).join(",")];
  for (const row of rows) {
    lines.push(cols.map((c) => csvField(c.csvValue!(row))).join(","));
  }
  return lines.join("\n");
}

const pad = (n: number) => String(n).padStart(2, "0");

export function exportFileName(name: string, ext: string, at = new Date()) {
  const clean = name
    .replace(/[^A-Za-z0-9_.-]+/g, "-")
    .replace(/-+/g, "-")
    .replace(/^-|-$/g, "");
  const stamp =
    `${at.getFullYear()}${pad(at.getMonth() + 1)}${pad(at.getDate())}-` +
    `${pad(at.getHours())}${pad(at.getMinutes())}${pad(at.getSeconds())}`;
  return `${NAMESPACE}-${clean}-${stamp}.${ext}`;
}

// Milliseconds since the epoch, 0 when absent or unreadable.
export function timeMs(iso: string | null | undefined): number {
  if (!iso) return 0;
  const t = Date.parse(iso);
  return Number.isFinite(t) ? t : 0;
}

export function dateTimeText(iso: string | null | undefined): string {
  if (!iso) return "—";
  const d = new Date(iso);
  if (!Number.isFinite(d.getTime())) return iso;
  return (
    `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())} ` +
    `${pad(d.getHours())}:${pad(d.getMinutes())}`
  );
}

export function dateText(iso: string | null | undefined): string {
  if (!iso) return "—";
  const d = new Date(iso);
  if (!Number.isFinite(d.getTime())) return iso;
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

// "<distance> ago"; "Never" without a time.
export function sinceText(
  iso: string | null | undefined,
  now = Date.now(),
): string {
  if (!iso) return "Never";
  const t = Date.parse(iso);
  if (!Number.isFinite(t)) return iso;
  const minutes = Math.max(0, Math.round((now - t) / 60_000));
  if (minutes < 1) return "just now";
  if (minutes < 60) return `${minutes} min ago`;
  const hours = Math.round(minutes / 60);
  if (hours < 24) return `${hours} h ago`;
  const days = Math.round(hours / 24);
  if (days < 60) return `${days} d ago`;
  const months = Math.round(days / 30);
  if (months < 24) return `${months} mo ago`;
  return `${Math.round(days / 365)} y ago`;
}

const ACCOUNT = /^\d{12}$/;
const ROOT = /^arn:[^:]+:iam::(\d{12}):root$/;
const PRINCIPAL = /^arn:[^:]+:(?:iam|sts)::(\d{12}):(.+)$/;

export function trustLabel({ kind, value }: TrustedEntity): string {
  if (kind === "*" || value === "*") return "Anyone (*)";
  if (kind === "AWS") {
    if (ACCOUNT.test(value)) return `Account ${value}`;
    const root = ROOT.exec(value);
    if (root) return `Account ${root[1]}`;
    const p = PRINCIPAL.exec(value);
    if (p) return `${p[2]} (${p[1]})`;
    return value;
  }
  if (kind === "Federated") {
    for (const [mark, word] of [
      ["oidc-provider/", "OIDC"],
      ["saml-provider/", "SAML"],
    ] as const) {
      const at = value.indexOf(mark);
      if (at >= 0) return `${word} ${value.slice(at + mark.length)}`;
    }
  }
  return value;
}

export function trustTone(kind: string): string {
  switch (kind) {
    case "Service":
      return "border-emerald-500/40 bg-emerald-500/10 text-emerald-700 dark:text-emerald-300";
    case "AWS":
      return "border-blue-500/40 bg-blue-500/10 text-blue-700 dark:text-blue-300";
    case "Federated":
      return "border-cyan-500/40 bg-cyan-500/10 text-cyan-700 dark:text-cyan-300";
    case "*":
      return "border-purple-500/40 bg-purple-500/10 text-purple-700 dark:text-purple-300";
    default:
      return "border-slate-500/40 bg-slate-500/10 text-slate-700 dark:text-slate-300";
  }
}

export type UsageClass = "never" | "unused" | null;

export function usageClass(
  entry: RoleActivity | undefined,
  now = Date.now(),
): UsageClass {
  if (!entry?.lastUsed) return "never";
  return now - timeMs(entry.lastUsed) > IDLE_MS ? "unused" : null;
}

export type KeyClass = "stale" | "none" | null;

export function keyClass(
  entry: UserActivity | undefined,
  now = Date.now(),
): KeyClass {
  if (!entry) return null;
  if (entry.activeKeys === 0) return "none";
  if (!entry.keyLastUsed) return "stale";
  return now - timeMs(entry.keyLastUsed) > IDLE_MS ? "stale" : null;
}

// Seconds as hours: 3600 gives "1 h", 5400 "1.5 h", 3700 "1.03 h"; "—" for none or 0.
export function maxSessionText(seconds: number | null | undefined): string {
  if (!seconds) return "—";
  return `${Number((seconds / 3600).toFixed(2))} h`;
}

const DENIED = /AccessDenied|not authorized/i;

// Missing-permission failures name what could not be read.
export function permissionText(error: string, what?: string): string {
  return what && DENIED.test(error)
    ? `No permission to read ${what}. ${error}`
    : error;
}

// The element id of a document card: position and key (ARN, else name) made id-safe.
export function documentElementId(position: number, key: string): string {
  return `iam-pol-${position}-${key.replace(/[^A-Za-z0-9_-]/g, "_")}`;
}

export function lastPart(arn: string): string {
  const at = arn.lastIndexOf("/");
  return at >= 0 ? arn.slice(at + 1) : arn;
}

export function withoutErrorPrefix(text: string): string {
  return text.startsWith("Error: ") ? text.slice("Error: ".length) : text;
}
