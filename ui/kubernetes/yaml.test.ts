import { describe, expect, it } from "vitest";
import { isScalar, parse, parseDocument, visit } from "yaml";
import { AS_WRITTEN_NUMBERS } from "../lib/jsonNumbers.fixture";
import { writeManifest } from "./generators/useManifestSync";
import { valuesText } from "./helm/helmModel";
import { rawToYaml, toYaml } from "./yaml";
import { YAML_STRINGS } from "./yamlStrings.fixture";
import typeWords from "../../tests/fixtures/kube/yaml_type_words.json" with { type: "json" };

// Both views that write outside JSON as YAML: the raw object of a detail panel and the Helm values.
const VIEWS: [string, (json: string) => string][] = [
  ["raw view", (json) => rawToYaml(json, false)],
  ["Helm values", valuesText],
];

describe("YAML writer", () => {
  it("writes nested objects and lists in key order, lists indented under their key", () => {
    const text = toYaml({
      kind: "Node",
      metadata: { name: "n1", labels: { "kubernetes.io/os": "linux" } },
      spec: {
        taints: [{ key: "a", effect: "NoSchedule" }],
        empty: [],
        none: {},
        gone: undefined,
      },
      status: {
        ready: true,
        count: 3,
        note: "yes",
        text: "a: b",
        version: "1.30",
        quote: '"hi" first',
      },
    });
    expect(text).toBe(
      [
        "kind: Node",
        "metadata:",
        "  name: n1",
        "  labels:",
        "    kubernetes.io/os: linux",
        "spec:",
        "  taints:",
        "    - key: a",
        "      effect: NoSchedule",
        "  empty: []",
        '  "none": {}',
        "status:",
        "  ready: true",
        "  count: 3",
        '  note: "yes"',
        '  text: "a: b"',
        '  version: "1.30"',
        "  quote: '\"hi\" first'",
        "",
      ].join("\n"),
    );
  });

  it("drops managed fields unless asked, and passes non-JSON through", () => {
    const raw = JSON.stringify({
      metadata: { name: "x", managedFields: [{ manager: "k" }] },
      spec: { managedFields: "kept: only metadata's go" },
    });
    expect(rawToYaml(raw, false)).toBe(
      'metadata:\n  name: x\nspec:\n  managedFields: "kept: only metadata\'s go"\n',
    );
    expect(rawToYaml(raw, true)).toContain("managedFields:\n    - manager: k");
    expect(rawToYaml("not json", false)).toBe("not json");
  });

  it("keeps members in the order the server wrote them, integer-like keys included", () => {
    expect(rawToYaml('{"data":{"b":"1","10":"x","2":"y"}}', false)).toBe(
      'data:\n  b: "1"\n  "10": x\n  "2": "y"\n',
    );
  });

  // kubectl's reader takes underscores in numbers and 0X, 0B or 0O for prefixes; version-like
  // texts it keeps as strings stay plain.
  it("quotes texts kubectl reads as numbers, and only those_Issue60", () => {
    const raw = JSON.stringify({
      "0XFF": "0o1_7",
      "1e1_0": "1_0e1_0",
      plain: ["1.2.3", "v1", "0x", "a_b", "_", "nginx:1.27", "yEs!"],
    });
    expect(rawToYaml(raw, false)).toBe(
      [
        '"0XFF": "0o1_7"',
        '"1e1_0": "1_0e1_0"',
        "plain:",
        "  - 1.2.3",
        "  - v1",
        "  - 0x",
        "  - a_b",
        "  - _",
        "  - nginx:1.27",
        "  - yEs!",
        "",
      ].join("\n"),
    );
  });

  // The back end's KYAML writer quotes the same texts (its tests read the same table).
  it("quotes exactly the texts both writers' table lists, as values and as keys_Issue64", () => {
    for (const [words, quoted] of [
      [typeWords.quoted, true],
      [typeWords.plain, false],
    ] as const)
      for (const w of words) {
        const as = quoted ? `"${w}"` : w;
        expect(rawToYaml(JSON.stringify({ [w]: w }), false), w).toBe(
          `${as}: ${as}\n`,
        );
      }
  });

  // An escape writes one character as two to six, and a reader takes a simple key of at most
  // 1024 characters, quotes included.
  it("takes the explicit form for a key past 1024 characters once escaped_Issue64", () => {
    // Each pair: written at exactly 1024 characters, then one more.
    const cases: [string, boolean][] = [
      ["x".repeat(1018) + "\u007f", false],
      ["x".repeat(1019) + "\u007f", true],
      ["\u2029".repeat(511), false],
      ["x" + "\u2029".repeat(511), true],
      ["xx" + "\ufffe".repeat(170), false],
      ["xxx" + "\ufffe".repeat(170), true],
      ["xx" + "\u0001".repeat(255), false],
      ["xxx" + "\u0001".repeat(255), true],
      ["a".repeat(900) + "\u2028".repeat(100), true],
      ["\u007f".repeat(300), true],
      ["b".repeat(1000) + "\u009f".repeat(10), true],
    ];
    for (const [key, explicit] of cases) {
      const value = { metadata: { annotations: { [key]: "v" } } };
      const text = rawToYaml(JSON.stringify(value), false);
      const keyLine = text.split("\n")[2];
      expect(keyLine.startsWith("    ? "), keyLine.slice(0, 40)).toBe(explicit);
      if (!explicit) expect(keyLine).toHaveLength(4 + 1024 + 3);
      expect(parse(text)).toEqual(value);
    }
  });

  // The library never splits an escape and breaks a run without blanks by a final backslash,
  // so such a line may pass the width by an escape and that backslash; not by hundreds.
  it("folds a text that needs escapes near 120 characters once escaped_Issue64", () => {
    for (const s of [
      "\u007f".repeat(300),
      "word\u0085 ".repeat(60),
      "line\u2028two\nthree \u0080".repeat(20),
    ]) {
      const value = { a: { b: s }, list: [s] };
      const text = rawToYaml(JSON.stringify(value), false);
      for (const line of text.split("\n"))
        expect(line.length, line).toBeLessThanOrEqual(120 + 7);
      expect(parse(text)).toEqual(value);
    }
  });

  it("folds a long line at 120 characters, and it reads back whole", () => {
    const long = Array.from({ length: 40 }, (_, i) => `word${i}`).join(" ");
    const text = rawToYaml(JSON.stringify({ a: { b: long } }), false);
    for (const line of text.split("\n"))
      expect(line.length).toBeLessThanOrEqual(120);
    expect(text.split("\n").length).toBeGreaterThan(3);
    expect(parse(text)).toEqual({ a: { b: long } });
  });
});

