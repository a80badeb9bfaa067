// The Secret and ConfigMap generators' commands, run by the real kubectl against the fixture API
// server: the reads print what their labels say, the creates send what they name (the fixture
// refuses writes, so what kubectl sent is checked).
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { PeerFixture } from "../peerFixture";
import {
  filesIn,
  hasKubectl,
  runPasted,
  startPeerFixture,
  tracingKubectlBin,
} from "../peerFixture";
import type { ConfigItem } from "./configMapTool";
import { createCommand } from "./configMapTool";
import {
  createSecretCommand,
  encodeBase64,
  extractAllCommand,
  extractKeyCommands,
} from "./secretTool";

const SECRET = {
  username: "demo-user",
  password: "p@ss word\n",
  "api.key": "k",
};

let fixture: PeerFixture;
let bin = "";
const made: string[] = [];

beforeAll(async () => {
  fixture = await startPeerFixture([
    { kind: "Namespace", metadata: { name: "shop" } },
    {
      kind: "Secret",
      metadata: { name: "db", namespace: "shop" },
      type: "Opaque",
      data: Object.fromEntries(
        Object.entries(SECRET).map(([k, v]) => [k, encodeBase64(v)]),
      ),
    },
  ]);
  bin = tracingKubectlBin(mkdtempSync(join(tmpdir(), "nebrix-kubectl-bin-")));
  made.push(bin);
}, 120_000);

afterAll(() => {
  fixture?.stop();
  for (const d of made.splice(0)) rmSync(d, { recursive: true, force: true });
});

function run(command: string) {
  const cwd = mkdtempSync(join(tmpdir(), "nebrix-config-run-"));
  made.push(cwd);
  const r = runPasted(command, cwd, {
    PATH: `${bin}:${process.env.PATH}`,
    HOME: process.env.HOME,
    KUBECONFIG: fixture.kubeconfig,
  });
  return { ...r, files: filesIn(cwd) };
}

describe.skipIf(!hasKubectl)(
  "config generator commands with the real kubectl",
  () => {
    it("extracting all secret data prints every key with its decoded value", () => {
      const r = run(extractAllCommand("db", "shop"));
      expect(r.status, r.stderr).toBe(0);
      expect(r.stdout).toBe(
        "api.key: k\npassword: p@ss word\n\nusername: demo-user\n",
      );
    });

    it("extracting one key prints its decoded value", () => {
      const commands = extractKeyCommands("db", "shop", Object.keys(SECRET));
      expect(commands.map((c) => c.key)).toEqual(Object.keys(SECRET));
      for (const { key, command } of commands) {
        const r = run(command);
        expect(r.status, `${command}\n${r.stderr}`).toBe(0);
        expect(r.stdout).toBe(SECRET[key as keyof typeof SECRET]);
      }
    });

    it("creating the secret and the config map sends them with their data", () => {
      const secret = run(
        createSecretCommand("generic", "db", "shop", [["username", "demo"]]),
      );
      expect(secret.requests).toContain("POST /api/v1/namespaces/shop/secrets");
      const config = run(
        createCommand({
          name: "settings",
          namespace: "shop",
          immutable: false,
          items: [
            { key: "mode", value: "fast" } as ConfigItem,
            { key: "app.json", value: '{"a":1}', isFile: true } as ConfigItem,
          ],
        }),
      );
      expect(config.requests).toContain(
        "POST /api/v1/namespaces/shop/configmaps",
      );
      expect(config.files).toEqual({ "app.json": '{"a":1}' });
    });
  },
);
