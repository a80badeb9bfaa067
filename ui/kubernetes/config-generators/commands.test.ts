// The copied commands, run in bash with hostile keys and values: they create nothing beyond
// what they show and yield the manifest shown (kubectl checks it, offline).
import { execFileSync } from "node:child_process";
import { mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import YAML from "yaml";
import {
  createCommand,
  formToYaml,
  saveCommand as saveConfigMap,
} from "./configMapTool";
import {
  convertSecret,
  createSecretCommand,
  decodeBase64,
  encodeBase64,
  saveCommand,
} from "./secretTool";
import { envLines, hereDocDelimiter } from "./shellText";

const HOSTILE = [
  ["cmd", "$(touch pwned) `touch pwned2`"],
  ["quotes", `it's "quoted" \\ back`],
  ["lines", "first\nEOF\n'EOF'\nlast"],
  ["utf8", "grüße ✓"],
] as [string, string][];

// Every folder a test ran in, since a test may run more than one command.
const made: string[] = [];
let dir = "";
afterEach(() => {
  for (const d of made.splice(0)) rmSync(d, { recursive: true, force: true });
  dir = "";
});

function bash(script: string): string {
  dir = mkdtempSync(join(tmpdir(), "nebrix-gen-"));
  made.push(dir);
  return execFileSync("bash", ["-c", script], {
    cwd: dir,
    encoding: "utf8",
    env: { ...process.env, KUBECONFIG: join(dir, "no-kubeconfig") },
  });
}

const files = () => readdirSync(dir).sort();

describe("copied commands", () => {
  it("create secret passes every value through unchanged and runs nothing", () => {
    const cmd = createSecretCommand("generic", "db", "ci", HOSTILE);
    const out = JSON.parse(bash(`${cmd} --dry-run=client -o json`));
    expect(out.metadata).toMatchObject({ name: "db", namespace: "ci" });
    const decoded = Object.fromEntries(
      Object.entries(out.data as Record<string, string>).map(([k, v]) => [
        k,
        decodeBase64(v),
      ]),
    );
    expect(decoded).toEqual(Object.fromEntries(HOSTILE));
    expect(files()).toEqual([]);
  });

  it("save writes the manifest shown, even with a line EOF in it", () => {
    const manifest = convertSecret(
      YAML.stringify({
        kind: "Secret",
        metadata: { name: "db" },
        stringData: Object.fromEntries(HOSTILE),
      }),
      "stringData-to-data",
    )!.output;
    bash(saveCommand(`${manifest}EOF\n`, "db"));
    expect(files()).toEqual(["db.yaml"]);
    expect(readFileSync(join(dir, "db.yaml"), "utf8")).toBe(`${manifest}EOF\n`);
    expect(hereDocDelimiter("EOF\nEOF_1")).toBe("EOF_2");
  });

  it("create configmap writes its files and yields the form's data", () => {
    const form = {
      name: "app",
      namespace: "ci",
      immutable: false,
      items: [
        { key: "PORT", value: "it's 8080 $(touch pwned)", isFile: false },
        {
          key: "run.sh",
          value: "echo $(touch pwned)\nEOF\ndone",
          isFile: true,
        },
        { key: "../escape", value: "x", isFile: true },
      ],
    };
    const cmd = createCommand(form);
    const out = JSON.parse(bash(`${cmd} --dry-run=client -o json`));
    expect(out.data).toEqual({
      PORT: form.items[0].value,
      "run.sh": form.items[1].value,
    });
    expect(files()).toEqual(["run.sh"]);
    expect(cmd).toContain('# Skipped "../escape"');
    bash(saveConfigMap(formToYaml(form), "app"));
    expect(readFileSync(join(dir, "app.yaml"), "utf8")).toBe(formToYaml(form));
  });

  it("environment lines give each value back unchanged", () => {
    const script = `${envLines(HOSTILE, "upper", "export")}\nprintf '%s\\0' "$CMD" "$QUOTES" "$LINES" "$UTF8"`;
    expect(bash(script).split("\0").slice(0, 4)).toEqual(
      HOSTILE.map(([, v]) => v),
    );
    expect(files()).toEqual([]);
  });
});

describe("secret conversion", () => {
  it("round-trips UTF-8 text through Base64", () => {
    const plain = YAML.stringify({
      apiVersion: "v1",
      kind: "Secret",
      metadata: { name: "s", namespace: "ns" },
      type: "kubernetes.io/tls",
      stringData: { "tls.crt": "grüße", port: 8080 },
    });
    const encoded = convertSecret(plain, "stringData-to-data")!;
    expect(encoded.type).toBe("tls");
    expect(YAML.parse(encoded.output).data).toEqual({
      "tls.crt": encodeBase64("grüße"),
      port: encodeBase64("8080"),
    });
    const back = convertSecret(encoded.output, "data-to-stringData")!;
    expect(back.pairs).toEqual([
      ["tls.crt", "grüße"],
      ["port", "8080"],
    ]);
    expect(Object.keys(YAML.parse(back.output)).pop()).toBe("stringData");
  });

  it.each([
    [
      "kind: Secret\ndata:\n  a: '@@@'\n",
      "data-to-stringData",
      "Invalid base64 string: @@@",
    ],
    [
      "kind: Secret\n",
      "data-to-stringData",
      "No 'data' field found in the secret",
    ],
    [
      "kind: Secret\n",
      "stringData-to-data",
      "No 'stringData' field found in the secret",
    ],
  ] as const)("refuses %j", (input, mode, message) => {
    expect(() => convertSecret(input, mode)).toThrow(message);
  });
});
