// Every command of the quick reference, pasted into bash and run by the real kubectl against the
// fixture API server, which holds the objects the rows name: each row sends the requests its
// description speaks of, or prints what it says. The fixture answers reads only, so a write is
// checked by what kubectl sent.
import { spawn } from "node:child_process";
import {
  copyFileSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  rmSync,
  writeFileSync,
} from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { PeerFixture } from "../peerFixture";
import {
  hasKubectl,
  kubectlRequests,
  runPasted,
  startPeerFixture,
  tracingKubectlBin,
} from "../peerFixture";
import { CHEAT_SECTIONS } from "./commands";

const ns = (name: string) => ({ kind: "Namespace", metadata: { name } });
const meta = (name: string, namespace = "default", extra = {}) => ({
  name,
  namespace,
  ...extra,
});
const pod = (name: string, namespace = "default", labels = {}) => ({
  kind: "Pod",
  metadata: meta(name, namespace, { labels }),
  spec: { containers: [{ name: "my-container", image: "busybox" }] },
  status: { phase: name === "stuckpod" ? "Pending" : "Running" },
});
const template = (labels: Record<string, string>, image = "nginx") => ({
  metadata: { labels },
  spec: { containers: [{ name: "www", image }] },
});
const deployment = (name: string, replicas = 1, labels = { app: name }) => ({
  kind: "Deployment",
  metadata: meta(name, "default", {
    generation: 2,
    annotations: { "deployment.kubernetes.io/revision": "2" },
  }),
  spec: {
    replicas,
    selector: { matchLabels: labels },
    template: template(labels),
  },
  status: {
    observedGeneration: 2,
    replicas,
    updatedReplicas: replicas,
    readyReplicas: replicas,
    availableReplicas: replicas,
  },
});
const revision = (n: number) => ({
  kind: "ReplicaSet",
  metadata: meta(`frontend-${n}`, "default", {
    labels: { app: "frontend" },
    annotations: { "deployment.kubernetes.io/revision": String(n) },
    ownerReferences: [
      {
        apiVersion: "apps/v1",
        kind: "Deployment",
        name: "frontend",
        uid: "uid-deployments-default-frontend",
        controller: true,
      },
    ],
  }),
  spec: {
    selector: { matchLabels: { app: "frontend" } },
    replicas: n === 2 ? 1 : 0,
    template: template({ app: "frontend" }, n === 2 ? "nginx" : "nginx:1"),
  },
});
const service = (name: string, namespace = "default", labels = {}) => ({
  kind: "Service",
  metadata: meta(name, namespace, { labels }),
  spec: {
    selector: { app: "nginx" },
    ports: [{ port: 5000, targetPort: 5000 }],
  },
});
const node = (name: string) => ({
  kind: "Node",
  metadata: { name },
  status: { conditions: [{ type: "Ready", status: "True" }] },
});
const rc = (name: string) => ({
  kind: "ReplicationController",
  metadata: meta(name),
  spec: {
    replicas: 1,
    selector: { app: name },
    template: template({ app: name }),
  },
});

const OBJECTS = [
  ...["default", "my-ns", "mynamespace", "my-namespace"].map(ns),
  ...["my-node", "k8s-node-1"].map(node),
  pod("my-pod"),
  pod("my-pod", "my-namespace"),
  ...["unwanted", "stuckpod", "baz", "foo", "valid-pod"].map((n) => pod(n)),
  pod("nginx-1", "default", { app: "nginx" }),
  pod("labelled", "default", { name: "myLabel" }),
  pod("web-1", "my-ns"),
  ...["pattern1-a", "pattern2-b", "other-c"].map((n) => pod(n, "mynamespace")),
  deployment("my-dep"),
  deployment("frontend", 1, { app: "frontend" }),
  deployment("mysql", 2),
  deployment("myapp"),
  deployment("pattern1-app"),
  deployment("my-deployment", 1, { app: "nginx" }),
  revision(1),
  revision(2),
  {
    kind: "ReplicaSet",
    metadata: meta("foo"),
    spec: {
      replicas: 1,
      selector: { matchLabels: { app: "foo" } },
      template: template({ app: "foo" }),
    },
  },
  ...["foo", "bar", "baz"].map(rc),
  ...["docker-registry", "my-service", "baz", "foo"].map((n) => service(n)),
  service("labelled", "default", { name: "myLabel" }),
  service("web", "my-ns"),
];

const MANIFEST = (name: string) =>
  JSON.stringify({
    apiVersion: "v1",
    kind: "Pod",
    metadata: { name, namespace: "default" },
    spec: { containers: [{ name: "my-container", image: "busybox" }] },
  });

