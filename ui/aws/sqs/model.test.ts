import { describe, expect, it } from "vitest";
import {
  csvRows,
  envelopeOf,
  errorHint,
  estimatedSize,
  expiryOf,
  longDuration,
  mergeCounts,
  mergePolled,
  NO_FILTERS,
  pollParams,
  receiveBadge,
  settingsAdvice,
  settingsPlan,
  shortDuration,
  shownQueues,
  sizeText,
} from "./model";
import type { SqsMessage, SqsQueue } from "./types";

export function queue(over: Partial<SqsQueue> = {}): SqsQueue {
  return {
    name: "q",
    url: "https://sqs/1/q",
    arn: "arn:aws:sqs:us-east-1:1:q",
    fifo: false,
    created: null,
    lastModified: null,
    available: 0,
    inFlight: 0,
    delayed: 0,
    visibilityTimeout: 30,
    retentionSeconds: 345600,
    delaySeconds: 0,
    receiveWaitSeconds: 0,
    maxMessageSize: 262144,
    encryption: "SSE-SQS",
    kmsKeyId: null,
    kmsReuseSeconds: null,
    contentBasedDedup: null,
    dedupScope: null,
    fifoThroughputLimit: null,
    redrive: null,
    redriveAllow: null,
    dlqSources: [],
    policy: null,
    policyGrants: [],
    triggers: [],
    findings: [],
    error: null,
    ...over,
  };
}

const message = (over: Partial<SqsMessage> = {}): SqsMessage => ({
  messageId: "m",
  receiptHandle: "rh",
  body: "",
  md5OfBody: null,
  sentTimestamp: null,
  firstReceiveTimestamp: null,
  receiveCount: 1,
  senderId: null,
  groupId: null,
  dedupId: null,
  sequenceNumber: null,
  dlqSourceArn: null,
  traceHeader: null,
  attributes: [],
  receivedAt: 1000,
  visibilitySeconds: 30,
  ...over,
});

describe("durations and sizes", () => {
  it.each([
    [90061, "1 d 1 h"],
    [3600, "1 h"],
    [3660, "1 h 1 min"],
    [61, "1 min 1 s"],
    [0, "0 s"],
    [-5, "0 s"],
    [Number.NaN, "—"],
  ])("long form of %s is %s", (n, want) => expect(longDuration(n)).toBe(want));

  it("short form and sizes follow their rules", () => {
    expect([59, 61, 3601, 90000].map(shortDuration)).toEqual([
      "59 s",
      "1 min",
      "1 h",
      "1 d",
    ]);
    expect([262144, 1048576, 1572864, 900].map(sizeText)).toEqual([
      "256 KiB",
      "1 MiB",
      "1.5 MiB",
      "900 B",
    ]);
  });
});

describe("error hints", () => {
  it.each([
    ["SendMessage: KMS.AccessDeniedException: x", "kms:Decrypt"],
    [
      "PurgeQueue: AWS.SimpleQueueService.PurgeQueueInProgress",
      "last 60 seconds",
    ],
    ["x: ReceiptHandleIsInvalid: ", "no longer valid"],
    [
      "SendMessage: MissingParameter: The request must contain the parameter MessageGroupId.",
      "message group ID",
    ],
    [
      "GetQueueAttributes: AWS.SimpleQueueService.NonExistentQueue",
      "no longer exists",
    ],
    [
      "StartMessageMoveTask: ResourceNotFoundException",
      "dead-letter queue of another",
    ],
  ])("%s", (text, part) => expect(errorHint(text)).toContain(part));
  it("gives nothing for an unknown failure", () =>
    expect(errorHint("boom")).toBeUndefined());
});

