import { describe, expect, it } from "vitest";
import { parseJson, sourceOf } from "../../lib/jsonTree";
import type { JsonDoc } from "../../lib/jsonTree";
import {
  findMatches,
  keysAt,
  nodeAt,
  pathLabel,
  positionsOf,
  replacedText,
} from "./jsonTree";
import { jsonProblem, showLine, withoutTrailingCommas } from "./lineText";
import { readFilterMessage, readPreview } from "./types";

function parsed(text: string): JsonDoc {
  const p = parseJson(text);
  if (!p.ok) throw new Error(p.problem);
  return p.doc;
}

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
  const doc = parsed(
    '{"service":{"name":"alpha","ports":[80,443]},"odd key":null,"__proto__":"own","id":12345678901234567890,"dup":1,"dup":2.50}',
  );

  it("walks and labels paths, own keys only", () => {
    const at = positionsOf(doc.root, ["service", "ports", "1"]);
    expect(at).toEqual([0, 1, 1]);
    expect(sourceOf(doc, nodeAt(doc.root, at!)!)).toBe("443");
    expect(keysAt(doc.root, at!)).toEqual(["service", "ports", "1"]);
    for (const missing of [
      ["service", "ports", "2"],
      ["service", "ports", "01"],
      ["constructor"],
      ["odd key", "x"],
    ])
      expect(positionsOf(doc.root, missing)).toBeUndefined();
    expect(positionsOf(doc.root, ["__proto__"])).toEqual([2]);
    expect(pathLabel(["service", "ports", "1"])).toBe("$.service.ports[1]");
    expect(pathLabel(["odd key"])).toBe('$["odd key"]');
  });

  it("names the last of two members that share a name, and tells them apart by position", () => {
    const last = positionsOf(doc.root, ["dup"])!;
    expect(last).toEqual([5]);
    expect(sourceOf(doc, nodeAt(doc.root, last)!)).toBe("2.50");
    expect(sourceOf(doc, nodeAt(doc.root, [4])!)).toBe("1");
  });

  it("finds keys and values in document order, numbers by their text as written", () => {
    expect(findMatches(doc, "e")).toEqual([[0], [0, 0], [1]]);
    expect(findMatches(doc, "443")).toEqual([[0, 1, 1]]);
    expect(findMatches(doc, "67890")).toEqual([[3]]);
    expect(findMatches(doc, "2.50")).toEqual([[5]]);
  });

  it("replaces one value and leaves every other as written", () => {
    const node = nodeAt(doc.root, [0, 1, 0])!;
    expect(replacedText(doc, node, " 8080\n")).toBe(
      '{"service":{"name":"alpha","ports":[8080,443]},"odd key":null,"__proto__":"own","id":12345678901234567890,"dup":1,"dup":2.50}',
    );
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
