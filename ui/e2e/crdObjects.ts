// Custom resources for the Custom Resources screen's browser and window tests.
const ready = '.status.conditions[?(@.type=="Ready")].status';

// Two CRDs of two groups (one namespaced with printer columns, a schema and a deprecated
// version; one cluster-scoped), their objects and an Event of one of them.
export function crdObjects(): unknown[] {
  const schema = {
    type: "object",
    properties: {
      spec: {
        type: "object",
        required: ["replicas"],
        properties: {
          replicas: { type: "integer", description: "how many copies" },
          mode: { type: "string", enum: ["fast", "safe"] },
          images: { type: "array", items: { type: "string" } },
        },
      },
    },
  };
  const widget = (ns: string, name: string, replicas: number, r: string) => ({
    apiVersion: "example.com/v1",
    kind: "Widget",
    metadata: { name, namespace: ns },
    spec: { replicas, images: [`${name}:1`] },
    status: { conditions: [{ type: "Ready", status: r }] },
  });
  return [
    {
      kind: "CustomResourceDefinition",
      apiVersion: "apiextensions.k8s.io/v1",
      metadata: { name: "widgets.example.com" },
      spec: {
        group: "example.com",
        scope: "Namespaced",
        names: { kind: "Widget", plural: "widgets", shortNames: ["wd"] },
        versions: [
          {
            name: "v1",
            served: true,
            storage: true,
            schema: { openAPIV3Schema: schema },
            additionalPrinterColumns: [
              { name: "Replicas", type: "integer", jsonPath: ".spec.replicas" },
              { name: "Ready", type: "string", jsonPath: ready },
              {
                name: "Image",
                type: "string",
                jsonPath: ".spec.images[0]",
                priority: 1,
              },
            ],
          },
          {
            name: "v1beta1",
            served: true,
            storage: false,
            deprecated: true,
          },
        ],
      },
      status: { conditions: [{ type: "Established", status: "True" }] },
    },
    {
      kind: "CustomResourceDefinition",
      apiVersion: "apiextensions.k8s.io/v1",
      metadata: { name: "gadgets.tools.io" },
      spec: {
        group: "tools.io",
        scope: "Cluster",
        names: { kind: "Gadget", plural: "gadgets" },
        versions: [{ name: "v1alpha1", served: true, storage: true }],
      },
    },
    widget("shop", "web", 3, "True"),
    widget("edge", "api", 1, "False"),
    {
      apiVersion: "tools.io/v1alpha1",
      kind: "Gadget",
      metadata: { name: "g1" },
    },
    {
      kind: "Event",
      metadata: { name: "e1", namespace: "shop" },
      involvedObject: {
        kind: "Widget",
        name: "web",
        uid: "uid-widgets-shop-web",
      },
      type: "Normal",
      reason: "Scaled",
      message: "scaled to 3",
      lastTimestamp: "2024-01-01T00:00:00Z",
    },
    { kind: "Namespace", metadata: { name: "shop" } },
    { kind: "Namespace", metadata: { name: "edge" } },
  ];
}