describe("the queue list", () => {
  const dlq = queue({
    name: "dlq",
    dlqSources: ["a"],
    findings: [{ severity: "high", code: "dlq-backlog", message: "" }],
  });
  const a = queue({
    name: "a",
    redrive: { dlqArn: "arn:dlq", dlqName: "zz-dlq", maxReceiveCount: 5 },
    findings: [{ severity: "info", code: "short-polling", message: "" }],
    triggers: [{ functionName: "worker" } as SqsQueue["triggers"][number]],
  });
  const b = queue({
    name: "b",
    findings: [{ severity: "warn", code: "no-dlq", message: "" }],
  });

  it("filters by health, role and keywords", () => {
    const names = (f: Partial<typeof NO_FILTERS>) =>
      shownQueues(
        [a, b, dlq],
        { ...NO_FILTERS, ...f },
        { key: "", desc: false },
        {},
      ).map((q) => q.name);
    expect(names({ health: "check" })).toEqual(["b", "dlq"]);
    expect(names({ role: "no-dlq" })).toEqual(["b"]);
    expect(names({ keywords: ["WORK", "dlq"] })).toEqual(["a", "dlq"]);
  });

  it("sorts by dead-letter queue with DLQs and plain queues grouped", () => {
    const order = (desc: boolean) =>
      shownQueues([b, a, dlq], NO_FILTERS, { key: "dlq", desc }, {}).map(
        (q) => q.name,
      );
    // The locale's order puts the blank first and "~" (a symbol) before letters.
    expect(order(false)).toEqual(["dlq", "b", "a"]);
    expect(order(true)).toEqual(["a", "b", "dlq"]);
  });

  it("quotes CSV values and leaves findings empty without any", () => {
    const rows = csvRows([queue({ name: "x,y" })], {});
    expect(rows[1][0]).toBe("x,y");
    expect(rows[1][17]).toBe("");
  });

  it("takes counts only when they are newer than the inventory", () => {
    const q = queue({ available: 1 });
    const counts = { available: 7, inFlight: 0, delayed: 0 };
    expect(mergeCounts(q, counts, 10, 20).available).toBe(1);
    expect(mergeCounts(q, counts, 30, 20).available).toBe(7);
  });
});

describe("the message workbench", () => {
  it("clamps poll parameters and takes the queue's visibility for an empty hide time", () => {
    expect(pollParams("0", "500", "", 30)).toEqual({
      max: 1,
      duration: 120,
      hide: 30,
      bound: 29,
    });
    expect(pollParams("x", "y", "1", 30)).toEqual({
      max: 10,
      duration: 5,
      hide: 1,
      bound: 0,
    });
  });

  it("moves a message received again to the top", () => {
    const first = mergePolled(
      [],
      [message({ messageId: "a" }), message({ messageId: "b" })],
    ).list;
    const { list, again } = mergePolled(first, [
      message({ messageId: "b", receiptHandle: "new" }),
    ]);
    expect(list.map((m) => m.messageId)).toEqual(["b", "a"]);
    expect(list[0].receiptHandle).toBe("new");
    expect(list[0].visibleAt).toBe(31000);
    expect(again).toBe(1);
  });

  it("words the receive badge against the dead-letter limit", () => {
    const redrive = queue({
      redrive: { dlqArn: "arn", dlqName: "dlq", maxReceiveCount: 5 },
    });
    expect(receiveBadge(4, redrive)).toMatchObject({
      text: "4 / 5",
      tone: "amber",
    });
    expect(receiveBadge(4, redrive).explanation).toMatch(
      /^One more delivery left/,
    );
    expect(receiveBadge(5, redrive)).toMatchObject({
      tone: "rose",
      last: true,
    });
    expect(receiveBadge(5, queue())).toMatchObject({
      text: "5×",
      tone: "amber",
    });
  });

  it("knows no expiry for a message a FIFO dead-letter queue took in", () => {
    const m = message({ sentTimestamp: 0, dlqSourceArn: "arn:src" });
    expect(expiryOf(m, queue({ fifo: true }))).toBeNull();
    expect(expiryOf(m, queue())).toBe(345600000);
  });

  it("recognises SNS, S3 and EventBridge envelopes", () => {
    const sns = envelopeOf(
      JSON.stringify({
        Type: "Notification",
        TopicArn: "arn:aws:sns:r:1:alerts",
        Subject: "Hi",
        Message: '{"a":1}',
      }),
    );
    expect(sns).toEqual({
      kind: "SNS",
      summary: "alerts · Hi",
      inner: '{\n  "a": 1\n}',
    });
    const s3 = envelopeOf(
      JSON.stringify({
        Records: [
          {
            eventSource: "aws:s3",
            eventName: "ObjectCreated:Put",
            s3: { bucket: { name: "b" }, object: { key: "a+b%21" } },
          },
          {},
        ],
      }),
    );
    expect(s3?.summary).toBe("ObjectCreated:Put · b/a b! +1");
    // Numbers in an inner document are shown as the producer wrote them.
    const snsNumbers = envelopeOf(
      JSON.stringify({
        Type: "Notification",
        TopicArn: "arn:aws:sns:r:1:t",
        Message: '{"id":12345678901234567890,"price":1.10}',
      }),
    );
    expect(snsNumbers?.inner).toBe(
      '{\n  "id": 12345678901234567890,\n  "price": 1.10\n}',
    );
    const event = envelopeOf(
      '{"source":"app","detail-type":"Order","detail":{"id":12345678901234567890,"total":0.0,"n":-0}}',
    );
    expect(event?.inner).toBe(
      '{\n  "id": 12345678901234567890,\n  "total": 0.0,\n  "n": -0\n}',
    );
    // A producer's numbers in the summary, where AWS would have put names.
    expect(
      envelopeOf(
        '{"source":12345678901234567890,"detail-type":1.10,"detail":{"n":1e400}}',
      ),
    ).toEqual({
      kind: "EventBridge",
      summary: "12345678901234567890 · 1.10",
      inner: '{\n  "n": 1e400\n}',
    });
    expect(
      envelopeOf(
        '{"Records":[{"eventSource":"aws:s3","eventName":"ObjectCreated:Put","s3":{"bucket":{"name":"b"},"object":{"key":0.10}}}]}',
      )?.summary,
    ).toBe("ObjectCreated:Put · b/0.10");
    expect(envelopeOf("[1]")).toBeUndefined();
    expect(envelopeOf("plain")).toBeUndefined();
  });

  it("counts three quarters of a binary value towards the size", () => {
    expect(
      estimatedSize("ab", [{ name: "n", dataType: "Binary", value: "AAAA" }]),
    ).toBe(2 + 1 + 6 + 3);
  });
});

