// Pure rules of the log viewer: targets and their keys, session ids and attach keys, time
// ranges, parsed fields, and the short texts of rows.
import { parseJson, plainOf } from "../../lib/jsonTree";

export type LogLevel =
  "error" | "warn" | "info" | "debug" | "trace" | "unknown";
export type WorkloadKind =
  "deployment" | "statefulSet" | "daemonSet" | "replicaSet" | "job" | "cronJob";

export interface LogLine {
  seq: number;
  ts: string;
  tsMillis: number;
  pod: string;
  container: string;
  level: LogLevel;
  format: "plain" | "json" | "logfmt";
  message: string;
}

export interface StreamInfo {
  pod: string;
  container: string;
  active: boolean;
}

export type LogMessage =
  | {
      type: "status";
      sessionId: string;
      state: string;
      message: string | null;
    }
  | {
      type: "log";
      sessionId: string;
      level: string;
      step: string;
      message: string;
    }
  | {
      type: "lines";
      sessionId: string;
      lines: LogLine[];
      dropped: number;
      total: number;
    }
  | { type: "streams"; sessionId: string; streams: StreamInfo[] }
  | { type: "error"; sessionId: string; message: string };

export type LogSelector =
  | { kind: "pod"; name: string }
  | { kind: "workload"; workloadKind: WorkloadKind; name: string }
  | { kind: "labels"; selector: string };

export interface PodRef {
  name: string;
  namespace: string;
  phase: string;
  containers: string[];
  initContainers: string[];
}

export interface WorkloadRef {
  kind: WorkloadKind;
  name: string;
  namespace: string;
  ready: string | null;
}

export interface WindowPage {
  lines: LogLine[];
  atOldest: boolean;
  atNewest: boolean;
  retained: number;
}

export interface SearchResult {
  totalMatches: number;
  lines: LogLine[];
  truncated: boolean;
  searched: number;
}

// A target another section hands the viewer.
export interface PendingTarget {
  namespace: string;
  selector: LogSelector;
  label: string;
}

export const WINDOW_SIZE = 20000;
export const VIEW_CAP = 40000;
export const PIN_LIMIT = 5;
export const SEARCH_PAGE = 5000;
export const MAX_TARGETS = 6;
export const ALL_CONTAINERS = "__all__";
export const GRID_LINES = 400;

export const KIND_NAMES: Record<WorkloadKind, string> = {
  deployment: "Deployment",
  statefulSet: "StatefulSet",
  daemonSet: "DaemonSet",
  replicaSet: "ReplicaSet",
  job: "Job",
  cronJob: "CronJob",
};

// ---- Target keys ---------------------------------------------------------------------------

export interface ParsedKey {
  selector: LogSelector;
  namespace?: string;
}

export function targetKey(selector: LogSelector, namespace?: string): string {
  const ns = namespace ? [namespace] : [];
  switch (selector.kind) {
    case "pod":
      return ["pod", ...ns, selector.name].join("::");
    case "workload":
      return ["workload", selector.workloadKind, ...ns, selector.name].join(
        "::",
      );
    case "labels":
      return `labels::${selector.selector}`;
  }
}

const WORKLOAD_KINDS = Object.keys(KIND_NAMES) as WorkloadKind[];

export function parseTargetKey(key: string): ParsedKey | null {
  const parts = key.split("::");
  const [head, ...rest] = parts;
  if (head === "pod") {
    if (rest.length >= 2)
      return {
        namespace: rest[0],
        selector: { kind: "pod", name: rest.slice(1).join("::") },
      };
    if (rest.length === 1) return { selector: { kind: "pod", name: rest[0] } };
    return null;
  }
  if (head === "workload") {
    const kind = rest[0] as WorkloadKind;
    if (!WORKLOAD_KINDS.includes(kind)) return null;
    if (parts.length >= 4)
      return {
        namespace: rest[1],
        selector: {
          kind: "workload",
          workloadKind: kind,
          name: rest.slice(2).join("::"),
        },
      };
    if (parts.length === 3)
      return {
        selector: { kind: "workload", workloadKind: kind, name: rest[1] },
      };
    return null;
  }
  if (head === "labels" && rest.length > 0)
    return { selector: { kind: "labels", selector: rest.join("::") } };
  return null;
}

export function sessionIdFor(
  tabId: string,
  namespace: string,
  key: string,
): string {
  return `eks-logs:${tabId}::${namespace}::${key}`;
}

export function embeddedSessionId(): string {
  return `eks-logs-embedded-${Math.random().toString(36).slice(2)}-${Date.now()}`;
}

export interface StreamOptions {
  container: string;
  includeInit: boolean;
  follow: boolean;
  previous: boolean;
}

export function attachKeyOf(
  connectionKey: string,
  namespace: string,
  key: string,
  o: StreamOptions,
): string {
  const b = (v: boolean) => (v ? "1" : "0");
  return [
    connectionKey,
    namespace,
    key,
    o.container,
    b(o.includeInit),
    b(o.follow),
    b(o.previous),
  ].join("|");
}

