// The SQS screen's rules that need no component: presentation of findings, durations, error
// hints, the list's filters, sorting and CSV, envelopes, receive badges and poll parameters.
import { reindentJson } from "../../lib/jsonText";
import { indentedOf, memberOf, parseJson, plainOf } from "../../lib/jsonTree";
import type { JsonNode } from "../../lib/jsonTree";
import type { BadgeTone, SortState } from "../../shell/kit";
import { compareValues } from "../../shell/kit";
import type {
  Finding,
  MessageAttr,
  PolledMessage,
  SqsMessage,
  SqsQueue,
} from "./types";

export const NAMESPACE = "sqs-explorer";

export const SEVERITY: Record<
  string,
  { label: string; tone: BadgeTone; rank: number }
> = {
  high: { label: "Action", tone: "rose", rank: 0 },
  warn: { label: "Check", tone: "amber", rank: 1 },
  info: { label: "Tip", tone: "sky", rank: 2 },
};

export const severityOf = (s: string) =>
  SEVERITY[s] ?? { label: s, tone: "muted" as BadgeTone, rank: 2 };

const SHORT_LABELS: Record<string, string> = {
  "dlq-backlog": "DLQ has messages",
  "dlq-missing": "DLQ missing",
  "dlq-not-allowed": "DLQ refuses source",
  "public-policy": "Public policy",
  "visibility-lambda": "Visibility vs λ",
  "no-dlq": "No DLQ",
  "dlq-retention": "DLQ retention",
  "max-receive-1": "maxReceive = 1",
  "max-receive-lambda": "maxReceive < 5",
  "trigger-disabled": "λ disabled",
  "in-flight-limit": "In-flight limit",
  unencrypted: "Unencrypted",
  "no-partial-batch": "No partial batch",
  "dlq-short-retention": "Short retention",
  "short-polling": "Short polling",
};

export const findingLabel = (code: string) => SHORT_LABELS[code] ?? code;

const LAMBDA_CODES = new Set([
  "visibility-lambda",
  "trigger-disabled",
  "max-receive-lambda",
  "no-partial-batch",
]);

export type QueueRole = "dlq" | "source" | "plain";

export const roleOf = (q: SqsQueue): QueueRole =>
  q.dlqSources.length > 0 ? "dlq" : q.redrive ? "source" : "plain";

export function worstFinding(findings: Finding[]): Finding | undefined {
  let worst: Finding | undefined;
  for (const f of findings) {
    if (!worst || severityOf(f.severity).rank < severityOf(worst.severity).rank)
      worst = f;
  }
  return worst;
}

export const totalOf = (q: {
  available: number;
  inFlight: number;
  delayed: number;
}) => q.available + q.inFlight + q.delayed;

// --- durations ---

const UNITS: [number, string][] = [
  [86400, "d"],
  [3600, "h"],
  [60, "min"],
  [1, "s"],
];

// "1 d 1 h", "1 h 1 min", "0 s": the largest unit and at most the next one.
export function longDuration(seconds: number | null | undefined): string {
  if (seconds === null || seconds === undefined || !Number.isFinite(seconds))
    return "—";
  let rest = Math.max(0, Math.round(seconds));
  if (rest === 0) return "0 s";
  const parts: string[] = [];
  for (let i = 0; i < UNITS.length; i++) {
    const [size, unit] = UNITS[i];
    const n = Math.floor(rest / size);
    if (n > 0 || parts.length > 0) {
      if (n > 0) parts.push(`${n} ${unit}`);
      rest -= n * size;
      if (parts.length > 0) {
        const [nextSize, nextUnit] = UNITS[i + 1] ?? [0, ""];
        if (nextSize > 0) {
          const m = Math.floor(rest / nextSize);
          if (m > 0) parts.push(`${m} ${nextUnit}`);
        }
        break;
      }
    }
  }
  return parts.join(" ");
}

export function shortDuration(seconds: number | null | undefined): string {
  if (seconds === null || seconds === undefined || !Number.isFinite(seconds))
    return "—";
  const s = Math.max(0, seconds);
  if (s < 60) return `${Math.floor(s)} s`;
  if (s < 3600) return `${Math.floor(s / 60)} min`;
  if (s < 86400) return `${Math.floor(s / 3600)} h`;
  return `${Math.floor(s / 86400)} d`;
}

