// Outside JSON as a tree that keeps what the text says. JSON.parse would round integers past
// 2^53, drop the zero of 1.10, the sign of -0 and turn 1e400 into Infinity; it would also merge
// duplicate keys and move integer-like keys to the front. Here every node keeps its span of the
// source text, numbers are kept only as that text, and members stay in the order written.
import { compactJson, MAX_JSON_DEPTH, reindentJson, scan } from "./jsonText";

type Span = { start: number; end: number };

export type JsonMember = { key: string; value: JsonNode };

export type JsonNode = Span &
  (
    | { kind: "object"; members: JsonMember[] }
    | { kind: "array"; items: JsonNode[] }
    // `value` is the decoded string; the source span holds it as written, escapes included.
    | { kind: "string"; value: string }
    | { kind: "number" }
    | { kind: "boolean"; value: boolean }
    | { kind: "null" }
  );

export type JsonDoc = { text: string; root: JsonNode };

// `tooBig`: the text is JSON, but nested deeper than MAX_JSON_DEPTH or holding more than
// MAX_JSON_NODES values.
export type ParsedJson =
  { ok: true; doc: JsonDoc } | { ok: false; problem: string; tooBig: boolean };

// Nodes cost memory beside the text (a million numbers in one array take about 60 MB in V8;
// members of objects more): the bound keeps one tree to a size the page can hold.
export const MAX_JSON_NODES = 1_000_000;

type Open = JsonNode & ({ kind: "object" } | { kind: "array" });

const decode = (text: string, start: number, end: number) =>
  JSON.parse(text.slice(start, end)) as string;

function scalarNode(text: string, start: number, end: number): JsonNode {
  const c = text[start];
  if (c === '"')
    return { kind: "string", start, end, value: decode(text, start, end) };
  if (c === "t" || c === "f")
    return { kind: "boolean", start, end, value: c === "t" };
  if (c === "n") return { kind: "null", start, end };
  return { kind: "number", start, end };
}

// Why the scanner refused a text, in the words of the browser's parser where it has some; the
// values that parse makes are dropped.
function refusal(text: string): ParsedJson {
  try {
    JSON.parse(text);
  } catch (e) {
    // A very deep text can overflow the parser's stack as well.
    if (!(e instanceof RangeError))
      return { ok: false, problem: (e as Error).message, tooBig: false };
  }
  const problem = `it is nested deeper than ${MAX_JSON_DEPTH} levels`;
  return { ok: false, problem, tooBig: true };
}

// The text as a tree. Not ok when it is not JSON (the grammar JSON.parse accepts), is nested
// deeper than MAX_JSON_DEPTH or holds more than MAX_JSON_NODES values; `problem` then says why.
export function parseJson(text: string): ParsedJson {
  const stack: Open[] = [];
  let key: string | null = null;
  let root: JsonNode | null = null;
  let nodes = 0;
  const place = (node: JsonNode) => {
    const parent = stack[stack.length - 1];
    if (parent === undefined) root = node;
    else if (parent.kind === "array") parent.items.push(node);
    else parent.members.push({ key: key ?? "", value: node });
  };
  const ok = scan(text, (kind, start, end) => {
    // Past the bound the walk goes on only to tell a big text from a broken one.
    if (nodes > MAX_JSON_NODES) return true;
    if (kind === "scalar" || kind === "empty" || kind === "open") nodes++;
    switch (kind) {
      case "key":
        key = decode(text, start, end);
        break;
      case "scalar":
        place(scalarNode(text, start, end));
        break;
      case "empty":
        place(
          text[start] === "{"
            ? { kind: "object", start, end, members: [] }
            : { kind: "array", start, end, items: [] },
        );
        break;
      case "open": {
        const node: Open =
          text[start] === "{"
            ? { kind: "object", start, end: start, members: [] }
            : { kind: "array", start, end: start, items: [] };
        place(node);
        stack.push(node);
        break;
      }
      case "close": {
        const node = stack.pop();
        if (node) node.end = end;
        break;
      }
      default:
        break;
    }
    return true;
  });
  if (!ok || root === null) return refusal(text);
  if (nodes > MAX_JSON_NODES) {
    const problem = `it holds more than ${MAX_JSON_NODES.toLocaleString("en-US")} values`;
    return { ok: false, problem, tooBig: true };
  }
  return { ok: true, doc: { text, root } };
}

// The node's source text, exactly as written.
export const sourceOf = (doc: JsonDoc, node: JsonNode) =>
  doc.text.slice(node.start, node.end);

// The node laid out as JSON.stringify(value, null, 2) would, every string and number as written.
export const indentedOf = (doc: JsonDoc, node: JsonNode) => {
  const source = sourceOf(doc, node);
  return reindentJson(source) ?? source;
};

// The node on one line, as JSON.stringify(value) would print it, every string and number as
// written.
export const compactOf = (doc: JsonDoc, node: JsonNode) => {
  const source = sourceOf(doc, node);
  return compactJson(source) ?? source;
};

// A scalar as a person reads it: a string decoded, anything else as written.
export const plainOf = (doc: JsonDoc, node: JsonNode) =>
  node.kind === "string" ? node.value : compactOf(doc, node);

// Children with their names: member keys, or array positions as text.
export function childrenOf(node: JsonNode): [string, JsonNode][] {
  if (node.kind === "array") return node.items.map((c, i) => [String(i), c]);
  if (node.kind === "object") return node.members.map((m) => [m.key, m.value]);
  return [];
}

// The member `key` of an object: of members that share a name the last one, as JSON.parse keeps
// it. Undefined for anything else, or when there is none.
export function memberOf(node: JsonNode, key: string): JsonNode | undefined {
  if (node.kind !== "object") return undefined;
  for (let i = node.members.length - 1; i >= 0; i--)
    if (node.members[i].key === key) return node.members[i].value;
  return undefined;
}
