import { describe, expect, it } from "vitest";
import { AS_WRITTEN_NUMBERS } from "./jsonNumbers.fixture";
import { MAX_JSON_DEPTH } from "./jsonText";
import {
  MAX_JSON_NODES,
  childrenOf,
  compactOf,
  indentedOf,
  parseJson,
  plainOf,
  sourceOf,
} from "./jsonTree";
import type { JsonDoc } from "./jsonTree";

function parsed(text: string): JsonDoc {
  const p = parseJson(text);
  if (!p.ok) throw new Error(p.problem);
  return p.doc;
}

describe("parseJson", () => {
  it.each(AS_WRITTEN_NUMBERS)(
    "keeps %s as written, not as %s, alone and nested",
    (written, rounded) => {
      const alone = parsed(` ${written}\n`);
      expect(alone.root.kind).toBe("number");
      expect(sourceOf(alone, alone.root)).toBe(written);

      const doc = parsed(
        `{"n": ${written}, "list": [ ${written} , {"m":${written}} ]}`,
      );
      const [n, list] = childrenOf(doc.root).map(([, node]) => node);
      for (const shown of [
        sourceOf(doc, n),
        plainOf(doc, n),
        compactOf(doc, n),
      ]) {
        expect(shown).toBe(written);
        expect(shown).not.toBe(rounded);
      }
      expect(compactOf(doc, list)).toBe(`[${written},{"m":${written}}]`);
      expect(indentedOf(doc, list)).toBe(
        `[\n  ${written},\n  {\n    "m": ${written}\n  }\n]`,
      );
    },
  );

  it("keeps every member in the order written, duplicates and integer-like keys included", () => {
    const doc = parsed('{"b":1,"2":"two","b":[],"":{}}');
    expect(
      childrenOf(doc.root).map(([key, node]) => [key, compactOf(doc, node)]),
    ).toEqual([
      ["b", "1"],
      ["2", '"two"'],
      ["b", "[]"],
      ["", "{}"],
    ]);
  });

  it("decodes strings for reading but keeps their escapes in the source", () => {
    const doc = parsed('{"k\\u0065y":"\\u00e9\\n\\"x\\" \\ud83d\\ude00"}');
    const [[key, node]] = childrenOf(doc.root);
    expect(key).toBe("key");
    expect(node).toMatchObject({ kind: "string", value: 'é\n"x" 😀' });
    expect(plainOf(doc, node)).toBe('é\n"x" 😀');
    expect(sourceOf(doc, node)).toBe('"\\u00e9\\n\\"x\\" \\ud83d\\ude00"');
  });

  it("tells the literals apart", () => {
    const doc = parsed("[true,false,null]");
    expect(childrenOf(doc.root).map(([, n]) => n)).toMatchObject([
      { kind: "boolean", value: true },
      { kind: "boolean", value: false },
      { kind: "null" },
    ]);
  });

  it.each([
    ["empty text", ""],
    ["a trailing comma", '{"a":1,}'],
    ["two values", "[1] [2]"],
    ["a leading zero", "[01]"],
    ["NaN", "NaN"],
    ["an unclosed object", '{"a":{"b":1}'],
  ])("refuses %s with the browser parser's reason", (_, text) => {
    const p = parseJson(text);
    expect(p.ok).toBe(false);
    let reason = "";
    try {
      JSON.parse(text);
    } catch (e) {
      reason = (e as Error).message;
    }
    expect(p).toEqual({ ok: false, problem: reason, tooBig: false });
  });

  it("refuses a text nested past the bound, saying so, without overflowing the stack", () => {
    const nest = (n: number) => "[".repeat(n) + "1" + "]".repeat(n);
    expect(parseJson(nest(MAX_JSON_DEPTH)).ok).toBe(true);
    expect(parseJson(nest(MAX_JSON_DEPTH + 1))).toEqual({
      ok: false,
      problem: `it is nested deeper than ${MAX_JSON_DEPTH} levels`,
      tooBig: true,
    });
    expect(parseJson(nest(500_000))).toMatchObject({
      ok: false,
      tooBig: true,
    });
    // Deep and broken is broken.
    expect(parseJson(nest(500_000).slice(1))).toMatchObject({ tooBig: false });
  });

  it("refuses a text of more values than the bound, unless it is broken anyway", () => {
    const many = (n: number) => `[${"0,".repeat(n - 1)}0]`;
    // The array itself is a value too.
    expect(parseJson(many(MAX_JSON_NODES - 1)).ok).toBe(true);
    expect(parseJson(many(MAX_JSON_NODES))).toEqual({
      ok: false,
      problem: "it holds more than 1,000,000 values",
      tooBig: true,
    });
    expect(parseJson(`${many(MAX_JSON_NODES)},`)).toMatchObject({
      tooBig: false,
    });
  });
});
