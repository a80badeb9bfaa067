// API objects as YAML, through the YAML library's own writer (the one the manifest generators
// use): block style, two-space indentation, list items indented under their key, keys in object
// order, no anchors. A string is written plain only where it reads back as the same string, both
// here (YAML 1.2) and in kubectl, whose reader follows YAML 1.1: "yes", "on", "0o17" or
// "1_000" are quoted as well (readsAsOtherType). A number from a JSON text keeps its source text.
import { Document, Pair, Scalar, YAMLMap, YAMLSeq } from "yaml";
import type { Node, ScalarTag } from "yaml";
import { foldFlowLines, stringifyString } from "yaml/util";
import { parseJson, sourceOf } from "../lib/jsonTree";
import type { JsonDoc, JsonMember, JsonNode } from "../lib/jsonTree";

// The raw and values views give lines up to 120 characters.
const LINE_WIDTH = 120;

// A number as its JSON text writes it: reprinting a parsed one would round 2^53 + 1, drop the
// zero of 1.10 and turn 1e400 into .inf.
class NumberText {
  constructor(readonly text: string) {}
}

// JSON's number grammar is a subset of YAML's, so the text reads back as a number as it is.
const numberText: ScalarTag = {
  tag: "tag:yaml.org,2002:float",
  default: true,
  identify: (value) => value instanceof NumberText,
  resolve: (text) => new NumberText(text),
  stringify: (item) => (item.value as NumberText).text,
};

// The library escapes C0 controls and lone surrogates in double quotes as JSON does, and leaves
// these raw.
const RAW_IN_QUOTES = /[\u007f-\u009f\u2028\u2029\ufffe\uffff]/g;
const NAMED_ESCAPES: Record<string, string> = {
  "\u0085": "\\N",
  "\u2028": "\\L",
  "\u2029": "\\P",
};

function escapeRaw(c: string): string {
  const code = c.charCodeAt(0);
  return (
    NAMED_ESCAPES[c] ??
    (code <= 0xff
      ? `\\x${code.toString(16)}`
      : `\\u${code.toString(16).toUpperCase()}`)
  );
}

// A text holding a character that needs an escape (NEEDS_ESCAPE). It is written double-quoted
// with every escape in place before anything measures it: the library keeps a key of up to
// 1024 characters in the simple form and folds a value at the line width, and both must count
// "\\x7f", not the one raw character it stands for.
class EscapedText {
  constructor(readonly text: string) {}
}

// Only ever written: a document of this module is never parsed.
const escapedText: ScalarTag = {
  tag: "tag:yaml.org,2002:str",
  default: true,
  identify: (value) => value instanceof EscapedText,
  resolve: (text) => text,
  stringify(item, ctx, onComment, onChompKeep) {
    const value = (item.value as EscapedText).text;
    const quoted = new Scalar(value);
    quoted.type = Scalar.QUOTE_DOUBLE;
    // As a key, the library gives one line, unfolded; so it does for a value here, which is
    // folded once escaped, as the library folds a double-quoted text.
    const line = stringifyString(
      quoted,
      { ...ctx, implicitKey: true },
      onComment,
      onChompKeep,
    ).replace(RAW_IN_QUOTES, escapeRaw);
    if (ctx.implicitKey) return line;
    const documentMarker = /^(%|---|\.\.\.)/m.test(value);
    return foldFlowLines(
      line,
      ctx.indent || (documentMarker ? "  " : ""),
      "quoted",
      {
        indentAtStart: ctx.indentAtStart,
        lineWidth: ctx.options.lineWidth,
        minContentWidth: ctx.options.minContentWidth,
      },
    );
  },
};

function newDocument(): Document {
  return new Document(null, {
    compat: "yaml-1.1",
    customTags: [numberText, escapedText],
  });
}

// Characters outside YAML's printable set (kubectl refuses a document that holds one raw: C0
// controls but tab and line feed, DEL, C1, U+FFFE, U+FFFF, lone surrogates), and those YAML 1.1
// takes for line breaks (U+0085, U+2028, U+2029). Only an escape in double quotes keeps them.
// Under the `u` flag a surrogate range matches only a lone surrogate.
const NEEDS_ESCAPE =
  // eslint-disable-next-line no-control-regex
  /[\u0000-\u0008\u000b-\u001f\u007f-\u009f\u2028\u2029\ufffe\uffff\u{d800}-\u{dfff}]/u;

