import type { ReactNode } from "react";
import { FIT_CAP } from "../../shell/kit/fitColumns";
import { compareValues } from "../../shell/kit/sort";

export interface ResourceRow {
  name: string;
  namespace?: string | null;
  uid?: string | null;
}

export interface ResourceColumn<R> {
  key: string;
  header: string;
  width: number;
  value: (row: R) => number | string | null | undefined;
  render?: (row: R) => ReactNode;
  align?: "right";
  required?: boolean;
  defaultHidden?: boolean;
  headerAccessory?: (rows: R[]) => ReactNode;
}

export interface TableData {
  headers: string[];
  rows: string[][];
}

export const MIN_COLUMN_WIDTH = 60;
// A dragged width is bounded like a fitted one.
export const MAX_COLUMN_WIDTH = FIT_CAP;
export const ROW_HEIGHT = 32;
export const HEADER_HEIGHT = 33;
export const ROW_ACTION_WIDTH = 36;
export const OVERSCAN = 20;
export const MAX_BODY_HEIGHT = 560;
export const EMPTY_BODY_HEIGHT = 160;

export function rowIdentity(row: ResourceRow): string {
  return row.uid ? row.uid : `${row.namespace ?? ""}/${row.name}`;
}

export const layoutEntryKey = (layoutKey: string, columnKey: string) =>
  `${layoutKey}:${columnKey}`;

export function clampWidth(width: number): number {
  return Math.min(
    MAX_COLUMN_WIDTH,
    Math.max(MIN_COLUMN_WIDTH, Math.round(width)),
  );
}

export function columnWidthOf<R>(
  column: ResourceColumn<R>,
  layoutKey: string,
  widths: Record<string, number>,
): number {
  const stored = widths[layoutEntryKey(layoutKey, column.key)];
  return typeof stored === "number" && Number.isFinite(stored)
    ? stored
    : column.width;
}

export function isColumnHidden<R>(
  column: ResourceColumn<R>,
  layoutKey: string,
  hidden: Record<string, boolean>,
): boolean {
  if (column.required) return false;
  const flag = hidden[layoutEntryKey(layoutKey, column.key)];
  return typeof flag === "boolean" ? flag : Boolean(column.defaultHidden);
}

// Forgets every remembered entry of one list; other lists sharing the namespace keep theirs.
export function withoutLayoutKey<V>(
  entries: Record<string, V>,
  layoutKey: string,
): Record<string, V> {
  const prefix = `${layoutKey}:`;
  return Object.fromEntries(
    Object.entries(entries).filter(([k]) => !k.startsWith(prefix)),
  );
}

export interface RowsShownOptions<R> {
  selectedNamespaces: readonly string[];
  filter: string;
  filterMatch?: (row: R, needle: string) => boolean;
  columns: readonly ResourceColumn<R>[];
  sortKey: string;
  desc: boolean;
}

export function rowsShown<R extends ResourceRow>(
  rows: readonly R[],
  options: RowsShownOptions<R>,
): R[] {
  let out = [...rows];
  // With one namespace (or none) the screen has already fetched just that.
  if (options.selectedNamespaces.length >= 2) {
    const wanted = new Set(options.selectedNamespaces);
    out = out.filter((r) => wanted.has(r.namespace ?? ""));
  }
  const needle = options.filter.trim().toLowerCase();
  if (needle) {
    out = out.filter(
      (r) =>
        r.name.toLowerCase().includes(needle) ||
        (r.namespace ?? "").toLowerCase().includes(needle) ||
        (options.filterMatch?.(r, needle) ?? false),
    );
  }
  const column = options.columns.find((c) => c.key === options.sortKey);
  if (!column) return out;
  const sign = options.desc ? -1 : 1;
  return out.sort(
    (a, b) => sign * compareValues(column.value(a), column.value(b)),
  );
}

function cellText(value: number | string | null | undefined): string {
  if (value === null || value === undefined) return "";
  // The lists use -1 for unknown.
  if (typeof value === "number") return value === -1 ? "" : String(value);
  return value;
}

export function toTableData<R>(
  columns: readonly ResourceColumn<R>[],
  rows: readonly R[],
): TableData {
  return {
    headers: columns.map((c) => c.header),
    rows: rows.map((row) => columns.map((c) => cellText(c.value(row)))),
  };
}

// The noun agrees with the total: "1 Storage Class", "1 of 1 Node", "3 of 40 Pods".
export function countText(
  shown: number,
  total: number,
  label: string,
  narrowed: boolean,
  singular: string = label,
): string {
  const noun = total === 1 ? singular : label;
  return narrowed ? `${shown} of ${total} ${noun}` : `${total} ${noun}`;
}

export function emptyText(
  label: string,
  namespaceScoped: boolean,
  namespaces: readonly string[],
): string {
  const noun = label.toLowerCase();
  if (!namespaceScoped) return `No ${noun} on this cluster.`;
  const where =
    namespaces.length === 0
      ? "any namespace"
      : namespaces.length === 1
        ? namespaces[0]
        : `${namespaces.length} namespaces`;
  return `No ${noun} in ${where}.`;
}

export const plural = (n: number, one: string, many: string) =>
  n === 1 ? one : many;
