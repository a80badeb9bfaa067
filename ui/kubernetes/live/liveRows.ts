// How a section watch's messages rewrite the cached list answers of a section: the answer
// shapes of each section's list command, the row key, the fields only the list command fills,
// and the workloads overview's per-kind counts. Pure, so the folding is tested without a page.

export type WatchSection =
  "workloads" | "networking" | "configuration" | "access" | "storage" | "crds";

export type LiveRow = Record<string, unknown>;

export type LiveChange =
  | { type: "replace"; items: LiveRow[] }
  | { type: "upsert"; item: LiveRow }
  | { type: "delete"; uid: string; name: string; namespace: string };

const LIST_TAGS: Record<string, string> = {
  deployment: "deployments",
  pod: "pods",
  replicaSet: "replicaSets",
  daemonSet: "daemonSets",
  statefulSet: "statefulSets",
  job: "jobs",
  cronJob: "cronJobs",
  service: "services",
  ingress: "ingresses",
  endpointSlice: "endpointSlices",
  networkPolicy: "networkPolicies",
  gateway: "gateways",
  serviceAccount: "serviceAccounts",
  role: "roles",
  roleBinding: "roleBindings",
  clusterRole: "clusterRoles",
  clusterRoleBinding: "clusterRoleBindings",
  secret: "secrets",
  configMap: "configMaps",
  limitRange: "limitRanges",
  resourceQuota: "resourceQuotas",
  podDisruptionBudget: "podDisruptionBudgets",
  persistentVolumeClaim: "persistentVolumeClaims",
  persistentVolume: "persistentVolumes",
  storageClass: "storageClasses",
};

// Only the list command fills these; a watched row carries none.
const CARRIED = ["cpuMilli", "memBytes", "bindingCount"] as const;

// The tag of a kind's list answer in a section.
export function listTag(section: WatchSection, kind: string): string {
  if (section === "crds")
    return kind === "customResourceDefinition" ? "definitions" : "resources";
  return LIST_TAGS[kind] ?? kind;
}

// Sections whose list answers keep their rows under `rows`.
const WRAPPED: Partial<Record<WatchSection, string>> = {
  workloads: "metricsAvailable",
  networking: "availability",
  access: "degradedReason",
};

function isObject(v: unknown): v is Record<string, unknown> {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

function text(v: unknown): string {
  return typeof v === "string" ? v : "";
}

function oldRows(
  section: WatchSection,
  tag: string,
  answer: unknown,
): LiveRow[] {
  if (!isObject(answer)) return [];
  const holder = section in WRAPPED ? answer.rows : answer;
  if (!isObject(holder) || holder.kind !== tag || !Array.isArray(holder.items))
    return [];
  return holder.items as LiveRow[];
}

function withCarried(incoming: LiveRow, old: LiveRow | undefined): LiveRow {
  if (!old) return incoming;
  let out = incoming;
  for (const key of CARRIED) {
    if (incoming[key] == null && old[key] != null) {
      if (out === incoming) out = { ...incoming };
      out[key] = old[key];
    }
  }
  return out;
}

function sameObject(row: LiveRow, uid: string, name: string, ns: string) {
  if (uid) return text(row.uid) === uid;
  return text(row.name) === name && text(row.namespace) === ns;
}

export function foldRows(old: LiveRow[], change: LiveChange): LiveRow[] {
  switch (change.type) {
    case "replace": {
      if (old.length === 0) return change.items;
      const byUid = new Map<string, LiveRow>();
      for (const r of old) byUid.set(text(r.uid), r);
      return change.items.map((r) => withCarried(r, byUid.get(text(r.uid))));
    }
    case "upsert": {
      const r = change.item;
      const at = old.findIndex((o) =>
        sameObject(o, text(r.uid), text(r.name), text(r.namespace)),
      );
      if (at < 0) return [...old, r];
      const next = old.slice();
      next[at] = withCarried(r, old[at]);
      return next;
    }
    case "delete":
      return old.filter(
        (o) => !sameObject(o, change.uid, change.name, change.namespace),
      );
  }
}

// The cached answer after one change, or `undefined` to leave the entry as it is.
export function applyChange(
  section: WatchSection,
  kind: string,
  answer: unknown,
  change: LiveChange,
): unknown {
  const tag = listTag(section, kind);
  const items = foldRows(oldRows(section, tag, answer), change);
  const prev = isObject(answer) ? answer : {};
  switch (section) {
    case "configuration":
    case "storage":
      return { kind: tag, items };
    case "crds":
      if (tag === "definitions") return { kind: tag, items };
      // A custom resource's rows mean nothing before its columns are known.
      if (prev.kind !== "resources" || !Array.isArray(prev.columns))
        return undefined;
      return { ...prev, items };
    case "workloads":
      return {
        rows: { kind: tag, items },
        metricsAvailable: prev.metricsAvailable ?? false,
        metricsUnavailableReason: prev.metricsUnavailableReason ?? null,
      };
    case "networking":
      return {
        rows: { kind: tag, items },
        availability: prev.availability ?? null,
      };
    case "access":
      return {
        rows: { kind: tag, items },
        degradedReason: prev.degradedReason ?? null,
      };
  }
}

// The rows of a kind in a cached answer (after a change, for the overview counts).
export function rowsIn(
  section: WatchSection,
  kind: string,
  answer: unknown,
): LiveRow[] {
  return oldRows(section, listTag(section, kind), answer);
}

function readyMatches(row: LiveRow): boolean {
  const ready = row.ready;
  if (typeof ready === "number") {
    const desired = Number(row.desired);
    return desired > 0 && desired === ready;
  }
  if (typeof ready === "string") {
    const m = /^(\d+)\/(\d+)$/.exec(ready);
    return !!m && Number(m[2]) > 0 && m[1] === m[2];
  }
  return false;
}

// {total, ready} of a workload kind's rows, as the overview counts them.
export function countSummary(
  kind: string,
  rows: LiveRow[],
): { total: number; ready: number } {
  switch (kind) {
    case "pod":
      return {
        total: rows.length,
        ready: rows.filter((r) => r.status === "Running").length,
      };
    case "deployment":
    case "statefulSet":
    case "daemonSet":
      return { total: rows.length, ready: rows.filter(readyMatches).length };
    case "replicaSet": {
      const live = rows.filter(
        (r) => typeof r.desired === "number" && r.desired > 0,
      );
      return { total: live.length, ready: live.filter(readyMatches).length };
    }
    case "job":
      return {
        total: rows.length,
        ready: rows.filter((r) => r.status === "Complete").length,
      };
    case "cronJob":
      return {
        total: rows.length,
        ready: rows.filter((r) => !r.suspend).length,
      };
    default:
      return { total: rows.length, ready: 0 };
  }
}

// A workloads overview answer with one kind's counts set; `undefined` when it has none to set.
export function withCount(
  overview: unknown,
  kind: string,
  summary: { total: number; ready: number },
): unknown {
  if (!isObject(overview) || !Array.isArray(overview.counts)) return undefined;
  const counts = overview.counts as Record<string, unknown>[];
  const at = counts.findIndex((c) => isObject(c) && c.kind === kind);
  const next = counts.slice();
  if (at < 0) next.push({ kind, ...summary });
  else next[at] = { ...counts[at], kind, ...summary };
  return { ...overview, counts: next };
}
