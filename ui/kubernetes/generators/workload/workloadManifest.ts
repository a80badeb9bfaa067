import type { Binding, Bindings, EnvVar } from "../bindings";
import { bindingVolumes, containerRefs, readBindings } from "../bindings";
import type { NamedCommand } from "../shellCommands";

export type { EnvVar };
import { followedBy, kubectl, named, opt } from "../shellCommands";
import type { Doc } from "../docFields";
import { obj, specParts, str } from "../docFields";

export interface ContainerEntry {
  id: string;
  name: string;
  image: string;
  port: number;
  enableResources: boolean;
  cpuRequest: string;
  memoryRequest: string;
  cpuLimit: string;
  memoryLimit: string;
  enableLivenessProbe: boolean;
  enableReadinessProbe: boolean;
  livenessProbeType: "httpGet" | "exec";
  readinessProbeType: "httpGet" | "exec";
  probePath: string;
  probePort: number;
  livenessCommand: string[];
  readinessCommand: string[];
  directEnvVars: EnvVar[];
}

// The fields the deployment and pod tools share; the deployment adds replicas, the pod a
// restart policy.
export interface WorkloadForm {
  [key: string]: unknown;
  name: string;
  namespace: string;
  replicaCount: number;
  restartPolicy: string;
  containerName: string;
  containerImage: string;
  containerPort: number;
  serviceAccountName: string;
  runAsUser: number | undefined;
  runAsGroup: number | undefined;
  runAsNonRoot: boolean | undefined;
  enableResources: boolean;
  cpuRequest: string;
  cpuLimit: string;
  memoryRequest: string;
  memoryLimit: string;
  enableLivenessProbe: boolean;
  enableReadinessProbe: boolean;
  livenessProbeType: "httpGet" | "exec";
  readinessProbeType: "httpGet" | "exec";
  probePath: string;
  probePort: number;
  livenessCommand: string[];
  readinessCommand: string[];
  multiContainerMode: boolean;
  containers: ContainerEntry[];
  directEnvVars: EnvVar[];
  configMaps: Binding[];
  secrets: Binding[];
  showHealthProbes: boolean;
  showEnvVars: boolean;
  showConfigMaps: boolean;
  showSecrets: boolean;
  showSecurityConfig: boolean;
  lineWrapping: boolean;
}

export const BASE_DEFAULTS = {
  namespace: "default",
  replicaCount: 1,
  restartPolicy: "Always",
  containerName: "app",
  containerImage: "nginx:latest",
  containerPort: 80,
  serviceAccountName: "",
  enableResources: false,
  cpuRequest: "",
  cpuLimit: "",
  memoryRequest: "",
  memoryLimit: "",
  enableLivenessProbe: false,
  enableReadinessProbe: false,
  livenessProbeType: "httpGet" as const,
  readinessProbeType: "httpGet" as const,
  probePath: "/healthz",
  probePort: 80,
  livenessCommand: ["cat", "/tmp/health"],
  readinessCommand: ["cat", "/tmp/ready"],
  multiContainerMode: false,
  containers: [] as ContainerEntry[],
  directEnvVars: [] as EnvVar[],
  configMaps: [] as Binding[],
  secrets: [] as Binding[],
  showHealthProbes: false,
  showEnvVars: false,
  showConfigMaps: false,
  showSecrets: false,
  showSecurityConfig: false,
  lineWrapping: false,
};

function probe(
  type: "httpGet" | "exec",
  path: string,
  port: number,
  command: string[],
  ready: boolean,
) {
  const handler =
    type === "exec" ? { exec: { command } } : { httpGet: { path, port } };
  return ready
    ? {
        ...handler,
        initialDelaySeconds: 10,
        periodSeconds: 5,
        timeoutSeconds: 2,
        failureThreshold: 3,
      }
    : {
        ...handler,
        initialDelaySeconds: 30,
        periodSeconds: 10,
        timeoutSeconds: 5,
        failureThreshold: 3,
      };
}

