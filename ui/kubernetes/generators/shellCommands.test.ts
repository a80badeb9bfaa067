import { spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { hereDocDelimiter as heredocDelimiter } from "../config-generators/shellText";
import { applyCommand, kubectl, opt, saveCommand } from "./shellCommands";

const HOSTILE = [
  "$(touch pwned)",
  "a;touch pwned2",
  'it\'s "quoted"',
  "`touch pwned3`",
  "$HOME",
];

describe("copied shell commands", () => {
  it("choose a delimiter that no line of the text equals", () => {
    expect(heredocDelimiter("a: 1")).toBe("EOF");
    expect(heredocDelimiter("a: |\n  x\nEOF\nEOF_1")).toBe("EOF_2");
  });

  it("parse with bash -n, whatever the values", () => {
    for (const v of HOSTILE) {
      for (const cmd of [
        applyCommand(`name: ${v}\nEOF`),
        saveCommand(`x: ${v}`, v),
        kubectl("get", "pod", v, "-n", v),
        kubectl("run", v, opt("image", v)),
      ]) {
        const r = spawnSync("bash", ["-n"], { input: cmd, encoding: "utf8" });
        expect(r.status, `${cmd}\n${r.stderr}`).toBe(0);
      }
    }
  });

  it("save only the named file, holding exactly the YAML shown", () => {
    const dir = mkdtempSync(join(tmpdir(), "nebrix-heredoc-"));
    try {
      const yaml = [
        "metadata:",
        "  name: $(touch pwned)",
        "  note: \"a;b 'c' `touch pwned3` $HOME\"",
        "EOF",
        "EOF_1",
      ].join("\n");
      const name = "web; touch pwned2";
      const r = spawnSync("bash", ["-c", saveCommand(yaml, name)], {
        cwd: dir,
        encoding: "utf8",
      });
      expect(r.status, r.stderr).toBe(0);
      expect(readdirSync(dir)).toEqual([`${name}.yaml`]);
      expect(readFileSync(join(dir, `${name}.yaml`), "utf8")).toBe(`${yaml}\n`);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });
});
