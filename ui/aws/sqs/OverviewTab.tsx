import { AlertCircle, AlertTriangle, Info } from "lucide-react";
import type { ReactNode } from "react";
import { Button } from "../../lib/components/Button";
import type { Field } from "../../shell/kit";
import { FieldCard, ToneBadge } from "../../shell/kit";
import type { AwsKeys } from "../signer";
import { sqsCall, useQueueTags, useRedriveTasks } from "./api";
import type { DialogKind } from "./QueueDetail";
import {
  grouped,
  longDuration,
  relativeTime,
  roleOf,
  severityOf,
  sizeText,
  totalOf,
} from "./model";
import type { SqsQueue } from "./types";

export type OverviewTabProps = {
  keys: AwsKeys;
  region: string;
  queue: SqsQueue;
  all: SqsQueue[];
  age: number | undefined;
  held: number;
  onOpen: (by: { url?: string; arn?: string; name?: string }) => void;
  onDialog: (d: DialogKind) => void;
};

const localTime = (ms: number | null) =>
  ms === null ? "—" : new Date(ms).toLocaleString();

const ICONS: Record<string, ReactNode> = {
  high: <AlertCircle size={14} className="text-rose-500" />,
  warn: <AlertTriangle size={14} className="text-amber-500" />,
  info: <Info size={14} className="text-sky-500" />,
};

function QueueLink({
  label,
  found,
  onOpen,
}: {
  label: string;
  found: SqsQueue | undefined;
  onOpen: (by: { url: string }) => void;
}) {
  if (!found)
    return <span title="Not in this account and region">{label}</span>;
  return (
    <button
      type="button"
      className="text-primary hover:underline"
      onClick={() => onOpen({ url: found.url })}
    >
      {label}
    </button>
  );
}

function deadLetterFields(
  q: SqsQueue,
  all: SqsQueue[],
  onOpen: (by: { url: string }) => void,
): Field[] {
  if (roleOf(q) === "dlq") {
    const fields: Field[] = [
      {
        label: "Dead-letter queue of",
        value: (
          <span className="flex flex-wrap gap-2">
            {q.dlqSources.map((name) => (
              <QueueLink
                key={name}
                label={name}
                found={all.find((x) => x.name === name)}
                onOpen={onOpen}
              />
            ))}
          </span>
        ),
        copy: q.dlqSources.join(", "),
      },
    ];
    for (const name of q.dlqSources) {
      const source = all.find(
        (x) => x.name === name && x.redrive?.dlqArn === q.arn,
      );
      if (source) {
        fields.push({
          label: `${name} max receives`,
          value: `${source.redrive?.maxReceiveCount ?? "?"} × (visibility ${longDuration(source.visibilityTimeout)})`,
        });
      }
    }
    const allow = q.redriveAllow;
    fields.push({
      label: "Redrive allow policy",
      value: allow
        ? `${allow.permission}${allow.sourceArns.length > 0 ? ` (${allow.sourceArns.length} queues)` : ""}`
        : "allowAll (default)",
    });
    if (q.redrive) {
      fields.push({
        label: "Its own DLQ",
        value: (
          <QueueLink
            label={q.redrive.dlqName}
            found={all.find((x) => x.arn === q.redrive?.dlqArn)}
            onOpen={onOpen}
          />
        ),
        copy: q.redrive.dlqArn,
      });
    }
    return fields;
  }
  if (q.redrive) {
    const dlq = all.find((x) => x.arn === q.redrive?.dlqArn);
    const fields: Field[] = [
      {
        label: "Dead-letter queue",
        value: (
          <QueueLink label={q.redrive.dlqName} found={dlq} onOpen={onOpen} />
        ),
        copy: q.redrive.dlqArn,
      },
      {
        label: "Max receives",
        value: q.redrive.maxReceiveCount,
        title:
          "A message received this many times without being deleted moves to the DLQ on its next receive",
      },
    ];
    if (dlq) {
      const failed = dlq.available + dlq.inFlight;
      fields.push({
        label: "DLQ messages",
        value:
          failed > 0 ? (
            <ToneBadge tone="rose">{`${grouped(failed)} failed`}</ToneBadge>
          ) : (
            0
          ),
      });
      fields.push({
        label: "DLQ retention",
        value: longDuration(dlq.retentionSeconds),
      });
    } else {
      fields.push({
        label: "DLQ",
        value: <ToneBadge>not in this account / region</ToneBadge>,
      });
    }
    return fields;
  }
  return [
    {
      label: "Dead-letter queue",
      value: <ToneBadge tone="amber">None</ToneBadge>,
    },
    {
      label: "Effect",
      value: "Failing messages retry until they expire",
      title: `Without a DLQ, a message nobody can process is redelivered after every visibility timeout until the retention period (${longDuration(q.retentionSeconds)}) deletes it.`,
    },
  ];
}