function container(
  c: ContainerEntry,
  fallbackName: string,
  bindings: Bindings,
  multi: boolean,
) {
  const name = c.name || fallbackName;
  const out: Record<string, unknown> = {
    name,
    image: c.image || "nginx:latest",
    imagePullPolicy: "IfNotPresent",
    ports: [{ containerPort: c.port || 80, protocol: "TCP" }],
  };
  const refs = containerRefs(bindings, multi ? name : undefined);
  if (refs.volumeMounts.length) out.volumeMounts = refs.volumeMounts;
  const env = [
    ...c.directEnvVars
      .filter((e) => e.name.trim())
      .map((e) => ({ name: e.name, value: e.value })),
    ...refs.configMapEnv,
    ...refs.secretEnv,
  ];
  if (env.length) out.env = env;
  if (refs.envFrom.length) out.envFrom = refs.envFrom;
  if (c.enableResources)
    out.resources = {
      requests: { cpu: c.cpuRequest, memory: c.memoryRequest },
      limits: { cpu: c.cpuLimit, memory: c.memoryLimit },
    };
  if (c.enableLivenessProbe)
    out.livenessProbe = probe(
      c.livenessProbeType,
      c.probePath,
      c.probePort,
      c.livenessCommand,
      false,
    );
  if (c.enableReadinessProbe)
    out.readinessProbe = probe(
      c.readinessProbeType,
      c.probePath,
      c.probePort,
      c.readinessCommand,
      true,
    );
  return out;
}

export function singleEntry(f: WorkloadForm): ContainerEntry {
  return {
    id: "main-container",
    name: f.containerName,
    image: f.containerImage,
    port: f.containerPort,
    enableResources: f.enableResources,
    cpuRequest: f.cpuRequest,
    memoryRequest: f.memoryRequest,
    cpuLimit: f.cpuLimit,
    memoryLimit: f.memoryLimit,
    enableLivenessProbe: f.enableLivenessProbe,
    enableReadinessProbe: f.enableReadinessProbe,
    livenessProbeType: f.livenessProbeType,
    readinessProbeType: f.readinessProbeType,
    probePath: f.probePath,
    probePort: f.probePort,
    livenessCommand: f.livenessCommand,
    readinessCommand: f.readinessCommand,
    directEnvVars: f.directEnvVars,
  };
}

function podSpec(f: WorkloadForm, extra: Record<string, unknown> = {}) {
  const multi = f.multiContainerMode && f.containers.length > 0;
  const containers = multi
    ? f.containers.map((c) => container(c, `container-${c.id}`, f, true))
    : [container(singleEntry(f), "app", f, false)];
  const spec: Record<string, unknown> = { containers, ...extra };
  const volumes = bindingVolumes(f);
  if (volumes.length) spec.volumes = volumes;
  if (f.serviceAccountName) spec.serviceAccountName = f.serviceAccountName;
  const sc: Record<string, unknown> = {};
  if (f.runAsUser !== undefined) sc.runAsUser = f.runAsUser;
  if (f.runAsGroup !== undefined) sc.runAsGroup = f.runAsGroup;
  if (f.runAsNonRoot !== undefined) sc.runAsNonRoot = f.runAsNonRoot;
  if (Object.keys(sc).length) spec.securityContext = sc;
  return spec;
}

export function deploymentManifest(f: WorkloadForm) {
  const n = f.name || "example-deployment";
  return {
    apiVersion: "apps/v1",
    kind: "Deployment",
    metadata: {
      name: n,
      namespace: f.namespace || "default",
      labels: { app: n },
    },
    spec: {
      replicas: f.replicaCount,
      selector: { matchLabels: { app: n } },
      template: { metadata: { labels: { app: n } }, spec: podSpec(f) },
    },
  };
}

export function podManifest(f: WorkloadForm) {
  const n = f.name || "example-pod";
  return {
    apiVersion: "v1",
    kind: "Pod",
    metadata: {
      name: n,
      namespace: f.namespace || "default",
      labels: { app: n },
    },
    spec: podSpec(f, { restartPolicy: f.restartPolicy }),
  };
}