export function relativeTime(
  ms: number | null | undefined,
  now = Date.now(),
): string {
  if (ms === null || ms === undefined) return "—";
  const text = shortDuration((now - ms) / 1000);
  return text === "—" ? text : `${text} ago`;
}

// "256 KiB", "1 MiB", "1.5 MiB", "900 B".
export function sizeText(bytes: number): string {
  if (bytes >= 1048576) {
    const mib = bytes / 1048576;
    return `${Number.isInteger(mib) ? mib : mib.toFixed(1)} MiB`;
  }
  if (bytes >= 1024) return `${Math.round(bytes / 1024)} KiB`;
  return `${bytes} B`;
}

export const grouped = (n: number) => n.toLocaleString();

// --- error hints ---

const HINTS: [RegExp, string][] = [
  [
    /KMS\.|kms:|KmsAccessDenied|KMS.AccessDenied/i,
    "The queue uses a KMS key: your identity needs kms:Decrypt (receive) or kms:GenerateDataKey (send) on it.",
  ],
  [
    /PurgeQueueInProgress/,
    "A purge ran on this queue in the last 60 seconds. Wait a minute and try again.",
  ],
  [
    /ReceiptHandleIsInvalid|receipt handle has expired/i,
    "The receipt handle is no longer valid: the visibility timeout ran out and the message went back to the queue (or was received elsewhere). Poll again.",
  ],
  [
    /OverLimit/,
    "Too many messages in flight (about 120,000). Consumers must delete messages or return them to the queue before more can be received.",
  ],
  [
    /AccessDenied/,
    "Your identity is missing an SQS permission for this queue (check the queue policy and IAM policy).",
  ],
  [
    /(InvalidParameterValue|MissingParameter).*MessageGroupId/i,
    "FIFO queues need a message group ID.",
  ],
  [
    /MessageDeduplicationId/i,
    "This FIFO queue has content-based deduplication off: give a deduplication ID.",
  ],
  [
    /DelaySeconds[\s\S]*FIFO|FIFO[\s\S]*DelaySeconds/i,
    "FIFO queues do not support per-message delay; set the queue's delivery delay instead.",
  ],
  [
    /NonExistentQueue|QueueDoesNotExist/,
    "The queue no longer exists. Refresh the list.",
  ],
  [
    /UnsupportedOperation[\s\S]*MessageMoveTask|ResourceNotFoundException/,
    "Redrive works only from a queue that is a dead-letter queue of another queue.",
  ],
];

export function errorHint(text: string): string | undefined {
  return HINTS.find(([re]) => re.test(text))?.[1];
}

// --- list filters and sorting ---

export interface QueueFilters {
  keywords: string[];
  type: string;
  role: string;
  state: string;
  health: string;
}

export const NO_FILTERS: QueueFilters = {
  keywords: [],
  type: "",
  role: "",
  state: "",
  health: "",
};

export const activeFilterCount = (f: QueueFilters) =>
  (f.keywords.length > 0 ? 1 : 0) +
  [f.type, f.role, f.state, f.health].filter(Boolean).length;

function healthMatches(q: SqsQueue, health: string): boolean {
  switch (health) {
    case "action":
      return q.findings.some((f) => f.severity === "high");
    case "check":
      return q.findings.some((f) => f.severity !== "info");
    case "lambda":
      return q.findings.some((f) => LAMBDA_CODES.has(f.code));
    default:
      return q.findings.some((f) => f.code === health);
  }
}

export function keywordText(q: SqsQueue): string {
  return [
    q.name,
    q.arn,
    q.redrive?.dlqName ?? "",
    ...q.triggers.map((t) => t.functionName),
  ]
    .join(" ")
    .toLowerCase();
}

export function passes(q: SqsQueue, f: QueueFilters): boolean {
  if (f.type === "standard" && q.fifo) return false;
  if (f.type === "fifo" && !q.fifo) return false;
  const role = roleOf(q);
  if (f.role === "source" && !q.redrive) return false;
  if (f.role === "dlq" && role !== "dlq") return false;
  if (f.role === "no-dlq" && (q.redrive || role === "dlq")) return false;
  const total = totalOf(q);
  if (f.state === "messages" && total <= 0) return false;
  if (f.state === "in-flight" && q.inFlight <= 0) return false;
  if (f.state === "empty" && total !== 0) return false;
  if (f.health && !healthMatches(q, f.health)) return false;
  if (f.keywords.length > 0) {
    const text = keywordText(q);
    if (!f.keywords.some((k) => text.includes(k.toLowerCase()))) return false;
  }
  return true;
}

