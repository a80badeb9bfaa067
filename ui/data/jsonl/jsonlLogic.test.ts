import { describe, expect, it } from "vitest";
import { findMatches, pathLabel, replaceAt, valueAt } from "./jsonTree";
import type { JsonValue } from "./jsonTree";
import { jsonProblem, showLine, withoutTrailingCommas } from "./lineText";
import { readFilterMessage, readPreview } from "./types";

describe("line text", () => {
  it.each([
    ["formats an object", '{"a":1}', '{\n  "a": 1\n}', true],
    [
      "tolerates trailing commas",
      '{"a":[1,2,],}',
      '{\n  "a": [\n    1,\n    2\n  ]\n}',
      true,
    ],
    [
      "keeps numbers and strings as written",
      '{"id":12345678901234567890,"p":1.10,"z":0.0,"e":1e400,"s":"\\u00e9",}',
      '{\n  "id": 12345678901234567890,\n  "p": 1.10,\n  "z": 0.0,\n  "e": 1e400,\n  "s": "\\u00e9"\n}',
      true,
    ],
    ["leaves text that is not JSON", "not json", "not json", false],
  ])("%s", (_name, raw, text, formatted) => {
    expect(showLine(raw)).toEqual({ text, formatted });
  });

  it("shows a line with more than 10,000 commas as stored", () => {
    const raw = `[${Array.from({ length: 10_002 }, () => "0").join(",")}]`;
    expect(showLine(raw)).toEqual({ text: raw, formatted: false });
    const fewer = `[${Array.from({ length: 10_001 }, () => "0").join(",")}]`;
    expect(showLine(fewer).formatted).toBe(true);
  });

  it("keeps commas inside strings, escaped quotes included", () => {
    expect(withoutTrailingCommas('{"a":"x,]\\",}", "b":[1 , ]}')).toBe(
      '{"a":"x,]\\",}", "b":[1  ]}',
    );
  });

  it("names where the text stops being JSON", () => {
    expect(jsonProblem('{"a":1,}')).toBeNull();
    expect(jsonProblem('{\n  "a": ?\n}')).toMatch(/\S/);
  });
});

describe("JSON tree", () => {
  const doc: JsonValue = {
    service: { name: "alpha", ports: [80, 443] },
    "odd key": null,
    __proto__: "own",
  };

  it("walks and labels paths, own keys only", () => {
    expect(valueAt(doc, ["service", "ports", "1"])).toBe(443);
    expect(valueAt(doc, ["service", "ports", "2"])).toBeUndefined();
    expect(valueAt(doc, ["constructor"])).toBeUndefined();
    expect(pathLabel(["service", "ports", "1"])).toBe("$.service.ports[1]");
    expect(pathLabel(["odd key"])).toBe('$["odd key"]');
  });

  it("finds keys and values in document order", () => {
    expect(findMatches(doc, "e")).toEqual([
      ["service"],
      ["service", "name"],
      ["odd key"],
    ]);
    expect(findMatches(doc, "443")).toEqual([["service", "ports", "1"]]);
  });

  it("replaces a member without touching the original", () => {
    const next = replaceAt(doc, ["service", "ports", "0"], 8080);
    expect(valueAt(next, ["service", "ports"])).toEqual([8080, 443]);
    expect(valueAt(doc, ["service", "ports", "0"])).toBe(80);
  });
});

describe("back-end records", () => {
  it("reads line counts as the shared row counts", () => {
    expect(
      readFilterMessage({
        type: "done",
        matches: 3,
        linesScanned: 10,
        linesParsed: 9,
        linesSkippedByPrefilter: 1,
        typeMismatches: 2,
        elapsedMs: 5,
      }),
    ).toEqual({
      type: "done",
      matches: 3,
      rowsScanned: 10,
      rowsParsed: 9,
      rowsSkippedByPrefilter: 1,
      typeMismatches: 2,
      elapsedMs: 5,
    });
    expect(
      readPreview({
        linesTotal: 7,
        bytesTotal: 70,
        prefilterable: true,
        scanFields: ["a"],
        notes: [],
      }).rowsTotal,
    ).toBe(7);
  });
});