function entryOf(c: Doc, i: number): ContainerEntry {
  const live = obj(c.livenessProbe);
  const ready = obj(c.readinessProbe);
  const http =
    obj(live.httpGet).path !== undefined
      ? obj(live.httpGet)
      : obj(ready.httpGet);
  const res = obj(c.resources);
  const ports = Array.isArray(c.ports) ? c.ports.map(obj) : [];
  const cmd = (p: Doc, fallback: string[]) =>
    Array.isArray(obj(p.exec).command)
      ? (obj(p.exec).command as string[]).map(String)
      : fallback;
  return {
    id: `container-${i}`,
    name: str(c.name) ?? "app",
    image: str(c.image) ?? "nginx:latest",
    port: Number(ports[0]?.containerPort) || 80,
    enableResources: "resources" in c,
    cpuRequest: str(obj(res.requests).cpu) ?? "100m",
    memoryRequest: str(obj(res.requests).memory) ?? "128Mi",
    cpuLimit: str(obj(res.limits).cpu) ?? "200m",
    memoryLimit: str(obj(res.limits).memory) ?? "256Mi",
    enableLivenessProbe: "livenessProbe" in c,
    enableReadinessProbe: "readinessProbe" in c,
    livenessProbeType: "exec" in live ? "exec" : "httpGet",
    readinessProbeType: "exec" in ready ? "exec" : "httpGet",
    probePath: str(http.path) ?? "/healthz",
    probePort: Number(http.port) || 80,
    livenessCommand: cmd(live, ["cat", "/tmp/health"]),
    readinessCommand: cmd(ready, ["cat", "/tmp/ready"]),
    directEnvVars: (Array.isArray(c.env) ? c.env.map(obj) : [])
      .filter((e) => "value" in e && !("valueFrom" in e))
      .map((e) => ({
        name: String(e.name ?? ""),
        value: String(e.value ?? ""),
      })),
  };
}

const runAsNumber = (v: unknown) =>
  typeof v === "number"
    ? v
    : typeof v === "string" && v.trim() !== "" && !Number.isNaN(Number(v))
      ? Number(v)
      : undefined;

// The pod security context: a Deployment takes each value the context has and without one
// clears all three; a Pod takes all three only when the context has a group or a non-root
// setting, and otherwise clears only the group.
function readSecurity(
  pod: Doc,
  kind: "Deployment" | "Pod",
): Partial<WorkloadForm> {
  const has = "securityContext" in pod;
  const sc = obj(pod.securityContext);
  const nonRoot =
    typeof sc.runAsNonRoot === "boolean" ? sc.runAsNonRoot : undefined;
  if (kind === "Pod") {
    if ("runAsGroup" in sc || "runAsNonRoot" in sc)
      return {
        runAsUser: runAsNumber(sc.runAsUser),
        runAsGroup: runAsNumber(sc.runAsGroup),
        runAsNonRoot: nonRoot,
        showSecurityConfig: true,
      };
    return { runAsGroup: undefined };
  }
  if (!has)
    return {
      runAsUser: undefined,
      runAsGroup: undefined,
      runAsNonRoot: undefined,
      showSecurityConfig: false,
    };
  const out: Partial<WorkloadForm> = { showSecurityConfig: true };
  if ("runAsUser" in sc) out.runAsUser = runAsNumber(sc.runAsUser);
  if ("runAsGroup" in sc) out.runAsGroup = runAsNumber(sc.runAsGroup);
  if ("runAsNonRoot" in sc) out.runAsNonRoot = nonRoot;
  return out;
}

