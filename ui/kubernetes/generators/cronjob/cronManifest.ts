import type { Binding, EnvVar } from "../bindings";
import { bindingVolumes, containerRefs, readBindings } from "../bindings";
import type { NamedCommand } from "../shellCommands";
import { ShellTextError, offerCommand } from "../../../lib/shellQuote";
import { kubectl, named, opt } from "../shellCommands";
import { parse } from "yaml";
import type { Doc } from "../docFields";
import { obj, str } from "../docFields";

export interface CronForm {
  [key: string]: unknown;
  cronExpression: string;
  jobName: string;
  namespace: string;
  concurrencyPolicy: string | undefined;
  successLimit: number | undefined;
  failureLimit: number | undefined;
  suspended: boolean | undefined;
  containerName: string;
  containerImage: string;
  imagePullPolicy: string;
  command: string;
  restartPolicy: string;
  enableResources: boolean;
  cpuRequest: string;
  memoryRequest: string;
  cpuLimit: string;
  memoryLimit: string;
  serviceAccountName: string;
  runAsUser: number | undefined;
  runAsGroup: number | undefined;
  runAsNonRoot: boolean | undefined;
  directEnvVars: EnvVar[];
  configMaps: Binding[];
  secrets: Binding[];
  lineWrapping: boolean;
  showContainerConfig: boolean;
  showEnvVars: boolean;
  showConfigMaps: boolean;
  showSecrets: boolean;
  showSecurityConfig: boolean;
}

export const DEFAULT_COMMAND =
  'echo "Hello world from the Kubernetes cluster at $(date)"';

export const CRON_DEFAULTS: CronForm = {
  cronExpression: "*/30 * * * *",
  jobName: "example-cronjob",
  namespace: "default",
  concurrencyPolicy: undefined,
  successLimit: undefined,
  failureLimit: undefined,
  suspended: undefined,
  containerName: "job-container",
  containerImage: "busybox:1.28",
  imagePullPolicy: "IfNotPresent",
  command: DEFAULT_COMMAND,
  restartPolicy: "OnFailure",
  enableResources: false,
  cpuRequest: "100m",
  memoryRequest: "64Mi",
  cpuLimit: "200m",
  memoryLimit: "128Mi",
  serviceAccountName: "",
  runAsUser: undefined,
  runAsGroup: undefined,
  runAsNonRoot: undefined,
  directEnvVars: [],
  configMaps: [],
  secrets: [],
  lineWrapping: false,
  showContainerConfig: true,
  showEnvVars: false,
  showConfigMaps: false,
  showSecrets: false,
  showSecurityConfig: false,
};

export const SAMPLES: [string, string][] = [
  ["Run every 30 minutes", "*/30 * * * *"],
  ["Run every hour at minute 5", "5 * * * *"],
  ["Run every 4 hours at minute 5", "5 */4 * * *"],
  ["Run at midnight every day", "0 0 * * *"],
  ["Run every Monday at 8 AM", "0 8 * * 1"],
  ["Run first day of every month at midnight", "0 0 1 * *"],
  ["Run last day of every month at 11 PM", "0 23 L * *"],
  ["Run weekdays at 9 AM", "0 9 * * 1-5"],
  ["Run weekends at 10 AM", "0 10 * * 6,0"],
  ["Run every 15 minutes during business hours", "*/15 9-17 * * 1-5"],
  ["Run at 2:30 AM first Sunday of each month", "30 2 1-7 * 0"],
  ["Run twice daily (8 AM and 8 PM)", "0 8,20 * * *"],
];

function securityContext(f: {
  runAsUser?: number;
  runAsGroup?: number;
  runAsNonRoot?: boolean;
}) {
  const sc: Record<string, unknown> = {};
  if (f.runAsUser !== undefined) sc.runAsUser = f.runAsUser;
  if (f.runAsGroup !== undefined) sc.runAsGroup = f.runAsGroup;
  if (f.runAsNonRoot !== undefined) sc.runAsNonRoot = f.runAsNonRoot;
  return Object.keys(sc).length ? sc : undefined;
}

