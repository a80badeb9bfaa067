import { spawn, spawnSync } from "node:child_process";
import type { ChildProcess } from "node:child_process";
import {
  existsSync,
  mkdtempSync,
  readFileSync,
  rmSync,
  writeFileSync,
} from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";

const PEERS = fileURLToPath(new URL("../../tests/peers/", import.meta.url));
const TOKEN = "e2e-viewer-token";
const CONTROL = "e2e-control-token";

export interface KubeFixture {
  kubeconfig: string;
  apply: (objects: unknown[]) => Promise<void>;
  control: (op: string, body: unknown) => Promise<void>;
  stop: () => Promise<void>;
}

// The fixture API server over TLS on 127.0.0.1, with a kubeconfig of two contexts: "fixture"
// reaches it with a bearer token, "unreachable" points at a closed port.
export async function startKubeFixture(
  objects: unknown[],
  logs: Record<string, string[]> = {},
): Promise<KubeFixture> {
  const dir = mkdtempSync(join(tmpdir(), "nebrix-kube-e2e-"));
  const certs = spawnSync("sh", [join(PEERS, "kube_fixture_certs.sh"), dir], {
    encoding: "utf8",
  });
  if (certs.status !== 0) throw new Error(`certificates: ${certs.stderr}`);
  writeFileSync(
    join(dir, "state.json"),
    JSON.stringify({ tokens: { [TOKEN]: "viewer" }, objects, logs }),
  );
  const portFile = join(dir, "port");
  const child: ChildProcess = spawn(
    "python3",
    [
      join(PEERS, "kube_fixture.py"),
      "--port-file",
      portFile,
      "--cert",
      join(dir, "server.crt"),
      "--key",
      join(dir, "server.key"),
      "--client-ca",
      join(dir, "ca.crt"),
      "--state",
      join(dir, "state.json"),
      "--control-token",
      CONTROL,
      // Ends with its parent; the lifetime only backs that up and must outlast a slow spec file.
      "--lifetime",
      "3600",
    ],
    { stdio: ["ignore", "ignore", "pipe"] },
  );
  let stderr = "";
  child.stderr?.on("data", (c: Buffer) => (stderr += c.toString()));
  const deadline = Date.now() + 60_000;
  while (!existsSync(portFile)) {
    if (child.exitCode !== null || Date.now() > deadline)
      throw new Error(`kube fixture did not start: ${stderr}`);
    await new Promise((r) => setTimeout(r, 50));
  }
  const port = Number(readFileSync(portFile, "utf8"));
  const ca = readFileSync(join(dir, "ca.crt")).toString("base64");
  const kubeconfig = join(dir, "kubeconfig");
  writeFileSync(
    kubeconfig,
    `apiVersion: v1
kind: Config
current-context: fixture
clusters:
- name: fixture-cluster
  cluster:
    server: https://127.0.0.1:${port}
    certificate-authority-data: ${ca}
- name: closed-cluster
  cluster:
    server: https://127.0.0.1:9
    certificate-authority-data: ${ca}
users:
- name: viewer
  user:
    token: ${TOKEN}
contexts:
- name: fixture
  context: {cluster: fixture-cluster, user: viewer}
- name: unreachable
  context: {cluster: closed-cluster, user: viewer}
`,
  );
  const control = async (op: string, body: unknown) => {
    // The fixture's certificate is signed by its own throw-away CA.
    const res = spawnSync(
      "curl",
      [
        "-sS",
        "--cacert",
        join(dir, "ca.crt"),
        "-H",
        `X-Fixture-Token: ${CONTROL}`,
        "-H",
        "Content-Type: application/json",
        "--data-binary",
        JSON.stringify(body),
        `https://127.0.0.1:${port}/fixture/${op}`,
      ],
      { encoding: "utf8" },
    );
    if (res.status !== 0) throw new Error(`fixture ${op}: ${res.stderr}`);
  };
  return {
    kubeconfig,
    apply: (list) => control("apply", list),
    control,
    stop: async () => {
      if (child.exitCode === null) {
        const exited = new Promise((r) => child.once("exit", r));
        child.kill("SIGTERM");
        await exited;
      }
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

export function node(name: string, extra: Record<string, unknown> = {}) {
  return {
    kind: "Node",
    metadata: {
      name,
      labels: {
        "node.kubernetes.io/instance-type": "m5.large",
        "topology.kubernetes.io/zone": "eu-west-1a",
      },
    },
    status: {
      conditions: [{ type: "Ready", status: "True" }],
      capacity: { cpu: "2", memory: "8Gi", pods: "110" },
      allocatable: { cpu: "2", memory: "8Gi", pods: "110" },
      addresses: [{ type: "InternalIP", address: "10.0.0.5" }],
      nodeInfo: {
        kubeletVersion: "v1.35.0",
        containerRuntimeVersion: "containerd://1.7.2",
        osImage: "Linux",
        architecture: "amd64",
        kernelVersion: "6.1",
      },
    },
    ...extra,
  };
}

export function pod(name: string, nodeName: string, cpu: string) {
  return {
    kind: "Pod",
    metadata: { name, namespace: "shop" },
    spec: {
      nodeName,
      containers: [
        {
          name: "app",
          image: "nginx",
          resources: { requests: { cpu, memory: "256Mi" } },
        },
      ],
    },
    status: {
      phase: "Running",
      conditions: [{ type: "Ready", status: "True" }],
    },
  };
}

// A running pod of one container "app" in "shop", labelled app=web, whose logs a test sets.
export function logPod(name: string) {
  return {
    kind: "Pod",
    metadata: { name, namespace: "shop", labels: { app: "web" } },
    spec: { containers: [{ name: "app", image: "nginx" }] },
    status: {
      phase: "Running",
      containerStatuses: [
        { name: "app", restartCount: 0, started: true, state: { running: {} } },
      ],
    },
  };
}
