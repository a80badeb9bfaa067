export type NetworkKind =
  "service" | "ingress" | "endpointSlice" | "networkPolicy" | "gateway";

// Kind, singular, plural, rows key, Kubernetes kind name.
export const NETWORK_KINDS: [NetworkKind, string, string, string, string][] = [
  ["service", "Service", "Services", "services", "Service"],
  ["ingress", "Ingress", "Ingresses", "ingresses", "Ingress"],
  [
    "endpointSlice",
    "Endpoint Slice",
    "Endpoint Slices",
    "endpointSlices",
    "EndpointSlice",
  ],
  [
    "networkPolicy",
    "Network Policy",
    "Network Policies",
    "networkPolicies",
    "NetworkPolicy",
  ],
  ["gateway", "Gateway", "Gateways", "gateways", "Gateway"],
];

export function networkLabels(kind: string) {
  const k = NETWORK_KINDS.find(([id]) => id === kind);
  return k
    ? { singular: k[1], plural: k[2], rowsKey: k[3], kindName: k[4] }
    : { singular: kind, plural: kind, rowsKey: kind, kindName: kind };
}

export interface NetworkRow {
  name: string;
  namespace: string;
  uid: string;
  ageSeconds: number;
  [key: string]: unknown;
}

export interface GatewayAvailability {
  available: boolean;
  unavailableReason: string | null;
  version: string | null;
}

export interface NetworkListResult {
  rows: { kind: string; items: NetworkRow[] };
  availability: GatewayAvailability | null;
}

export interface NetworkKindCount {
  kind: string;
  total: number;
  ready: number | null;
  readyLabel: string | null;
}

export interface DetailRow {
  label: string;
  value: string;
}

export interface NetworkDetail {
  kind: NetworkKind;
  name: string;
  namespace: string;
  uid: string;
  ageSeconds: number;
  createdAt: string | null;
  labels: Record<string, string>;
  annotations: Record<string, string>;
  extra: Record<string, string>;
  ports: DetailRow[];
  paths: { host: string; path: string; pathType: string; backend: string }[];
  endpoints: {
    addresses: string[];
    ready: boolean;
    serving: boolean | null;
    terminating: boolean | null;
    node: string | null;
    zone: string | null;
    target: string | null;
  }[];
  rules: DetailRow[];
  selector: string | null;
}

export type FlowNodeKind =
  | "internet"
  | "ingress"
  | "gateway"
  | "service"
  | "deployment"
  | "pod"
  | "podGroup";

export interface FlowNode {
  id: string;
  kind: FlowNodeKind;
  name: string;
  namespace: string;
  status: "healthy" | "degraded" | "unhealthy" | "unknown";
  subtitle: string;
  warning?: string;
  lane: "northSouth" | "inCluster" | "isolated";
  details?: DetailRow[];
}

export interface FlowEdge {
  id: string;
  source: string;
  target: string;
  type: string;
  label?: string;
  layoutOnly?: boolean;
}

export interface NetworkFlow {
  nodes: FlowNode[];
  edges: FlowEdge[];
  warnings: string[];
  requiresNamespaceFilter: boolean;
}

export interface OpenNetworkObject {
  kind: NetworkKind;
  namespace: string;
  name: string;
  tab?: string;
}
