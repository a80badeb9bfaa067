import { describe, expect, it } from "vitest";
import {
  clearCommands,
  durationInRange,
  durationText,
  exportLines,
  exportText,
  fnv1a,
  pushRecent,
  roleArnFor,
  validationScope,
} from "./model";

const keys = {
  accessKeyId: "ASIAEXAMPLE",
  secretAccessKey: "secret",
  sessionToken: "token",
};

describe("playground helpers", () => {
  it("hashes with 32-bit FNV-1a and scopes only complete keys", () => {
    expect(fnv1a("")).toBe("811c9dc5");
    expect(fnv1a("a")).toBe("e40c292c");
    expect(
      validationScope("fields", { accessKeyId: " A ", secretAccessKey: "s" }),
    ).toBe(`fields|${fnv1a("A\ns\n")}`);
    expect(
      validationScope("fields", { accessKeyId: "A", secretAccessKey: "" }),
    ).toBe("");
    expect(
      validationScope("fields", { accessKeyId: "A", secretAccessKey: "t" }),
    ).not.toBe(
      validationScope("fields", { accessKeyId: "A", secretAccessKey: "s" }),
    );
  });

  it.each([
    ["role/Admin", "123456789012", "arn:aws:iam::123456789012:role/Admin"],
    ["Admin", "123456789012", "arn:aws:iam::123456789012:role/Admin"],
    ["arn:aws:iam::1:role/x", "123456789012", "arn:aws:iam::1:role/x"],
    ["Admin", undefined, "Admin"],
  ])("roleArnFor(%j, %j)", (input, account, want) => {
    expect(roleArnFor(input, account)).toBe(want);
  });

  it("keeps recent roles unique, newest first, at most eight", () => {
    const nine = Array.from({ length: 9 }, (_, i) => `arn:${i}`).reduce<
      string[]
    >((list, arn) => pushRecent(list, arn), []);
    expect(nine).toHaveLength(8);
    expect(nine[0]).toBe("arn:8");
    expect(nine).not.toContain("arn:0");
    expect(pushRecent(["a", "b"], "b")).toEqual(["b", "a"]);
  });

  it.each([
    ["899", 900, 43200, null],
    ["43201", 900, 43200, null],
    ["129600", 900, 129600, 129600],
    ["1h", 900, 43200, null],
  ])("duration %s in %i..%i", (value, min, max, want) => {
    expect(durationInRange(value, min, max)).toBe(want);
  });

  it("shows durations as hours and minutes", () => {
    expect(["3600", "5400", "900", "x", "0"].map(durationText)).toEqual([
      "1h",
      "1h 30m",
      "15m",
      "",
      "",
    ]);
  });

  it("writes cmd without quotes, with REM and CR LF line ends", () => {
    const lines = exportLines("cmd", keys, {
      expiration: "2026-12-18T13:00:00Z",
    });
    expect(lines).toEqual([
      "set AWS_ACCESS_KEY_ID=ASIAEXAMPLE",
      "set AWS_SECRET_ACCESS_KEY=secret",
      "set AWS_SESSION_TOKEN=token",
      "REM Expires: 2026-12-18T13:00:00Z",
    ]);
    expect(exportText("cmd", lines)).toContain("\r\n");
    expect(clearCommands("cmd")).toEqual([
      "set AWS_ACCESS_KEY_ID=",
      "set AWS_SECRET_ACCESS_KEY=",
      "set AWS_SESSION_TOKEN=",
    ]);
  });

  it("leaves the token out for long-term keys and masks secrets until shown", () => {
    expect(
      exportLines(
        "bash",
        { accessKeyId: "AKIA", secretAccessKey: "s" },
        { mask: { secret: true, token: true } },
      ),
    ).toEqual([
      'export AWS_ACCESS_KEY_ID="AKIA"',
      'export AWS_SECRET_ACCESS_KEY="••••••••"',
    ]);
    expect(JSON.parse(exportText("json", exportLines("json", keys)))).toEqual({
      AccessKeyId: "ASIAEXAMPLE",
      SecretAccessKey: "secret",
      SessionToken: "token",
    });
    expect(exportLines("ini", keys, { profile: "" })[0]).toBe("[playground1]");
  });
});
