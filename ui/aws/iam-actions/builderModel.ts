// Pure parts of the visual policy builder: reading the policy into statements, writing every
// edit back in a stable key order, list fields, conditions and the catalogue suggestions.
import { compactJson, reindentJson } from "../../lib/jsonText";
import { memberOf, parseJson, sourceOf } from "../../lib/jsonTree";
import type { JsonDoc, JsonNode } from "../../lib/jsonTree";
import type { PolicyType } from "./model";

// A number of the policy as its source text: the cards show it and an edit writes it back as
// written, never as a JavaScript number that rounds 12345678901234567890 or drops the zero of 1.10.
export class WrittenNumber {
  constructor(readonly text: string) {}
  toString() {
    return this.text;
  }
}

export type Json =
  null | boolean | WrittenNumber | string | Json[] | { [key: string]: Json };
export type JsonObject = { [key: string]: Json };

const isObject = (v: unknown): v is JsonObject =>
  v !== null &&
  typeof v === "object" &&
  !Array.isArray(v) &&
  !(v instanceof WrittenNumber);

// The source text of each object and array read from a policy: one that comes back unchanged
// (the same value) is written as it was.
const sources = new WeakMap<object, string>();

// The node as builder values; members as JSON.parse keeps them (the last of a repeated name).
export function valueOf(doc: JsonDoc, node: JsonNode): Json {
  let value: Json;
  switch (node.kind) {
    case "number":
      return new WrittenNumber(sourceOf(doc, node));
    case "string":
    case "boolean":
      return node.value;
    case "null":
      return null;
    case "array":
      value = node.items.map((item) => valueOf(doc, item));
      break;
    default:
      // fromEntries defines own members, so a key named __proto__ stays a plain member.
      value = Object.fromEntries(
        node.members.map((m) => [m.key, valueOf(doc, m.value)]),
      ) as JsonObject;
  }
  sources.set(value, sourceOf(doc, node));
  return value;
}

// Text the user typed as builder values, or undefined when it is not JSON.
export function readJson(text: string): Json | undefined {
  const parsed = parseJson(text);
  return parsed.ok ? valueOf(parsed.doc, parsed.doc.root) : undefined;
}

// The value on one line: numbers, and whatever came back unchanged, as written.
export function writeJson(value: Json): string {
  if (value instanceof WrittenNumber) return value.text;
  if (value === null || typeof value !== "object") return JSON.stringify(value);
  const source = sources.get(value);
  if (source !== undefined) return compactJson(source) ?? source;
  if (Array.isArray(value)) return `[${value.map(writeJson).join(",")}]`;
  const members = Object.entries(value).map(
    ([k, v]) => `${JSON.stringify(k)}:${writeJson(v)}`,
  );
  return `{${members.join(",")}}`;
}

export interface Buildable {
  doc: JsonObject;
  statements: JsonObject[];
  // The text as a tree, and the node of each of `statements` in it: what no edit touched is
  // written back from its source, numbers as written.
  tree: JsonDoc;
  nodes: JsonNode[];
}

// The parsed policy when the visual builder can show it, else null.
export function buildable(text: string): Buildable | null {
  const parsed = parseJson(text);
  if (!parsed.ok) return null;
  const tree = parsed.doc;
  const doc = valueOf(tree, tree.root);
  if (!isObject(doc)) return null;
  const raw = doc.Statement;
  const node = memberOf(tree.root, "Statement");
  if (raw === undefined) return { doc, statements: [], tree, nodes: [] };
  if (isObject(raw) && node)
    return { doc, statements: [raw], tree, nodes: [node] };
  if (Array.isArray(raw) && raw.every(isObject) && node?.kind === "array")
    return { doc, statements: raw, tree, nodes: node.items };
  return null;
}

// Version (set when missing or empty), Id when present, Statement, then the other keys. A
// statement of `b` that comes back unchanged, and every other member, keep their text.
export function writeBack(b: Buildable, statements: JsonObject[]): string {
  const { tree } = b;
  const source = (node: JsonNode) => sourceOf(tree, node);
  const version = memberOf(tree.root, "Version");
  const id = memberOf(tree.root, "Id");
  const members = [
    `"Version":${version && b.doc.Version ? source(version) : '"2012-10-17"'}`,
  ];
  if (id) members.push(`"Id":${source(id)}`);
  const items = statements.map((s) => {
    const at = b.statements.indexOf(s);
    return at >= 0 ? source(b.nodes[at]) : writeJson(s);
  });
  members.push(`"Statement":[${items.join(",")}]`);
  const seen = new Set(["Version", "Id", "Statement"]);
  if (tree.root.kind === "object")
    for (const { key } of tree.root.members) {
      if (seen.has(key)) continue;
      seen.add(key);
      const value = memberOf(tree.root, key);
      if (value) members.push(`${JSON.stringify(key)}:${source(value)}`);
    }
  const text = `{${members.join(",")}}`;
  return reindentJson(text) ?? text;
}

