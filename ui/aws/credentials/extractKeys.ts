// Finds AWS keys in pasted text: JSON at any depth, key = value assignments, or by shape.
import { parseJson, sourceOf } from "../../lib/jsonTree";
import type { JsonDoc, JsonNode } from "../../lib/jsonTree";
import type { StoredKeys } from "./credentialSets";

type Field = "accessKeyId" | "secretAccessKey" | "sessionToken" | "expiration";

export interface Extraction {
  credentials?: StoredKeys;
  partial: Partial<Record<Field, string>>;
  source?: "json" | "text" | "pattern";
  warnings: string[];
}

const ALIASES: Record<string, Field> = {
  awsaccesskeyid: "accessKeyId",
  accesskeyid: "accessKeyId",
  accesskey: "accessKeyId",
  awsaccesskey: "accessKeyId",
  awssecretaccesskey: "secretAccessKey",
  secretaccesskey: "secretAccessKey",
  secretkey: "secretAccessKey",
  awssecretkey: "secretAccessKey",
  awssessiontoken: "sessionToken",
  sessiontoken: "sessionToken",
  awssecuritytoken: "sessionToken",
  securitytoken: "sessionToken",
  expiration: "expiration",
  awscredentialexpiration: "expiration",
};

const PLURAL: Record<Field, string> = {
  accessKeyId: "access key IDs",
  secretAccessKey: "secret keys",
  sessionToken: "session tokens",
  expiration: "expirations",
};

const normalise = (key: string) => key.toLowerCase().replace(/[_\-.\s]/g, "");

class Recorder {
  values: Record<Field, string[]> = { accessKeyId: [], secretAccessKey: [], sessionToken: [], expiration: [] };
  problems: string[] = [];
  record(field: Field, raw: string | undefined): void {
    if (raw === undefined) return;
    const value = raw.trim();
    if (value === "" || /^\$\{?[A-Za-z_]/.test(value)) return;
    if (!this.values[field].includes(value)) this.values[field].push(value);
  }
  found(): boolean {
    return this.values.accessKeyId.length > 0 || this.values.secretAccessKey.length > 0;
  }
}

// Pasted JSON is read on the tree that keeps numbers as written, so an expiration that is no
// time is named as it was pasted.
function walk(doc: JsonDoc, node: JsonNode, rec: Recorder, depth: number): void {
  if (depth > 12) return;
  if (node.kind === "array") {
    for (const item of node.items) walk(doc, item, rec, depth + 1);
    return;
  }
  if (node.kind !== "object") return;
  for (const { key, value: inner } of node.members) {
    const field = ALIASES[normalise(key)];
    if (field && inner.kind === "string") rec.record(field, inner.value);
    else if (field === "expiration" && inner.kind === "number") {
      const written = sourceOf(doc, inner);
      const at = new Date(Number(written));
      if (Number.isNaN(at.getTime())) rec.problems.push(`The expiration ${written} is not a time; it was left out.`);
      else rec.record(field, at.toISOString());
    } else walk(doc, inner, rec, depth + 1);
  }
}

function parseLenient(text: string): JsonDoc | undefined {
  for (const candidate of [text, text.replace(/,(\s*[}\]])/g, "$1")]) {
    const parsed = parseJson(candidate);
    if (parsed.ok) return parsed.doc;
  }
  return undefined;
}

const ASSIGNMENT =
  /(?:\$env:)?["']?([A-Za-z_][A-Za-z0-9_.-]*)["']?[ \t]*(?::=|=|:)[ \t]*(?:"([^"\n]*)"|'([^'\n]*)'|([^\s"',;}\]]+))/gi;

function byShape(text: string, rec: Recorder): void {
  const ids: string[] = text.match(/\b(?:AKIA|ASIA|AROA|AIDA|ABIA|ACCA)[A-Z0-9]{12,124}\b/g) ?? [];
  for (const id of ids) rec.record("accessKeyId", id);
  const runs = [...text.matchAll(/[A-Za-z0-9/+=]+/g)].map((m) => m[0]);
  const tokens = runs.filter((r) => r.length >= 100);
  const secret = runs.find((r) => r.length === 40 && !ids.includes(r));
  if (secret) rec.record("secretAccessKey", secret);
  if (tokens[0]) rec.record("sessionToken", tokens[0]);
}

export function extractCredentials(text: string): Extraction {
  const trimmed = text.trim();
  let rec = new Recorder();
  let source: Extraction["source"];
  if (trimmed.startsWith("[") || trimmed.startsWith("{")) {
    const parsed = parseLenient(trimmed);
    if (parsed !== undefined) walk(parsed, parsed.root, rec, 0);
    if (rec.found()) source = "json";
  }
  if (!source) {
    rec = new Recorder();
    for (const match of trimmed.matchAll(ASSIGNMENT)) {
      const field = ALIASES[normalise(match[1])];
      if (field) rec.record(field, match[2] ?? match[3] ?? match[4]);
    }
    if (rec.found()) source = "text";
  }
  if (!source) {
    rec = new Recorder();
    byShape(trimmed, rec);
    if (rec.values.accessKeyId.length > 0) source = "pattern";
  }
  const first = (f: Field) => rec.values[f][0];
  const partial: Extraction["partial"] = {};
  for (const f of ["accessKeyId", "secretAccessKey", "sessionToken", "expiration"] as Field[]) if (first(f)) partial[f] = first(f);
  const warnings: string[] = [];
  if (source) {
    warnings.push(...rec.problems);
    if (source === "pattern") warnings.push("No key names found; values were recognised by their shape. Check them before use.");
    for (const f of Object.keys(PLURAL) as Field[]) {
      const n = rec.values[f].length;
      if (n > 1) warnings.push(`Found ${n} different ${PLURAL[f]}; using the first.`);
    }
    const id = partial.accessKeyId;
    if (id && !/^[A-Z0-9]{16,128}$/.test(id)) {
      warnings.push("The access key ID does not look like an AWS key (expected AKIA… or ASIA…, upper-case letters and digits).");
    }
    if (partial.secretAccessKey && partial.secretAccessKey.length !== 40) {
      warnings.push(`The secret access key is ${partial.secretAccessKey.length} characters; AWS secrets are 40.`);
    }
    if (id?.startsWith("ASIA") && !partial.sessionToken) {
      warnings.push("ASIA… keys are temporary and need a session token, which was not found.");
    }
    if (id?.startsWith("AKIA") && partial.sessionToken) {
      warnings.push("AKIA… keys are long-term and normally have no session token; check it belongs to this key.");
    }
    if (partial.expiration) {
      const at = Date.parse(partial.expiration);
      if (!Number.isNaN(at) && at < Date.now()) warnings.push(`These credentials expired at ${new Date(at).toLocaleString()}.`);
    }
  }
  const out: Extraction = { partial, source, warnings };
  if (partial.accessKeyId && partial.secretAccessKey) {
    out.credentials = {
      accessKeyId: partial.accessKeyId,
      secretAccessKey: partial.secretAccessKey,
      ...(partial.sessionToken ? { sessionToken: partial.sessionToken } : {}),
      ...(partial.expiration ? { expiration: partial.expiration } : {}),
    };
  }
  return out;
}
