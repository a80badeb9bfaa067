// Facts the four network screens derive the same way from EC2's XML records.
import type { Outcome } from "../../signer";
import { extractAwsErrorMessage } from "../../signer";
import { asList, asText } from "../../xml";

export const ALL = "__all__";

export interface Tag {
  key: string;
  value: string;
}

type Tagged = { tagSet?: unknown };

export function tagsOf(record: Tagged | null | undefined): Tag[] {
  const set = record?.tagSet as { item?: unknown } | undefined;
  return asList<{ key?: unknown; value?: unknown }>(set?.item).map((t) => ({
    key: asText(t.key),
    value: asText(t.value),
  }));
}

export function nameOf(record: Tagged | null | undefined): string {
  return tagsOf(record).find((t) => t.key === "Name")?.value ?? "";
}

export function tagsText(tags: Tag[]): string {
  return tags.map((t) => `${t.key}:${t.value}`).join("; ");
}

export const isTrue = (value: unknown) => value === true || value === "true";

// Account ids are twelve digits; the XML reader turns them into numbers and drops leading zeros.
export function accountText(value: unknown): string {
  if (typeof value === "number") return String(value).padStart(12, "0");
  return asText(value);
}

export interface CidrFacts {
  first: string;
  last: string;
  total: number;
}

const CIDR = /^(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})\/(\d{1,2})$/;

const dotted = (n: number) =>
  [n >>> 24, (n >>> 16) & 255, (n >>> 8) & 255, n & 255].join(".");

export function cidrFacts(cidr: unknown): CidrFacts | null {
  const m = CIDR.exec(asText(cidr).trim());
  if (!m) return null;
  const groups = m.slice(1, 5).map(Number);
  const prefix = Number(m[5]);
  if (prefix > 32 || groups.some((g) => g > 255)) return null;
  const address =
    ((groups[0] << 24) | (groups[1] << 16) | (groups[2] << 8) | groups[3]) >>>
    0;
  const hostBits = 32 - prefix;
  const hostMask = hostBits === 32 ? 0xffffffff : (1 << hostBits) - 1;
  const first = (address & ~hostMask) >>> 0;
  const last = (first | hostMask) >>> 0;
  return { first: dotted(first), last: dotted(last), total: 2 ** hostBits };
}

export interface SubnetUsage {
  usable: number;
  available: number | null;
  usedPercent: number | null;
}

export function subnetUsage(cidr: unknown, available: unknown): SubnetUsage {
  const facts = cidrFacts(cidr);
  const usable = Math.max(0, (facts?.total ?? 0) - 5);
  const count =
    available === undefined || available === null || available === ""
      ? NaN
      : Number(available);
  const known = Number.isFinite(count) ? count : null;
  const usedPercent =
    usable > 0 && known !== null
      ? Math.round(((usable - known) / usable) * 100)
      : null;
  return { usable, available: known, usedPercent };
}

export function usageClass(percent: number | null): string {
  if (percent === null) return "text-muted-foreground";
  if (percent >= 90) return "text-rose-600 dark:text-rose-400";
  if (percent >= 70) return "text-amber-600 dark:text-amber-400";
  return "text-muted-foreground";
}

// Case-insensitive containment of an already trimmed, lower-cased needle.
export function contains(needle: string, ...fields: unknown[]): boolean {
  if (!needle) return true;
  return fields.some((f) => asText(f).toLowerCase().includes(needle));
}

export const needleOf = (text: string) => text.trim().toLowerCase();

// The rows `keeps` passes that hold the search text (trimmed, in any case) in one of `fields`.
export function matching<R>(
  rows: R[],
  text: string,
  fields: (row: R) => unknown[],
  keeps: (row: R) => boolean = () => true,
): R[] {
  const needle = needleOf(text);
  return rows.filter((r) => keeps(r) && contains(needle, ...fields(r)));
}

// The distinct non-empty values of one field, sorted: a filter select's choices.
export function choicesOf<R>(rows: R[], field: (row: R) => string): string[] {
  return [...new Set(rows.map(field).filter(Boolean))].sort();
}

// A stored choice that the loaded rows do not offer counts as all.
export function effectiveChoice(stored: string, choices: string[]): string {
  return stored && stored !== ALL && choices.includes(stored) ? stored : "";
}

// A filter select over one field of the rows: its choices, the stored choice that still counts,
// and whether a row passes a choice (with none, every row does).
export type Choice<R> = {
  options: (rows: R[]) => string[];
  effective: (stored: string, rows: R[]) => string;
  keeps: (row: R, choice: string) => boolean;
};

export function choiceOf<R>(field: (row: R) => string): Choice<R> {
  const options = (rows: R[]) => choicesOf(rows, field);
  return {
    options,
    effective: (stored, rows) => effectiveChoice(stored, options(rows)),
    keeps: (row, choice) => !choice || field(row) === choice,
  };
}

// A service answer that carries an error fails its query with that text.
export function unwrap<T>(outcome: Outcome<T>): T {
  if (outcome.error) throw new Error(outcome.error);
  return outcome.data;
}

export function countLabel(
  loaded: boolean,
  shown: number,
  total: number,
): string {
  if (!loaded) return "…";
  return shown === total
    ? total.toLocaleString()
    : `${shown.toLocaleString()} / ${total.toLocaleString()}`;
}

export const grouped = (n: number) => n.toLocaleString();

export function errorMessage(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

const FAILED = /^AWS request failed: (\d+) - ([\s\S]*)$/;

// An AWS failure on one line: the status and AWS's own message instead of the whole answer.
export function oneLineError(text: string): string {
  const failed = FAILED.exec(text);
  const worded = failed
    ? `AWS request failed: ${failed[1]} - ${extractAwsErrorMessage(failed[2])}`
    : text;
  return worded.replace(/\s+/g, " ").trim();
}
