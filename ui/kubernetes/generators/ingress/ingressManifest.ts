import type { NamedCommand } from "../shellCommands";
import { kubectl, named } from "../shellCommands";
import { obj, specParts, str } from "../docFields";

export interface PathRule {
  id: string;
  path: string;
  pathType: string;
  serviceName: string;
  servicePort: number | string;
}
export interface HostRule {
  id: string;
  host: string;
  paths: PathRule[];
}
export interface Annotation {
  id: string;
  key: string;
  value: string;
  description: string;
  preset?: boolean;
}

export interface IngressForm {
  [key: string]: unknown;
  ingressName: string;
  namespace: string;
  ingressClass: string;
  rulesMode: string;
  hostRules: HostRule[];
  enableTls: boolean;
  tlsSecretName: string;
  annotations: Annotation[];
  lineWrapping: boolean;
}

export const INGRESS_DEFAULTS: IngressForm = {
  ingressName: "example-ingress",
  namespace: "default",
  ingressClass: "nginx",
  rulesMode: "multi-path",
  hostRules: [
    {
      id: "host-1",
      host: "",
      paths: [
        {
          id: "path-1",
          path: "/",
          pathType: "Prefix",
          serviceName: "my-service",
          servicePort: 80,
        },
      ],
    },
  ],
  enableTls: false,
  tlsSecretName: "tls-secret",
  annotations: [],
  lineWrapping: false,
};

const N = "nginx.ingress.kubernetes.io/";
const A = "alb.ingress.kubernetes.io/";
export const PRESETS: Record<string, [string, string, string][]> = {
  nginx: [
    [
      `${N}proxy-body-size`,
      "50m",
      "Sets the maximum allowed size of the client request body",
    ],
    [`${N}ssl-redirect`, "true", "Force redirect to SSL"],
    [`${N}proxy-buffer-size`, "8k", "Sets buffer size for reading response"],
    [
      `${N}proxy-connect-timeout`,
      "60",
      "Sets timeout for establishing a connection",
    ],
    [`${N}proxy-read-timeout`, "3600", "Sets timeout for reading response"],
    [`${N}enable-cors`, "true", "Enables CORS"],
    [`${N}cors-allow-origin`, "*", "Allowed CORS origins"],
    [`${N}force-ssl-redirect`, "true", "Forces SSL redirect"],
  ],
  alb: [
    [`${A}load-balancer-name`, "my-alb", "Name of the ALB"],
    [
      `${A}scheme`,
      "internet-facing",
      "ALB scheme (internal or internet-facing)",
    ],
    [`${A}target-type`, "ip", "How ALB routes traffic to targets"],
    [
      `${A}listen-ports`,
      '[{"HTTP": 80}, {"HTTPS": 443}]',
      "Ports for the ALB to listen on",
    ],
    [
      `${A}backend-protocol`,
      "HTTPS",
      "Protocol for communicating with targets",
    ],
    [`${A}ssl-redirect`, "443", "Redirect HTTP to HTTPS"],
  ],
};

export function ingressManifest(f: IngressForm) {
  const annotations: Record<string, string> = {};
  if (f.ingressClass)
    annotations["kubernetes.io/ingress.class"] = f.ingressClass;
  for (const a of f.annotations) if (a.key.trim()) annotations[a.key] = a.value;
  const metadata: Record<string, unknown> = {
    name: f.ingressName || "example-ingress",
    namespace: f.namespace || "default",
  };
  if (Object.keys(annotations).length) metadata.annotations = annotations;
  const rules = f.hostRules.map((h) => {
    const rule: Record<string, unknown> = {
      http: {
        paths: h.paths.map((p) => ({
          path: p.path,
          pathType: p.pathType,
          backend: {
            service: {
              name: p.serviceName,
              port:
                typeof p.servicePort === "number"
                  ? { number: p.servicePort }
                  : { name: p.servicePort },
            },
          },
        })),
      },
    };
    if (h.host) rule.host = h.host;
    return rule;
  });
  const spec: Record<string, unknown> = { rules };
  if (f.enableTls && f.tlsSecretName)
    spec.tls = [
      {
        hosts: f.hostRules.map((h) => h.host).filter(Boolean),
        secretName: f.tlsSecretName,
      },
    ];
  return {
    apiVersion: "networking.k8s.io/v1",
    kind: "Ingress",
    metadata,
    spec,
  };
}