export function cronManifest(f: CronForm) {
  const container: Record<string, unknown> = {
    name: f.containerName,
    image: f.containerImage,
    imagePullPolicy: f.imagePullPolicy,
    command: ["/bin/sh", "-c", f.command],
  };
  if (f.enableResources) {
    container.resources = {
      requests: { cpu: f.cpuRequest, memory: f.memoryRequest },
      limits: { cpu: f.cpuLimit, memory: f.memoryLimit },
    };
  }
  const refs = containerRefs(f);
  if (refs.volumeMounts.length) container.volumeMounts = refs.volumeMounts;
  const env = [
    ...refs.configMapEnv,
    ...refs.secretEnv,
    ...f.directEnvVars
      .filter((e) => e.name.trim())
      .map((e) => ({ name: e.name, value: e.value })),
  ];
  if (env.length) container.env = env;
  if (refs.envFrom.length) container.envFrom = refs.envFrom;
  const pod: Record<string, unknown> = {
    containers: [container],
    restartPolicy: f.restartPolicy,
  };
  const volumes = bindingVolumes(f, true);
  if (volumes.length) pod.volumes = volumes;
  if (f.serviceAccountName) pod.serviceAccountName = f.serviceAccountName;
  const sc = securityContext(f);
  if (sc) pod.securityContext = sc;
  const spec: Record<string, unknown> = { schedule: f.cronExpression };
  if (f.concurrencyPolicy) spec.concurrencyPolicy = f.concurrencyPolicy;
  if (f.successLimit !== undefined)
    spec.successfulJobsHistoryLimit = f.successLimit;
  if (f.failureLimit !== undefined)
    spec.failedJobsHistoryLimit = f.failureLimit;
  if (f.suspended !== undefined) spec.suspend = f.suspended;
  spec.jobTemplate = { spec: { template: { spec: pod } } };
  return {
    apiVersion: "batch/v1",
    kind: "CronJob",
    metadata: {
      name: f.jobName,
      namespace: f.namespace,
      labels: { app: f.jobName },
    },
    spec,
  };
}

// The form fields of a CronJob document; documents of other kinds give nothing.
export function readCron(doc: unknown): Partial<CronForm> | null {
  const d = obj(doc);
  if (d.kind !== "CronJob") return null;
  const meta = obj(d.metadata);
  const spec = obj(d.spec);
  const pod = obj(obj(obj(obj(spec.jobTemplate).spec).template).spec);
  const c = obj(Array.isArray(pod.containers) ? pod.containers[0] : undefined);
  const cmd = Array.isArray(c.command) ? c.command : [];
  const res = obj(c.resources);
  const sc = obj(pod.securityContext);
  const hasSc = Object.keys(sc).length > 0;
  const num = (v: unknown) =>
    typeof v === "number" && v !== 0 ? v : undefined;
  const env = (Array.isArray(c.env) ? c.env.map(obj) : [])
    .filter((e) => "value" in e && !("valueFrom" in e))
    .map((e) => ({ name: String(e.name ?? ""), value: String(e.value ?? "") }));
  return {
    jobName: str(meta.name) ?? "example-cronjob",
    namespace: str(meta.namespace) ?? "default",
    cronExpression: str(spec.schedule) ?? "*/30 * * * *",
    concurrencyPolicy: str(spec.concurrencyPolicy),
    successLimit: num(spec.successfulJobsHistoryLimit),
    failureLimit: num(spec.failedJobsHistoryLimit),
    suspended: spec.suspend === true ? true : undefined,
    restartPolicy: str(pod.restartPolicy) ?? "OnFailure",
    serviceAccountName: str(pod.serviceAccountName) ?? "",
    runAsUser: hasSc ? (sc.runAsUser as number | undefined) : undefined,
    runAsGroup: hasSc ? (sc.runAsGroup as number | undefined) : undefined,
    runAsNonRoot: hasSc ? (sc.runAsNonRoot as boolean | undefined) : undefined,
    showSecurityConfig: hasSc,
    containerName: str(c.name) ?? "job-container",
    containerImage: str(c.image) ?? "busybox:1.28",
    imagePullPolicy: str(c.imagePullPolicy) ?? "IfNotPresent",
    command: cmd.length > 2 ? String(cmd[2]) : "",
    enableResources: "resources" in c,
    cpuRequest: str(obj(res.requests).cpu) ?? "100m",
    memoryRequest: str(obj(res.requests).memory) ?? "64Mi",
    cpuLimit: str(obj(res.limits).cpu) ?? "200m",
    memoryLimit: str(obj(res.limits).memory) ?? "128Mi",
    directEnvVars: env,
    showEnvVars: env.length > 0,
    ...cronBindings(pod),
  };
}

// Bindings of a cron job's pod spec: everything applies to its one container.
function cronBindings(
  pod: Doc,
): Pick<CronForm, "configMaps" | "secrets"> &
  Partial<Pick<CronForm, "showConfigMaps" | "showSecrets">> {
  const b = readBindings(
    {
      ...pod,
      containers: Array.isArray(pod.containers)
        ? pod.containers.slice(0, 1)
        : [],
    },
    { targets: false, cron: true },
  );
  return {
    configMaps: b.configMaps,
    secrets: b.secrets,
    ...(b.configMaps.length ? { showConfigMaps: true } : {}),
    ...(b.secrets.length ? { showSecrets: true } : {}),
  };
}