let fixture: PeerFixture;
let work = "";
let bin = "";
const createdInTmp: string[] = [];

beforeAll(async () => {
  fixture = await startPeerFixture(OBJECTS);
  fixture.control("log", {
    key: "default/my-pod/my-container",
    lines: ["before restart"],
    end: true,
  });
  fixture.control("restart", { pod: "my-pod", container: "my-container" });
  for (const key of [
    "default/my-pod/my-container",
    "default/nginx-1/my-container",
    "default/valid-pod/my-container",
  ])
    fixture.control("log", { key, lines: [`now ${key}`], end: true });
  work = mkdtempSync(join(tmpdir(), "nebrix-cheatsheet-"));
  bin = tracingKubectlBin(join(work, "bin"));
  // The local files the rows name: in the folder the rows run in, and the two under /tmp.
  const cwd = join(work, "cwd");
  mkdirSync(join(cwd, "dir"), { recursive: true });
  for (const f of [
    "my-manifest.yaml",
    "my1.yaml",
    "my2.yaml",
    "dir/a.yaml",
    "pod.json",
  ])
    writeFileSync(
      join(cwd, f),
      MANIFEST(f === "pod.json" ? "valid-pod" : "my-pod"),
    );
  writeFileSync(
    join(cwd, "foo.yaml"),
    JSON.stringify({
      apiVersion: "apps/v1",
      kind: "Deployment",
      metadata: { name: "my-dep", namespace: "default" },
    }),
  );
  for (const [path, dir] of [
    ["/tmp/foo_dir", true],
    ["/tmp/foo", false],
  ] as const)
    if (!existsSync(path)) {
      if (dir) mkdirSync(path);
      else writeFileSync(path, "foo\n");
      createdInTmp.push(path);
    }
}, 120_000);

afterAll(() => {
  fixture?.stop();
  for (const p of createdInTmp) rmSync(p, { recursive: true, force: true });
  if (work) rmSync(work, { recursive: true, force: true });
});

interface Run {
  status: number | null;
  stdout: string;
  stderr: string;
  requests: string[];
  kubeconfig: string;
}

// A fresh kubeconfig per row (the config rows change it), with a second context to switch to.
function environment(flags: string) {
  const kubeconfig = mkdtempSync(join(work, "kc-"));
  const file = join(kubeconfig, "config");
  copyFileSync(fixture.kubeconfig, file);
  const config = JSON.parse(readFileSync(file, "utf8")) as {
    contexts: { name: string; context: unknown }[];
  };
  config.contexts.push({
    name: "my-cluster-name",
    context: config.contexts[0].context,
  });
  writeFileSync(file, JSON.stringify(config));
  return {
    file,
    env: {
      PATH: `${bin}:${process.env.PATH}`,
      HOME: work,
      KUBECONFIG: file,
      FIXTURE_FLAGS: flags,
      // `kubectl edit` with nothing changed.
      EDITOR: "true",
    },
  };
}

function finish(
  r: { status: number | null; stdout: string; stderr: string },
  file: string,
): Run {
  return {
    ...r,
    requests: kubectlRequests(r.stderr).requests,
    kubeconfig: readFileSync(file, "utf8"),
  };
}

function run(command: string, flags = ""): Run {
  const { file, env } = environment(flags);
  return finish(runPasted(command, join(work, "cwd"), env), file);
}

// A row that watches: it runs until the fixture has answered its watch request, then is stopped.
async function runWatch(command: string): Promise<Run> {
  const { file, env } = environment("");
  const child = spawn("bash", ["-c", `exec ${command}`], {
    cwd: join(work, "cwd"),
    env,
    stdio: ["ignore", "pipe", "pipe"],
  });
  let stdout = "";
  let stderr = "";
  child.stdout.on("data", (c: Buffer) => (stdout += c.toString()));
  const status = await new Promise<number | null>((resolve) => {
    child.stderr.on("data", (c: Buffer) => {
      stderr += c.toString();
      if (/watch=true/.test(stderr)) child.kill("SIGTERM");
    });
    child.on("exit", (code) => resolve(code));
  });
  return finish({ status, stdout, stderr }, file);
}

const D = "/api/v1/namespaces/default";
const APPS = "/apis/apps/v1/namespaces/default";
const BATCH = "/apis/batch/v1/namespaces/default";

interface Want {
  sends?: (string | RegExp)[];
  out?: RegExp;
  err?: RegExp;
  // Checks the kubeconfig the row left.
  config?: RegExp;
  flags?: string;
  watch?: boolean;
}

// The fixture serves no OpenAPI schema, which kubectl validates files against.
const noSchema = "--validate=false";

