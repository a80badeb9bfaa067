// Walking a JSON tree by paths, without recursion on the document's depth.
import { childrenOf, memberOf, plainOf } from "../../lib/jsonTree";
import type { JsonDoc, JsonNode } from "../../lib/jsonTree";

// Object keys and array positions (as text) from the root, as the back end names a column.
export type JsonPath = string[];
// Child positions from the root: unlike keys, they tell two members of the same name apart.
export type NodePath = number[];

export function nodeAt(root: JsonNode, path: NodePath): JsonNode | undefined {
  let node: JsonNode | undefined = root;
  for (const i of path) {
    if (node === undefined) return undefined;
    node = childrenOf(node)[i]?.[1];
  }
  return node;
}

// The names along `path`; undefined when it leads nowhere.
export function keysAt(root: JsonNode, path: NodePath): JsonPath | undefined {
  const keys: JsonPath = [];
  let node: JsonNode = root;
  for (const i of path) {
    const kid = childrenOf(node)[i];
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
    node = childrenOf(node)[at][1];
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

// Paths whose key or scalar value contains `query` (ignoring case), in document order. A number
// matches by its text as written.
export function findMatches(
  doc: JsonDoc,
  query: string,
  limit = 500,
): NodePath[] {
  const q = query.toLowerCase();
  const out: NodePath[] = [];
  const stack: [NodePath, string, JsonNode][] = [[[], "", doc.root]];
  while (stack.length && out.length < limit) {
    const [path, key, node] = stack.pop() as [NodePath, string, JsonNode];
    const container = node.kind === "object" || node.kind === "array";
    const hit =
      key.toLowerCase().includes(q) ||
      (!container && plainOf(doc, node).toLowerCase().includes(q));
    if (hit && path.length) out.push(path);
    const kids = childrenOf(node);
    for (let i = kids.length - 1; i >= 0; i--)
      stack.push([[...path, i], kids[i][0], kids[i][1]]);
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