export function readIngress(doc: unknown): {
  fields: Partial<IngressForm>;
  error: string | null;
} {
  const { d, meta, spec } = specParts(doc);
  const fields: Partial<IngressForm> = {
    ingressName: str(meta.name) ?? "example-ingress",
    namespace: str(meta.namespace) ?? "default",
  };
  const ann = obj(meta.annotations);
  if (str(ann["kubernetes.io/ingress.class"]))
    fields.ingressClass = str(ann["kubernetes.io/ingress.class"]);
  if ("annotations" in meta) {
    const list: Annotation[] = [];
    for (const [key, value] of Object.entries(ann)) {
      if (key === "kubernetes.io/ingress.class") continue;
      const preset = [...PRESETS.nginx, ...PRESETS.alb].findIndex(
        ([k]) => k === key,
      );
      const id = `${preset >= 0 ? "annotation" : "custom-annotation"}-${list.length + 1}`;
      list.push({
        id,
        key,
        value: String(value),
        description:
          preset >= 0
            ? [...PRESETS.nginx, ...PRESETS.alb][preset][2]
            : "Custom annotation",
        preset: preset >= 0,
      });
    }
    fields.annotations = list;
  }
  const tls = Array.isArray(spec.tls) ? spec.tls.map(obj) : [];
  fields.enableTls = tls.length > 0;
  if (tls.length > 0)
    fields.tlsSecretName = str(tls[0].secretName) ?? "example-tls";
  const rules = Array.isArray(spec.rules) ? spec.rules.map(obj) : [];
  if (rules.length > 0) {
    fields.hostRules = rules.map((r, i) => ({
      id: `host-${i}`,
      host: str(r.host) ?? "",
      paths: (Array.isArray(obj(r.http).paths)
        ? (obj(r.http).paths as unknown[])
        : []
      ).map((p, j) => {
        const po = obj(p);
        const svc = obj(obj(po.backend).service);
        const port = obj(svc.port);
        return {
          id: `path-${i}-${j}`,
          path: str(po.path) ?? "/",
          pathType: str(po.pathType) ?? "Prefix",
          serviceName: str(svc.name) ?? "",
          servicePort:
            typeof port.number === "number"
              ? port.number
              : (str(port.name) ?? 80),
        };
      }),
    }));
    fields.rulesMode = rules.length > 1 ? "multi-host" : "multi-path";
  }
  const error =
    d.kind === "Ingress"
      ? null
      : "The YAML must define a Kubernetes Ingress resource (kind: Ingress)";
  return { fields, error };
}

export function ingressCommands(f: IngressForm): NamedCommand[] {
  const n = f.ingressName;
  const ns = f.namespace;
  return [
    {
      label: "Get Ingress",
      command: kubectl("get", "ingress", named(n), "-n", ns),
      description: "Check ingress status",
    },
    {
      label: "Describe Ingress",
      command: kubectl("describe", "ingress", named(n), "-n", ns),
      description: "View detailed ingress information",
    },
    {
      label: "Get Ingress Address",
      command: kubectl(
        "get",
        "ingress",
        named(n),
        "-n",
        ns,
        "-o",
        "jsonpath={.status.loadBalancer.ingress[0].ip}",
      ),
      description: "Get the external IP address",
    },
    {
      label: "Delete Ingress",
      command: kubectl("delete", "ingress", named(n), "-n", ns),
      description: "Remove the ingress",
    },
  ];
}
