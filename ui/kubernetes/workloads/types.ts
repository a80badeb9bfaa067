import type { ObjectEvent } from "./DetailParts";

export type WorkloadKind =
  | "deployment"
  | "pod"
  | "replicaSet"
  | "daemonSet"
  | "statefulSet"
  | "job"
  | "cronJob";

export const WORKLOAD_KINDS: [WorkloadKind, string, string][] = [
  ["deployment", "Deployment", "Deployments"],
  ["pod", "Pod", "Pods"],
  ["replicaSet", "ReplicaSet", "ReplicaSets"],
  ["daemonSet", "DaemonSet", "DaemonSets"],
  ["statefulSet", "StatefulSet", "StatefulSets"],
  ["job", "Job", "Jobs"],
  ["cronJob", "CronJob", "CronJobs"],
];

export function kindLabels(kind: string): [string, string] {
  const found = WORKLOAD_KINDS.find(([k]) => k === kind);
  return found ? [found[1], found[2]] : [kind, kind];
}

// The rows key of a kind: its plural with a lower-case first letter.
export function rowsKey(kind: string): string {
  const plural = kindLabels(kind)[1];
  return plural.charAt(0).toLowerCase() + plural.slice(1);
}

export interface WorkloadRow {
  name: string;
  namespace: string;
  uid: string;
  ageSeconds: number;
  cpuMilli: number | null;
  memBytes: number | null;
  [key: string]: unknown;
}

export interface WorkloadListResult {
  rows: { kind: string; items: WorkloadRow[] };
  metricsAvailable: boolean;
  metricsUnavailableReason: string | null;
}

export interface KindCount {
  kind: string;
  total: number;
  ready: number;
}

export interface RestartView {
  namespace: string;
  pod: string;
  container: string;
  restarts: number;
  reason: string | null;
  at: string | null;
  secondsAgo: number;
}

export interface AbnormalUsageView {
  namespace: string;
  pod: string;
  container: string;
  cpuMilli: number;
  cpuLimitMilli: number | null;
  cpuPercentOfLimit: number | null;
  memBytes: number;
  memLimitBytes: number | null;
  memPercentOfLimit: number | null;
}

export interface WarningEvent extends ObjectEvent {
  objectKind: string;
  objectName: string;
  objectNamespace: string | null;
}

export interface WorkloadsOverview {
  namespace: string;
  counts: KindCount[];
  recentWarnings: WarningEvent[];
  recentRestarts: RestartView[];
  abnormalUsage: AbnormalUsageView[];
  usageThresholdPercent: number;
  metricsAvailable: boolean;
  metricsUnavailableReason: string | null;
}

export interface ProbeView {
  container: string;
  kind: string;
  handler: string;
  summary: string;
  url?: string;
}

export interface ContainerView {
  name: string;
  image: string;
  cpuRequestMilli: number | null;
  cpuLimitMilli: number | null;
  memRequestBytes: number | null;
  memLimitBytes: number | null;
  ports: string[];
  isInit: boolean;
  isSidecar: boolean;
  probes: ProbeView[];
}

export interface WorkloadDetail {
  kind: WorkloadKind;
  name: string;
  namespace: string;
  uid: string;
  ageSeconds: number;
  createdAt: string | null;
  labels: Record<string, string>;
  annotations: Record<string, string>;
  strategy: string[];
  conditions: {
    typeName: string;
    status: string;
    reason: string | null;
    message: string | null;
    lastTransition: string | null;
  }[];
  scheduling: {
    nodeSelector: Record<string, string>;
    nodeAffinity: string[];
    topologySpread: string[];
    tolerations: string[];
    priorityClass: string | null;
    serviceAccount: string | null;
  };
  containers: ContainerView[];
  replicas: {
    desired: number;
    updated: number;
    ready: number;
    available: number;
  };
  selector: string | null;
  extra: Record<string, string>;
  pods: WorkloadRow[];
  metricsAvailable: boolean;
  metricsUnavailableReason: string | null;
  ingressAccess?: {
    ingress: string;
    url: string;
    path: string;
    rewrite: string | null;
    backend: string;
  }[];
}

export interface RevisionView {
  name: string;
  revision: string | null;
  revisionNumber: number | null;
  desired: number;
  ready: number;
  ageSeconds: number;
  images: string[];
  active: boolean;
  changeCause: string | null;
}

export interface OpenObject {
  kind: WorkloadKind;
  namespace: string;
  name: string;
  tab?: string;
}