export function sortValues(
  q: SqsQueue,
  oldest: number | undefined,
): Record<string, unknown> {
  const worst = worstFinding(q.findings);
  return {
    name: q.name,
    type: q.fifo ? 1 : 0,
    health: worst ? severityOf(worst.severity).rank : 9,
    dlq: q.redrive ? q.redrive.dlqName : roleOf(q) === "dlq" ? " " : "~",
    available: q.available,
    inflight: q.inFlight,
    delayed: q.delayed,
    oldest: oldest ?? -1,
    consumers: q.triggers.length,
    visibility: q.visibilityTimeout,
    retention: q.retentionSeconds,
    encryption: q.encryption,
    created: q.created ?? 0,
  };
}

export function shownQueues(
  queues: SqsQueue[],
  filters: QueueFilters,
  sort: SortState,
  ages: Record<string, number>,
): SqsQueue[] {
  const kept = queues.filter((q) => passes(q, filters));
  if (!sort.key) return kept;
  const sign = sort.desc ? -1 : 1;
  return kept
    .map((q, i) => ({ q, i, v: sortValues(q, ages[q.name])[sort.key] }))
    .sort((a, b) => sign * compareValues(a.v, b.v) || a.i - b.i)
    .map((x) => x.q);
}

export interface ChipCounts {
  dlqBacklog: number;
  action: number;
  messages: number;
  noDlq: number;
}

export function chipCounts(queues: SqsQueue[]): ChipCounts {
  return {
    dlqBacklog: queues.filter((q) =>
      q.findings.some((f) => f.code === "dlq-backlog"),
    ).length,
    action: queues.filter((q) => q.findings.some((f) => f.severity === "high"))
      .length,
    messages: queues.filter((q) => totalOf(q) > 0).length,
    noDlq: queues.filter((q) => !q.redrive && roleOf(q) !== "dlq").length,
  };
}

export const encryptionText = (q: SqsQueue) =>
  q.error
    ? "—"
    : q.encryption === "SSE-KMS" && q.kmsKeyId === "alias/aws/sqs"
      ? "SSE-KMS (aws)"
      : q.encryption;

// Rose above three quarters of the retention, amber above half.
export function ageTone(
  age: number | undefined,
  retention: number,
): BadgeTone | undefined {
  if (age === undefined || retention <= 0) return undefined;
  if (age > retention * 0.75) return "rose";
  if (age > retention * 0.5) return "amber";
  return undefined;
}

export const CSV_HEADER = [
  "Name",
  "Type",
  "Available",
  "In flight",
  "Delayed",
  "Oldest message (s)",
  "DLQ",
  "maxReceiveCount",
  "DLQ for",
  "Lambda triggers",
  "Visibility (s)",
  "Retention (s)",
  "Delay (s)",
  "Receive wait (s)",
  "Encryption",
  "Content-based dedup",
  "Created",
  "Findings",
  "URL",
  "ARN",
];

export function csvRows(
  queues: SqsQueue[],
  ages: Record<string, number>,
): unknown[][] {
  return [
    CSV_HEADER,
    ...queues.map((q) => [
      q.name,
      q.fifo ? "FIFO" : "Standard",
      q.available,
      q.inFlight,
      q.delayed,
      ages[q.name] ?? "",
      q.redrive?.dlqName ?? "",
      q.redrive?.maxReceiveCount ?? "",
      q.dlqSources.join(" "),
      q.triggers.map((t) => t.functionName).join(" "),
      q.visibilityTimeout,
      q.retentionSeconds,
      q.delaySeconds,
      q.receiveWaitSeconds,
      q.encryption,
      q.fifo ? (q.contentBasedDedup ? "enabled" : "disabled") : "",
      q.created !== null ? new Date(q.created).toISOString() : "",
      q.findings.map((f) => `[${f.severity}] ${f.message}`).join(" | "),
      q.url,
      q.arn,
    ]),
  ];
}

// The counts answer replaces the record's counts only when it is newer than the inventory.
export function mergeCounts(
  q: SqsQueue,
  counts: { available: number; inFlight: number; delayed: number } | undefined,
  countsAt: number,
  inventoryAt: number,
): SqsQueue {
  if (!counts || countsAt <= inventoryAt) return q;
  return {
    ...q,
    available: counts.available,
    inFlight: counts.inFlight,
    delayed: counts.delayed,
  };
}

// --- messages ---