function grantFields(q: SqsQueue): Field[] {
  const fields: Field[] = [];
  for (const g of q.policyGrants) {
    const entries = g.sourceArns.length > 0 ? g.sourceArns : g.principals;
    const label = `${g.effect} ${g.actions.map((a) => a.replace(/^sqs:/i, "")).join(", ")}`;
    const title = [
      g.sid ? `Sid ${g.sid}` : "",
      g.principals.length > 0 ? `Principal: ${g.principals.join(", ")}` : "",
      g.sourceAccounts.length > 0
        ? `SourceAccount: ${g.sourceAccounts.join(", ")}`
        : "",
    ]
      .filter(Boolean)
      .join("\n");
    for (const entry of entries) {
      fields.push({
        label,
        value: g.public ? <ToneBadge tone="rose">anyone (*)</ToneBadge> : entry,
        mono: !g.public,
        copy: entry,
        title: title || undefined,
      });
    }
  }
  return fields;
}

export function OverviewTab({
  keys,
  region,
  queue: q,
  all,
  age,
  held,
  onOpen,
  onDialog,
}: OverviewTabProps) {
  const tags = useQueueTags(keys, region, q.url);
  const isDlq = roleOf(q) === "dlq";
  const tasks = useRedriveTasks(keys, region, q.arn, isDlq);
  const total = totalOf(q);
  const retention = q.retentionSeconds;

  const queueFields: Field[] = [
    { label: "Name", value: q.name, mono: true },
    { label: "URL", value: q.url, mono: true },
    { label: "ARN", value: q.arn, mono: true },
    { label: "Type", value: q.fifo ? "FIFO" : "Standard" },
    { label: "Created", value: localTime(q.created) },
    { label: "Last modified", value: localTime(q.lastModified) },
    {
      label: "Encryption",
      value:
        q.encryption === "Disabled" ? (
          <ToneBadge tone="amber">Disabled</ToneBadge>
        ) : q.encryption === "SSE-SQS" ? (
          "SSE-SQS (SQS-owned key)"
        ) : (
          "SSE-KMS"
        ),
    },
  ];
  if (q.kmsKeyId) {
    queueFields.push({
      label: "KMS key",
      value: q.kmsKeyId,
      mono: true,
      title:
        "Senders need kms:GenerateDataKey and receivers kms:Decrypt on this key",
    });
  }
  if (q.kmsReuseSeconds && q.encryption === "SSE-KMS") {
    queueFields.push({
      label: "Data key reuse",
      value: longDuration(q.kmsReuseSeconds),
    });
  }
  if (q.fifo) {
    queueFields.push(
      {
        label: "Content-based dedup",
        value: q.contentBasedDedup
          ? "Enabled"
          : "Disabled (send needs a dedup ID)",
      },
      { label: "Deduplication scope", value: q.dedupScope ?? "queue" },
      {
        label: "Throughput limit",
        value: q.fifoThroughputLimit ?? "perQueue",
        title:
          "perMessageGroupId with messageGroup scope is high-throughput FIFO",
      },
    );
  }

  const messageFields: Field[] = [
    {
      label: "Available",
      value:
        isDlq && q.available > 0 ? (
          <b className="text-rose-600 dark:text-rose-400">
            {grouped(q.available)}
          </b>
        ) : (
          grouped(q.available)
        ),
      copy: String(q.available),
    },
    {
      label: "In flight",
      value: grouped(q.inFlight),
      title:
        "Received by a consumer and not yet deleted; hidden until the visibility timeout ends",
    },
    {
      label: "Delayed",
      value: grouped(q.delayed),
      title: "Not receivable yet (delivery delay or per-message delay)",
    },
    { label: "Total", value: grouped(total) },
    {
      label: "Oldest message",
      value:
        age === undefined ? (
          "—"
        ) : (
          <span
            className={
              age > retention * 0.75
                ? "font-semibold text-rose-600 dark:text-rose-400"
                : undefined
            }
          >
            {`${longDuration(age)} old · expires after ${longDuration(retention)}`}
          </span>
        ),
      title:
        "CloudWatch ApproximateAgeOfOldestMessage (last 30 min). Messages older than the retention period are deleted.",
    },
  ];
  if (held > 0) {
    messageFields.push({
      label: "Held by you",
      value: (
        <ToneBadge tone="amber">{`${held} in flight from your polls`}</ToneBadge>
      ),
    });
  }

  const lifecycle: Field[] = [
    {
      label: "When sent",
      value:
        q.delaySeconds !== 0
          ? `hidden ${longDuration(q.delaySeconds)} (delivery delay)`
          : "receivable at once",
    },
    {
      label: "When received",
      value: `hidden ${longDuration(q.visibilityTimeout)} (visibility timeout)`,
    },
    { label: "Deleted in time", value: "gone for good" },
    {
      label: "Not deleted in time",
      value: "back in the queue, receive count + 1",
    },
    q.redrive
      ? {
          label: "Retries",
          value: `${q.redrive.maxReceiveCount} receives, then → ${q.redrive.dlqName}`,
          title:
            "The move happens on the receive that would exceed maxReceiveCount",
        }
      : { label: "Retries", value: "unlimited (no DLQ)" },
    {
      label: "Expires",
      value: `${longDuration(retention)} after it was sent`,
      title:
        isDlq && !q.fifo
          ? "In a standard DLQ the retention clock keeps running from the original send time"
          : undefined,
    },
  ];
  if (q.fifo)
    lifecycle.push({
      label: "Ordering",
      value: "per message group; an in-flight message blocks its group",
    });
  lifecycle.push(
    {
      label: "Consumer wait",
      value:
        q.receiveWaitSeconds > 0
          ? `long polling, ${q.receiveWaitSeconds} s`
          : "short polling (0 s)",
    },
    { label: "Max size", value: sizeText(q.maxMessageSize) },
  );

  const triggerFields: Field[] = q.triggers.map((t) => {
    let text = `batch ${t.batchSize ?? "?"}`;
    if (t.batchingWindowSeconds)
      text += ` · ${t.batchingWindowSeconds} s window`;
    if (t.functionTimeout !== null)
      text += ` · timeout ${longDuration(t.functionTimeout)}`;
    if (t.maxConcurrency !== null) text += ` · max ${t.maxConcurrency}`;
    if (t.reportBatchItemFailures) text += " · partial batch";
    if (t.hasFilter) text += " · filtered";
    const title = [
      t.functionArn,
      t.lastProcessingResult ? `Last result: ${t.lastProcessingResult}` : "",
      t.hasFilter
        ? "Has a filter: messages that do not match are deleted without invoking the function."
        : "",
    ]
      .filter(Boolean)
      .join("\n");
    return {
      label: t.functionName,
      value: (
        <span className="flex items-center gap-2">
          <span>{text}</span>
          <ToneBadge tone={t.state === "Enabled" ? "emerald" : "amber"}>
            {t.state}
          </ToneBadge>
        </span>
      ),
      copy: t.functionArn,
      title,
    };
  });

  const grants = grantFields(q);
  const tagFields: Field[] = tags.error
    ? [
        {
          label: "Tags",
          value:
            tags.error instanceof Error
              ? tags.error.message
              : String(tags.error),
        },
      ]
    : (tags.data ?? []).map((t) => ({ label: t.key, value: t.value }));

  const taskFields: Field[] = tasks.error
    ? [
        {
          label: "Error",
          value:
            tasks.error instanceof Error
              ? tasks.error.message
              : String(tasks.error),
        },
      ]
    : (tasks.data ?? []).map((t) => {
        const tone =
          t.status === "COMPLETED"
            ? "emerald"
            : t.status === "FAILED"
              ? "rose"
              : t.status === "RUNNING"
                ? "sky"
                : "muted";
        const dest = t.destinationArn
          ? t.destinationArn.slice(t.destinationArn.lastIndexOf(":") + 1)
          : "source queues";
        const text = `${grouped(t.moved)}${t.toMove !== null ? ` / ${grouped(t.toMove)}` : ""} moved → ${dest}${
          t.maxPerSecond !== null ? ` · ${t.maxPerSecond}/s` : ""
        }`;
        return {
          label: relativeTime(t.started),
          value: (
            <span className="flex items-center gap-2">
              <span>{text}</span>
              <ToneBadge tone={tone}>{t.status}</ToneBadge>
              {t.status === "RUNNING" && t.taskHandle ? (
                <Button
                  size="sm"
                  variant="outline"
                  onClick={() =>
                    void sqsCall("sqs_cancel_redrive", keys, region, {
                      taskHandle: t.taskHandle,
                    })
                      .catch(() => undefined)
                      .finally(() => void tasks.refetch())
                  }
                >
                  Cancel
                </Button>
              ) : null}
            </span>
          ),
          title: t.failureReason ?? new Date(t.started).toLocaleString(),
        };
      });

  const dlqAction = isDlq ? (
    <Button size="sm" variant="outline" onClick={() => onDialog("redrive")}>
      Redrive
    </Button>
  ) : (
    <Button size="sm" variant="outline" onClick={() => onDialog("settings")}>
      {q.redrive ? "Change" : "Configure"}
    </Button>
  );

  return (
    <div className="space-y-3">
      {q.findings.length > 0 ? (
        <ul aria-label="Findings" className="space-y-1">
          {q.findings.map((f, i) => (
            <li
              key={`${f.code}-${i}`}
              className="flex items-start gap-2 text-sm"
            >
              {ICONS[f.severity] ?? ICONS.info}
              <ToneBadge tone={severityOf(f.severity).tone}>
                {severityOf(f.severity).label}
              </ToneBadge>
              <span>{f.message}</span>
            </li>
          ))}
        </ul>
      ) : null}
      <div className="grid gap-3 xl:grid-cols-2">
        <FieldCard title="Queue" fields={queueFields} />
        <FieldCard title="Messages (approximate)" fields={messageFields} />
        <FieldCard
          title={isDlq ? "Dead-letter queue for" : "Dead-letter queue"}
          fields={deadLetterFields(q, all, onOpen)}
          action={dlqAction}
        />
        <FieldCard title="Message lifecycle" fields={lifecycle} />
        <FieldCard
          title={`Lambda triggers (${q.triggers.length})`}
          fields={triggerFields}
        />
        <FieldCard
          title={`Allowed by policy (${grants.length})`}
          fields={grants}
        />
        <FieldCard
          title={tags.data ? `Tags (${tags.data.length})` : "Tags"}
          fields={tagFields}
        />
        {isDlq ? <FieldCard title="Redrive tasks" fields={taskFields} /> : null}
      </div>
      {q.encryption === "SSE-KMS" ? (
        <p className="text-xs text-muted-foreground">
          SSE-KMS: senders (including SNS, S3 and EventBridge) need
          kms:GenerateDataKey and kms:Decrypt on the key, or deliveries fail
          silently on their side.
        </p>
      ) : null}
    </div>
  );
}
