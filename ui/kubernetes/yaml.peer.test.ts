// The YAML of a raw object, pasted into the real kubectl (which reads YAML 1.1): every string
// value and key reaches it as the same string, and numbers and booleans keep their type.
import { spawnSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { PeerFixture } from "./peerFixture";
import { hasKubectl, startPeerFixture } from "./peerFixture";
import { formToYaml } from "./config-generators/configMapTool";
import { rawToYaml } from "./yaml";
import { YAML_STRINGS } from "./yamlStrings.fixture";

let fixture: PeerFixture;
// kubectl keeps its discovery cache under $HOME.
let home = "";

beforeAll(async () => {
  home = mkdtempSync(join(tmpdir(), "nebrix-yaml-peer-"));
  fixture = await startPeerFixture([
    { kind: "Namespace", metadata: { name: "default" } },
  ]);
}, 120_000);

afterAll(() => {
  fixture?.stop();
  if (home) rmSync(home, { recursive: true, force: true });
});

// What kubectl makes of a manifest, printed as JSON without creating it.
function applied(manifest: string) {
  // The fixture serves no OpenAPI schema to validate against.
  return spawnSync(
    "kubectl",
    ["apply", "--dry-run=client", "--validate=false", "-o", "json", "-f", "-"],
    {
      input: manifest,
      encoding: "utf8",
      env: {
        PATH: process.env.PATH,
        HOME: home,
        KUBECONFIG: fixture.kubeconfig,
      },
      // Only a guard: kubectl answers from the fixture at once.
      timeout: 120_000,
    },
  );
}

describe.skipIf(!hasKubectl)("raw YAML read by kubectl", () => {
  it("a ConfigMap of hard strings, keys and typed fields comes back as it was", () => {
    const data = Object.fromEntries(YAML_STRINGS.map((s, i) => [`k${i}`, s]));
    const extra = {
      keys: Object.fromEntries(YAML_STRINGS.map((s, i) => [s, i])),
      typed: [true, false, null, 3, -0.5, "3", "true"],
    };
    const raw = JSON.stringify({
      apiVersion: "v1",
      kind: "ConfigMap",
      metadata: { name: "hard-strings", namespace: "default" },
      data,
      extra,
    });
    const r = applied(rawToYaml(raw, false));
    expect(r.stderr).toBe("");
    const printed = JSON.parse(r.stdout) as { data: unknown; extra: unknown };
    expect(printed.data).toEqual(data);
    expect(printed.extra).toEqual(extra);
  }, 180_000);

  // The ConfigMap tool writes its manifest through the same writer.
  it("the ConfigMap tool's manifest of hard strings comes back as it was_Issue64", () => {
    const data = Object.fromEntries(YAML_STRINGS.map((s, i) => [`k${i}`, s]));
    const r = applied(
      formToYaml({
        name: "hard-values",
        namespace: "default",
        immutable: false,
        items: Object.entries(data).map(([key, value]) => ({
          key,
          value,
          isFile: false,
        })),
      }),
    );
    expect(r.stderr).toBe("");
    expect((JSON.parse(r.stdout) as { data: unknown }).data).toEqual(data);
  }, 180_000);
});
