// Walking a JSON tree by paths, without recursion on the document's depth.
import { memberOf, sourceOf } from "../../lib/jsonTree";
import type { JsonDoc, JsonMember, JsonNode } from "../../lib/jsonTree";

// Object keys and array positions (as text) from the root, as the back end names a column.
export type JsonPath = string[];
// Child positions from the root: unlike keys, they tell two members of the same name apart.
export type NodePath = number[];

// The child at position `i`, with its name, without listing the others.
function childAt(node: JsonNode, i: number): [string, JsonNode] | undefined {
  if (node.kind === "array")
    return i < node.items.length ? [String(i), node.items[i]] : undefined;
  if (node.kind === "object") {
    const m = node.members[i] as JsonMember | undefined;
    return m && [m.key, m.value];
  }
  return undefined;
}

export function nodeAt(root: JsonNode, path: NodePath): JsonNode | undefined {
  let node: JsonNode | undefined = root;
  for (const i of path) {
    if (node === undefined) return undefined;
    node = childAt(node, i)?.[1];
  }
  return node;
}

// The names along `path`; undefined when it leads nowhere.
export function keysAt(root: JsonNode, path: NodePath): JsonPath | undefined {
  const keys: JsonPath = [];
  let node: JsonNode = root;
  for (const i of path) {
    const kid = childAt(node, i);
    if (kid === undefined) return undefined;
    keys.push(kid[0]);
    node = kid[1];
  }
  return keys;
}

// The positions of a path of names. Of members that share a name the last one counts, as it does
// for JSON.parse and the back end's reader. Undefined when a name is missing.
export function positionsOf(
  root: JsonNode,
  keys: JsonPath,
): NodePath | undefined {
  const out: NodePath = [];
  let node: JsonNode = root;
  for (const key of keys) {
    let at = -1;
    if (node.kind === "array") {
      if (/^(0|[1-9]\d*)$/.test(key) && Number(key) < node.items.length)
        at = Number(key);
    } else if (node.kind === "object") {
      const member = memberOf(node, key);
      at = node.members.findIndex((m) => m.value === member);
    }
    if (at < 0) return undefined;
    out.push(at);
    node = (childAt(node, at) as [string, JsonNode])[1];
  }
  return out;
}

const ident = /^[A-Za-z_$][\w$]*$/;

export function pathLabel(path: JsonPath): string {
  let out = "$";
  for (const key of path) {
    if (/^\d+$/.test(key)) out += `[${key}]`;
    else out += ident.test(key) ? `.${key}` : `[${JSON.stringify(key)}]`;
  }
  return out;
}

// A scalar as plainOf gives it (a string decoded, anything else as written), without the compact
// pass that only a container needs.
const scalarText = (doc: JsonDoc, node: JsonNode) =>
  node.kind === "string" ? node.value : sourceOf(doc, node);

// Paths whose key or scalar value contains `query` (ignoring case), in document order, the first
// `limit` of them. A number matches by its text as written, an array item by its position. The
// walk keeps one path for the node it is at (a frame per open container) and copies it only for a
// match, so a search costs time in proportion to the document and memory to its depth.
export function findMatches(
  doc: JsonDoc,
  query: string,
  limit = 500,
): NodePath[] {
  const q = query.toLowerCase();
  // Positions are digits: only a query of digits can match one.
  const positional = /^\d+$/.test(q);
  const out: NodePath[] = [];
  // A document that is a bare value has no key or child: only the value itself can match.
  if (doc.root.kind !== "object" && doc.root.kind !== "array") {
    if (limit > 0 && scalarText(doc, doc.root).toLowerCase().includes(q))
      out.push([]);
    return out;
  }
  const path: NodePath = [];
  const frames: JsonNode[] = [];
  const enter = (node: JsonNode) => {
    if (node.kind === "object" || node.kind === "array") frames.push(node);
  };
  enter(doc.root);
  path.push(-1);
  while (frames.length && out.length < limit) {
    const top = frames[frames.length - 1];
    const i = ++path[path.length - 1];
    let key: string | null;
    let node: JsonNode;
    if (top.kind === "array") {
      if (i >= top.items.length) {
        frames.pop();
        path.pop();
        continue;
      }
      node = top.items[i];
      key = positional ? String(i) : null;
    } else if (top.kind === "object" && i < top.members.length) {
      node = top.members[i].value;
      key = top.members[i].key.toLowerCase();
    } else {
      frames.pop();
      path.pop();
      continue;
    }
    const container = node.kind === "object" || node.kind === "array";
    if (
      key?.includes(q) ||
      (!container && scalarText(doc, node).toLowerCase().includes(q))
    )
      out.push(path.slice());
    if (container) {
      enter(node);
      path.push(-1);
    }
  }
  return out;
}

// The document's text with `node` replaced by `value` (a JSON text): everything else stays as
// written.
export function replacedText(
  doc: JsonDoc,
  node: JsonNode,
  value: string,
): string {
  return (
    doc.text.slice(0, node.start) + value.trim() + doc.text.slice(node.end)
  );
}
