// Pure parts of the IAM actions tool: the default policy, merging collected actions into a
// policy text, the preview of the collection and the access levels.

import { reindentJson } from "../../lib/jsonText";
import { memberOf, parseJson, sourceOf } from "../../lib/jsonTree";
import type { JsonDoc, JsonNode } from "../../lib/jsonTree";

export const NAMESPACE = "iam-actions";

export type Tab = "actions" | "policy" | "role";
export type PolicyType = "identity" | "resource" | "trust" | "scp";

export const POLICY_TYPES: { id: PolicyType; label: string }[] = [
  { id: "identity", label: "Identity-based policy" },
  { id: "resource", label: "Resource-based policy" },
  { id: "trust", label: "Role trust policy" },
  { id: "scp", label: "Service control policy (SCP)" },
];

export interface PickedAction {
  service: string;
  name: string;
  accessLevel: string;
}

export interface ActionRow extends PickedAction {
  resources: string[];
  conditionKeys: string[];
}

export interface Finding {
  severity: "error" | "security" | "warning" | "suggestion";
  code: string;
  message: string;
  path: string;
  line: number | null;
  column: number | null;
}

export interface ValidationReport {
  findings: Finding[];
  statementCount: number;
  size: number;
  sizeLimit: number;
}

export const ACCESS_LEVELS = [
  {
    level: "List",
    label: "List",
    tone: "text-sky-700 bg-sky-100 dark:text-sky-300 dark:bg-sky-950",
  },
  {
    level: "Read",
    label: "Read",
    tone: "text-emerald-700 bg-emerald-100 dark:text-emerald-300 dark:bg-emerald-950",
  },
  {
    level: "Write",
    label: "Write",
    tone: "text-amber-700 bg-amber-100 dark:text-amber-300 dark:bg-amber-950",
  },
  {
    level: "Permissions management",
    label: "Permissions",
    tone: "text-rose-700 bg-rose-100 dark:text-rose-300 dark:bg-rose-950",
  },
  {
    level: "Tagging",
    label: "Tagging",
    tone: "text-violet-700 bg-violet-100 dark:text-violet-300 dark:bg-violet-950",
  },
] as const;

export const DEFAULT_POLICY = JSON.stringify(
  {
    Version: "2012-10-17",
    Statement: [{ Effect: "Allow", Action: [], Resource: "*" }],
  },
  null,
  2,
);

export const keyOf = (a: PickedAction): string => `${a.service}:${a.name}`;

export function sortedKeys(picked: PickedAction[]): string[] {
  return picked.map(keyOf).sort((a, b) => a.localeCompare(b));
}

export function previewPolicy(picked: PickedAction[]): string | null {
  if (picked.length === 0) return null;
  return JSON.stringify(
    {
      Version: "2012-10-17",
      Statement: [
        {
          Sid: "SelectedActions",
          Effect: "Allow",
          Action: sortedKeys(picked),
          Resource: "*",
        },
      ],
    },
    null,
    2,
  );
}

function parsedObject(text: string): Record<string, unknown> | null {
  try {
    const value: unknown = JSON.parse(text);
    return value !== null && typeof value === "object" && !Array.isArray(value)
      ? (value as Record<string, unknown>)
      : null;
  } catch {
    return null;
  }
}

// Whether adding actions would keep the user's text (else it starts from the default policy).
export function isPolicyObject(text: string): boolean {
  return parsedObject(text) !== null;
}

// The first Allow statement with an empty Action list gets the keys; else a new statement. Only
// that list or the new statement is written: the rest of the text keeps its values as written.
export function addToPolicy(text: string, keys: string[]): string {
  const parsed = parseJson(text);
  const tree =
    parsed.ok && parsed.doc.root.kind === "object"
      ? parsed.doc
      : (parseJson(DEFAULT_POLICY) as { ok: true; doc: JsonDoc }).doc;
  const { root } = tree;
  const at = (start: number, end: number, piece: string) =>
    tree.text.slice(0, start) + piece + tree.text.slice(end);
  const raw = memberOf(root, "Statement");
  const statements =
    raw?.kind === "array"
      ? raw.items
      : raw === undefined || raw.kind === "null"
        ? []
        : [raw];
  const open = statements.find((s) => {
    const effect = memberOf(s, "Effect");
    const action = memberOf(s, "Action");
    return (
      effect?.kind === "string" &&
      effect.value === "Allow" &&
      action?.kind === "array" &&
      action.items.length === 0
    );
  });
  const added = JSON.stringify({
    Effect: "Allow",
    Action: keys,
    Resource: "*",
  });
  let out: string;
  if (open) {
    const action = memberOf(open, "Action") as JsonNode;
    out = at(action.start, action.end, JSON.stringify(keys));
  } else if (raw?.kind === "array" && raw.items.length > 0) {
    out = at(raw.end - 1, raw.end - 1, `,${added}`);
  } else if (raw !== undefined) {
    const kept = statements.map((s) => sourceOf(tree, s));
    out = at(raw.start, raw.end, `[${[...kept, added].join(",")}]`);
  } else if (root.kind === "object" && root.members.length > 0) {
    out = at(root.end - 1, root.end - 1, `,"Statement":[${added}]`);
  } else {
    out = at(root.start, root.end, `{"Statement":[${added}]}`);
  }
  return reindentJson(out) ?? out;
}

// The collection with `row` picked (`on`) or not. It says what the user asked rather than
// flipping, since it may apply to a stored collection the screen has not shown yet.
export function withPicked(
  picked: PickedAction[],
  row: PickedAction,
  on: boolean,
): PickedAction[] {
  const key = keyOf(row);
  const has = picked.some((p) => keyOf(p) === key);
  if (has === on) return picked;
  return on
    ? [
        ...picked,
        { service: row.service, name: row.name, accessLevel: row.accessLevel },
      ]
    : picked.filter((p) => keyOf(p) !== key);
}

// The byte offset where a finding's JSON Pointer lands in the text, found by walking the text
// with a small scanner; null when the path is not found (then the finding stays in the list).
export function pointerOffset(text: string, pointer: string): number | null {
  if (pointer === "") return 0;
  const segments = pointer
    .split("/")
    .slice(1)
    .map((s) => s.replace(/~1/g, "/").replace(/~0/g, "~"));
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  // Locate by searching for each key in turn after the previous match; good enough to place a
  // marker on the member the finding names.
  let at = 0;
  for (const seg of segments) {
    if (Array.isArray(value)) {
      value = value[Number(seg)];
      continue;
    }
    if (value === null || typeof value !== "object") return at;
    const found = text.indexOf(JSON.stringify(seg), at);
    if (found < 0) return at;
    at = found;
    value = (value as Record<string, unknown>)[seg];
  }
  return at;
}

export function lineOf(text: string, offset: number): number {
  let line = 1;
  for (let i = 0; i < offset && i < text.length; i++)
    if (text[i] === "\n") line++;
  return line;
}
