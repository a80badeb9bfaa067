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
import {
  lineFooter,
  READ_ONLY_NOTE,
  showLine,
  withoutTrailingCommas,
} from "./lineText";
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
});

describe("line inspector footer", () => {
  const at = (code: string, offset: number, line: number, col: number) =>
    `Invalid JSON: ${code} at offset ${offset} — line ${line}, col ${col}`;
  it.each([
    ["a trailing comma in an object", '{"a":1,}', READ_ONLY_NOTE],
    ["a trailing comma in an array", "[1,2, ]", READ_ONLY_NOTE],
    [
      "nesting deeper than the tree shows",
      `${"[".repeat(300)}${"]".repeat(300)}`,
      READ_ONLY_NOTE,
    ],
    ["an empty text", "", at("ValueExpected", 0, 1, 1)],
    ["an unclosed object", '{"a":1', at("CloseBraceExpected", 6, 1, 7)],
    ["an unclosed array", "[", at("CloseBracketExpected", 1, 1, 2)],
    ["a mismatched close", '{"a":1]', at("CloseBraceExpected", 6, 1, 7)],
    ["a missing comma", '{"a":1 "b":2}', at("CommaExpected", 7, 1, 8)],
    ["a missing colon", '{"a" 1}', at("ColonExpected", 5, 1, 6)],
    ["an unquoted key", "{a:1}", at("PropertyNameExpected", 1, 1, 2)],
    ["a missing value", '{"a":}', at("ValueExpected", 5, 1, 6)],
    ["two commas", "[1,,2]", at("ValueExpected", 3, 1, 4)],
    ["text after the value", '{"a":1} x', at("EndOfFileExpected", 8, 1, 9)],
    ["an unclosed string", '{"a":"b', at("UnexpectedEndOfString", 5, 1, 6)],
    ["a bad escape", '{"a":"b\\x"}', at("InvalidEscapeCharacter", 7, 1, 8)],
    ["a short unicode escape", '{"a":"\\u12"}', at("InvalidUnicode", 6, 1, 7)],
    ["a raw tab in a string", '{"a":"x\ty"}', at("InvalidCharacter", 7, 1, 8)],
    ["a bare minus", '{"a":-}', at("InvalidNumberFormat", 5, 1, 6)],
    ["a cut literal", '{"a":tru}', at("InvalidSymbol", 5, 1, 6)],
    [
      "a stray character on line 2",
      '{\n  "a": ?\n}',
      at("InvalidSymbol", 9, 2, 8),
    ],
    [
      "a brace closing an array, lines down",
      '{\n  "a": 1,\n  "b": [\n    2\n  \n}',
      at("CloseBracketExpected", 30, 6, 1),
    ],
  ])("%s", (_name, text, footer) => {
    expect(lineFooter(text)).toBe(footer);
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

  it.each([
    // 250 objects deep, the needle in the innermost one and nowhere else.
    [
      "deep",
      `${'{"level":'.repeat(249)}{"x":1,"Needle":"no"}${"}".repeat(249)}`,
      "nEEdle",
      [[...Array<number>(249).fill(0), 1]],
    ],
    [
      "wide, a value and an array position",
      `[${Array.from({ length: 15_000 }, (_, i) => (i === 12_000 ? '"a 9876 b"' : "0")).join(",")}]`,
      "9876",
      [[9876], [12_000]],
    ],
    ["nothing matches", `{"a":[${"[1],".repeat(5000)}{"b":"c"}]}`, "zz", []],
    [
      "keys before what they hold, siblings after",
      '{"k":{"k":[{"q":"k"}]},"z":"K"}',
      "k",
      [[0], [0, 0], [0, 0, 0, 0], [1]],
    ],
  ])("finds matches when %s", (_name, text, query, want) => {
    const d = parsed(text);
    const found = findMatches(d, query);
    expect(found).toEqual(want);
    for (const at of found) expect(nodeAt(d.root, at)).toBeDefined();
  });

  // A line that is a bare value matches as the whole document: the root's empty path.
  it.each([
    ['"needle in a bare string"', "NEEDLE", [[]]],
    ['"needle in a bare string"', "pin", []],
    ["1.50e3", "50e", [[]]],
    [" null ", "ul", [[]]],
  ])("searches the bare value %s for %s_Issue56", (text, query, want) => {
    expect(findMatches(parsed(text), query)).toEqual(want);
  });

  it("stops at the limit with the first matches in document order", () => {
    const d = parsed(
      `{"deep":${"[".repeat(200)}${'"x",'.repeat(1000)}"x"${"]".repeat(200)}}`,
    );
    const found = findMatches(d, "x");
    expect(found).toHaveLength(500);
    const inner = Array<number>(200).fill(0);
    expect(found[0]).toEqual([0, ...inner]);
    expect(found[499]).toEqual([0, ...inner.slice(1), 499]);
    expect(keysAt(d.root, found[499])?.at(-1)).toBe("499");
    expect(findMatches(d, "X", 3)).toEqual(found.slice(0, 3));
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