// Texts that a YAML reader takes for another type when written plain, in YAML 1.2 or in 1.1 as
// kubectl reads it: there a number may hold underscores anywhere ("1_0e1_0", "0_7") and its 0x,
// 0o or 0b in either case, so the number rows are matched with the underscores taken out. The
// YAML library quotes most of these itself, but not all ("0XFF", "0o1_7", "1e1_0"). The rows are
// the back end's KYAML table's (k8s_kyaml.cpp), which also quotes t, f, nil, none and inf,
// infinity or nan without the point: kubectl reads those as strings, but quoting them costs
// nothing and keeps one table for both writers (tests/fixtures/kube/yaml_type_words.json).
const OTHER_TYPES: { pattern: RegExp; underscores?: true }[] = [
  // bool and null, and t, f, nil and none (above)
  { pattern: /^(y|n|t|f|yes|no|on|off|true|false|null|nil|none|~|)$/i },
  // int, base 2, 8 and 16
  { pattern: /^[-+]?0(b[01]+|o[0-7]+|x[0-9a-f]+)$/i, underscores: true },
  // int, base 10 (and 8, with a 0 first)
  { pattern: /^[-+]?[0-9]+$/, underscores: true },
  // float
  {
    pattern: /^[-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)(e[-+]?[0-9]+)?$/i,
    underscores: true,
  },
  // int and float, base 60
  { pattern: /^[-+]?[0-9]+(:[0-5]?[0-9])+(\.[0-9]*)?$/, underscores: true },
  // infinity, not a number, with or without the point
  { pattern: /^[-+]?\.?(inf|infinity|nan)$/i },
  // date, timestamp
  {
    pattern:
      /^[0-9]{4}-[0-9]{1,2}-[0-9]{1,2}((t|[ \t]+)[0-9]{1,2}:[0-9]{2}:[0-9]{2}(\.[0-9]*)?([ \t]*(z|[-+][0-9]{1,2}(:[0-9]{2})?))?)?$/i,
  },
  // merge key, value key
  { pattern: /^(<<|=)$/ },
];

function readsAsOtherType(value: string): boolean {
  const bare = value.replaceAll("_", "");
  return OTHER_TYPES.some(({ pattern, underscores }) =>
    pattern.test(underscores ? bare : value),
  );
}

// kubectl's reader refuses a block scalar with a line that starts with a tab (it takes the tab
// for indentation). A text of only blanks, tabs and line feeds, with a blank or tab, has no line
// a block could keep it by: both readers take " \n" as "\n". Such texts and those holding a
// character that needs an escape are written double-quoted.
function text(value: string): Scalar {
  if (NEEDS_ESCAPE.test(value)) return new Scalar(new EscapedText(value));
  const node = new Scalar(value);
  const blanksAndBreaks =
    /^[\t \n]*$/.test(value) && /\n/.test(value) && /[\t ]/.test(value);
  if (/(^|\n)\t/.test(value) || blanksAndBreaks || readsAsOtherType(value))
    node.type = Scalar.QUOTE_DOUBLE;
  return node;
}

function map(pairs: [string, Node][]): YAMLMap {
  const out = new YAMLMap();
  for (const [key, value] of pairs) out.items.push(new Pair(text(key), value));
  return out;
}

function seq(items: Node[]): YAMLSeq {
  const out = new YAMLSeq();
  out.items.push(...items);
  return out;
}

// Absent values (undefined) are left out of maps, as JSON.stringify leaves them out.
function fromValue(value: unknown): Node {
  if (Array.isArray(value)) return seq(value.map((v) => fromValue(v ?? null)));
  if (typeof value === "object" && value !== null)
    return map(
      Object.entries(value)
        .filter(([, v]) => v !== undefined)
        .map(([k, v]) => [k, fromValue(v)]),
    );
  if (typeof value === "bigint")
    return new Scalar(new NumberText(String(value)));
  if (typeof value === "number" || typeof value === "boolean" || value === null)
    return new Scalar(value ?? null);
  return text(String(value));
}

// `drop`: members left out. The tree is at most MAX_JSON_DEPTH deep, so recursion is bounded.
function fromNode(doc: JsonDoc, node: JsonNode, drop?: Set<JsonMember>): Node {
  switch (node.kind) {
    case "object":
      return map(
        node.members
          .filter((m) => !drop?.has(m))
          .map((m) => [m.key, fromNode(doc, m.value, drop)]),
      );
    case "array":
      return seq(node.items.map((n) => fromNode(doc, n, drop)));
    case "string":
      return text(node.value);
    case "boolean":
      return new Scalar(node.value);
    case "null":
      return new Scalar(null);
    default:
      return new Scalar(new NumberText(sourceOf(doc, node)));
  }
}

function written(
  contents: Node,
  doc: Document,
  lineWidth = LINE_WIDTH,
): string {
  doc.contents = contents;
  return doc.toString({ lineWidth });
}

// Every page writer of YAML goes through here: the views, and at 80 characters the
// generators' manifests, which the user pastes into kubectl.
export function toYaml(value: unknown, lineWidth = LINE_WIDTH): string {
  return written(fromValue(value ?? null), newDocument(), lineWidth);
}

// A JSON tree as YAML, every number as its text writes it.
export const docToYaml = (doc: JsonDoc) =>
  written(fromNode(doc, doc.root), newDocument());

// The raw object as YAML, without metadata.managedFields unless asked; the text itself when
// it is not JSON. Numbers stay as the API server wrote them.
export function rawToYaml(raw: string, includeManagedFields: boolean): string {
  const parsed = parseJson(raw);
  if (!parsed.ok) return raw;
  const { root } = parsed.doc;
  const drop = new Set<JsonMember>();
  if (!includeManagedFields && root.kind === "object")
    for (const meta of root.members)
      if (meta.key === "metadata" && meta.value.kind === "object")
        for (const m of meta.value.members)
          if (m.key === "managedFields") drop.add(m);
  return written(fromNode(parsed.doc, root, drop), newDocument());
}
