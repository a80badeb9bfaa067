// The records of the Helm commands and the small texts the Helm screen derives from them.
import type { Tone } from "../formats";
import { parseJson } from "../../lib/jsonTree";
import { docToYaml } from "../yaml";

export type HelmStorage = "secret" | "configMap";

export interface HelmReleaseRow {
  name: string;
  namespace: string;
  uid: string;
  revision: number;
  chart: string;
  chartName: string;
  chartVersion: string;
  appVersion: string;
  status: string;
  description: string;
  updated: string | null;
  ageSeconds: number;
  revisionCount: number;
  resourceCount: number;
  storage: HelmStorage;
  needsAttention: boolean;
}

export interface HelmListResult {
  items: HelmReleaseRow[];
  degradedReason: string | null;
}

export interface HelmRevisionRow {
  revision: number;
  status: string;
  chart: string;
  appVersion: string;
  description: string;
  updated: string | null;
  ageSeconds: number;
  isCurrent: boolean;
}

export interface HelmDependency {
  name: string;
  version: string;
  repository: string;
  condition: string;
  alias: string;
  enabled: boolean;
}

export interface ManifestResource {
  apiVersion: string;
  kind: string;
  name: string;
  namespace: string;
  source: string;
  isHook: boolean;
}

export interface HelmHook {
  name: string;
  kind: string;
  path: string;
  events: string[];
  lastRunPhase: string;
  lastRunStarted: string | null;
  lastRunCompleted: string | null;
  deletePolicies: string[];
  weight: number;
}

export interface HelmReleaseDetail {
  name: string;
  namespace: string;
  revision: number;
  status: string;
  description: string;
  chartName: string;
  chartVersion: string;
  appVersion: string;
  chartDescription: string;
  chartApiVersion: string;
  chartType: string;
  chartHome: string;
  chartIcon: string;
  chartDeprecated: boolean;
  chartSources: string[];
  chartKeywords: string[];
  dependencies: HelmDependency[];
  firstDeployed: string | null;
  lastDeployed: string | null;
  ageSeconds: number;
  notes: string;
  manifest: string;
  manifestRedacted: boolean;
  resources: ManifestResource[];
  hooks: HelmHook[];
  userValues: string;
  defaultValues: string;
  computedValues: string;
  hasUserValues: boolean;
  storage: HelmStorage;
  revisionCount: number;
}

export type ValuesView = "user" | "computed" | "defaults";

// "pending-upgrade" → "Pending Upgrade"; "—" when empty.
export function statusLabel(status: string): string {
  if (!status) return "\u2014";
  return status
    .split("-")
    .map((p) => (p ? p[0].toUpperCase() + p.slice(1) : p))
    .join(" ");
}

const AMBER = new Set([
  "pending-install",
  "pending-upgrade",
  "pending-rollback",
  "uninstalling",
]);

export function helmStatusTone(status: string): Tone | null {
  if (status === "deployed") return "green";
  if (status === "failed") return "red";
  if (status === "uninstalled" || status === "superseded") return "muted";
  if (AMBER.has(status)) return "amber";
  return null;
}

// The values text of a view as YAML; "" when it is empty or not an object or array.
export function valuesText(json: string): string {
  const parsed = parseJson(json);
  if (!parsed.ok) return "";
  const { root } = parsed.doc;
  const size =
    root.kind === "object"
      ? root.members.length
      : root.kind === "array"
        ? root.items.length
        : 0;
  return size === 0 ? "" : docToYaml(parsed.doc);
}

export const VALUES_HINT: Record<ValuesView, string> = {
  user: "Only what you passed with --set or -f. This is what `helm get values` prints.",
  computed:
    "Chart defaults with your values merged over them — what the chart actually rendered with.",
  defaults: "The chart's own values.yaml, as shipped.",
};

export const VALUES_EMPTY: Record<ValuesView, string> = {
  user: "No values were supplied — this release runs entirely on chart defaults.",
  computed: "This chart ships no values.",
  defaults: "This chart ships no values.",
};

export function valuesOf(detail: HelmReleaseDetail, view: ValuesView): string {
  return view === "user"
    ? detail.userValues
    : view === "computed"
      ? detail.computedValues
      : detail.defaultValues;
}

// A date in the viewer's local time; "—" when unset.
export function dateText(text: string | null | undefined): string {
  if (!text) return "\u2014";
  const t = Date.parse(text);
  return Number.isNaN(t) ? text : new Date(t).toLocaleString();
}
