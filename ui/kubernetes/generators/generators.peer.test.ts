// Every command the five manifest generators offer, run by the real kubectl against the fixture
// API server: each asks for the object its label names (mutations are refused by the fixture,
// so what kubectl sent is checked), and the dry runs print the object without creating it. Names
// that read as options never reach kubectl as one.
import { mkdtempSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import type { AddressInfo, Server } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { parse } from "yaml";
import { OPTION_LIKE_REFUSAL } from "../../lib/shellQuote";
import type { PastedRun, PeerFixture } from "../peerFixture";
import {
  filesIn,
  hasKubectl,
  runPasted,
  startPeerFixture,
  tracingKubectlBin,
} from "../peerFixture";
import type { CronForm } from "./cronjob/cronManifest";
import {
  CRON_DEFAULTS,
  NOT_AN_OBJECT_NAME,
  cronCommands,
  cronManifest,
} from "./cronjob/cronManifest";
import type { IngressForm } from "./ingress/ingressManifest";
import {
  INGRESS_DEFAULTS,
  ingressCommands,
  ingressManifest,
} from "./ingress/ingressManifest";
import type { ServiceForm } from "./service/serviceManifest";
import {
  EXTERNAL_NAME_REFUSAL,
  SERVICE_DEFAULTS,
  serviceCommands,
  serviceManifest,
} from "./service/serviceManifest";
import type { NamedCommand } from "./shellCommands";
import { applyCommand, saveCommand } from "./shellCommands";
import { writeManifest } from "./useManifestSync";
import type { WorkloadForm } from "./workload/workloadManifest";
import {
  BASE_DEFAULTS,
  deploymentCommands,
  deploymentManifest,
  podCommands,
  podManifest,
} from "./workload/workloadManifest";

const owner = (name: string) => [
  { apiVersion: "batch/v1", kind: "CronJob", name, uid: `uid-${name}` },
];
const job = (name: string, cron: string, at: string) => ({
  kind: "Job",
  metadata: {
    name,
    namespace: "default",
    creationTimestamp: at,
    ownerReferences: owner(cron),
  },
  spec: { selector: { matchLabels: { "batch.kubernetes.io/job-name": name } } },
});
const pod = (name: string, labels: Record<string, string>, c: string) => ({
  kind: "Pod",
  metadata: { name, namespace: "default", labels },
  spec: { containers: [{ name: c, image: "busybox" }] },
  status: { phase: "Running" },
});

const OBJECTS = [
  { kind: "Namespace", metadata: { name: "default" } },
  {
    kind: "Deployment",
    metadata: { name: "web", namespace: "default", labels: { app: "web" } },
    spec: {
      replicas: 1,
      selector: { matchLabels: { app: "web" } },
      template: { metadata: { labels: { app: "web" } } },
    },
  },
  pod("web", { app: "web" }, "app"),
  {
    kind: "Service",
    metadata: { name: "web", namespace: "default" },
    spec: { selector: { app: "web" }, ports: [{ port: 80, targetPort: 8080 }] },
  },
  { kind: "Ingress", metadata: { name: "web", namespace: "default" } },
  { kind: "CronJob", metadata: { name: "nightly", namespace: "default" } },
  // Out of creation order, beside a job of another CronJob.
  job("nightly-2", "nightly", "2026-01-02T00:00:00Z"),
  job("other-1", "other", "2026-01-03T00:00:00Z"),
  job("nightly-1", "nightly", "2026-01-01T00:00:00Z"),
  pod("nightly-2-x", { "batch.kubernetes.io/job-name": "nightly-2" }, "job"),
];

let fixture: PeerFixture;
let bin = "";
let trap: Server;
let trapped = 0;
let trapName = "";
const made: string[] = [];

beforeAll(async () => {
  trap = createServer((socket) => {
    trapped++;
    socket.destroy();
  });
  await new Promise<void>((r) => trap.listen(0, "127.0.0.1", r));
  trapName = `--server=127.0.0.1:${(trap.address() as AddressInfo).port}`;
  fixture = await startPeerFixture(OBJECTS);
  for (const key of ["default/web/app", "default/nightly-2-x/job"])
    fixture.control("log", { key, lines: [`log of ${key}`], end: true });
  bin = tracingKubectlBin(mkdtempSync(join(tmpdir(), "nebrix-kubectl-bin-")));
  made.push(bin);
}, 120_000);

afterAll(async () => {
  fixture?.stop();
  for (const d of made.splice(0)) rmSync(d, { recursive: true, force: true });
  await new Promise((r) => trap?.close(r));
});

interface Run extends PastedRun {
  files: Record<string, string>;
}

// Runs `command` as pasted into bash, in an empty folder, with stdin not a terminal.
function run(command: string, fixtureFlags = ""): Run {
  const cwd = mkdtempSync(join(tmpdir(), "nebrix-generator-run-"));
  made.push(cwd);
  const r = runPasted(command, cwd, {
    PATH: `${bin}:${process.env.PATH}`,
    HOME: process.env.HOME,
    KUBECONFIG: fixture.kubeconfig,
    FIXTURE_FLAGS: fixtureFlags,
  });
  return { ...r, files: filesIn(cwd) };
}

const NS = "/namespaces/default";
const APPS = `/apis/apps/v1${NS}`;
const CORE = `/api/v1${NS}`;
const BATCH = `/apis/batch/v1${NS}`;
const NET = `/apis/networking.k8s.io/v1${NS}`;

// What each label must do: the requests it must send, or the object a dry run prints, or both.
type Want = {
  sends?: (string | RegExp)[];
  prints?: Record<string, unknown>;
  out?: string | RegExp;
};
const reads = (path: string): Want => ({ sends: [`GET ${path}`] });

const WORKLOAD: WorkloadForm = {
  ...BASE_DEFAULTS,
  name: "web",
  replicaCount: 3,
} as unknown as WorkloadForm;
const CRON: CronForm = { ...CRON_DEFAULTS, jobName: "nightly" };
const SERVICE: ServiceForm = { ...SERVICE_DEFAULTS, serviceName: "web" };
const INGRESS: IngressForm = { ...INGRESS_DEFAULTS, ingressName: "web" };

interface Generator {
  commands: NamedCommand[];
  yaml: string;
  file: string;
  path: string;
  want: Record<string, Want>;
}

const GENERATORS: Record<string, Generator> = {
  deployment: {
    commands: deploymentCommands(WORKLOAD),
    yaml: writeManifest(deploymentManifest(WORKLOAD)),
    file: "web",
    path: `${APPS}/deployments/web`,
    want: {
      "Create Deployment": {
        prints: { kind: "Deployment", name: "web", replicas: 3 },
      },
      "Get Deployment": { ...reads(`${APPS}/deployments/web`), out: /^web /m },
      "Describe Deployment": reads(`${APPS}/deployments/web`),
      "View Logs": { ...reads(`${CORE}/pods/web/log`), out: "log of" },
      "Scale Deployment": {
        sends: [
          /^PATCH \/apis\/apps\/v1\/namespaces\/default\/deployments\/web/,
        ],
      },
      "Restart Deployment": { sends: [`PATCH ${APPS}/deployments/web`] },
      "Delete Deployment": { sends: [`DELETE ${APPS}/deployments/web`] },
    },
  },
  pod: {
    commands: podCommands(WORKLOAD),
    yaml: writeManifest(podManifest(WORKLOAD)),
    file: "web",
    path: `${CORE}/pods/web`,
    want: {
      "Create Pod": { prints: { kind: "Pod", name: "web" } },
      "Get Pod": { ...reads(`${CORE}/pods/web`), out: /^web /m },
      "Describe Pod": reads(`${CORE}/pods/web`),
      "View Logs": { ...reads(`${CORE}/pods/web/log`), out: "log of" },
      "Access Shell": {
        sends: [/^(GET|POST) \/api\/v1\/namespaces\/default\/pods\/web\/exec$/],
      },
      "Delete Pod": { sends: [`DELETE ${CORE}/pods/web`] },
    },
  },
  cronjob: {
    commands: cronCommands(CRON, writeManifest(cronManifest(CRON))),
    yaml: writeManifest(cronManifest(CRON)),
    file: "nightly",
    path: `${BATCH}/cronjobs/nightly`,
    want: {
      "kubectl create cronjob command": {
        prints: { kind: "CronJob", name: "nightly", command: ["sh", "-c"] },
      },
      "Get CronJob": {
        ...reads(`${BATCH}/cronjobs/nightly`),
        out: /^nightly /m,
      },
      "Describe CronJob": reads(`${BATCH}/cronjobs/nightly`),
      "List Associated Jobs": {
        ...reads(`${BATCH}/jobs`),
        out: "nightly-1\nnightly-2\n",
      },
      "Watch Logs": {
        ...reads(`${CORE}/pods/nightly-2-x/log`),
        out: "log of default/nightly-2-x/job",
      },
      "Create Job Manually": {
        sends: [`GET ${BATCH}/cronjobs/nightly`, `POST ${BATCH}/jobs`],
      },
      "Suspend CronJob": { sends: [`PATCH ${BATCH}/cronjobs/nightly`] },
      "Resume CronJob": { sends: [`PATCH ${BATCH}/cronjobs/nightly`] },
      "Delete CronJob": { sends: [`DELETE ${BATCH}/cronjobs/nightly`] },
    },
  },
  service: {
    commands: serviceCommands(SERVICE),
    yaml: writeManifest(serviceManifest(SERVICE)),
    file: "web",
    path: `${CORE}/services/web`,
    want: {
      "Create Service": {
        prints: { kind: "Service", name: "web", type: "ClusterIP" },
      },
      "Get Service": { ...reads(`${CORE}/services/web`), out: /^web /m },
      "Describe Service": reads(`${CORE}/services/web`),
      "Port Forward": {
        sends: [
          `GET ${CORE}/services/web`,
          /^(GET|POST) \/api\/v1\/namespaces\/default\/pods\/web\/portforward$/,
        ],
      },
      "Delete Service": { sends: [`DELETE ${CORE}/services/web`] },
    },
  },
  ingress: {
    commands: ingressCommands(INGRESS),
    yaml: writeManifest(ingressManifest(INGRESS)),
    file: "web",
    path: `${NET}/ingresses/web`,
    want: {
      "Get Ingress": { ...reads(`${NET}/ingresses/web`), out: /^web /m },
      "Describe Ingress": reads(`${NET}/ingresses/web`),
      "Get Ingress Address": reads(`${NET}/ingresses/web`),
      "Delete Ingress": { sends: [`DELETE ${NET}/ingresses/web`] },
    },
  },
};

function check(label: string, command: string, want: Want, flags = "") {
  const r = run(command, flags);
  const where = `${label}: ${command}\n${r.stderr.slice(-2000)}`;
  expect(r.hosts.length, where).toBeLessThanOrEqual(1);
  for (const s of want.sends ?? [])
    expect(
      r.requests.some((q) => (typeof s === "string" ? q === s : s.test(q))),
      `${where}\nsent ${r.requests.join(", ")}`,
    ).toBe(true);
  if (want.prints) {
    expect(r.status, where).toBe(0);
    // A dry run sends nothing that writes.
    expect(
      r.requests.filter((q) => !q.startsWith("GET ")),
      where,
    ).toEqual([]);
    const doc = parse(r.stdout) as {
      kind: string;
      metadata: { name: string };
      spec: Record<string, unknown>;
    };
    const { kind, name, ...spec } = want.prints;
    expect([doc.kind, doc.metadata.name], where).toEqual([kind, name]);
    if (spec.replicas !== undefined)
      expect(doc.spec.replicas).toBe(spec.replicas);
    if (spec.type !== undefined) expect(doc.spec.type).toBe(spec.type);
    if (spec.command !== undefined) {
      const jobSpec = doc.spec.jobTemplate as {
        spec: { template: { spec: { containers: { command: string[] }[] } } };
      };
      const c = jobSpec.spec.template.spec.containers[0].command;
      expect(c.slice(0, 2), where).toEqual(spec.command);
      expect(c.join(" "), where).not.toContain("--dry-run");
    }
  }
  if (want.out !== undefined) {
    expect(r.status, where).toBe(0);
    if (typeof want.out === "string")
      expect(r.stdout, where).toContain(want.out);
    else expect(r.stdout, where).toMatch(want.out);
  }
}

describe.skipIf(!hasKubectl)("generator commands with the real kubectl", () => {
  it.each(Object.keys(GENERATORS))(
    "every %s command does what its label says",
    (which) => {
      const g = GENERATORS[which];
      expect(g.commands.map((c) => c.label).sort()).toEqual(
        Object.keys(g.want).sort(),
      );
      for (const { label, command } of g.commands)
        check(label, command, g.want[label]);
      // The Apply/Save tab: apply asks for this object; save writes the manifest as shown.
      // The fixture serves no OpenAPI schema to validate against.
      check(
        "apply",
        applyCommand(g.yaml),
        { sends: [`GET ${g.path}`, `PATCH ${g.path}`] },
        "--validate=false",
      );
      const saved = run(saveCommand(g.yaml, g.file));
      expect(saved.files).toEqual({ [`${g.file}.yaml`]: `${g.yaml}\n` });
    },
    600_000,
  );

  it.each([
    ["NodePort", "NodePort"],
    ["LoadBalancer", "LoadBalancer"],
  ])(
    "Create Service for the type %s prints that Service",
    (type, printed) => {
      const command = serviceCommands({ ...SERVICE, serviceType: type })[0]
        .command;
      check("Create Service", command, {
        prints: { kind: "Service", name: "web", type: printed },
      });
    },
    120_000,
  );

  it("Create Service for ExternalName says why it is not offered", () => {
    expect(
      serviceCommands({ ...SERVICE, serviceType: "ExternalName" })[0].command,
    ).toBe(`# ${EXTERNAL_NAME_REFUSAL}`);
  });
});

describe.skipIf(!hasKubectl)(
  "generator commands for an option-like name",
  () => {
    it.each(["trap", "--all"])(
      "the name %s never becomes an option",
      (which) => {
        const name = which === "trap" ? trapName : which;
        const commands = [
          ...deploymentCommands({ ...WORKLOAD, name }),
          ...podCommands({ ...WORKLOAD, name }),
          ...cronCommands(
            { ...CRON, jobName: name },
            writeManifest(cronManifest({ ...CRON, jobName: name })),
          ),
          ...serviceCommands({ ...SERVICE, serviceName: name }),
          // Read from a pasted manifest, the type stands where kubectl takes a subcommand.
          ...serviceCommands({ ...SERVICE, serviceType: name }).slice(0, 1),
          ...ingressCommands({ ...INGRESS, ingressName: name }),
        ];
        const refused = new Set([
          `# ${OPTION_LIKE_REFUSAL}`,
          `# ${NOT_AN_OBJECT_NAME}`,
        ]);
        for (const { label, command } of commands) {
          if (refused.has(command)) continue;
          expect(command, label).not.toMatch(/^#/);
          const r = run(command);
          const where = `${label}: ${command}\nsent ${r.requests.join(", ")}`;
          expect(trapped, where).toBe(0);
          expect(r.hosts.length, where).toBeLessThanOrEqual(1);
          // No collection is deleted or patched: a write names one object, and that is the name.
          for (const q of r.requests.filter((q) => !q.startsWith("GET ")))
            expect(decodeURIComponent(q), where).toContain(`/${name}`);
        }
        const sentences = commands.filter((c) => refused.has(c.command));
        expect(sentences.map((c) => c.label)).toEqual(
          expect.arrayContaining([
            "Delete Deployment",
            "Delete Pod",
            "Delete CronJob",
            "Delete Service",
            "Delete Ingress",
            "Get Service",
            "Describe Service",
            "Get Ingress",
            "Create Service",
          ]),
        );
      },
      600_000,
    );
  },
);
