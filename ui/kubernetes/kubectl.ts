// The kubectl (and helm) command lines offered for an object. They are copied, never run, so
// every value pasted into one is shell-quoted.
import {
  OPTION_LIKE_REFUSAL,
  ShellTextError,
  optionLike,
  shellQuote,
} from "../lib/shellQuote";

export type CommandFamily = "setup" | "inspect" | "rollout" | "debug" | "helm";

export const FAMILY_HEADINGS: [CommandFamily, string][] = [
  ["setup", "Connect your terminal"],
  ["inspect", "Inspect"],
  ["rollout", "Rollout & scale"],
  ["debug", "Debug"],
  ["helm", "Helm"],
];

export interface KubeCommand {
  family: CommandFamily;
  label: string;
  command: string;
  hint?: string;
  mutating?: boolean;
}

export interface CommandTarget {
  kind: string;
  name: string;
  namespace: string;
  apiKind?: string;
  resource?: string;
  clusterScoped?: boolean;
  apiVersion?: string;
}

export interface CommandOptions {
  container?: string;
  localPort?: number | string;
  remotePort?: number | string;
  revision?: number | string;
  replicas?: number | string;
  helmRevision?: number | string;
  chartRef?: string;
}

export type CommandConnection =
  | { kind: "eks"; region: string; clusterName: string }
  | { kind: "kubeconfig"; context?: string | null };

// key -> [resource, kind name, display name]
export const KINDS: Record<string, [string, string, string]> = {
  deployment: ["deployment", "Deployment", "Deployment"],
  pod: ["pod", "Pod", "Pod"],
  replicaSet: ["replicaset", "ReplicaSet", "ReplicaSet"],
  daemonSet: ["daemonset", "DaemonSet", "DaemonSet"],
  statefulSet: ["statefulset", "StatefulSet", "StatefulSet"],
  job: ["job", "Job", "Job"],
  cronJob: ["cronjob", "CronJob", "CronJob"],
  secret: ["secret", "Secret", "Secret"],
  configMap: ["configmap", "ConfigMap", "ConfigMap"],
  limitRange: ["limitrange", "LimitRange", "Limit Range"],
  resourceQuota: ["resourcequota", "ResourceQuota", "Resource Quota"],
  podDisruptionBudget: [
    "poddisruptionbudget",
    "PodDisruptionBudget",
    "Pod Disruption Budget",
  ],
  service: ["service", "Service", "Service"],
  ingress: ["ingress", "Ingress", "Ingress"],
  endpointSlice: ["endpointslice", "EndpointSlice", "Endpoint Slice"],
  networkPolicy: ["networkpolicy", "NetworkPolicy", "Network Policy"],
  gateway: ["gateways.gateway.networking.k8s.io", "Gateway", "Gateway"],
  serviceAccount: ["serviceaccount", "ServiceAccount", "Service Account"],
  role: ["role", "Role", "Role"],
  roleBinding: ["rolebinding", "RoleBinding", "Role Binding"],
  clusterRole: ["clusterrole", "ClusterRole", "Cluster Role"],
  clusterRoleBinding: [
    "clusterrolebinding",
    "ClusterRoleBinding",
    "Cluster Role Binding",
  ],
  persistentVolumeClaim: [
    "pvc",
    "PersistentVolumeClaim",
    "Persistent Volume Claim",
  ],
  persistentVolume: ["pv", "PersistentVolume", "Persistent Volume"],
  storageClass: ["storageclass", "StorageClass", "Storage Class"],
  helmRelease: ["secret", "Secret", "Helm Release"],
  node: ["node", "Node", "Node"],
  customResourceDefinition: [
    "crd",
    "CustomResourceDefinition",
    "Custom Resource Definition",
  ],
  customResource: ["customresource", "CustomResource", "Custom Resource"],
};

const CLUSTER_SCOPED = new Set([
  "customResourceDefinition",
  "clusterRole",
  "clusterRoleBinding",
  "node",
  "persistentVolume",
  "storageClass",
]);