export function newStatement(type: PolicyType): JsonObject {
  const s: JsonObject = { Effect: "Allow" };
  if (type === "resource") s.Principal = { AWS: "" };
  if (type === "trust") s.Principal = { Service: "" };
  s.Action = type === "trust" ? "sts:AssumeRole" : [];
  if (type !== "trust") s.Resource = "*";
  return s;
}

export function readList(value: Json | undefined): string[] {
  if (value === undefined) return [];
  if (Array.isArray(value))
    return value.map((v) => (typeof v === "string" ? v : writeJson(v)));
  return [typeof value === "string" ? value : writeJson(value)];
}

export const writeList = (list: string[]): Json =>
  list.length === 1 ? list[0] : list;

export function addAction(list: string[], entry: string): string[] {
  const e = entry.trim();
  if (!e || list.some((a) => a.toLowerCase() === e.toLowerCase())) return list;
  return [...list, e];
}

export function addResource(list: string[], entry: string): string[] {
  const e = entry.trim();
  if (!e) return list;
  if (e === "*") return ["*"];
  const rest = list.filter((r) => r !== "*");
  return rest.includes(e) ? rest : [...rest, e];
}

// Renames a key in place, keeping its position among the object's keys.
export function renameKey(
  obj: JsonObject,
  from: string,
  to: string,
): JsonObject {
  return Object.fromEntries(
    Object.entries(obj).map(([k, v]) => [k === from ? to : k, v]),
  );
}

export function concreteActions(actions: string[]): string[] {
  return actions.filter((a) => a.includes(":") && !/[*?]/.test(a));
}

export function servicePrefixes(actions: string[]): string[] {
  const out: string[] = [];
  for (const a of concreteActions(actions)) {
    const p = a.slice(0, a.indexOf(":")).toLowerCase();
    if (!out.includes(p)) out.push(p);
    if (out.length === 8) break;
  }
  return out;
}

// Conditions

export interface ConditionRow {
  operator: string;
  key: string;
  values: string;
  // What the policy held for this row: while `values` still reads as it did, the row writes
  // that value back, numbers and all, instead of the texts typed.
  read?: { values: string; value: Json };
}

export function conditionRows(condition: Json | undefined): ConditionRow[] {
  if (!isObject(condition)) return [];
  const rows: ConditionRow[] = [];
  for (const [operator, body] of Object.entries(condition)) {
    if (!isObject(body)) continue;
    for (const [key, value] of Object.entries(body)) {
      const values = readList(value).join(", ");
      rows.push({ operator, key, values, read: { values, value } });
    }
  }
  return rows;
}

// The Condition the rows describe; undefined removes it.
export function buildCondition(rows: ConditionRow[]): JsonObject | undefined {
  // Maps, not objects, while building: an operator or key named __proto__ is a name like any other.
  const groups = new Map<string, Map<string, Json>>();
  for (const r of rows) {
    if (!r.operator || !r.key) continue;
    const values = r.values
      .split(",")
      .map((v) => v.trim())
      .filter(Boolean);
    let group = groups.get(r.operator);
    if (!group) groups.set(r.operator, (group = new Map()));
    if (r.read && r.read.values === r.values) group.set(r.key, r.read.value);
    else group.set(r.key, values.length === 1 ? values[0] : values);
  }
  if (groups.size === 0) return undefined;
  return Object.fromEntries(
    [...groups].map(([op, group]) => [op, Object.fromEntries(group)]),
  );
}

export const OPERATORS = [
  "StringEquals",
  "StringNotEquals",
  "StringEqualsIgnoreCase",
  "StringNotEqualsIgnoreCase",
  "StringLike",
  "StringNotLike",
  "NumericEquals",
  "NumericNotEquals",
  "NumericLessThan",
  "NumericLessThanEquals",
  "NumericGreaterThan",
  "NumericGreaterThanEquals",
  "DateEquals",
  "DateNotEquals",
  "DateLessThan",
  "DateLessThanEquals",
  "DateGreaterThan",
  "DateGreaterThanEquals",
  "Bool",
  "BinaryEquals",
  "IpAddress",
  "NotIpAddress",
  "ArnEquals",
  "ArnLike",
  "ArnNotEquals",
  "ArnNotLike",
  "Null",
];

