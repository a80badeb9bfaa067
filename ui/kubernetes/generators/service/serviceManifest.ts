import type { NamedCommand } from "../shellCommands";
import { kubectl, named, opt } from "../shellCommands";
import { obj, specParts, str } from "../docFields";

export interface ServicePort {
  id: string;
  name: string;
  protocol: string;
  port: number;
  targetPort: number | string | undefined;
  nodePort?: number;
}

export interface ServiceForm {
  [key: string]: unknown;
  serviceName: string;
  namespace: string;
  serviceType: string;
  internalTrafficPolicy: string;
  externalTrafficPolicy: string;
  showExternalTrafficPolicy: boolean;
  selectors: { id: string; key: string; value: string }[];
  multiPortMode: boolean;
  ports: ServicePort[];
  lineWrapping: boolean;
}

export const SERVICE_DEFAULTS: ServiceForm = {
  serviceName: "example-service",
  namespace: "default",
  serviceType: "ClusterIP",
  internalTrafficPolicy: "Cluster",
  externalTrafficPolicy: "Cluster",
  showExternalTrafficPolicy: false,
  selectors: [{ id: "selector-1", key: "app", value: "example" }],
  multiPortMode: false,
  ports: [
    { id: "port-1", name: "http", protocol: "TCP", port: 80, targetPort: 8080 },
  ],
  lineWrapping: false,
};

const exposes = (type: string) =>
  type === "NodePort" || type === "LoadBalancer";

export function serviceManifest(f: ServiceForm) {
  const name = f.serviceName || "example-service";
  const selector: Record<string, string> = {};
  for (const s of f.selectors) if (s.key.trim()) selector[s.key] = s.value;
  const spec: Record<string, unknown> = {
    selector,
    ports: f.ports.map((p) => {
      const out: Record<string, unknown> = { port: p.port };
      if (p.name) out.name = p.name;
      if (p.protocol) out.protocol = p.protocol;
      if (p.targetPort !== undefined && p.targetPort !== "")
        out.targetPort = p.targetPort;
      if (exposes(f.serviceType) && p.nodePort) out.nodePort = p.nodePort;
      return out;
    }),
    type: f.serviceType,
  };
  if (f.internalTrafficPolicy)
    spec.internalTrafficPolicy = f.internalTrafficPolicy;
  if (exposes(f.serviceType) && f.externalTrafficPolicy)
    spec.externalTrafficPolicy = f.externalTrafficPolicy;
  return {
    apiVersion: "v1",
    kind: "Service",
    metadata: {
      name,
      namespace: f.namespace || "default",
      labels: { app: name },
    },
    spec,
  };
}

// The form fields a Service document gives, and the error to show (another kind).
export function readService(doc: unknown): {
  fields: Partial<ServiceForm>;
  error: string | null;
} {
  const { d, meta, spec } = specParts(doc);
  const fields: Partial<ServiceForm> = {
    serviceName: str(meta.name) ?? "example-service",
    namespace: str(meta.namespace) ?? "default",
    serviceType: str(spec.type) ?? "ClusterIP",
  };
  if (str(spec.internalTrafficPolicy))
    fields.internalTrafficPolicy = str(spec.internalTrafficPolicy);
  if (str(spec.externalTrafficPolicy)) {
    fields.externalTrafficPolicy = str(spec.externalTrafficPolicy);
    fields.showExternalTrafficPolicy = true;
  } else {
    fields.showExternalTrafficPolicy = false;
  }
  const sel = Object.entries(obj(spec.selector));
  if (sel.length > 0)
    fields.selectors = sel.map(([key, value], i) => ({
      id: `selector-${i + 1}`,
      key,
      value: String(value),
    }));
  const ports = Array.isArray(spec.ports) ? spec.ports.map(obj) : [];
  if (ports.length > 0) {
    fields.ports = ports.map((p, i) => ({
      id: `port-${i + 1}`,
      name: str(p.name) ?? `port-${i + 1}`,
      protocol: str(p.protocol) ?? "TCP",
      port: Number(p.port) || 80,
      targetPort:
        (p.targetPort as number | string | undefined) ?? (Number(p.port) || 80),
      nodePort: typeof p.nodePort === "number" ? p.nodePort : undefined,
    }));
    fields.multiPortMode = ports.length > 1;
  }
  const error =
    d.kind === "Service"
      ? null
      : "The YAML must define a Kubernetes Service resource (kind: Service)";
  return { fields, error };
}

// kubectl refuses `create service externalname` without the name it points at.
export const EXTERNAL_NAME_REFUSAL =
  "Not offered: kubectl creates an ExternalName Service only with the external name, which this form does not hold.";

export function serviceCommands(f: ServiceForm): NamedCommand[] {
  const n = f.serviceName;
  const ns = f.namespace;
  const first = f.ports[0];
  return [
    {
      label: "Create Service",
      command:
        f.serviceType === "ExternalName"
          ? `# ${EXTERNAL_NAME_REFUSAL}`
          : kubectl(
              "create",
              "service",
              named(f.serviceType.toLowerCase()),
              named(n),
              opt("tcp", `${first?.port ?? ""}:${first?.targetPort ?? ""}`),
              opt("namespace", ns),
              "--dry-run=client",
              "-o",
              "yaml",
            ),
      description: "Create a new service",
    },
    {
      label: "Get Service",
      command: kubectl("get", "service", named(n), "-n", ns),
      description: "Check service status",
    },
    {
      label: "Describe Service",
      command: kubectl("describe", "service", named(n), "-n", ns),
      description: "View detailed service information",
    },
    {
      label: "Port Forward",
      command: kubectl(
        "port-forward",
        `service/${n}`,
        `8080:${first?.port ?? ""}`,
        "-n",
        ns,
      ),
      description: "Forward a local port to the service",
    },
    {
      label: "Delete Service",
      command: kubectl("delete", "service", named(n), "-n", ns),
      description: "Delete the service",
    },
  ];
}

// A target port typed as text: a number when it starts with one, otherwise the text.
export function targetPortOf(text: string): number | string {
  return /^\d/.test(text) ? parseInt(text, 10) : text;
}