export interface PollParams {
  max: number;
  duration: number;
  hide: number;
  bound: number;
}

const whole = (text: string): number | undefined => {
  if (!/^\s*-?\d+\s*$/.test(text)) return undefined;
  return Number(text);
};

const clamp = (n: number, lo: number, hi: number) =>
  Math.min(hi, Math.max(lo, n));

export function pollParams(
  maxText: string,
  durationText: string,
  hideText: string,
  queueVisibility: number,
): PollParams {
  const max = clamp(whole(maxText) ?? 10, 1, 100);
  const duration = clamp(whole(durationText) ?? 5, 1, 120);
  const hideValue = hideText.trim() === "" ? undefined : whole(hideText);
  const hide =
    hideValue === undefined ? queueVisibility : clamp(hideValue, 0, 43200);
  const bound = hide <= 1 ? 0 : Math.min(duration, hide - 1);
  return { max, duration, hide, bound };
}

// The newest poll first; a message received again moves to the top with its new handle.
export function mergePolled(
  earlier: PolledMessage[],
  received: SqsMessage[],
): { list: PolledMessage[]; again: number } {
  const fresh = received.map((m) => ({
    ...m,
    visibleAt: m.receivedAt + m.visibilitySeconds * 1000,
  }));
  const ids = new Set(fresh.map((m) => m.messageId));
  const again = earlier.filter((m) => ids.has(m.messageId)).length;
  return {
    list: [...fresh, ...earlier.filter((m) => !ids.has(m.messageId))],
    again,
  };
}

export interface ReceiveBadge {
  text: string;
  tone: BadgeTone;
  explanation: string;
  last: boolean;
}

export function receiveBadge(count: number, q: SqsQueue): ReceiveBadge {
  const retention = longDuration(q.retentionSeconds);
  if (!q.redrive || q.redrive.maxReceiveCount <= 0) {
    return count >= 5
      ? {
          text: `${count}×`,
          tone: "amber",
          last: false,
          explanation: `Received ${count} times without being deleted, and the queue has no DLQ: it is redelivered after each visibility timeout until deleted or until it expires (${retention} after it was sent).`,
        }
      : {
          text: `${count}×`,
          tone: "muted",
          last: false,
          explanation: `No DLQ: if not deleted it returns to the queue after the visibility timeout and is redelivered until it expires (${retention} after it was sent).`,
        };
  }
  const max = q.redrive.maxReceiveCount;
  const dlq = q.redrive.dlqName;
  const left = max - count;
  const text = `${count} / ${max}`;
  if (left <= 0) {
    return {
      text,
      tone: "rose",
      last: true,
      explanation: `Last delivery: unless deleted, the next receive after its visibility timeout moves it to ${dlq} instead of delivering it.`,
    };
  }
  if (left === 1) {
    return {
      text,
      tone: "amber",
      last: false,
      explanation: `One more delivery left: it will be received once more, then moved to ${dlq} on the receive after that.`,
    };
  }
  return {
    text,
    tone: "emerald",
    last: false,
    explanation: `${left} more deliveries before it moves to ${dlq}. Each receive that is not followed by a delete counts.`,
  };
}

// When retention deletes the message; unknown without a send time, or for a message a FIFO
// dead-letter queue took in (that restarts the clock).
export function expiryOf(m: SqsMessage, q: SqsQueue): number | null {
  if (m.sentTimestamp === null) return null;
  if (q.fifo && m.dlqSourceArn) return null;
  return m.sentTimestamp + q.retentionSeconds * 1000;
}

export interface Envelope {
  kind: string;
  summary: string;
  inner?: string;
}

const pretty = (text: string): string => reindentJson(text) ?? text;