function operatorsFor(type: string): string[] {
  const t = type.startsWith("ArrayOf") ? type.slice("ArrayOf".length) : type;
  switch (t) {
    case "String":
      return OPERATORS.slice(0, 6);
    case "ARN":
      return [...OPERATORS.slice(22, 26), "StringEquals", "StringLike"];
    case "Numeric":
      return OPERATORS.slice(6, 12);
    case "Date":
      return OPERATORS.slice(12, 18);
    case "Bool":
      return ["Bool"];
    case "IPAddress":
      return ["IpAddress", "NotIpAddress"];
    case "Binary":
      return ["BinaryEquals"];
    default:
      return OPERATORS;
  }
}

// The operator select's choices, without repeats, in the Part's order.
export function operatorChoices(current: string, type: string): string[] {
  const typed = operatorsFor(type);
  const list = [current, ...typed];
  for (const op of typed.slice(0, 6))
    if (op !== "Null") list.push(`${op}IfExists`);
  for (const op of typed.slice(0, 2))
    list.push(`ForAnyValue:${op}`, `ForAllValues:${op}`);
  list.push(...OPERATORS);
  return [...new Set(list.filter(Boolean))];
}

export interface KeySuggestion {
  key: string;
  type: string;
}

// A key's type: the suggestion equal to it, else the first whose fixed part (before "${" or
// "<") begins the key, for a key longer than that part.
export function keyTypeOf(key: string, suggestions: KeySuggestion[]): string {
  const exact = suggestions.find((s) => s.key === key);
  if (exact) return exact.type;
  const lower = key.toLowerCase();
  for (const s of suggestions) {
    const cut = s.key.search(/\$\{|</);
    if (cut < 0) {
      if (s.key.toLowerCase() === lower) return s.type;
      continue;
    }
    const fixed = s.key.slice(0, cut).toLowerCase();
    if (key.length > fixed.length && lower.startsWith(fixed)) return s.type;
  }
  return "";
}

// Catalogue suggestions

export interface ServiceAnswer {
  prefix: string;
  actions?: { name: string; resources: string[]; conditionKeys: string[] }[];
  resources: { name: string; arnFormats: string[]; conditionKeys: string[] }[];
  conditionKeys: { name: string; types: string[] }[];
}

function findAction(action: string, services: Map<string, ServiceAnswer>) {
  const at = action.indexOf(":");
  const service = services.get(action.slice(0, at).toLowerCase());
  const name = action.slice(at + 1).toLowerCase();
  const found = service?.actions?.find((a) => a.name.toLowerCase() === name);
  return service && found ? { service, action: found } : null;
}

export interface ArnSuggestion {
  label: string;
  format: string;
}

export function arnSuggestions(
  actions: string[],
  services: Map<string, ServiceAnswer>,
): ArnSuggestion[] {
  const out: ArnSuggestion[] = [];
  for (const a of concreteActions(actions)) {
    const hit = findAction(a, services);
    if (!hit) continue;
    for (const r of hit.action.resources) {
      const type = hit.service.resources.find((x) => x.name === r);
      for (const format of type?.arnFormats ?? [])
        if (!out.some((s) => s.format === format))
          out.push({ label: `${hit.service.prefix}:${r}`, format });
    }
  }
  return out;
}

export function keySuggestions(
  actions: string[],
  services: Map<string, ServiceAnswer>,
  globals: { name: string; types: string[] }[],
): KeySuggestion[] {
  const out: KeySuggestion[] = [];
  const add = (key: string, type: string) => {
    if (!out.some((s) => s.key === key)) out.push({ key, type });
  };
  for (const a of concreteActions(actions)) {
    const hit = findAction(a, services);
    if (!hit) continue;
    const typeOf = (k: string) =>
      hit.service.conditionKeys.find((c) => c.name === k)?.types[0] ?? "";
    for (const k of hit.action.conditionKeys) add(k, typeOf(k));
    for (const r of hit.action.resources)
      for (const k of hit.service.resources.find((x) => x.name === r)
        ?.conditionKeys ?? [])
        add(k, typeOf(k));
  }
  for (const g of globals) add(g.name, g.types[0] ?? "");
  return out;
}

export function arnVariables(format: string): string[] {
  const out: string[] = [];
  for (const m of format.matchAll(/\$\{([A-Za-z0-9_]+)\}/g))
    if (!out.includes(m[1])) out.push(m[1]);
  return out;
}

export function fillArn(
  format: string,
  values: Record<string, string>,
): string {
  return format.replace(
    /\$\{([A-Za-z0-9_]+)\}/g,
    (_, name: string) => values[name]?.trim() || "*",
  );
}