export function targetLabel(
  namespace: string,
  selector: LogSelector | null,
  pendingLabel?: string | null,
): string {
  if (pendingLabel) return pendingLabel;
  if (!selector) return namespace || "the selected target";
  switch (selector.kind) {
    case "pod":
      return `pod ${selector.name}`;
    case "workload":
      return `${KIND_NAMES[selector.workloadKind]} ${selector.name}`;
    case "labels":
      return `pods matching ${selector.selector}`;
  }
}

// The label of an entry in the target row.
export function entryLabel(namespace: string, selector: LogSelector): string {
  const name = selector.kind === "labels" ? selector.selector : selector.name;
  return namespace ? `${namespace} / ${name}` : name;
}

export function perSessionCap(targets: number): number {
  return Math.max(Math.floor(WINDOW_SIZE / Math.max(targets, 1)), 4000);
}

// ---- Ranges --------------------------------------------------------------------------------

export type RangeValue =
  "all" | "5m" | "15m" | "1h" | "6h" | "24h" | "1d" | "3d" | "custom";

export const RANGES: { value: RangeValue; label: string; seconds?: number }[] =
  [
    { value: "all", label: "All available" },
    { value: "5m", label: "Last 5 mins", seconds: 300 },
    { value: "15m", label: "Last 15 mins", seconds: 900 },
    { value: "1h", label: "Last 1 hr", seconds: 3600 },
    { value: "6h", label: "Last 6 hrs", seconds: 21600 },
    { value: "24h", label: "Last 24 hrs", seconds: 86400 },
    { value: "1d", label: "Last 1 day", seconds: 86400 },
    { value: "3d", label: "Last 3 days", seconds: 259200 },
    { value: "custom", label: "Custom" },
  ];

export interface RangeState {
  value: RangeValue;
  from: string; // local "YYYY-MM-DDTHH:MM" or empty
  to: string;
}

export function localMillis(text: string): number | null {
  if (!text) return null;
  const m = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})$/.exec(text);
  if (!m) return null;
  return new Date(
    Number(m[1]),
    Number(m[2]) - 1,
    Number(m[3]),
    Number(m[4]),
    Number(m[5]),
  ).getTime();
}

// The age a session must cover, in seconds; null for no limit.
export function wantedAge(r: RangeState, now = Date.now()): number | null {
  if (r.value === "all") return null;
  if (r.value === "custom") {
    const from = localMillis(r.from);
    return from === null ? null : Math.max(0, Math.floor((now - from) / 1000));
  }
  return RANGES.find((x) => x.value === r.value)?.seconds ?? null;
}

export function sessionWindow(r: RangeState): {
  sinceSeconds: number | null;
  sinceTime: string | null;
  untilMillis: number | null;
} {
  if (r.value === "custom") {
    const from = localMillis(r.from);
    return {
      sinceSeconds: null,
      sinceTime: from === null ? null : new Date(from).toISOString(),
      untilMillis: localMillis(r.to),
    };
  }
  return {
    sinceSeconds: RANGES.find((x) => x.value === r.value)?.seconds ?? null,
    sinceTime: null,
    untilMillis: null,
  };
}

export function millisWindow(
  r: RangeState,
  now = Date.now(),
): { sinceMillis: number | null; untilMillis: number | null } {
  if (r.value === "all") return { sinceMillis: null, untilMillis: null };
  if (r.value === "custom")
    return { sinceMillis: localMillis(r.from), untilMillis: localMillis(r.to) };
  const s = RANGES.find((x) => x.value === r.value)?.seconds ?? 0;
  return { sinceMillis: now - s * 1000, untilMillis: now };
}

export function covers(
  sessionAge: number | null | undefined,
  wanted: number | null,
) {
  if (sessionAge === null || sessionAge === undefined) return true;
  return wanted !== null && wanted <= sessionAge;
}

// ---- Parsed fields -------------------------------------------------------------------------

export interface Field {
  key: string;
  value: string;
  nested: boolean;
}

// A JSON line's members in the order written, each value as written: a string decoded, a number
// or a nested value as its text on one line.
export function parseFields(line: LogLine): Field[] | null {
  if (line.format === "json") {
    const parsed = parseJson(line.message);
    if (!parsed.ok || parsed.doc.root.kind !== "object") return null;
    const { doc } = parsed;
    return parsed.doc.root.members.map(({ key, value }) => ({
      key,
      value: plainOf(doc, value),
      nested: value.kind === "object" || value.kind === "array",
    }));
  }
  if (line.format === "logfmt") return parseLogfmt(line.message);
  return null;
}

export function parseLogfmt(text: string): Field[] | null {
  const out: Field[] = [];
  let i = 0;
  const isSep = (c: string) => c === "," || /\s/.test(c);
  while (i < text.length) {
    while (i < text.length && isSep(text[i])) i++;
    if (i >= text.length) break;
    let key = "";
    while (i < text.length && text[i] !== "=" && !isSep(text[i]))
      key += text[i++];
    if (text[i] !== "=") continue; // a key without "=" is skipped
    i++;
    let value = "";
    if (text[i] === '"') {
      i++;
      while (i < text.length && text[i] !== '"') {
        if (text[i] === "\\" && i + 1 < text.length) {
          const c = text[i + 1];
          value += c === "n" ? "\n" : c === "t" ? "\t" : c;
          i += 2;
        } else value += text[i++];
      }
      i++;
    } else {
      while (i < text.length && !isSep(text[i])) value += text[i++];
    }
    if (key) out.push({ key, value, nested: false });
  }
  return out.length ? out : null;
}

