// The fixture API server for the Vitest suites that run the real kubectl on the commands the
// page offers (the Playwright suites have their own launcher in e2e/). Node only.
import { spawn, spawnSync } from "node:child_process";
import type { ChildProcess } from "node:child_process";
import {
  chmodSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  readdirSync,
  rmSync,
  writeFileSync,
} from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";

export const hasKubectl =
  spawnSync("kubectl", ["version", "--client"]).status === 0;

// Vitest runs in ui/.
const PEERS = resolve(process.cwd(), "../tests/peers");

export interface PeerFixture {
  kubeconfig: string;
  // One of the fixture's /fixture/* operations (apply, log, ...).
  control: (op: string, body: unknown) => void;
  stop: () => void;
}

// The fixture holding `objects`, and a kubeconfig whose one context reaches it with a token.
export async function startPeerFixture(
  objects: unknown[],
): Promise<PeerFixture> {
  const dir = mkdtempSync(join(tmpdir(), "nebrix-kubectl-peer-"));
  const certs = spawnSync("sh", [join(PEERS, "kube_fixture_certs.sh"), dir]);
  if (certs.status !== 0) throw new Error(String(certs.stderr));
  writeFileSync(
    join(dir, "state.json"),
    JSON.stringify({ tokens: { t: "viewer" }, objects, logs: {} }),
  );
  const portFile = join(dir, "port");
  const child: ChildProcess = spawn(
    "python3",
    [
      join(PEERS, "kube_fixture.py"),
      ...["--port-file", portFile, "--state", join(dir, "state.json")],
      ...["--cert", join(dir, "server.crt"), "--key", join(dir, "server.key")],
      ...["--client-ca", join(dir, "ca.crt"), "--control-token", "c"],
      ...["--lifetime", "3600"],
    ],
    { stdio: "ignore" },
  );
  while (!existsSync(portFile) || readFileSync(portFile, "utf8") === "") {
    if (child.exitCode !== null) throw new Error("kube fixture did not start");
    await new Promise((r) => setTimeout(r, 50));
  }
  const port = readFileSync(portFile, "utf8").trim();
  const ca = readFileSync(join(dir, "ca.crt")).toString("base64");
  const kubeconfig = join(dir, "kubeconfig");
  writeFileSync(
    kubeconfig,
    JSON.stringify({
      apiVersion: "v1",
      kind: "Config",
      "current-context": "f",
      clusters: [
        {
          name: "f",
          cluster: {
            server: `https://127.0.0.1:${port}`,
            "certificate-authority-data": ca,
          },
        },
      ],
      users: [{ name: "f", user: { token: "t" } }],
      contexts: [{ name: "f", context: { cluster: "f", user: "f" } }],
    }),
  );
  const control = (op: string, body: unknown) => {
    const r = spawnSync(
      "curl",
      [
        ...["-sS", "--fail", "--cacert", join(dir, "ca.crt")],
        ...["-H", "X-Fixture-Token: c", "-H", "Content-Type: application/json"],
        ...["--data-binary", JSON.stringify(body)],
        `https://127.0.0.1:${port}/fixture/${op}`,
      ],
      { encoding: "utf8" },
    );
    if (r.status !== 0) throw new Error(`fixture ${op}: ${r.stderr}`);
  };
  return {
    kubeconfig,
    control,
    stop: () => {
      child.kill("SIGTERM");
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

// `dir` (made if missing) holding a kubectl that is the user's, but telling on stderr every
// request it makes, also when xargs or sh -c starts it, with the flags a test puts in
// FIXTURE_FLAGS.
export function tracingKubectlBin(dir: string): string {
  mkdirSync(dir, { recursive: true });
  const real = spawnSync("bash", ["-c", "command -v kubectl"], {
    encoding: "utf8",
  }).stdout.trim();
  writeFileSync(
    join(dir, "kubectl"),
    `#!/bin/sh\nexec ${real} -v=6 $FIXTURE_FLAGS "$@"\n`,
  );
  chmodSync(join(dir, "kubectl"), 0o755);
  return dir;
}

export interface PastedRun {
  status: number | null;
  stdout: string;
  stderr: string;
  // "VERB /path" of every request the tracing kubectl told of, query left off.
  requests: string[];
  hosts: string[];
}

// The requests a tracing kubectl told of on `stderr`, and the hosts they went to.
export function kubectlRequests(stderr: string): {
  requests: string[];
  hosts: string[];
} {
  const requests: string[] = [];
  const hosts = new Set<string>();
  for (const m of stderr.matchAll(
    /round_trippers\.go:\d+\] (GET|POST|PUT|PATCH|DELETE) (https?):\/\/([^/\s]+)([^?\s]*)/g,
  )) {
    requests.push(`${m[1]} ${m[4]}`);
    hosts.add(m[3]);
  }
  return { requests, hosts: [...hosts] };
}

// Runs `command` as pasted into bash in `cwd`, with stdin not a terminal.
export function runPasted(
  command: string,
  cwd: string,
  env: NodeJS.ProcessEnv,
): PastedRun {
  const r = spawnSync("bash", ["-c", command], {
    cwd,
    encoding: "utf8",
    input: "",
    // Only a guard: every command ends on the fixture's answer.
    timeout: 120_000,
    env,
  });
  return {
    status: r.status,
    stdout: r.stdout,
    stderr: r.stderr,
    ...kubectlRequests(r.stderr),
  };
}

// Every file a run left in `dir`, by name.
export function filesIn(dir: string): Record<string, string> {
  return Object.fromEntries(
    readdirSync(dir).map((f) => [f, readFileSync(join(dir, f), "utf8")]),
  );
}
