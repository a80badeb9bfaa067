// The playground's bash lines, built from hostile pasted values, run by a real bash with an aws
// stand-in: nothing but the assignment runs, and the value arrives byte for byte.
import { spawnSync } from "node:child_process";
import {
  existsSync,
  mkdtempSync,
  readFileSync,
  readdirSync,
  rmSync,
} from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import {
  CMD_REFUSAL,
  INI_REFUSAL,
  OPTION_REFUSAL,
  POWERSHELL_REFUSAL,
  configureCommands,
  exportLines,
  exportText,
} from "./model";

const HOSTILE = [
  `$(touch x)"; touch y; echo "`,
  "`touch x`",
  "a'b\\c!d $HOME",
  "k\u0015touch x\n",
  "\u001b[201~touch x\u001b[200~",
  "grüße 漢字",
];

const dirs: string[] = [];
afterEach(() => {
  for (const d of dirs.splice(0)) rmSync(d, { recursive: true, force: true });
});

// Runs `script` in an empty folder; the names of the files it left there.
function bash(script: string) {
  const dir = mkdtempSync(join(tmpdir(), "nebrix-playground-"));
  dirs.push(dir);
  const stub =
    "aws() { printf '%s\\0' \"$@\" >> calls; printf '\\n' >> calls; }\n";
  const r = spawnSync("bash", ["-c", stub + script], {
    cwd: dir,
    encoding: "utf8",
    env: { PATH: process.env.PATH, LC_ALL: "C" },
  });
  expect(r.status, r.stderr).toBe(0);
  const read = (name: string) =>
    existsSync(join(dir, name)) ? readFileSync(join(dir, name), "utf8") : "";
  return { files: readdirSync(dir).sort(), read };
}

describe.each(HOSTILE)("a pasted value %j", (value) => {
  const keys = {
    accessKeyId: "AKIAEXAMPLE",
    secretAccessKey: value,
    sessionToken: value,
  };

  it("bash export lines set it and run nothing else", () => {
    const text = exportText("bash", exportLines("bash", keys));
    const r = bash(
      `${text}\nprintf '%s' "$AWS_SECRET_ACCESS_KEY" > secret\nprintf '%s' "$AWS_SESSION_TOKEN" > token`,
    );
    expect(r.files).toEqual(["secret", "token"]);
    expect(r.read("secret")).toBe(value);
    expect(r.read("token")).toBe(value);
  });

  it("aws configure lines hand it over as one argument", () => {
    const r = bash(configureCommands(keys, "my profile").join("\n"));
    expect(r.files).toEqual(["calls"]);
    const calls = r
      .read("calls")
      .split("\0\n")
      .filter(Boolean)
      .map((c) => c.split("\0"));
    expect(calls).toEqual(
      [
        ["aws_access_key_id", "AKIAEXAMPLE"],
        ["aws_secret_access_key", value],
        ["aws_session_token", value],
      ].map(([k, v]) => ["configure", "set", k, v, "--profile", "my profile"]),
    );
  });
});

describe("formats that cannot carry a value", () => {
  it("keep real keys in the plain forms", () => {
    const keys = {
      accessKeyId: "ASIAEXAMPLE",
      secretAccessKey: "wJalr/XUtnFEMI+K7MDENG=",
      sessionToken: "IQoJb3JpZ2luX2Vj==",
    };
    expect(exportLines("bash", keys)[1]).toBe(
      'export AWS_SECRET_ACCESS_KEY="wJalr/XUtnFEMI+K7MDENG="',
    );
    expect(exportLines("powershell", keys)[1]).toBe(
      '$Env:AWS_SECRET_ACCESS_KEY="wJalr/XUtnFEMI+K7MDENG="',
    );
    expect(exportLines("cmd", keys)[1]).toBe(
      "set AWS_SECRET_ACCESS_KEY=wJalr/XUtnFEMI+K7MDENG=",
    );
    expect(exportLines("ini", keys)[2]).toBe(
      "aws_secret_access_key = wJalr/XUtnFEMI+K7MDENG=",
    );
    expect(configureCommands(keys, "")[1]).toBe(
      "aws configure set aws_secret_access_key 'wJalr/XUtnFEMI+K7MDENG=' --profile playground1",
    );
  });

  it.each([
    ["powershell", `a"$(x)`, `$Env:AWS_SECRET_ACCESS_KEY='a"$(x)'`],
    [
      "powershell",
      "it's ‘q’ $x",
      "$Env:AWS_SECRET_ACCESS_KEY='it''s ‘‘q’’ $x'",
    ],
    ["powershell", "a\nb", `# ${POWERSHELL_REFUSAL}`],
    ["cmd", "a & calc", `REM ${CMD_REFUSAL}`],
    ["cmd", "%PATH%", `REM ${CMD_REFUSAL}`],
    ["ini", "s\ncredential_process = touch x", `# ${INI_REFUSAL}`],
    ["ini", " s", `# ${INI_REFUSAL}`],
  ] as const)("%s with %j", (format, secret, line) => {
    expect(
      exportLines(format, { accessKeyId: "AKIA", secretAccessKey: secret })[
        format === "ini" ? 2 : 1
      ],
    ).toBe(line);
  });

  it("a NUL or a leading dash is not offered to bash or the AWS CLI", () => {
    const keys = { accessKeyId: "AKIA", secretAccessKey: "a\u0000b" };
    expect(exportLines("bash", keys)[1]).toBe(
      "# Not offered: a value holds a NUL character, which no shell command can carry.",
    );
    expect(
      configureCommands(
        { accessKeyId: "AKIA", secretAccessKey: "--debug" },
        "",
      ),
    ).toEqual([
      "aws configure set aws_access_key_id AKIA --profile playground1",
      `# ${OPTION_REFUSAL}`,
    ]);
  });
});
