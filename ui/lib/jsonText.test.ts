import { describe, expect, it } from "vitest";
import { MAX_JSON_DEPTH, reindentJson } from "./jsonText";

// Texts whose values JSON.parse + JSON.stringify would change; each must come back as written.
const HOSTILE_NUMBERS: [string, string, string][] = [
  ["an integer past 2^53", "12345678901234567890", "12345678901234567890"],
  ["a trailing zero", "[1.10, 0.0, 100]", "[\n  1.10,\n  0.0,\n  100\n]"],
  ["negative zero", '{"x": -0}', '{\n  "x": -0\n}'],
  ["an overflowing exponent", "[1e400, -1E-400]", "[\n  1e400,\n  -1E-400\n]"],
  [
    "exponent spellings",
    "[2E+10,3e-0,4.50e01]",
    "[\n  2E+10,\n  3e-0,\n  4.50e01\n]",
  ],
  [
    "escapes and text beyond ASCII",
    '{"s":"\\u00e9\\/\\"\\\\\\n é 漢 😀 \\ud83d"}',
    '{\n  "s": "\\u00e9\\/\\"\\\\\\n é 漢 😀 \\ud83d"\n}',
  ],
  [
    "duplicate and integer-like keys, in their order",
    '{"b":1,"2":2,"b":3}',
    '{\n  "b": 1,\n  "2": 2,\n  "b": 3\n}',
  ],
];

describe("reindentJson", () => {
  it.each(HOSTILE_NUMBERS)("keeps %s as written", (_, text, want) => {
    expect(reindentJson(text)).toBe(want);
  });

  it("the SQS message of the report keeps its id and price", () => {
    expect(reindentJson('{"id": 12345678901234567890, "price": 1.10}')).toBe(
      '{\n  "id": 12345678901234567890,\n  "price": 1.10\n}',
    );
  });

  it("lays out ordinary JSON exactly as JSON.stringify does", () => {
    const text =
      ' {"a":[1,{"b":null,"c":[],"d":{}},[true,false]],"e":"x y", "f" : { "g" : [ [ ] ] } }\r\n';
    expect(reindentJson(text)).toBe(JSON.stringify(JSON.parse(text), null, 2));
    for (const scalar of ["1", '"s"', "null", "[]", "{}"])
      expect(reindentJson(`\t${scalar}\n`)).toBe(scalar);
  });

  it.each([
    ["empty text", ""],
    ["a trailing comma", "[1,]"],
    ["a missing value", '{"a":}'],
    ["two values", "1 2"],
    ["a leading zero", "01"],
    ["a bare sign", "-"],
    ["a dot without digits", "1."],
    ["an exponent without digits", "1e+"],
    ["a single-quoted string", "'a'"],
    ["a raw line feed in a string", '"a\nb"'],
    ["a bad escape", '"\\x41"'],
    ["a short unicode escape", '"\\u12"'],
    ["an unclosed string", '"abc'],
    ["an unclosed array", "[1, [2]"],
    ["a mismatched close", '{"a": 1]'],
    ["a key that is no string", "{a: 1}"],
    ["NaN", "NaN"],
    ["a byte order mark", "\ufeff{}"],
    ["a word that only starts like a literal", "nulls"],
  ])("refuses %s, as JSON.parse does", (_, text) => {
    expect(() => JSON.parse(text) as unknown).toThrow();
    expect(reindentJson(text)).toBeNull();
  });

  it("walks deep nesting without recursion and refuses what is deeper than the bound", () => {
    const nest = (n: number) => "[".repeat(n) + "1" + "]".repeat(n);
    const shown = reindentJson(nest(MAX_JSON_DEPTH));
    expect(shown?.split("\n")).toHaveLength(2 * MAX_JSON_DEPTH + 1);
    expect(reindentJson(nest(MAX_JSON_DEPTH + 1))).toBeNull();
    // Far deeper than any call stack: refused, not a RangeError.
    expect(reindentJson(nest(200_000))).toBeNull();
  });

  it("refuses a text that indenting would blow up", () => {
    const deep = 200;
    const text = `${"[".repeat(deep)}${"0,".repeat(40_000)}0${"]".repeat(deep)}`;
    expect(reindentJson(text)).toBeNull();
  });
});
