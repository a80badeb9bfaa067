import { node, pod } from "./kubeFixture";

// Kubernetes objects whose values run past their lists' column widths: a node with a full EC2
// name and a pod on it that restarted late on a December morning (the widest date), a warning
// with a long reason, a CRD that is not established, a claim that may be mounted read-write
// once, and an Ingress with a short name behind a load balancer's long host name.
export const LONG_NODE = "ip-10-0-0-5.eu-west-1.compute.internal";
export const SHORT_POD = "broken-7c";
export const LONG_REASON = "SyncLoadBalancerFailed";
export const UNESTABLISHED_CRD = "gadgets.tools.io";
export const RESTARTED_POD = "worker-0";
export const LONG_CLAIM_MODE = "ReadWriteOnce";
export const SHORT_INGRESS = "api";
export const LB_HOST =
  "k8s-shop-api-1a2b3c4d5e-1234567890.eu-west-1.elb.amazonaws.com";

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
      kind: "Pod",
      metadata: { name: RESTARTED_POD, namespace: "shop" },
      spec: {
        nodeName: LONG_NODE,
        containers: [{ name: "app", image: "nginx" }],
      },
      status: {
        phase: "Running",
        podIP: "10.0.12.204",
        conditions: [{ type: "Ready", status: "True" }],
        containerStatuses: [
          {
            name: "app",
            ready: true,
            restartCount: 12,
            state: { running: {} },
            lastState: {
              terminated: {
                reason: "OOMKilled",
                exitCode: 137,
                finishedAt: "2026-12-20T10:08:48Z",
              },
            },
          },
        ],
      },
    },
    {
      kind: "PersistentVolumeClaim",
      metadata: { name: "data", namespace: "shop" },
      spec: {
        accessModes: [LONG_CLAIM_MODE],
        storageClassName: "gp3",
        volumeName: "pvc-3f1c2a9e-5b7d-4c21-9e8a-0d6f4b2c7a11",
        resources: { requests: { storage: "20Gi" } },
      },
      status: {
        phase: "Bound",
        accessModes: [LONG_CLAIM_MODE],
        capacity: { storage: "20Gi" },
      },
    },
    {
      kind: "Ingress",
      apiVersion: "networking.k8s.io/v1",
      metadata: { name: SHORT_INGRESS, namespace: "shop" },
      spec: {
        ingressClassName: "alb",
        rules: [
          {
            host: "api.shop.example.com",
            http: {
              paths: [
                {
                  path: "/",
                  pathType: "Prefix",
                  backend: { service: { name: "web", port: { number: 80 } } },
                },
              ],
            },
          },
        ],
      },
      status: { loadBalancer: { ingress: [{ hostname: LB_HOST }] } },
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
