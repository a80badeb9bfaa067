// A small YAML writer for API objects: block style, keys in object order, no anchors.
import { parseJson, sourceOf } from "../lib/jsonTree";
import type { JsonDoc, JsonNode } from "../lib/jsonTree";

const PLAIN = /^[A-Za-z0-9_./-][A-Za-z0-9_ ./:@-]*$/;
const RESERVED =
  /^(true|false|yes|no|on|off|null|~|y|n|-?\d[\d_.eE+-]*|\.inf|\.nan)$/i;

// What the writer walks: a JavaScript value or a JSON tree, brought to one shape. A number
// from a JSON text keeps its source text.
type Y =
  | { t: "list"; items: Y[] }
  | { t: "map"; entries: [string, Y][] }
  | { t: "string"; value: string }
  | { t: "literal"; text: string };

function fromValue(value: unknown): Y {
  if (Array.isArray(value)) return { t: "list", items: value.map(fromValue) };
  if (typeof value === "object" && value !== null)
    return {
      t: "map",
      entries: Object.entries(value).map(([k, v]) => [k, fromValue(v)]),
    };
  if (value === null || value === undefined)
    return { t: "literal", text: "null" };
  if (typeof value === "number" || typeof value === "boolean")
    return { t: "literal", text: String(value) };
  return { t: "string", value: String(value) };
}

function fromNode(doc: JsonDoc, node: JsonNode): Y {
  if (node.kind === "array")
    return { t: "list", items: node.items.map((n) => fromNode(doc, n)) };
  if (node.kind === "object")
    return {
      t: "map",
      entries: node.members.map((m) => [m.key, fromNode(doc, m.value)]),
    };
  if (node.kind === "string") return { t: "string", value: node.value };
  return { t: "literal", text: sourceOf(doc, node) };
}

function quoted(text: string): string {
  if (
    text === "" ||
    !PLAIN.test(text) ||
    RESERVED.test(text) ||
    text.endsWith(" ") ||
    text.includes(": ") ||
    text.includes(" #")
  )
    return JSON.stringify(text);
  return text;
}

const scalar = (y: Y) =>
  y.t === "string" ? quoted(y.value) : y.t === "literal" ? y.text : emptyOf(y);

function isBlock(y: Y): boolean {
  if (y.t === "list") return y.items.length > 0;
  return y.t === "map" && y.entries.length > 0;
}

function emptyOf(y: Y): string {
  return y.t === "list" ? "[]" : "{}";
}

function write(y: Y, indent: string, out: string[]) {
  if (y.t === "list") {
    for (const item of y.items) {
      if (isBlock(item)) {
        const lines: string[] = [];
        write(item, `${indent}  `, lines);
        const first = lines[0].slice(indent.length + 2);
        out.push(`${indent}- ${first}`, ...lines.slice(1));
      } else {
        out.push(`${indent}- ${multiline(item, indent)}`);
      }
    }
    return;
  }
  if (y.t !== "map") return;
  for (const [key, item] of y.entries) {
    const k = quoted(key);
    if (isBlock(item)) {
      out.push(`${indent}${k}:`);
      write(item, item.t === "list" ? indent : `${indent}  `, out);
    } else {
      out.push(`${indent}${k}: ${multiline(item, indent)}`);
    }
  }
}

function multiline(y: Y, indent: string): string {
  if (y.t === "string" && y.value.includes("\n") && !/[\r\t]/.test(y.value)) {
    const chomp = y.value.endsWith("\n") ? "|" : "|-";
    const body = y.value
      .replace(/\n$/, "")
      .split("\n")
      .map((l) => (l ? `${indent}  ${l}` : ""));
    return `${chomp}\n${body.join("\n")}`;
  }
  return scalar(y);
}

function written(y: Y): string {
  if (!isBlock(y)) return `${scalar(y)}\n`;
  const out: string[] = [];
  write(y, "", out);
  return `${out.join("\n")}\n`;
}

export function toYaml(value: unknown): string {
  return written(fromValue(value));
}

// A JSON tree as YAML, every number as its text writes it.
export const docToYaml = (doc: JsonDoc) => written(fromNode(doc, doc.root));

// The raw object as YAML, without metadata.managedFields unless asked; the text itself when
// it is not JSON. Numbers stay as the API server wrote them.
export function rawToYaml(raw: string, includeManagedFields: boolean): string {
  const parsed = parseJson(raw);
  if (!parsed.ok) return raw;
  const y = fromNode(parsed.doc, parsed.doc.root);
  if (!includeManagedFields && y.t === "map")
    for (const [key, meta] of y.entries)
      if (key === "metadata" && meta.t === "map")
        meta.entries = meta.entries.filter(([k]) => k !== "managedFields");
  return written(y);
}