const MESSAGE_KEYS = [
  "@m",
  "renderedmessage",
  "rendered_message",
  "msg",
  "message",
  "log",
  "event",
  "text",
  "description",
  "short_message",
  "@mt",
  "messagetemplate",
  "message_template",
  "@x",
  "exception",
];

export const DEFAULT_HIDDEN_FIELDS = [
  "level",
  "severity",
  "lvl",
  "loglevel",
  "log.level",
  "@l",
  "time",
  "timestamp",
  "ts",
  "@t",
  "@timestamp",
  "@i",
  "caller",
  "stacktrace",
  "stack_trace",
];

export function messageField(fields: Field[]): Field | null {
  const first = new Map<string, Field>();
  for (const f of fields) {
    const k = f.key.toLowerCase();
    if (!first.has(k)) first.set(k, f);
  }
  for (const k of MESSAGE_KEYS) {
    const f = first.get(k);
    if (f && !f.nested && f.value !== "") return f;
  }
  return null;
}

// The row text with "Parsed Fields" on.
export function compactText(
  line: LogLine,
  fields: Field[] | null,
  hidden: Set<string>,
): string {
  if (!fields) return line.message;
  const msg = messageField(fields);
  const visible = fields.filter(
    (f) =>
      !hidden.has(f.key) &&
      f.key !== msg?.key &&
      !(
        msg &&
        MESSAGE_KEYS.includes(f.key.toLowerCase()) &&
        f.value === msg.value
      ),
  );
  if (!msg && visible.length === 0) return line.message;
  const parts = visible.map((f) => `${f.key}=${f.value}`);
  return [msg?.value, ...parts].filter((x) => x !== undefined).join(" ");
}

// ---- Row texts -----------------------------------------------------------------------------

export function podShortName(pod: string): string {
  const i = pod.lastIndexOf("-");
  if (i < 0 || i === pod.length - 1) return pod;
  return pod.slice(i + 1);
}

export function podColourIndex(pod: string): number {
  let h = 0;
  for (let i = 0; i < pod.length; i++)
    h = (Math.imul(h, 31) + pod.charCodeAt(i)) | 0;
  return Math.abs(h) % 6;
}

export function containerText(name: string): string {
  return name.length > 14 ? `…${name.slice(-13)}` : name;
}

function pad(n: number, w = 2) {
  return String(n).padStart(w, "0");
}

export function formatTs(line: LogLine, zone: "local" | "utc"): string {
  const d = new Date(line.tsMillis);
  if (!Number.isFinite(line.tsMillis) || Number.isNaN(d.getTime()))
    return line.ts.replace(/Z$/, "").replace("T", " ");
  if (zone === "utc")
    return `${d.getUTCFullYear()}-${pad(d.getUTCMonth() + 1)}-${pad(d.getUTCDate())} ${pad(d.getUTCHours())}:${pad(d.getUTCMinutes())}:${pad(d.getUTCSeconds())}.${pad(d.getUTCMilliseconds(), 3)}`;
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())} ${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}.${pad(d.getMilliseconds(), 3)}`;
}

export function utcOffsetText(now = new Date()): string {
  const off = -now.getTimezoneOffset();
  const sign = off >= 0 ? "+" : "-";
  const a = Math.abs(off);
  return `${sign}${pad(Math.floor(a / 60))}:${pad(a % 60)}`;
}

export function thousands(n: number): string {
  return n.toLocaleString("en-US");
}

export const LEVEL_LABELS: Record<LogLevel, string> = {
  error: "Error",
  warn: "Warn",
  info: "Info",
  debug: "Debug",
  trace: "Trace",
  unknown: "Other",
};

// A local filter over loaded lines: the range, hidden pods and levels, and the search text.
export function lineFilter(opts: {
  sinceMillis: number | null;
  untilMillis: number | null;
  hiddenPods: Set<string>;
  hiddenLevels: Set<LogLevel>;
  search: string;
  regex: boolean;
}): (l: LogLine) => boolean {
  let re: RegExp | null = null;
  let bad = false;
  if (opts.search && opts.regex) {
    try {
      re = new RegExp(opts.search, "i");
    } catch {
      bad = true;
    }
  }
  const needle = opts.search.toLowerCase();
  return (l) => {
    if (bad) return false;
    if (opts.sinceMillis !== null && l.tsMillis < opts.sinceMillis)
      return false;
    if (opts.untilMillis !== null && l.tsMillis >= opts.untilMillis)
      return false;
    if (opts.hiddenPods.has(l.pod)) return false;
    if (l.level !== "unknown" && opts.hiddenLevels.has(l.level)) return false;
    if (!opts.search) return true;
    return re ? re.test(l.message) : l.message.toLowerCase().includes(needle);
  };
}