// "kubectl create cronjob ..." from the YAML text; every value is one quoted word.
export function createCronCommand(
  yamlText: string,
  expression: string,
): string {
  try {
    const d = obj(parse(yamlText));
    const meta = obj(d.metadata);
    const name = str(meta.name) ?? "example-cronjob";
    const ns = str(meta.namespace) ?? "default";
    const c = obj(
      (
        obj(obj(obj(obj(obj(d.spec).jobTemplate).spec).template).spec)
          .containers as unknown[] | undefined
      )?.[0],
    );
    const image = str(c.image) ?? "busybox:1.28";
    const cmd =
      Array.isArray(c.command) && c.command.length > 2
        ? String(c.command[2])
        : "echo 'Hello'";
    const parts = cmd.split(";").map((p) => p.trim());
    const words = [
      "create",
      "cronjob",
      named(name),
      ...(ns ? ["-n", ns] : []),
      opt("image", image),
      opt("schedule", expression),
    ];
    const tail =
      parts.length > 1
        ? ["--", "sh", "-c", parts.join(" && ")]
        : ["--", "sh", "-c", cmd];
    // The flags go before "--": after it they would be the container's arguments, and kubectl
    // would send a real create.
    return kubectl(...words, "--dry-run=client", "-o", "yaml", ...tail);
  } catch {
    return `${kubectl("create", "cronjob", "example-cronjob", opt("schedule", expression || "0 0 * * *"), "--image=busybox:1.28")} -- echo "Hello"`;
  }
}

export const NOT_AN_OBJECT_NAME =
  "Not offered: the CronJob name is not a valid Kubernetes name, so it cannot stand in the filter that finds its jobs.";

// A CronJob's jobs carry no label naming it, only an owner reference (made by the controller
// and by `create job --from`); a valid name holds nothing a JSONPath string could end at.
const DNS_SUBDOMAIN =
  /^[a-z0-9]([-a-z0-9]*[a-z0-9])?(\.[a-z0-9]([-a-z0-9]*[a-z0-9])?)*$/;

// The names of the jobs `cronJob` owns in `ns`, oldest first, one a line.
function ownedJobs(cronJob: string, ns: string): string {
  return offerCommand(() => {
    if (!DNS_SUBDOMAIN.test(cronJob) || cronJob.length > 253)
      throw new ShellTextError(NOT_AN_OBJECT_NAME);
    return kubectl(
      "get",
      "jobs",
      "-n",
      ns,
      "--sort-by=.metadata.creationTimestamp",
      "-o",
      `jsonpath={range .items[?(@.metadata.ownerReferences[0].name=="${cronJob}")]}{.metadata.name}{"\\n"}{end}`,
    );
  });
}

export function cronCommands(f: CronForm, yamlText: string): NamedCommand[] {
  const n = f.jobName;
  const ns = f.namespace;
  const jobs = ownedJobs(n, ns);
  const follow = kubectl("logs", "-f", "-n", ns);
  return [
    {
      label: "kubectl create cronjob command",
      command: createCronCommand(yamlText, f.cronExpression),
      description: "Create the CronJob with kubectl",
    },
    {
      label: "Get CronJob",
      command: kubectl("get", "cronjob", named(n), "-n", ns),
      description: "Check the CronJob",
    },
    {
      label: "Describe CronJob",
      command: kubectl("describe", "cronjob", named(n), "-n", ns),
      description: "View detailed CronJob information",
    },
    {
      label: "List Associated Jobs",
      command: jobs,
      description: "List the jobs this CronJob created",
    },
    {
      label: "Watch Logs",
      command:
        jobs.startsWith("# ") || follow.startsWith("# ")
          ? jobs
          : `${follow} "job/$(${jobs} | tail -n 1)"`,
      description: "Follow the logs of one job",
    },
    {
      label: "Create Job Manually",
      command: kubectl(
        "create",
        "job",
        opt("from", `cronjob/${n}`),
        named(`${n}-manual`, "-$(date +%s)"),
        "-n",
        ns,
      ),
      description: "Run the job once now",
    },
    {
      label: "Suspend CronJob",
      command: kubectl(
        "patch",
        "cronjob",
        named(n),
        "-n",
        ns,
        "-p",
        '{"spec":{"suspend":true}}',
      ),
      description: "Stop scheduling new jobs",
    },
    {
      label: "Resume CronJob",
      command: kubectl(
        "patch",
        "cronjob",
        named(n),
        "-n",
        ns,
        "-p",
        '{"spec":{"suspend":false}}',
      ),
      description: "Schedule jobs again",
    },
    {
      label: "Delete CronJob",
      command: kubectl("delete", "cronjob", named(n), "-n", ns),
      description: "Delete the CronJob",
    },
  ];
}