const WANT: Record<string, Want> = {
  "kubectl config view": { out: /current-context: f/ },
  "kubectl config view -o jsonpath='{.users[].name}'": { out: /^f$/ },
  "kubectl config get-contexts": { out: /my-cluster-name/ },
  "kubectl config current-context": { out: /^f\n$/ },
  "kubectl config use-context my-cluster-name": {
    config: /"?current-context"?: "?my-cluster-name/,
  },
  "kubectl config set-context --current --namespace=ggckad-s2": {
    config: /namespace"?: "?ggckad-s2/,
  },
  "kubectl apply -f ./my-manifest.yaml": {
    sends: [`GET ${D}/pods/my-pod`, `PATCH ${D}/pods/my-pod`],
    flags: noSchema,
  },
  "kubectl apply -f ./my1.yaml -f ./my2.yaml": {
    sends: [`PATCH ${D}/pods/my-pod`],
    flags: noSchema,
  },
  "kubectl apply -f ./dir": {
    sends: [`PATCH ${D}/pods/my-pod`],
    flags: noSchema,
  },
  "kubectl run busybox --image=busybox:1.28 --command -- sleep 36000": {
    sends: [`POST ${D}/pods`],
  },
  "kubectl create deployment nginx --image=nginx": {
    sends: [`POST ${APPS}/deployments`],
  },
  "kubectl create deployment nginx --image=nginx --dry-run=client -o yaml": {
    out: /kind: Deployment[\s\S]*name: nginx/,
  },
  'kubectl create job hello --image=busybox:1.28 -- echo "Hello World"': {
    sends: [`POST ${BATCH}/jobs`],
  },
  'kubectl create cronjob hello --image=busybox:1.28 --schedule="*/1 * * * *" -- echo "Hello World"':
    {
      sends: [`POST ${BATCH}/cronjobs`],
    },
  "kubectl get services": { out: /docker-registry/ },
  "kubectl get pods --all-namespaces": { out: /my-ns\s+web-1/ },
  "kubectl get pod -A --watch": { sends: ["GET /api/v1/pods"], watch: true },
  "kubectl get pods -A | grep -v Running": { out: /stuckpod/ },
  // The fixture sends no server-side table, so kubectl prints its own columns.
  "kubectl get pods -o wide": { out: /^my-pod /m },
  'kubectl get pods -o custom-columns="NAME:metadata.name" --no-headers': {
    out: /^baz\n/,
  },
  "kubectl get deployment my-dep": { out: /^my-dep /m },
  'kubectl get deploy -o custom-columns="NAME:metadata.name" --no-headers': {
    out: /^frontend\n/m,
  },
  "kubectl get pods": { out: /my-pod/ },
  "kubectl get pod my-pod -o yaml": { out: /name: my-pod/ },
  "kubectl describe nodes my-node": { sends: ["GET /api/v1/nodes/my-node"] },
  "kubectl describe pods my-pod": { sends: [`GET ${D}/pods/my-pod`] },
  "kubectl set image deployment/frontend www=image:v2": {
    sends: [`PATCH ${APPS}/deployments/frontend`],
  },
  "kubectl rollout history deployment/frontend": {
    out: /REVISION[\s\S]*\n1 [\s\S]*\n2 /,
  },
  "kubectl rollout undo deployment/frontend": {
    sends: [`PATCH ${APPS}/deployments/frontend`],
  },
  "kubectl rollout status -w deployment/frontend": {
    out: /successfully rolled out/,
  },
  "kubectl rollout restart deployment/frontend": {
    sends: [`PATCH ${APPS}/deployments/frontend`],
  },
  "kubectl replace --force -f ./pod.json": {
    sends: [`DELETE ${D}/pods/valid-pod`],
    flags: noSchema,
  },
  "kubectl edit svc/docker-registry": {
    sends: [`GET ${D}/services/docker-registry`],
    err: /Opening file with editor \[true /,
  },
  'KUBE_EDITOR="nano" kubectl edit svc/docker-registry': {
    sends: [`GET ${D}/services/docker-registry`],
  },
  "kubectl scale --replicas=3 rs/foo": {
    sends: [`PATCH ${APPS}/replicasets/foo/scale`],
  },
  "kubectl scale --replicas=3 -f foo.yaml": {
    sends: [`PATCH ${APPS}/deployments/my-dep/scale`],
  },
  "kubectl scale --current-replicas=2 --replicas=3 deployment/mysql": {
    sends: [
      `GET ${APPS}/deployments/mysql/scale`,
      /^(PUT|PATCH) \/apis\/apps\/v1\/namespaces\/default\/deployments\/mysql\/scale$/,
    ],
  },
  // kubectl stops at the fixture's refusal of the first write.
  "kubectl scale --replicas=5 rc/foo rc/bar rc/baz": {
    sends: [
      ...["foo", "bar", "baz"].map(
        (n) => `GET ${D}/replicationcontrollers/${n}`,
      ),
      `PATCH ${D}/replicationcontrollers/foo/scale`,
    ],
  },
  "kubectl delete -f ./pod.json": { sends: [`DELETE ${D}/pods/valid-pod`] },
  "kubectl delete pod unwanted --now": { sends: [`DELETE ${D}/pods/unwanted`] },
  "kubectl delete pod stuckpod --force --grace-period=0": {
    sends: [`DELETE ${D}/pods/stuckpod`],
  },
  "kubectl delete pod,service baz foo": {
    sends: ["pods/baz", "pods/foo", "services/baz", "services/foo"].map(
      (p) => `DELETE ${D}/${p}`,
    ),
  },
  "kubectl delete pods,services -l name=myLabel": {
    sends: [`DELETE ${D}/pods/labelled`, `DELETE ${D}/services/labelled`],
  },
  "kubectl -n my-ns delete pod,svc --all": {
    sends: [
      "DELETE /api/v1/namespaces/my-ns/pods/web-1",
      "DELETE /api/v1/namespaces/my-ns/services/web",
    ],
  },
  "kubectl get pods -n mynamespace --no-headers=true | awk '/pattern1|pattern2/{print $1}' | xargs kubectl delete -n mynamespace pod":
    {
      sends: [
        "DELETE /api/v1/namespaces/mynamespace/pods/pattern1-a",
        "DELETE /api/v1/namespaces/mynamespace/pods/pattern2-b",
      ],
    },
  "kubectl get deployments --no-headers | awk '/pattern1/{print $1}' | xargs -I % sh -c \"kubectl rollout restart deployment %; sleep 3\"":
    {
      sends: [`PATCH ${APPS}/deployments/pattern1-app`],
    },
  'kubectl patch node k8s-node-1 -p \'{"spec":{"unschedulable":true}}\'': {
    sends: ["PATCH /api/v1/nodes/k8s-node-1"],
  },
  'kubectl patch pod valid-pod -p \'{"spec":{"containers":[{"name":"kubernetes-serve-hostname","image":"new image"}]}}\'':
    {
      sends: [`PATCH ${D}/pods/valid-pod`],
    },
  'kubectl patch deployment myapp -p \'{"spec":{"template":{"spec":{"containers":[{"name":"myapp","livenessProbe":{"httpGet":{"path":"/health","port":8080}}}]}}}}\'':
    {
      sends: [`PATCH ${APPS}/deployments/myapp`],
    },
  'kubectl patch deployment myapp -p \'{"spec":{"template":{"spec":{"containers":[{"name":"myapp","readinessProbe":{"httpGet":{"path":"/ready","port":8080}}}]}}}}\'':
    {
      sends: [`PATCH ${APPS}/deployments/myapp`],
    },
  'kubectl patch deployment myapp -p \'{"spec":{"replicas":3}}\'': {
    sends: [`PATCH ${APPS}/deployments/myapp`],
  },
  "kubectl logs my-pod": { out: /^now default\/my-pod\/my-container\n$/ },
  "kubectl logs -f my-pod": { out: /^now default\/my-pod\/my-container\n$/ },
  "kubectl run -i --tty busybox --image=busybox:1.28 -- sh": {
    sends: [`POST ${D}/pods`],
  },
  "kubectl attach my-pod -i": {
    sends: [
      /^(GET|POST) \/api\/v1\/namespaces\/default\/pods\/my-pod\/attach$/,
    ],
  },
  "kubectl port-forward my-pod 5000:6000": {
    sends: [
      /^(GET|POST) \/api\/v1\/namespaces\/default\/pods\/my-pod\/portforward$/,
    ],
  },
  "kubectl exec my-pod -- ls /": {
    sends: [/^(GET|POST) \/api\/v1\/namespaces\/default\/pods\/my-pod\/exec$/],
  },
  "kubectl exec --stdin --tty my-pod -- /bin/sh": {
    sends: [/^(GET|POST) \/api\/v1\/namespaces\/default\/pods\/my-pod\/exec$/],
  },
  "kubectl top pod": {
    sends: ["GET /apis/metrics.k8s.io/v1beta1/namespaces/default/pods"],
  },
  "kubectl logs my-pod --previous": { out: /^before restart\n$/ },
  "kubectl exec my-pod -- curl http://my-service.default.svc.cluster.local:8080":
    {
      sends: [
        /^(GET|POST) \/api\/v1\/namespaces\/default\/pods\/my-pod\/exec$/,
      ],
    },
  "kubectl cp /tmp/foo_dir my-pod:/tmp/bar_dir": {
    sends: [/^(GET|POST) \/api\/v1\/namespaces\/default\/pods\/my-pod\/exec$/],
  },
  "kubectl cp /tmp/foo my-pod:/tmp/bar -c my-container": {
    sends: [/^(GET|POST) \/api\/v1\/namespaces\/default\/pods\/my-pod\/exec$/],
  },
  "kubectl cp my-namespace/my-pod:/tmp/foo /tmp/bar": {
    sends: [
      /^(GET|POST) \/api\/v1\/namespaces\/my-namespace\/pods\/my-pod\/exec$/,
    ],
  },
  "kubectl logs deploy/my-deployment": {
    out: /^now default\/nginx-1\/my-container\n$/,
  },
  "kubectl get deployment --show-labels": { out: /LABELS/ },
  "kubectl logs -l app=nginx --max-log-requests=6": {
    out: /^now default\/nginx-1\/my-container\n$/,
  },
  "kubectl port-forward svc/my-service 5000": {
    sends: [
      `GET ${D}/services/my-service`,
      /^(GET|POST) \/api\/v1\/namespaces\/default\/pods\/nginx-1\/portforward$/,
    ],
  },
  'kubectl get deployment -n default -o wide --no-headers | awk \'{print "kubectl scale deployment -n default " $1 " --replicas="  $4""}\'':
    {
      // Without the server's table its replica columns are empty here; the line's shape holds.
      out: /^kubectl scale deployment -n default mysql --replicas=/m,
    },
  "kubectl cordon my-node": { sends: ["PATCH /api/v1/nodes/my-node"] },
  "kubectl drain my-node": { sends: ["PATCH /api/v1/nodes/my-node"] },
  "kubectl uncordon my-node": { out: /already uncordoned/ },
  "kubectl top node": { sends: ["GET /apis/metrics.k8s.io/v1beta1/nodes"] },
  'kubectl get nodes --no-headers -o custom-columns="NAME:.metadata.name"': {
    out: /^k8s-node-1\nmy-node\n$/,
  },
  "kubectl get nodes -o wide --sort-by=.metadata.creationTimestamp": {
    out: /^k8s-node-1 [\s\S]*^my-node /m,
  },
  'kubectl get nodes -o wide --no-headers | awk \'{print "kubectl cordon " $1 ""}\'':
    {
      out: /^kubectl cordon k8s-node-1\nkubectl cordon my-node\n$/,
    },
  "kubectl cluster-info": { out: /running at https:\/\/127\.0\.0\.1/ },
  "kubectl cluster-info dump": {
    sends: ["GET /api/v1/nodes", "GET /api/v1/namespaces/kube-system/events"],
  },
  "kubectl api-resources": {
    out: /(?=[\s\S]*\bdeployments\b)(?=[\s\S]*\breplicationcontrollers\b)/,
  },
  "kubectl api-resources --namespaced=true": { out: /pods/ },
  "kubectl api-resources --namespaced=false": { out: /nodes/ },
  "kubectl api-resources -o wide": { out: /VERBS/ },
};

const ROWS = CHEAT_SECTIONS.flatMap((s) =>
  s.items.map((i) => [i.description, i.command] as const),
);

describe.skipIf(!hasKubectl)(
  "the quick reference with the real kubectl",
  () => {
    it("has an expectation for every row", () => {
      expect(ROWS.map(([, c]) => c).sort()).toEqual(Object.keys(WANT).sort());
    });

    it.each(ROWS)(
      "%s",
      async (_, command) => {
        const want = WANT[command];
        const r = want.watch
          ? await runWatch(command)
          : run(command, want.flags);
        const where = `${command}\nsent ${r.requests.join(", ")}\n${r.stderr.slice(0, 1500)}`;
        for (const s of want.sends ?? [])
          expect(
            r.requests.some((q) =>
              typeof s === "string" ? q === s : s.test(q),
            ),
            `${where}\nwanted ${String(s)}`,
          ).toBe(true);
        if (want.out) {
          expect(r.status, where).toBe(0);
          expect(r.stdout, where).toMatch(want.out);
        }
        if (want.config) expect(r.kubeconfig, where).toMatch(want.config);
        if (want.err) expect(r.stderr, where).toMatch(want.err);
        expect(r.stderr, where).not.toMatch(
          /unknown (flag|command)|command not found/,
        );
      },
      180_000,
    );
  },
);