export const WORKLOAD_KINDS = new Set([
  "deployment",
  "pod",
  "replicaSet",
  "daemonSet",
  "statefulSet",
  "job",
  "cronJob",
]);

// A name that reads as an option (see OPTION_LIKE_REFUSAL) is still offered where kubectl takes
// it after "--" or as "pod/NAME"; elsewhere the command is not offered.
export { OPTION_LIKE_REFUSAL };

export function displayKind(target: CommandTarget): string {
  return target.apiKind ?? KINDS[target.kind]?.[2] ?? target.kind;
}

export { shellQuote };

// A jq string literal; the whole filter is shell-quoted afterwards.
function jqText(value: string): string {
  return JSON.stringify(value);
}

function isSet(value: unknown): boolean {
  return value !== undefined && value !== null && value !== "";
}

export interface OfferedCommands {
  commands: KubeCommand[];
  // Why nothing is offered, when a value cannot stand in a command.
  refusal: string | null;
}

function offered(build: () => KubeCommand[]): OfferedCommands {
  try {
    return { commands: build(), refusal: null };
  } catch (e) {
    if (e instanceof ShellTextError)
      return { commands: [], refusal: e.message };
    throw e;
  }
}

export function offeredCommands(
  connection: CommandConnection | null,
  target: CommandTarget,
  options: CommandOptions = {},
): OfferedCommands {
  return offered(() => [
    ...setupCommands(connection),
    ...targetCommands(target, options),
  ]);
}

export function offeredMenuCommands(target: CommandTarget): OfferedCommands {
  return offered(() => targetCommands(target, {}));
}

export function commandList(
  connection: CommandConnection | null,
  target: CommandTarget,
  options: CommandOptions = {},
): KubeCommand[] {
  return offeredCommands(connection, target, options).commands;
}

export function menuCommands(target: CommandTarget): KubeCommand[] {
  return offeredMenuCommands(target).commands;
}

export function setupCommands(
  connection: CommandConnection | null,
): KubeCommand[] {
  if (!connection) return [];
  if (connection.kind === "eks") {
    return [
      {
        family: "setup",
        label: "Create kubeconfig",
        command: `aws eks update-kubeconfig --region ${shellQuote(connection.region)} --name ${shellQuote(connection.clusterName)}`,
        hint: "point your terminal at this EKS cluster",
      },
      {
        family: "setup",
        label: "Current context",
        command: "kubectl config current-context",
        hint: "confirm which cluster kubectl is using",
      },
    ];
  }
  return [
    {
      family: "setup",
      label: "Use context",
      command: `kubectl config use-context ${optionLike(connection.context) ? "-- " : ""}${shellQuote(connection.context ?? "")}`,
      hint: "switch kubectl to this cluster",
    },
  ];
}