// What kubectl's reader takes raw: YAML's printable set less carriage return, U+0085, U+2028 and
// U+2029 (line breaks to YAML 1.1). Anything else must be an escape inside double quotes.
const NOT_RAW =
  /[^\t\n\u0020-\u007e\u00a0-\u2027\u202a-\ud7ff\ue000-\ufffd\u{10000}-\u{10ffff}]/u;

// A test's name with the characters a terminal would act on spelled out.
const shownName = (s: string) =>
  JSON.stringify(s).replace(
    /[\u007f-\u009f\u2028\u2029\ufeff\ufffe\uffff]/g,
    (c) => `\\u${c.charCodeAt(0).toString(16).padStart(4, "0")}`,
  );

describe.each(VIEWS)("%s: what is written reads back as it was", (_, write) => {
  // Each string as a value, a key and a list item, at the top and nested, where indentation and
  // block scalars' indicators differ.
  it.each(YAML_STRINGS.map((s) => [shownName(s), s]))(
    "the string %s",
    (_name, s) => {
      const value = {
        [s]: s,
        list: [s, { [s]: [s] }],
        nested: { deeper: { [s]: s } },
      };
      const text = write(JSON.stringify(value));
      expect(parse(text), text).toEqual(value);
      expect(text).not.toMatch(NOT_RAW);
    },
  );

  // kubectl cannot hold these at all (its strings are UTF-8), but the page reads them back.
  it.each(["\ud800", "a\udc00b", "x\udbff", "\udfff\ud800", "ok 𝄞 \ud834"])(
    "the lone surrogate in %j, escaped_Issue56",
    (s) => {
      const value = { [s]: s, list: [s] };
      const text = write(JSON.stringify(value));
      expect(parse(text), text).toEqual(value);
      expect(text).not.toMatch(NOT_RAW);
    },
  );

  // Compared by the text each scalar is read from: the value and its type, and the digits.
  it.each(AS_WRITTEN_NUMBERS)("the number %s, as written", (written) => {
    const text = write(
      `{"n":${written},"list":[${written},{"m":${written}}],"s":"${written}"}`,
    );
    const numbers: string[] = [];
    let asString: unknown;
    visit(parseDocument(text), {
      Pair(_k, pair) {
        if (
          isScalar(pair.key) &&
          pair.key.value === "s" &&
          isScalar(pair.value)
        )
          asString = pair.value.value;
      },
      Scalar(key, node) {
        if (key !== "key" && typeof node.value === "number")
          numbers.push(node.source ?? "");
      },
    });
    expect(numbers, text).toEqual([written, written, written]);
    expect(asString, text).toBe(written);
  });

  it("booleans, nulls and empty containers keep their type", () => {
    const value = {
      t: true,
      f: false,
      z: null,
      e: {},
      l: [],
      mixed: [true, null, "true", "null", 0, "0"],
    };
    const text = write(JSON.stringify(value));
    expect(parse(text), text).toEqual(value);
    expect(text).toContain("e: {}\nl: []\n");
  });
});

// The manifest generators and the config tools write what the user pastes into kubectl through
// the same writer, at 80 characters.
describe("generated manifests: what is written reads back as it was_Issue64", () => {
  it.each(YAML_STRINGS.map((s) => [shownName(s), s]))(
    "the string %s",
    (_name, s) => {
      const value = { [s]: s, list: [s, { [s]: [s] }] };
      const text = writeManifest(value);
      expect(parse(text), text).toEqual(value);
      expect(text).not.toMatch(NOT_RAW);
    },
  );
});
