// The records of the custom-resource commands and the texts and colours the screen derives.
import type { Tone } from "../formats";

export interface CrdRow {
  name: string;
  namespace: string;
  uid: string;
  ageSeconds: number;
  group: string;
  kind: string;
  plural: string;
  scope: string;
  namespaced: boolean;
  versions: string[];
  storageVersion: string | null;
  preferredVersion: string | null;
  shortNames: string[];
  categories: string[];
  status: string;
}

export interface PrinterColumn {
  name: string;
  columnType: string;
  format: string | null;
  description: string | null;
  priority: number;
  jsonPath: string;
}

export interface PrinterCell {
  text: string | null;
  number: number | null;
}

export interface CustomResourceRow {
  name: string;
  namespace: string;
  uid: string;
  ageSeconds: number;
  cells: PrinterCell[];
  status: string | null;
}

export interface CrdList {
  kind: string;
  items: CrdRow[];
}

export interface ResourceList {
  kind: string;
  items: CustomResourceRow[];
  columns: PrinterColumn[];
  version: string;
  namespaced: boolean;
}

export interface CrdVersionView {
  name: string;
  served: boolean;
  storage: boolean;
  deprecated: boolean;
  deprecationWarning: string | null;
  subresources: string[];
  columns: PrinterColumn[];
  hasSchema: boolean;
}

export interface ConditionView {
  conditionType: string;
  status: string;
  reason: string | null;
  message: string | null;
  lastTransition: string | null;
  lastTransitionSecondsAgo: number | null;
}

export interface CrdDetail {
  name: string;
  uid: string;
  ageSeconds: number;
  createdAt: string | null;
  group: string;
  kind: string;
  listKind: string | null;
  plural: string;
  singular: string | null;
  shortNames: string[];
  categories: string[];
  scope: string;
  namespaced: boolean;
  status: string;
  conversionStrategy: string;
  preferredVersion: string | null;
  storageVersion: string | null;
  versions: CrdVersionView[];
  storedVersions: string[];
  conditions: ConditionView[];
  labels: Record<string, string>;
  annotations: Record<string, string>;
}

export interface PrinterValue {
  name: string;
  columnType: string;
  description: string | null;
  cell: PrinterCell;
}

export interface CustomResourceDetail {
  name: string;
  namespace: string;
  uid: string;
  ageSeconds: number;
  createdAt: string | null;
  apiVersion: string;
  kind: string;
  generation: number | null;
  observedGeneration: number | null;
  status: string | null;
  printerValues: PrinterValue[];
  conditions: ConditionView[];
  owners: { kind: string; name: string; controller: boolean }[];
  finalizers: string[];
  deleting: boolean;
  spec: unknown;
  statusObject: unknown;
  labels: Record<string, string>;
  annotations: Record<string, string>;
}

export interface SchemaField {
  path: string;
  name: string;
  depth: number;
  fieldType: string;
  required: boolean;
  description: string | null;
  format: string | null;
  enumValues: string[];
  default: string | null;
  preserveUnknown: boolean;
}

export interface CrdSchema {
  version: string;
  fields: SchemaField[];
  truncated: boolean;
}

// The CRD a user opened, from its list row.
export interface OpenCrd {
  name: string;
  kind: string;
  group: string;
  namespaced: boolean;
  versions: string[];
  version: string;
}

export const CRD_KIND = "customResourceDefinition";

// The section watch's kind text of one CRD version.
export function watchKind(crd: string, version: string): string {
  return `cr:${crd}@${version}`;
}

const GREEN = new Set(
  "true ready running healthy synced succeeded success available active established bound complete completed deployed issued valid enabled up ok".split(
    " ",
  ),
);
const RED = new Set(
  "false failed failure degraded error errored notready unhealthy outofsync invalid crashloopbackoff lost missing rejected blocked".split(
    " ",
  ),
);
const AMBER = new Set(
  "unknown pending progressing provisioning reconciling creating updating deleting terminating waiting suspended paused initializing syncing".split(
    " ",
  ),
);

export function crStatusTone(text: string | null | undefined): Tone | null {
  const t = (text ?? "").trim().toLowerCase();
  if (GREEN.has(t)) return "green";
  if (RED.has(t) || t.startsWith("not ready")) return "red";
  if (AMBER.has(t)) return "amber";
  return null;
}

const NEGATIVE_CONDITIONS = new Set([
  "stalled",
  "degraded",
  "failed",
  "error",
  "progressing",
  "reconciling",
  "terminating",
]);

export function conditionTone(type: string, status: string): Tone {
  const negative = NEGATIVE_CONDITIONS.has(type.toLowerCase());
  if (status === "True") return negative ? "red" : "green";
  if (status === "False") return negative ? "green" : "red";
  return "amber";
}

const STATUS_LIKE = new Set(
  "status phase ready state health sync synced condition available".split(" "),
);

export function isStatusLike(column: PrinterColumn): boolean {
  return (
    column.columnType === "string" && STATUS_LIKE.has(column.name.toLowerCase())
  );
}

export function isNumeric(column: PrinterColumn): boolean {
  return ["integer", "number", "date"].includes(column.columnType);
}

export function printerWidth(column: PrinterColumn): number {
  const chars = column.name.length;
  switch (column.columnType) {
    case "integer":
    case "number":
      return Math.max(90, 9 * chars + 30);
    case "boolean":
    case "date":
      return 100;
    default:
      return Math.min(260, Math.max(110, 9 * chars + 60));
  }
}

// The version a CRD opens on: the preferred one, else its first, else none.
export function openVersion(row: CrdRow): string {
  return row.preferredVersion ?? row.versions[0] ?? "";
}

// A field's parent path: up to the last ".", without trailing "[]" and "{}".
export function parentPath(path: string): string {
  const dot = path.lastIndexOf(".");
  if (dot < 0) return "";
  let parent = path.slice(0, dot);
  while (parent.endsWith("[]") || parent.endsWith("{}"))
    parent = parent.slice(0, -2);
  return parent;
}

// The fields shown: matching ones flat with a filter, else those whose ancestors are all open.
export function visibleFields(
  fields: SchemaField[],
  filter: string,
  collapsed: ReadonlySet<string>,
): SchemaField[] {
  const needle = filter.trim().toLowerCase();
  if (needle) {
    return fields.filter(
      (f) =>
        f.path.toLowerCase().includes(needle) ||
        (f.description ?? "").toLowerCase().includes(needle),
    );
  }
  return fields.filter((f) => {
    for (let p = parentPath(f.path); p; p = parentPath(p)) {
      if (collapsed.has(p)) return false;
    }
    return true;
  });
}

export function parentsOf(fields: SchemaField[]): Set<string> {
  const out = new Set<string>();
  for (const f of fields) {
    const p = parentPath(f.path);
    if (p) out.add(p);
  }
  return out;
}
