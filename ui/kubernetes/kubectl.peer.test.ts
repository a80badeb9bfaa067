// The commands offered for a node and a pod whose names read as kubectl options, run by the real
// kubectl against the fixture API server. The name points at a listener of ours: kubectl must
// never connect to it, and must ask the fixture for the object by that name.
import { spawn, spawnSync } from "node:child_process";
import type { ChildProcess } from "node:child_process";
import {
  existsSync,
  mkdtempSync,
  readFileSync,
  rmSync,
  writeFileSync,
} from "node:fs";
import { createServer } from "node:net";
import type { AddressInfo, Server } from "node:net";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { CommandTarget } from "./kubectl";
import { offeredCommands } from "./kubectl";

const hasKubectl = spawnSync("kubectl", ["version", "--client"]).status === 0;
// Vitest runs in ui/.
const PEERS = resolve(process.cwd(), "../tests/peers");

// The fixture API server with one empty namespace, and a kubeconfig that reaches it with a token.
async function startFixture() {
  const dir = mkdtempSync(join(tmpdir(), "nebrix-kubectl-peer-"));
  const certs = spawnSync("sh", [join(PEERS, "kube_fixture_certs.sh"), dir]);
  if (certs.status !== 0) throw new Error(String(certs.stderr));
  writeFileSync(
    join(dir, "state.json"),
    JSON.stringify({
      tokens: { t: "viewer" },
      objects: [{ kind: "Namespace", metadata: { name: "shop" } }],
      logs: {},
    }),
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
  return {
    kubeconfig,
    stop: () => {
      child.kill("SIGTERM");
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

let fixture: Awaited<ReturnType<typeof startFixture>>;
let trap: Server;
let trapped = 0;
let name = "";

beforeAll(async () => {
  trap = createServer((socket) => {
    trapped++;
    socket.destroy();
  });
  await new Promise<void>((r) => trap.listen(0, "127.0.0.1", r));
  name = `--server=127.0.0.1:${(trap.address() as AddressInfo).port}`;
  fixture = await startFixture();
}, 120_000);

afterAll(async () => {
  fixture?.stop();
  await new Promise((r) => trap?.close(r));
});

// Commands that wait for changes or for a terminal are left out; the rest end on the fixture's
// answer that there is no such object.
const SKIP = new Set(["Watch", "Port-forward", "Follow logs"]);

const targets = (): [string, CommandTarget][] => [
  ["node", { kind: "node", name, namespace: "" }],
  ["pod", { kind: "pod", name, namespace: "shop" }],
];

describe.skipIf(!hasKubectl)("kubectl with an option-like name", () => {
  it.each(["node", "pod"])(
    "every %s command asks the fixture for that name and never the name's server",
    (which) => {
      const target = targets().find(([w]) => w === which)![1];
      const commands = offeredCommands(null, target, {
        container: "app",
      }).commands.filter((c) => !SKIP.has(c.label));
      expect(commands.length).toBeGreaterThan(0);
      for (const { label, command } of commands) {
        const r = spawnSync("bash", ["-c", command], {
          encoding: "utf8",
          input: "",
          // Only a guard: kubectl answers the fixture's 404 at once.
          timeout: 120_000,
          env: {
            PATH: process.env.PATH,
            HOME: process.env.HOME,
            KUBECONFIG: fixture.kubeconfig,
          },
        });
        expect(trapped, `${label}: ${command}`).toBe(0);
        if (
          /^kubectl (cordon|uncordon|drain|top|delete|logs|exec|debug)\b/.test(
            command,
          )
        )
          // The fixture's answer (a 404, or a 501 for DELETE) names the object.
          expect(r.stderr, `${label}: ${command}`).toMatch(
            new RegExp(`rror from server.*${name.replace(/[.]/g, "\\.")}`),
          );
      }
    },
    300_000,
  );
});
