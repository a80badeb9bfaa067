export interface NodePod {
  uid: string;
  name: string;
  namespace: string;
  phase: string;
  ready: boolean;
  ageSeconds: number;
  cpuRequestMilli: number;
  memRequestBytes: number;
  ephemeralRequestBytes: number;
  cpuLimitMilli: number;
  memLimitBytes: number;
}

export interface NodeCard {
  name: string;
  uid: string;
  status: string;
  ready: boolean;
  cordoned: boolean;
  deleting: boolean;
  unschedulable: boolean;
  ageSeconds: number;
  createdAt: string | null;
  roles: string[];
  kubeletVersion: string | null;
  osImage: string | null;
  kernelVersion: string | null;
  architecture: string | null;
  containerRuntime: string | null;
  machineId: string | null;
  providerId: string | null;
  instanceType: string | null;
  capacityType: string;
  zone: string | null;
  region: string | null;
  nodepool: string | null;
  labels: Record<string, string>;
  annotations: Record<string, string>;
  taints: { key: string; value: string | null; effect: string }[];
  addresses: { kind: string; address: string }[];
  conditions: {
    typeName: string;
    status: string;
    reason: string | null;
    message: string | null;
    lastHeartbeat: string | null;
    lastTransition: string | null;
  }[];
  cpuCapacityMilli: number;
  memCapacityBytes: number;
  ephemeralCapacityBytes: number;
  podsCapacity: number;
  cpuAllocatableMilli: number;
  memAllocatableBytes: number;
  ephemeralAllocatableBytes: number;
  podsAllocatable: number;
  cpuRequestedMilli: number;
  memRequestedBytes: number;
  ephemeralRequestedBytes: number;
  cpuLimitedMilli: number;
  memLimitedBytes: number;
  podsUsed: number;
  pods: NodePod[];
  namespace?: string;
}

export interface Summary {
  nodeCount: number;
  readyNodes: number;
  deletingNodes: number;
  cpuAllocatableMilli: number;
  cpuRequestedMilli: number;
  memAllocatableBytes: number;
  memRequestedBytes: number;
  podsAllocatable: number;
  podsUsed: number;
}

export interface Snapshot {
  sessionId: string;
  revision: number;
  summary: Summary;
  nodes: NodeCard[];
}

export type ViewerMessage =
  | ({ type: "snapshot" } & Snapshot)
  | { type: "status"; state: string; message: string | null }
  | {
      type: "log";
      level: "info" | "warn" | "error";
      step: string;
      message: string;
    }
  | { type: "error"; message: string };

export interface EventView {
  level: string;
  reason: string;
  message: string;
  count: number;
  source: string | null;
  lastSeen: string | null;
  lastSeenSecondsAgo: number | null;
}