export const looksLikeJson = (body: string) => /^\s*[{[]/.test(body);

export function parseJsonBody(body: string): unknown {
  if (!looksLikeJson(body)) return undefined;
  try {
    return JSON.parse(body) as unknown;
  } catch {
    return undefined;
  }
}

const lastSegment = (arn: string) => arn.slice(arn.lastIndexOf(":") + 1);

// The envelope a message body comes in, read from the body's own text: a name or count in the
// summary shows as the producer wrote it.
export function envelopeOf(body: string): Envelope | undefined {
  if (!looksLikeJson(body)) return undefined;
  const parsed = parseJson(body);
  if (!parsed.ok || parsed.doc.root.kind !== "object") return undefined;
  const { doc } = parsed;
  const o = doc.root;
  const text = (n: JsonNode | undefined) =>
    n === undefined ? "" : plainOf(doc, n);
  const is = (n: JsonNode | undefined, value: string) =>
    n?.kind === "string" && n.value === value;
  const path = (from: JsonNode | undefined, ...keys: string[]) => {
    let n = from;
    for (const key of keys) n = n && memberOf(n, key);
    return n;
  };
  const message = memberOf(o, "Message");
  const topic = memberOf(o, "TopicArn");
  if (
    is(memberOf(o, "Type"), "Notification") &&
    message?.kind === "string" &&
    topic
  ) {
    const subject = memberOf(o, "Subject");
    const more =
      subject && subject.kind !== "null" ? ` · ${text(subject)}` : "";
    return {
      kind: "SNS",
      summary: lastSegment(text(topic)) + more,
      inner: pretty(message.value),
    };
  }
  const records = memberOf(o, "Records");
  const count = records?.kind === "array" ? records.items.length : 0;
  const first = records?.kind === "array" ? records.items[0] : undefined;
  if (first && is(memberOf(first, "eventSource"), "aws:s3")) {
    let key = text(path(first, "s3", "object", "key"));
    try {
      key = decodeURIComponent(key.replace(/\+/g, " "));
    } catch {
      // a key that is not valid percent-encoding shows as it came
    }
    const more = count > 1 ? ` +${count - 1}` : "";
    return {
      kind: "S3",
      summary: `${text(memberOf(first, "eventName"))} · ${text(path(first, "s3", "bucket", "name"))}/${key}${more}`,
    };
  }
  if (is(memberOf(o, "Event"), "s3:TestEvent")) {
    const bucket = memberOf(o, "Bucket");
    return {
      kind: "S3 test",
      summary: `${bucket?.kind === "string" ? bucket.value : ""} test event`,
    };
  }
  const detail = memberOf(o, "detail");
  const source = memberOf(o, "source");
  const detailType = memberOf(o, "detail-type");
  if (detail && source && detailType) {
    return {
      kind: "EventBridge",
      summary: `${text(source)} · ${text(detailType)}`,
      inner: indentedOf(doc, detail),
    };
  }
  return undefined;
}

export const oneLine = (text: string, limit: number) =>
  text.replace(/\s+/g, " ").slice(0, limit);

export function messageMatches(m: SqsMessage, search: string): boolean {
  if (!search) return true;
  const text = [
    m.messageId,
    m.body,
    m.groupId ?? "",
    ...m.attributes.map((a) => `${a.name} ${a.value}`),
  ]
    .join(" ")
    .toLowerCase();
  return text.includes(search.toLowerCase());
}

// --- send ---

const utf8Length = (text: string) => new TextEncoder().encode(text).length;

export function estimatedSize(body: string, attributes: MessageAttr[]): number {
  let size = utf8Length(body);
  for (const a of attributes) {
    size += utf8Length(a.name) + utf8Length(a.dataType);
    size += a.dataType.startsWith("Binary")
      ? Math.floor((a.value.length * 3) / 4)
      : utf8Length(a.value);
  }
  return size;
}

export function sendDelay(text: string, fifo: boolean): number | null {
  if (fifo || text.trim() === "") return null;
  const n = Number.parseInt(text, 10);
  return clamp(Number.isFinite(n) ? n : 0, 0, 900);
}

// --- settings ---

export interface SettingField {
  label: string;
  attribute: string;
  lo: number;
  hi: number;
  hint: string;
  current: (q: SqsQueue) => number;
}

export const SETTING_FIELDS: SettingField[] = [
  {
    label: "Visibility timeout",
    attribute: "VisibilityTimeout",
    lo: 0,
    hi: 43200,
    hint: "Seconds hidden after a receive · 0 s – 12 h",
    current: (q) => q.visibilityTimeout,
  },
  {
    label: "Retention",
    attribute: "MessageRetentionPeriod",
    lo: 60,
    hi: 1209600,
    hint: "Seconds kept before deletion · 1 min – 14 d",
    current: (q) => q.retentionSeconds,
  },
  {
    label: "Delivery delay",
    attribute: "DelaySeconds",
    lo: 0,
    hi: 900,
    hint: "Seconds new messages wait · 0 – 15 min",
    current: (q) => q.delaySeconds,
  },
  {
    label: "Receive wait time",
    attribute: "ReceiveMessageWaitTimeSeconds",
    lo: 0,
    hi: 20,
    hint: "0 = short polling · 1–20 s = long polling",
    current: (q) => q.receiveWaitSeconds,
  },
];

export interface SettingsInput {
  values: Record<string, string>;
  dlqArn: string; // "" for none
  maxReceives: string;
}

export interface SettingsChange {
  label: string;
  from: string;
  to: string;
  attribute: string;
  value: string;
}

const inRange = (text: string, lo: number, hi: number): number | undefined => {
  if (!/^\d+$/.test(text.trim())) return undefined;
  const n = Number(text);
  return n >= lo && n <= hi ? n : undefined;
};

export function settingsPlan(
  q: SqsQueue,
  input: SettingsInput,
): { errors: string[]; changes: SettingsChange[] } {
  const errors: string[] = [];
  const changes: SettingsChange[] = [];
  for (const field of SETTING_FIELDS) {
    const v = inRange(input.values[field.attribute] ?? "", field.lo, field.hi);
    if (v === undefined) {
      errors.push(`${field.label} (${field.lo}–${field.hi})`);
      continue;
    }
    const was = field.current(q);
    if (v !== was) {
      changes.push({
        label: field.label,
        from: longDuration(was),
        to: longDuration(v),
        attribute: field.attribute,
        value: String(v),
      });
    }
  }
  const max = inRange(input.maxReceives, 1, 1000);
  if (input.dlqArn && max === undefined) errors.push("Max receives (1–1000)");
  const currentArn = q.redrive?.dlqArn ?? "";
  const currentText = q.redrive
    ? `${q.redrive.dlqName} after ${q.redrive.maxReceiveCount}`
    : "none";
  if (errors.length === 0) {
    const differs =
      input.dlqArn !== currentArn ||
      (input.dlqArn !== "" && max !== q.redrive?.maxReceiveCount);
    if (differs) {
      changes.push({
        label: "Dead-letter queue",
        from: currentText,
        to: input.dlqArn ? `${lastSegment(input.dlqArn)} after ${max}` : "none",
        attribute: "RedrivePolicy",
        value: input.dlqArn
          ? JSON.stringify({
              deadLetterTargetArn: input.dlqArn,
              maxReceiveCount: max,
            })
          : "",
      });
    }
  }
  return { errors, changes };
}

export function settingsAdvice(
  q: SqsQueue,
  input: SettingsInput,
  queues: SqsQueue[],
): string[] {
  const advice: string[] = [];
  const visibility = Number(input.values.VisibilityTimeout);
  const retention = Number(input.values.MessageRetentionPeriod);
  const max = Number(input.maxReceives);
  for (const t of q.triggers) {
    if (
      t.functionTimeout !== null &&
      Number.isFinite(visibility) &&
      visibility < 6 * t.functionTimeout
    ) {
      advice.push(
        `λ ${t.functionName}: use a visibility timeout of at least ${longDuration(6 * t.functionTimeout)} (6 × its timeout).`,
      );
    }
  }
  const dlq = queues.find((x) => x.arn === input.dlqArn);
  if (
    input.dlqArn &&
    dlq &&
    !q.fifo &&
    Number.isFinite(retention) &&
    dlq.retentionSeconds <= retention
  ) {
    advice.push(
      `${dlq.name} should keep messages longer than this queue (now ${longDuration(dlq.retentionSeconds)}).`,
    );
  }
  if (input.dlqArn && max === 1) {
    advice.push(
      "Max receives 1: one failure, or one poll from this app, moves a message to the DLQ.",
    );
  }
  if (input.dlqArn && q.triggers.length > 0 && max < 5) {
    advice.push("With a Lambda trigger, use max receives of 5 or more.");
  }
  const allow = dlq?.redriveAllow;
  if (
    dlq &&
    allow &&
    (allow.permission === "denyAll" ||
      (allow.permission === "byQueue" && !allow.sourceArns.includes(q.arn)))
  ) {
    advice.push(`${dlq.name}'s redrive allow policy rejects this queue.`);
  }
  if (Number.isFinite(retention) && retention < q.retentionSeconds) {
    advice.push("Lower retention deletes messages older than the new period.");
  }
  return advice;
}

export function redriveRate(text: string): number | null {
  if (text.trim() === "") return null;
  const n = Number.parseInt(text, 10);
  return clamp(Number.isFinite(n) ? n : 1, 1, 500);
}

export const plural = (n: number, one: string, many: string) =>
  n === 1 ? one : many;
