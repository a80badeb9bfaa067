// One namespace of workloads and network objects that link across the cluster viewer's
// sections, for the Chromium and the window suites.

const meta = (name: string, labels = {}) => ({
  name,
  namespace: "shop",
  labels,
  creationTimestamp: "2024-01-01T00:00:00Z",
});

// A Deployment that reads a ConfigMap, a database pod behind a Service with one ready
// endpoint, and a warning about that Service.
export function sectionObjects(): unknown[] {
  const web = { app: "web" };
  return [
    { kind: "Namespace", metadata: { name: "shop" } },
    {
      kind: "Deployment",
      metadata: meta("web"),
      spec: {
        replicas: 1,
        selector: { matchLabels: web },
        template: {
          metadata: { labels: web },
          spec: {
            containers: [
              {
                name: "app",
                image: "nginx:1.27",
                envFrom: [{ configMapRef: { name: "web-config" } }],
              },
            ],
          },
        },
      },
      status: { readyReplicas: 1 },
    },
    { kind: "ConfigMap", metadata: meta("web-config"), data: { MODE: "prod" } },
    {
      kind: "Pod",
      metadata: meta("db-0", { app: "db" }),
      spec: { containers: [{ name: "pg", image: "postgres:16" }] },
      status: {
        phase: "Running",
        conditions: [{ type: "Ready", status: "True" }],
        containerStatuses: [
          { name: "pg", ready: true, restartCount: 0, state: { running: {} } },
        ],
      },
    },
    {
      kind: "Service",
      metadata: meta("db"),
      spec: {
        selector: { app: "db" },
        clusterIP: "10.96.0.20",
        ports: [{ port: 5432 }],
      },
    },
    {
      kind: "EndpointSlice",
      metadata: meta("db-x1", { "kubernetes.io/service-name": "db" }),
      addressType: "IPv4",
      endpoints: [
        {
          addresses: ["10.0.0.9"],
          conditions: { ready: true },
          targetRef: { kind: "Pod", name: "db-0", namespace: "shop" },
        },
      ],
      ports: [{ port: 5432 }],
    },
    {
      kind: "Event",
      metadata: meta("db.warn"),
      involvedObject: {
        kind: "Service",
        name: "db",
        namespace: "shop",
        uid: "uid-services-shop-db",
      },
      type: "Warning",
      reason: "SyncLoadBalancerFailed",
      message: "no load balancer for db",
      count: 2,
      firstTimestamp: new Date(Date.now() - 120_000).toISOString(),
      lastTimestamp: new Date(Date.now() - 60_000).toISOString(),
      source: { component: "service-controller" },
    },
  ];
}