function targetCommands(
  target: CommandTarget,
  o: CommandOptions,
): KubeCommand[] {
  const kind = target.kind;
  const info = KINDS[kind] ?? [kind, kind, kind];
  // Every command names the resource first; no separator helps all of them.
  if (optionLike(target.resource))
    throw new ShellTextError(OPTION_LIKE_REFUSAL);
  const clusterScoped =
    target.clusterScoped === true || CLUSTER_SCOPED.has(kind);
  const q = shellQuote;
  const name = q(target.name);
  const R = `${q(target.resource ?? info[0])}/${name}`;
  const N = clusterScoped
    ? ""
    : target.namespace
      ? ` -n ${q(target.namespace)}`
      : " --all-namespaces";
  const E = clusterScoped ? " --all-namespaces" : N;
  const C = isSet(o.container) ? ` -c ${q(String(o.container))}` : "";
  const P = isSet(o.localPort)
    ? q(`${o.localPort}:${isSet(o.remotePort) ? o.remotePort : o.localPort}`)
    : "LOCAL:REMOTE";
  const apiKind = target.apiKind ?? info[1];
  const out: KubeCommand[] = [];
  const k = (
    family: CommandFamily,
    label: string,
    args: string,
    hint?: string,
    mutating?: boolean,
  ) => {
    const c: KubeCommand = { family, label, command: `kubectl ${args}` };
    if (hint) c.hint = hint;
    if (mutating) c.mutating = true;
    out.push(c);
  };
  // `label` in its place, with the sentence instead of a command.
  const refuse = (family: CommandFamily, label: string, mutating?: boolean) => {
    const c: KubeCommand = {
      family,
      label,
      command: `# ${OPTION_LIKE_REFUSAL}`,
    };
    if (mutating) c.mutating = true;
    out.push(c);
  };
  // A name that looks like an option goes after "--", which ends kubectl's options, or is written
  // as "pod/NAME", which kubectl's pod commands take and which is no option.
  const dash = optionLike(target.name);
  const last = dash ? `-- ${name}` : name;
  const podName = dash ? q(`pod/${target.name}`) : name;

  if (kind === "helmRelease") {
    helmCommands(target, o, out);
    return out;
  }

  k("inspect", "Describe", `describe ${R}${N}`, "events and current state");
  k("inspect", "Get YAML", `get ${R}${N} -o yaml`);
  k(
    "inspect",
    "Events",
    `get events${E} --field-selector involvedObject.name=${name},involvedObject.kind=${q(apiKind)} --sort-by=.lastTimestamp`,
  );
  k("inspect", "Watch", `get ${R}${N} -w`, "stream changes");

  if (kind === "node") {
    k("rollout", "Cordon", `cordon ${last}`, "mark unschedulable", true);
    k(
      "rollout",
      "Uncordon",
      `uncordon ${last}`,
      "allow scheduling again",
      true,
    );
    k(
      "rollout",
      "Drain",
      dash
        ? `drain --ignore-daemonsets --delete-emptydir-data ${last}`
        : `drain ${name} --ignore-daemonsets --delete-emptydir-data`,
      "evict pods then cordon",
      true,
    );
  } else {
    if (
      kind === "deployment" ||
      kind === "daemonSet" ||
      kind === "statefulSet"
    ) {
      k(
        "rollout",
        "Restart",
        `rollout restart ${R}${N}`,
        "recreate every pod",
        true,
      );
      k("rollout", "Rollout status", `rollout status ${R}${N}`);
      k("rollout", "Rollout history", `rollout history ${R}${N}`);
      if (isSet(o.revision)) {
        k(
          "rollout",
          `Rollback to ${o.revision}`,
          `rollout undo ${R}${N} --to-revision=${q(String(o.revision))}`,
          undefined,
          true,
        );
      } else {
        k("rollout", "Rollback", `rollout undo ${R}${N}`, undefined, true);
      }
    }
    if (kind === "deployment") {
      k(
        "rollout",
        "Pause",
        `rollout pause ${R}${N}`,
        "stop rolling out new ReplicaSets",
        true,
      );
      k(
        "rollout",
        "Resume",
        `rollout resume ${R}${N}`,
        "continue a paused rollout",
        true,
      );
    }
    if (
      kind === "deployment" ||
      kind === "replicaSet" ||
      kind === "statefulSet"
    ) {
      if (isSet(o.replicas)) {
        k(
          "rollout",
          `Scale to ${o.replicas}`,
          `scale ${R}${N} --replicas=${q(String(o.replicas))}`,
          undefined,
          true,
        );
      } else {
        k(
          "rollout",
          "Scale",
          `scale ${R}${N} --replicas=N`,
          "replace N with the replica count",
          true,
        );
      }
    }
    if (kind === "cronJob") {
      const patch = (v: boolean) => `'{"spec":{"suspend":${v}}}'`;
      k(
        "rollout",
        "Suspend",
        `patch ${R}${N} -p ${patch(true)}`,
        "stop creating new Jobs",
        true,
      );
      k(
        "rollout",
        "Resume",
        `patch ${R}${N} -p ${patch(false)}`,
        "start the schedule again",
        true,
      );
      // `create job` takes the words after "--" as the job's command, not its name.
      if (dash) refuse("rollout", "Trigger Job", true);
      else
        k(
          "rollout",
          "Trigger Job",
          `create job ${q(`${target.name}-manual`)} --from=${R}${N}`,
          "one-off from the CronJob template",
          true,
        );
    }
    if (kind === "pod") {
      k(
        "rollout",
        "Delete Pod",
        dash ? `delete ${podName}${N}` : `delete pod ${name}${N}`,
        "lets its controller recreate it",
        true,
      );
    }
    if (!WORKLOAD_KINDS.has(kind)) {
      k(
        "rollout",
        "Edit",
        `edit ${R}${N}`,
        "opens $EDITOR against the live object",
        true,
      );
      k(
        "rollout",
        "Delete",
        `delete ${R}${N}`,
        kind === "customResourceDefinition"
          ? "also deletes every instance, cluster-wide"
          : undefined,
        true,
      );
    }
  }

  const listPods = (hint: string) =>
    k(
      "debug",
      "List pods",
      `get pods${N} -l "$(kubectl get ${R}${N} -o jsonpath='{.spec.selector.matchLabels}' | tr -d '{}"' | tr ':' '=')"`,
      hint,
    );

  if (WORKLOAD_KINDS.has(kind)) {
    if (kind !== "pod") listPods("pods this workload selects");
    k("debug", "Follow logs", `logs ${R}${N}${C} -f --tail=200`);
    k(
      "debug",
      "Port-forward",
      `port-forward ${R}${N} ${P}`,
      isSet(o.localPort) ? undefined : "replace LOCAL:REMOTE e.g. 8080:8080",
      true,
    );
    if (kind === "pod") {
      k(
        "debug",
        "Shell",
        `exec -it ${podName}${N}${C} -- sh -c 'bash || sh'`,
        "falls back to sh if there is no bash",
        true,
      );
      k(
        "debug",
        "Previous logs",
        `logs ${podName}${N}${C} --previous`,
        "what it printed before the last crash",
      );
      k(
        "debug",
        "Copy file",
        optionLike(target.namespace)
          ? `cp${C} -- ${q(`${target.namespace}/${target.name}`)}:/path/in/container ./local-file`
          : `cp ${q(`${target.namespace}/${target.name}`)}:/path/in/container ./local-file${C}`,
        undefined,
        true,
      );
      k(
        "debug",
        "Debug container",
        `debug -it ${podName}${N} --image=busybox:1.36 --target=${isSet(o.container) ? q(String(o.container)) : "CONTAINER"}`,
        "for images with no shell",
        true,
      );
    } else {
      k(
        "debug",
        "Shell",
        `exec -it ${R}${N}${C} -- sh -c 'bash || sh'`,
        "into one pod kubectl picks",
        true,
      );
    }
    return out;
  }

  const apiVersionFlag = target.apiVersion
    ? ` --api-version=${q(target.apiVersion)}`
    : "";
  const ns = target.namespace;
  switch (kind) {
    case "customResourceDefinition":
      k(
        "debug",
        "List instances",
        dash ? `get --all-namespaces ${last}` : `get ${name} --all-namespaces`,
        "every object this CRD serves",
      );
      k(
        "debug",
        "Explain",
        dash
          ? `explain${apiVersionFlag} --recursive -- ${q(target.name.split(".")[0])}`
          : `explain ${q(target.name.split(".")[0])}${apiVersionFlag} --recursive`,
        "the schema, field by field",
      );
      k(
        "debug",
        "Stored versions",
        `get ${R} -o jsonpath='{.status.storedVersions}'`,
        "versions still present in etcd",
      );
      break;
    case "customResource":
      if (target.resource)
        k(
          "debug",
          "Wide",
          `get ${R}${N} -o wide`,
          "priority printer columns too",
        );
      k(
        "debug",
        "Explain",
        `explain ${q((target.resource ?? info[0]).split(".")[0])}${apiVersionFlag}.spec`,
        "what each spec field means",
      );
      k(
        "debug",
        "Wait Ready",
        `wait ${R}${N} --for=condition=Ready --timeout=120s`,
        "block until the controller reports Ready",
      );
      break;
    case "node":
      k(
        "debug",
        "List pods",
        `get pods --all-namespaces --field-selector spec.nodeName=${name} -o wide`,
        "pods currently on this node",
      );
      k(
        "debug",
        "Top",
        `top node ${last}`,
        "CPU and memory if metrics are available",
      );
      break;
    case "secret":
      k(
        "debug",
        "Decode key",
        `get ${R}${N} -o jsonpath='{.data.KEY}' | base64 -d`,
        "replace KEY",
      );
      k(
        "debug",
        "Decode all",
        `get ${R}${N} -o go-template='{{range $k, $v := .data}}{{$k}}={{$v | base64decode}}{{"\\n"}}{{end}}'`,
      );
      break;
    case "configMap":
      k(
        "debug",
        "Print key",
        `get ${R}${N} -o jsonpath='{.data.KEY}'`,
        "replace KEY",
      );
      break;
    case "resourceQuota":
    case "limitRange":
      k(
        "debug",
        "Describe limits",
        `describe ${R}${N}`,
        "what it is enforcing",
      );
      break;
    case "service":
      k(
        "debug",
        "Port-forward",
        `port-forward ${R}${N} ${P}`,
        isSet(o.localPort) ? undefined : "replace LOCAL:REMOTE e.g. 8080:80",
        true,
      );
      k(
        "debug",
        "Endpoints",
        `get endpointslices${N} -l kubernetes.io/service-name=${name}`,
        "empty endpoints is why a Service does not answer",
      );
      // nslookup in the pod would read the name as its own option.
      if (dash) refuse("debug", "DNS lookup", true);
      else
        k(
          "debug",
          "DNS lookup",
          `run dns-test --rm -it --restart=Never --image=busybox:1.36 -- nslookup ${ns ? q(`${target.name}.${ns}`) : name}`,
          "resolve from inside the cluster",
          true,
        );
      break;
    case "ingress":
      k(
        "debug",
        "Rules",
        `describe ${R}${N}`,
        "backend service and whether it has endpoints",
      );
      break;
    case "networkPolicy":
      k(
        "debug",
        "List pods",
        `get pods${N} -l SELECTOR`,
        "replace SELECTOR with Applies To from Overview",
      );
      break;
    case "gateway":
      k("debug", "Status", `describe ${R}${N}`);
      k("debug", "List routes", `get httproutes${N} -o wide`);
      k(
        "debug",
        "Check CRD",
        "get crd gateways.gateway.networking.k8s.io",
        "whether Gateway API is installed",
      );
      break;
    case "serviceAccount": {
      const as = q(`--as=system:serviceaccount:${ns}:${target.name}`);
      const n = jqText(target.name);
      const nsText = jqText(ns);
      k(
        "debug",
        "Can-i list",
        `auth can-i --list ${as}${N}`,
        "everything this account can do",
      );
      k(
        "debug",
        "Can-i",
        `auth can-i create pods ${as}${N}`,
        "swap `create pods` for the verb you are testing",
      );
      k(
        "debug",
        "Find bindings",
        `get rolebindings,clusterrolebindings --all-namespaces -o json | jq -r ${q(
          `.items[] | select(any(.subjects[]?; .kind=="ServiceAccount" and .name==${n} and ((.namespace // ${nsText})==${nsText}))) | "\\(.kind) \\(.metadata.namespace // "-")/\\(.metadata.name) -> \\(.roleRef.kind)/\\(.roleRef.name)"`,
        )}`,
        "needs jq",
      );
      // `create token` takes no name after "--".
      if (dash) refuse("debug", "Create token", true);
      else
        k(
          "debug",
          "Create token",
          `create token ${name}${N}`,
          "short-lived token for this account",
          true,
        );
      break;
    }
    case "role":
    case "clusterRole": {
      k("debug", "Rules", `describe ${R}${N}`);
      const bindings =
        kind === "role" ? `get rolebindings${N}` : "get clusterrolebindings";
      const n = jqText(target.name);
      k(
        "debug",
        "Who holds this",
        `${bindings} -o json | jq -r ${q(
          `.items[] | select(.roleRef.kind==${jqText(apiKind)} and .roleRef.name==${n}) | "\\(.metadata.namespace // "-")/\\(.metadata.name)"`,
        )}`,
        "needs jq — a role grants nothing until bound",
      );
      if (kind === "clusterRole") {
        k(
          "debug",
          "Namespaced bindings",
          `get rolebindings --all-namespaces -o json | jq -r ${q(
            `.items[] | select(.roleRef.kind=="ClusterRole" and .roleRef.name==${n}) | "\\(.metadata.namespace)/\\(.metadata.name)"`,
          )}`,
          "a RoleBinding may apply this ClusterRole to one namespace",
        );
      }
      break;
    }
    case "roleBinding":
    case "clusterRoleBinding":
      k(
        "debug",
        "Subjects",
        `describe ${R}${N}`,
        "who is bound and to which role",
      );
      k(
        "debug",
        "Granted rules",
        `describe ROLE_KIND/ROLE_NAME${kind === "roleBinding" ? N : ""}`,
        "replace with the Role from Overview",
      );
      k(
        "debug",
        "Can-i",
        `auth can-i --list --as=SUBJECT${N}`,
        "SUBJECT is system:serviceaccount:<ns>:<name>",
      );
      break;
    case "podDisruptionBudget":
      listPods("pods this budget covers");
      break;
  }
  return out;
}

function helmCommands(
  target: CommandTarget,
  o: CommandOptions,
  out: KubeCommand[],
) {
  const q = shellQuote;
  const name = q(target.name);
  const NS = target.namespace ? ` -n ${q(target.namespace)}` : "";
  const REV = isSet(o.helmRevision)
    ? ` --revision ${q(String(o.helmRevision))}`
    : "";
  const CHART = isSet(o.chartRef) ? q(String(o.chartRef)) : "REPO/CHART";
  // Helm is not offered with a name that looks like an option: its commands are not all
  // known to end their options at "--", and a plug-in such as helm-diff parses its own.
  const positionals = [
    target.name,
    isSet(o.chartRef) ? String(o.chartRef) : "",
    ...[o.revision, o.helmRevision].map((v) => (isSet(v) ? String(v) : "")),
  ];
  const refused = positionals.some(optionLike);
  const h = (
    label: string,
    args: string,
    hint?: string,
    mutating?: boolean,
  ) => {
    const c: KubeCommand = {
      family: "helm",
      label,
      command: refused ? `# ${OPTION_LIKE_REFUSAL}` : `helm ${args}`,
    };
    if (hint) c.hint = hint;
    if (mutating) c.mutating = true;
    out.push(c);
  };
  h("Status", `status ${name}${NS}`, "state plus the notes from install");
  h("History", `history ${name}${NS}`, "every stored revision");
  h("Values", `get values ${name}${NS}${REV}`, "only your overrides");
  h("Manifest", `get manifest ${name}${NS}${REV}`);
  h(
    "Diff",
    `diff upgrade ${name} ${CHART}${NS} --reuse-values`,
    "needs helm-diff — safest before an upgrade",
  );
  h(
    "Dry-run",
    `upgrade ${name} ${CHART}${NS} --dry-run --debug --reuse-values`,
    "re-render without applying",
  );
  h(
    "Upgrade",
    `upgrade ${name} ${CHART}${NS} --reuse-values --atomic --timeout 5m`,
    "--atomic rolls back on failure",
    true,
  );
  const rev = isSet(o.revision)
    ? o.revision
    : isSet(o.helmRevision)
      ? o.helmRevision
      : undefined;
  h(
    rev !== undefined ? `Rollback to ${rev}` : "Rollback",
    `rollback ${name}${rev !== undefined ? ` ${q(String(rev))}` : ""}${NS} --wait`,
    rev !== undefined ? undefined : "without a revision Helm goes back one",
    true,
  );
  h(
    "Uninstall",
    `uninstall ${name}${NS} --keep-history`,
    "keeps history so it can be rolled back",
    true,
  );
  out.push({
    family: "helm",
    label: "Storage",
    command: `kubectl get secrets${NS} -l owner=helm,name=${name} --show-labels`,
    hint: "Secrets Helm stores for this release",
  });
}
