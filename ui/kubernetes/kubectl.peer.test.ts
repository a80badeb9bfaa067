// The commands offered for a node and a pod whose names read as kubectl options, run by the real
// kubectl against the fixture API server. The name points at a listener of ours: kubectl must
// never connect to it, and must ask the fixture for the object by that name.
import { spawnSync } from "node:child_process";
import { createServer } from "node:net";
import type { AddressInfo, Server } from "node:net";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { CommandTarget } from "./kubectl";
import { offeredCommands } from "./kubectl";
import type { PeerFixture } from "./peerFixture";
import { hasKubectl, startPeerFixture } from "./peerFixture";

let fixture: PeerFixture;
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
  fixture = await startPeerFixture([
    { kind: "Namespace", metadata: { name: "shop" } },
  ]);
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
