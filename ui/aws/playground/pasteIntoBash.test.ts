// The playground's lines pasted into a real interactive bash on a pseudo-terminal, as a user
// pastes them: a plain paste (every byte a keystroke) and a bracketed one. Pasted values that try
// to end a line or erase it run nothing, and the variables arrive byte for byte.
import { spawnSync } from "node:child_process";
import {
  existsSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  rmSync,
  writeFileSync,
} from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import type { PlaygroundKeys } from "./model";
import {
  EXPIRATION_NOT_A_DATE,
  checkCommand,
  configureCommands,
  expirationFor,
  exportLines,
  exportText,
  isDateTime,
} from "./model";
import { hasControlCharacters } from "../../lib/shellQuote";

// Vitest runs in ui/.
const PASTE = resolve(process.cwd(), "../tests/peers/paste_into_bash.py");
const VARS = [
  "AWS_ACCESS_KEY_ID",
  "AWS_SECRET_ACCESS_KEY",
  "AWS_SESSION_TOKEN",
];

const dirs: string[] = [];
afterEach(() => {
  for (const d of dirs.splice(0)) rmSync(d, { recursive: true, force: true });
});

// The files the paste left in an empty folder, and the three variables after it.
function paste(text: string, mode: "plain" | "bracketed") {
  const dir = mkdtempSync(join(tmpdir(), "nebrix-paste-"));
  dirs.push(dir);
  mkdirSync(join(dir, "cwd"));
  writeFileSync(join(dir, "text"), text);
  const r = spawnSync(
    "python3",
    [
      PASTE,
      ...["--text", join(dir, "text"), "--dir", join(dir, "cwd")],
      ...["--probe", join(dir, "probe"), "--mode", mode],
      ...VARS.flatMap((v) => ["--var", v]),
    ],
    { encoding: "utf8", timeout: 240_000 },
  );
  expect(r.status, r.stderr).toBe(0);
  const out = JSON.parse(r.stdout) as {
    files: string[];
    finished: boolean;
    transcript: string;
  };
  expect(out.finished, out.transcript).toBe(true);
  const probe = join(dir, "probe");
  return {
    files: out.files,
    vars: existsSync(probe)
      ? readFileSync(probe, "utf8").split("\0").slice(0, 3)
      : null,
    transcript: out.transcript,
  };
}

// Each tries to run `touch X` once the lines are pasted.
const EXPIRATIONS = [
  "2030-01-01T00:00:00Z\ntouch X",
  "2030-01-01T00:00:00Z\rtouch X",
  "2030-01-01T00:00:00Z\u0015touch X",
  "2030-01-01T00:00:00Z\u001b[201~\ntouch X\n",
  "2030-01-01T00:00:00Z\u0085touch X",
];
const VALUES = [
  "k\u0015touch X\n",
  "\u001b[201~touch X\u001b[200~",
  `$(touch X)"; touch X; echo "`,
  "a'b\\c!d $HOME",
];
const MODES = ["plain", "bracketed"] as const;

const TOKEN: PlaygroundKeys = {
  accessKeyId: "ASIAEXAMPLE",
  secretAccessKey: "wJalr/XUtnFEMI+K7MDENG=",
  sessionToken: "IQoJb3JpZ2luX2Vj==",
};

describe.each(MODES)("a %s paste into bash", (mode) => {
  it.each(EXPIRATIONS)(
    "of the lines with the expiration %j runs nothing",
    (expiration) => {
      const text = exportText(
        "bash",
        exportLines("bash", TOKEN, { expiration }),
      );
      const r = paste(text, mode);
      expect(r.files, r.transcript).toEqual([]);
      expect(r.vars).toEqual([
        TOKEN.accessKeyId,
        TOKEN.secretAccessKey,
        TOKEN.sessionToken,
      ]);
    },
  );

  it.each(VALUES)(
    "of the lines with the keys %j sets them exactly",
    (value) => {
      const keys = {
        accessKeyId: value,
        secretAccessKey: value,
        sessionToken: value,
      };
      const text = exportText(
        "bash",
        exportLines("bash", keys, { expiration: "2030-01-01T00:00:00Z" }),
      );
      const r = paste(text, mode);
      expect(r.files, r.transcript).toEqual([]);
      expect(r.vars).toEqual([value, value, value]);
    },
  );

  it("of the AWS CLI lines with hostile keys and profile runs only aws", () => {
    const keys = {
      accessKeyId: VALUES[0],
      secretAccessKey: VALUES[1],
      sessionToken: VALUES[2],
    };
    const profile = "p\u0015touch X\n";
    // `aws` is not installed here; bash's "command not found" runs nothing else.
    const text = [
      ...configureCommands(keys, profile),
      checkCommand("ini", profile),
    ].join("\n");
    const r = paste(text, mode);
    expect(r.files, r.transcript).toEqual([]);
  });
});

describe("an expiration in the offered lines", () => {
  it.each([
    ["2030-01-01T00:00:00Z", true],
    ["2030-01-01T00:00:00.123Z", true],
    ["2030-01-01T09:30:00+05:30", true],
    ["2030-01-01T00:00:00+0000", true],
    ["2030-02-29T00:00:00Z", false],
    ["2028-02-29T00:00:00Z", true],
    ["2030-01-01T24:00:00Z", false],
    ["2030-01-01", false],
    ["2030-01-01T00:00:00", false],
    ["tomorrow", false],
    ["2030-01-01T00:00:00Z\ntouch X", false],
  ])("%j is a date: %s", (text, date) => {
    expect(isDateTime(text)).toBe(date);
  });

  it("is kept as written in every format, and left out with the note when no date", () => {
    const expiration = "2030-01-01T09:30:00.5+05:30";
    for (const [format, line] of [
      ["bash", `# Expires: ${expiration}`],
      ["powershell", `# Expires: ${expiration}`],
      ["cmd", `REM Expires: ${expiration}`],
      ["ini", `# Expires: ${expiration}`],
      ["json", `  "Expiration": "${expiration}"`],
    ] as const) {
      const lines = exportLines(format, TOKEN, { expiration });
      expect(lines.at(format === "json" ? -2 : -1)).toBe(line);
      const bad = exportLines(format, TOKEN, { expiration: EXPIRATIONS[2] });
      expect(bad.join("\n")).not.toContain("Expir");
    }
    const keys = { ...TOKEN, secretAccessKey: 's\u0085\u007f\u0015"' };
    expect(JSON.parse(exportText("json", exportLines("json", keys)))).toEqual({
      AccessKeyId: keys.accessKeyId,
      SecretAccessKey: keys.secretAccessKey,
      SessionToken: keys.sessionToken,
    });
    expect(expirationFor(EXPIRATIONS[0])).toEqual({
      date: null,
      note: EXPIRATION_NOT_A_DATE,
    });
    expect(expirationFor(undefined)).toEqual({ date: null, note: null });
  });

  it("no line of any format holds a control character from pasted text", () => {
    for (const format of ["bash", "powershell", "cmd", "ini", "json"] as const)
      for (const value of [...VALUES, ...EXPIRATIONS]) {
        const keys = {
          accessKeyId: value,
          secretAccessKey: value,
          sessionToken: value,
        };
        const lines = [
          ...exportLines(format, keys, { expiration: value, profile: value }),
          ...configureCommands(keys, value),
          checkCommand(format, value),
        ];
        for (const line of lines)
          expect(
            hasControlCharacters(line),
            `${format}: ${JSON.stringify(line)}`,
          ).toBe(false);
      }
  });
});
