import { node, pod } from "./kubeFixture";

// Kubernetes objects whose values run past their lists' column widths: a node with a full EC2
// name and a pod on it, a warning with a long reason, and a CRD that is not established.
export const LONG_NODE = "ip-10-0-0-5.eu-west-1.compute.internal";
export const SHORT_POD = "broken-7c";
export const LONG_REASON = "SyncLoadBalancerFailed";
export const UNESTABLISHED_CRD = "gadgets.tools.io";

export function listFitObjects(): unknown[] {
  return [
    { kind: "Namespace", metadata: { name: "shop" } },
    node(LONG_NODE),
    pod(SHORT_POD, LONG_NODE, "100m"),
    {
      kind: "Event",
      metadata: {
        name: "web.warn",
        namespace: "shop",
        creationTimestamp: "2024-01-01T00:00:00Z",
      },
      involvedObject: { kind: "Service", name: "web", namespace: "shop" },
      type: "Warning",
      reason: LONG_REASON,
      message: "no load balancer for web",
      count: 3,
      firstTimestamp: new Date(Date.now() - 120_000).toISOString(),
      lastTimestamp: new Date(Date.now() - 60_000).toISOString(),
      source: { component: "service-controller" },
    },
    {
      kind: "CustomResourceDefinition",
      apiVersion: "apiextensions.k8s.io/v1",
      metadata: { name: UNESTABLISHED_CRD },
      spec: {
        group: "tools.io",
        scope: "Cluster",
        names: { kind: "Gadget", plural: "gadgets" },
        versions: [{ name: "v1alpha1", served: true, storage: true }],
      },
    },
  ];
}
