// Findings as the policy editor shows them: local validator findings and Access Analyzer
// findings placed on character ranges of the text, merged and sorted.
import { extractAwsErrorMessage } from "../signer";
import type { Finding } from "./model";

export type Severity = Finding["severity"];

export const SEVERITIES: { id: Severity; title: string }[] = [
  { id: "error", title: "Errors" },
  { id: "security", title: "Security warnings" },
  { id: "warning", title: "Warnings" },
  { id: "suggestion", title: "Suggestions" },
];

export const SEVERITY_TONE: Record<Severity, string> = {
  error: "text-red-600",
  security: "text-rose-600",
  warning: "text-amber-600",
  suggestion: "text-sky-600",
};

export const SEVERITY_RANK: Record<Severity, number> = {
  error: 0,
  security: 1,
  warning: 2,
  suggestion: 3,
};

export interface ShownFinding {
  severity: Severity;
  code: string;
  message: string;
  from: number;
  to: number;
  source: "local" | "aws";
  link?: string;
}

export const AA_REGIONS = [
  "us-east-1",
  "us-east-2",
  "us-west-1",
  "us-west-2",
  "eu-west-1",
  "eu-west-2",
  "eu-central-1",
  "ap-southeast-1",
  "ap-southeast-2",
  "ap-northeast-1",
  "ap-south-1",
  "ca-central-1",
  "sa-east-1",
] as const;

export interface Range {
  from: number;
  to: number;
}

const pointerKey = (key: string) =>
  key.replace(/~/g, "~0").replace(/\//g, "~1");

// JSON-pointer paths of every value in a text that parses, by one scan. Scalars map to their
// own text, a member holding a container to its quoted key, an array element that is a
// container to the whole element, the root to the whole document; first occurrence wins.
export function pathMap(text: string): Map<string, Range> {
  const map = new Map<string, Range>();
  try {
    JSON.parse(text);
  } catch {
    return map;
  }
  const put = (path: string, range: Range) => {
    if (!map.has(path)) map.set(path, range);
  };
  interface Frame {
    path: string;
    array: boolean;
    index: number;
    start: number;
    // For an object member whose value is a container: the key's range, where the path maps.
    keyRange: Range | null;
    isElement: boolean;
  }
  const stack: Frame[] = [];
  let i = 0;
  const ws = () => {
    while (i < text.length && " \t\n\r".includes(text[i])) i++;
  };
  const readString = (): string => {
    const start = i;
    i++;
    while (i < text.length && text[i] !== '"') i += text[i] === "\\" ? 2 : 1;
    i++;
    return JSON.parse(text.slice(start, i)) as string;
  };
  // The path and key range the next value takes.
  let nextPath = "";
  let nextKey: Range | null = null;
  let nextIsElement = false;
  // Positions on the next element of an array, or reads the next member's key and colon.
  const enter = (top: Frame) => {
    if (top.array) {
      nextPath = `${top.path}/${top.index}`;
      nextKey = null;
      nextIsElement = true;
      return;
    }
    const keyStart = i;
    const key = readString();
    nextKey = { from: keyStart, to: i };
    ws();
    i++; // ':'
    nextPath = `${top.path}/${pointerKey(key)}`;
    nextIsElement = false;
  };
  const afterValue = () => {
    ws();
    const top = stack[stack.length - 1];
    if (!top) return;
    if (text[i] === ",") {
      i++;
      ws();
      if (top.array) top.index++;
      enter(top);
    }
  };
  ws();
  for (;;) {
    ws();
    if (i >= text.length) break;
    const c = text[i];
    if (c === "{" || c === "[") {
      stack.push({
        path: nextPath,
        array: c === "[",
        index: 0,
        start: i,
        keyRange: nextKey,
        isElement: nextIsElement,
      });
      i++;
      ws();
      const top = stack[stack.length - 1];
      if (text[i] === (top.array ? "]" : "}")) continue;
      enter(top);
      continue;
    }
    if (c === "}" || c === "]") {
      i++;
      const done = stack.pop();
      if (!done) break;
      const whole = { from: done.start, to: i };
      if (stack.length === 0) put(done.path, whole);
      else if (done.isElement || !done.keyRange) put(done.path, whole);
      else put(done.path, done.keyRange);
      afterValue();
      continue;
    }
    const start = i;
    if (c === '"') readString();
    else while (i < text.length && !",]} \t\n\r".includes(text[i])) i++;
    put(nextPath, { from: start, to: i });
    afterValue();
  }
  return map;
}

// A local finding's range: its line and column, else its path or the nearest ancestor.
export function localRange(
  text: string,
  f: Finding,
  map: Map<string, Range>,
): Range {
  if (f.line !== null && f.column !== null) {
    const lines = text.split("\n");
    let start = 0;
    if (f.line - 1 >= lines.length) start = text.length;
    else for (let l = 0; l < f.line - 1; l++) start += lines[l].length + 1;
    const p = Math.min(text.length, start + Math.max(0, f.column - 1));
    return { from: Math.max(0, p - 1), to: p };
  }
  let path = f.path;
  for (;;) {
    const found = map.get(path);
    if (found) return found;
    if (path === "") break;
    path = path.slice(0, Math.max(0, path.lastIndexOf("/")));
  }
  return { from: 0, to: Math.min(1, text.length) };
}

export interface AwsFinding {
  findingType?: string;
  issueCode?: string;
  findingDetails?: string;
  learnMoreLink?: string;
  locations?: {
    span?: { start?: { offset?: number }; end?: { offset?: number } };
  }[];
}

const AWS_SEVERITY: Record<string, Severity> = {
  ERROR: "error",
  SECURITY_WARNING: "security",
  WARNING: "warning",
  SUGGESTION: "suggestion",
};

export function awsShown(text: string, f: AwsFinding): ShownFinding {
  const span = f.locations?.[0]?.span;
  let from = 0;
  let to = Math.min(1, text.length);
  if (span) {
    from = Math.min(text.length, Math.max(0, span.start?.offset ?? 0));
    to = Math.min(text.length, Math.max(from + 1, span.end?.offset ?? 0));
  }
  return {
    severity: AWS_SEVERITY[f.findingType ?? ""] ?? "warning",
    code: f.issueCode ?? "",
    message: f.findingDetails ?? "",
    from,
    to,
    source: "aws",
    link: f.learnMoreLink,
  };
}

export function sortShown(list: ShownFinding[]): ShownFinding[] {
  return [...list].sort(
    (a, b) =>
      SEVERITY_RANK[a.severity] - SEVERITY_RANK[b.severity] || a.from - b.from,
  );
}

export function countBySeverity(
  list: { severity: Severity }[],
): Record<Severity, number> {
  const out: Record<Severity, number> = {
    error: 0,
    security: 0,
    warning: 0,
    suggestion: 0,
  };
  for (const f of list) out[f.severity]++;
  return out;
}

const FAILED = /^AWS request failed: \d+ - ([\s\S]*)$/;

// The failure line's message: the AWS error body's message when there is one.
export function accessAnalyzerFailure(error: unknown): string {
  const text = error instanceof Error ? error.message : String(error ?? "");
  const body = FAILED.exec(text)?.[1] ?? text;
  return `Access Analyzer: ${extractAwsErrorMessage(body)}`;
}