describe("queue settings", () => {
  const q = queue({
    redrive: {
      dlqArn: "arn:aws:sqs:r:1:dlq",
      dlqName: "dlq",
      maxReceiveCount: 5,
    },
  });
  const input = (
    over: Partial<Record<string, string>> = {},
    dlqArn = q.redrive!.dlqArn,
    maxReceives = "5",
  ) => ({
    values: {
      VisibilityTimeout: "30",
      MessageRetentionPeriod: "345600",
      DelaySeconds: "0",
      ReceiveMessageWaitTimeSeconds: "0",
      ...over,
    } as Record<string, string>,
    dlqArn,
    maxReceives,
  });

  it("lists out-of-range fields", () => {
    expect(
      settingsPlan(q, input({ MessageRetentionPeriod: "30" })).errors,
    ).toEqual(["Retention (60–1209600)"]);
  });

  it("changes only the redrive when only the maximum changes, and removes it with none", () => {
    const more = settingsPlan(q, input({}, q.redrive!.dlqArn, "7")).changes;
    expect(more).toEqual([
      expect.objectContaining({
        attribute: "RedrivePolicy",
        value: JSON.stringify({
          deadLetterTargetArn: "arn:aws:sqs:r:1:dlq",
          maxReceiveCount: 7,
        }),
      }),
    ]);
    const none = settingsPlan(q, input({}, "")).changes;
    expect(none).toEqual([
      expect.objectContaining({
        attribute: "RedrivePolicy",
        value: "",
        to: "none",
      }),
    ]);
  });

  it("advises on retention against the chosen dead-letter queue for standard queues only", () => {
    const dlq = queue({
      name: "dlq",
      arn: "arn:aws:sqs:r:1:dlq",
      retentionSeconds: 345600,
    });
    expect(settingsAdvice(q, input(), [dlq]).join(" ")).toContain(
      "dlq should keep messages longer",
    );
    expect(
      settingsAdvice({ ...q, fifo: true }, input(), [dlq]).join(" "),
    ).not.toContain("should keep");
  });
});
