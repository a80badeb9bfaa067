export interface RelatedObject {
  kind: string;
  name: string;
  relation: string;
  namespace: string;
  uid: string;
  usages: string[];
  optional: boolean;
  exists: boolean | null;
  lookupError?: string | null;
  ageSeconds?: number | null;
  summary?: string | null;
}

export function directionRank(relation: string): number {
  return relation === "ownedBy"
    ? 0
    : relation === "uses"
      ? 1
      : relation === "usedBy"
        ? 2
        : 3;
}

export function directionText(relation: string): string {
  return relation === "ownedBy"
    ? "Owner"
    : relation === "uses"
      ? "Uses"
      : relation === "usedBy"
        ? "Used by"
        : relation;
}

export function statusRank(row: RelatedObject): number {
  if (row.exists === false) return row.optional ? 1 : 0;
  if (row.exists === null) return 2;
  return 3;
}

export function missingNotice(rows: RelatedObject[]): string | null {
  const missing = rows.filter((r) => r.exists === false && !r.optional);
  if (missing.length === 0) return null;
  const n = missing.length;
  return `${n} required reference${n === 1 ? " is" : "s are"} missing from this namespace: ${missing
    .map((r) => `${r.kind}/${r.name}`)
    .join(", ")}. Pods will not start until they exist.`;
}

export function relatedFilter(row: RelatedObject, needle: string): boolean {
  return (
    row.kind.toLowerCase().includes(needle) ||
    row.usages.some((u) => u.toLowerCase().includes(needle)) ||
    (row.summary ?? "").toLowerCase().includes(needle)
  );
}

// Where the cluster viewer lists a kind: section and item.
const OPEN_TARGETS: Record<string, [string, string]> = {
  ConfigMap: ["configuration", "configMap"],
  Secret: ["configuration", "secret"],
  PodDisruptionBudget: ["configuration", "podDisruptionBudget"],
  Deployment: ["workloads", "deployment"],
  ReplicaSet: ["workloads", "replicaSet"],
  StatefulSet: ["workloads", "statefulSet"],
  DaemonSet: ["workloads", "daemonSet"],
  Job: ["workloads", "job"],
  CronJob: ["workloads", "cronJob"],
  Pod: ["workloads", "pod"],
  ServiceAccount: ["access", "serviceAccount"],
  PersistentVolumeClaim: ["storage", "persistentVolumeClaim"],
  Service: ["networking", "service"],
  Ingress: ["networking", "ingress"],
};

export function openTargetOf(
  kind: string,
): { section: string; item: string } | null {
  const t = OPEN_TARGETS[kind];
  return t ? { section: t[0], item: t[1] } : null;
}

export function missingText(row: RelatedObject): {
  title: string;
  body: string;
} {
  if (row.optional) {
    return {
      title: "Not present, and marked optional",
      body: "The pod starts without it; the values it would supply are simply absent.",
    };
  }
  return {
    title: "This object does not exist",
    body: `No ${row.kind} named "${row.name}" in ${row.namespace || "the cluster"}. Pods will stay in CreateContainerConfigError until it exists.`,
  };
}