// The form fields of a Deployment or Pod document; another kind is read too, with the error.
export function readWorkload(
  doc: unknown,
  kind: "Deployment" | "Pod",
): { fields: Partial<WorkloadForm>; error: string | null } {
  const { d, meta, spec } = specParts(doc);
  const pod = kind === "Pod" ? spec : obj(obj(spec.template).spec);
  const fields: Partial<WorkloadForm> = {
    name:
      str(meta.name) ?? (kind === "Pod" ? "example-pod" : "example-deployment"),
    namespace: str(meta.namespace) ?? "default",
    serviceAccountName: str(pod.serviceAccountName) ?? "",
  };
  if (kind === "Deployment") fields.replicaCount = Number(spec.replicas) || 1;
  if (kind === "Pod" && str(pod.restartPolicy))
    fields.restartPolicy = str(pod.restartPolicy);
  if (fields.serviceAccountName) fields.showSecurityConfig = true;
  Object.assign(fields, readSecurity(pod, kind));
  const containers = Array.isArray(pod.containers)
    ? pod.containers.map(obj)
    : [];
  const entries = containers.map(entryOf);
  if (entries.length > 0) {
    const first = entries[0];
    Object.assign(fields, {
      multiContainerMode: entries.length > 1,
      containers: entries.length > 1 ? entries : [],
      containerName: first.name,
      containerImage: first.image,
      containerPort: first.port,
      enableResources: first.enableResources,
      cpuRequest: first.cpuRequest,
      memoryRequest: first.memoryRequest,
      cpuLimit: first.cpuLimit,
      memoryLimit: first.memoryLimit,
      enableLivenessProbe: first.enableLivenessProbe,
      enableReadinessProbe: first.enableReadinessProbe,
      livenessProbeType: first.livenessProbeType,
      readinessProbeType: first.readinessProbeType,
      probePath: first.probePath,
      probePort: first.probePort,
      livenessCommand: first.livenessCommand,
      readinessCommand: first.readinessCommand,
    });
    if (entries.some((e) => e.enableLivenessProbe || e.enableReadinessProbe))
      fields.showHealthProbes = true;
    // Both tools read a single container's direct variables, so regenerating keeps them.
    if (entries.length === 1) {
      fields.directEnvVars = first.directEnvVars;
      if (first.directEnvVars.length) fields.showEnvVars = true;
    }
  }
  const bindings = readBindings(pod, { targets: entries.length > 1 });
  fields.configMaps = bindings.configMaps;
  fields.secrets = bindings.secrets;
  if (bindings.configMaps.length) fields.showConfigMaps = true;
  if (bindings.secrets.length) fields.showSecrets = true;
  const error =
    d.kind === kind
      ? null
      : `The YAML must define a Kubernetes ${kind} resource (kind: ${kind})`;
  return { fields, error };
}

export function deploymentCommands(f: WorkloadForm): NamedCommand[] {
  const n = f.name;
  const ns = f.namespace;
  return [
    {
      label: "Create Deployment",
      command: followedBy(
        kubectl(
          "create",
          "deployment",
          named(n),
          "-n",
          ns,
          opt("image", f.containerImage),
          opt("port", f.containerPort),
          opt("replicas", f.replicaCount),
        ),
        "-o yaml --dry-run=client",
      ),
      description: "Create the deployment from a YAML file",
    },
    {
      label: "Get Deployment",
      command: kubectl("get", "deployment", named(n), "-n", ns),
      description: "Check deployment status",
    },
    {
      label: "Describe Deployment",
      command: kubectl("describe", "deployment", named(n), "-n", ns),
      description: "View detailed deployment information",
    },
    {
      label: "View Logs",
      command: kubectl("logs", `-l`, `app=${n}`, "-n", ns),
      description: "View logs from all pods in the deployment",
    },
    {
      label: "Scale Deployment",
      command: kubectl(
        "scale",
        "deployment",
        named(n),
        "-n",
        ns,
        opt("replicas", f.replicaCount),
      ),
      description: `Scale to ${f.replicaCount} replicas`,
    },
    {
      label: "Restart Deployment",
      command: kubectl("rollout", "restart", "deployment", named(n), "-n", ns),
      description: "Perform a rolling restart",
    },
    {
      label: "Delete Deployment",
      command: kubectl("delete", "deployment", named(n), "-n", ns),
      description: "Delete the deployment",
    },
  ];
}

export function podCommands(f: WorkloadForm): NamedCommand[] {
  const n = f.name;
  const ns = f.namespace;
  return [
    {
      label: "Create Pod",
      command: followedBy(
        kubectl(
          "run",
          named(n),
          "-n",
          ns,
          opt("image", f.containerImage),
          opt("port", f.containerPort),
        ),
        "-o yaml --dry-run=client",
      ),
      description: "Create the pod from a YAML template",
    },
    {
      label: "Get Pod",
      command: kubectl("get", "pod", named(n), "-n", ns),
      description: "Check pod status",
    },
    {
      label: "Describe Pod",
      command: kubectl("describe", "pod", named(n), "-n", ns),
      description: "View detailed pod information",
    },
    {
      label: "View Logs",
      command: kubectl("logs", named(n), "-n", ns),
      description: "View logs from the pod",
    },
    {
      label: "Access Shell",
      command: followedBy(
        kubectl("exec", "-it", named(n), "-n", ns),
        "-- /bin/sh",
      ),
      description: "Get interactive shell in the pod",
    },
    {
      label: "Delete Pod",
      command: kubectl("delete", "pod", named(n), "-n", ns),
      description: "Delete the pod",
    },
  ];
}
