import { clsx } from "clsx";
import { useState } from "react";
import { CopyButton } from "../../lib/CopyButton";
import { Button } from "../../lib/components/Button";
import { reindentJson } from "../../lib/jsonText";
import type { Field } from "../../shell/kit";
import { FieldCard, ToneBadge } from "../../shell/kit";
import { CodeEditor } from "../s3/preview/CodeEditor";
import {
  envelopeOf,
  expiryOf,
  grouped,
  longDuration,
  parseJsonBody,
  receiveBadge,
  relativeTime,
} from "./model";
import type { PolledMessage, SqsQueue } from "./types";
import { useToolSetting } from "./useSqsSettings";

export type MessageDetailProps = {
  message: PolledMessage;
  queue: SqsQueue;
  all: SqsQueue[];
  now: number;
  hide: number;
  onOpen: (by: { arn?: string }) => void;
  onReturn: () => void;
  onHold: () => void;
  onDelete: () => void;
};

const BANNER: Record<string, string> = {
  rose: "border-rose-500/40 bg-rose-500/10",
  amber: "border-amber-500/40 bg-amber-500/10",
  emerald: "border-emerald-500/40 bg-emerald-500/10",
  muted: "border-border bg-muted/40",
};

export function MessageDetail({
  message: m,
  queue: q,
  all,
  now,
  hide,
  onOpen,
  onReturn,
  onHold,
  onDelete,
}: MessageDetailProps) {
  const [wrap, setWrap] = useToolSetting("body-wrap", true);
  const [showInner, setShowInner] = useState(false);
  const held = m.visibleAt > now;
  const badge = receiveBadge(m.receiveCount, q);
  const envelope = envelopeOf(m.body);
  const json = parseJsonBody(m.body);
  const inner = envelope?.inner !== undefined && showInner;
  const shown = inner
    ? (envelope?.inner ?? "")
    : json !== undefined
      ? (reindentJson(m.body) ?? m.body)
      : m.body;
  const shownIsJson = inner
    ? parseJsonBody(shown) !== undefined
    : json !== undefined;
  const expiry = expiryOf(m, q);
  const source = m.dlqSourceArn
    ? all.find((x) => x.arn === m.dlqSourceArn)
    : undefined;

  const delivery: Field[] = [
    { label: "Message ID", value: m.messageId, mono: true },
    {
      label: "Receive count",
      value: (
        <ToneBadge tone={badge.tone} title={badge.explanation}>
          {badge.text}
        </ToneBadge>
      ),
      copy: String(m.receiveCount),
    },
    {
      label: "Sent",
      value:
        m.sentTimestamp !== null
          ? `${new Date(m.sentTimestamp).toLocaleString()} (${relativeTime(m.sentTimestamp, now)})`
          : "—",
    },
    {
      label: "First received",
      value:
        m.firstReceiveTimestamp !== null
          ? `${new Date(m.firstReceiveTimestamp).toLocaleString()} (${relativeTime(m.firstReceiveTimestamp, now)})`
          : "—",
    },
    { label: "Received here", value: new Date(m.receivedAt).toLocaleString() },
    {
      label: "Visible again",
      value: held
        ? `in ${longDuration((m.visibleAt - now) / 1000)}`
        : "now (back in the queue)",
    },
    {
      label: "Expires",
      value:
        expiry === null
          ? "unknown (FIFO DLQ)"
          : `${new Date(expiry).toLocaleString()}${expiry > now ? ` (in ${longDuration((expiry - now) / 1000)})` : " (expired)"}`,
    },
  ];
  if (m.groupId)
    delivery.push({ label: "Message group", value: m.groupId, mono: true });
  if (m.dedupId)
    delivery.push({ label: "Deduplication ID", value: m.dedupId, mono: true });
  if (m.sequenceNumber)
    delivery.push({
      label: "Sequence number",
      value: m.sequenceNumber,
      mono: true,
    });
  if (m.dlqSourceArn) {
    const name = m.dlqSourceArn.slice(m.dlqSourceArn.lastIndexOf(":") + 1);
    delivery.push({
      label: "Moved here from",
      value: source ? (
        <button
          type="button"
          className="text-primary hover:underline"
          onClick={() => onOpen({ arn: m.dlqSourceArn ?? "" })}
        >
          {name}
        </button>
      ) : (
        name
      ),
      copy: m.dlqSourceArn,
    });
  }
  delivery.push({ label: "Sender", value: m.senderId ?? "—" });
  if (m.traceHeader)
    delivery.push({ label: "X-Ray trace", value: m.traceHeader, mono: true });
  if (m.md5OfBody)
    delivery.push({ label: "MD5 of body", value: m.md5OfBody, mono: true });
  delivery.push({
    label: "Size",
    value: `${grouped(new TextEncoder().encode(m.body).length)} bytes`,
  });

  const attributes: Field[] = m.attributes.map((a) => ({
    label: a.name,
    value: a.value,
    mono: a.dataType.startsWith("Binary"),
    title: `${a.dataType}: ${a.value}`,
  }));

  const returnedTitle = (held: string, returned: string) =>
    held ? held : returned;
  return (
    <section
      aria-label="Message detail"
      className="flex min-h-0 flex-col gap-2 overflow-auto rounded-md border border-border p-2"
    >
      <div className="flex flex-wrap items-center gap-2">
        <span className="font-mono text-sm">{m.messageId}</span>
        <CopyButton text={m.messageId} title="Copy message ID" />
        {held ? (
          <ToneBadge tone="amber">in flight (yours)</ToneBadge>
        ) : (
          <ToneBadge>returned</ToneBadge>
        )}
        <Button
          size="sm"
          variant="outline"
          disabled={!held}
          title={returnedTitle(
            held ? "Return to queue" : "",
            "Already back in the queue.",
          )}
          onClick={onReturn}
        >
          Return to queue
        </Button>
        <Button
          size="sm"
          variant="outline"
          disabled={!held}
          title={
            held
              ? `Hold ${longDuration(hide)} longer`
              : "Already back in the queue: poll it again to hold it."
          }
          onClick={onHold}
        >
          Hold longer
        </Button>
        <Button
          size="sm"
          variant="outline"
          disabled={!held}
          title={
            held ? "Delete" : "Back in the queue: poll it again to delete it."
          }
          onClick={onDelete}
        >
          Delete
        </Button>
      </div>
      <div
        className={clsx(
          "rounded-md border p-2 text-xs",
          BANNER[badge.tone] ?? BANNER.muted,
        )}
      >
        If not deleted: {badge.explanation}
        {held && q.fifo && m.groupId
          ? ` Until then, group ${m.groupId} gets no other deliveries.`
          : ""}
      </div>
      <div className="grid min-h-0 gap-2 lg:grid-cols-[3fr_2fr]">
        <div className="flex min-h-[200px] flex-col gap-1">
          <div className="flex flex-wrap items-center gap-2 text-xs">
            {envelope?.inner !== undefined ? (
              <>
                <Button
                  size="sm"
                  variant={showInner ? "ghost" : "outline"}
                  aria-pressed={!showInner}
                  onClick={() => setShowInner(false)}
                >
                  Body
                </Button>
                <Button
                  size="sm"
                  variant={showInner ? "outline" : "ghost"}
                  aria-pressed={showInner}
                  onClick={() => setShowInner(true)}
                >
                  {envelope.kind} payload
                </Button>
              </>
            ) : (
              <span className="font-semibold">Body</span>
            )}
            {envelope ? (
              <ToneBadge tone="sky">{`${envelope.kind}: ${envelope.summary}`}</ToneBadge>
            ) : json !== undefined ? (
              <ToneBadge>JSON</ToneBadge>
            ) : null}
            <Button
              size="sm"
              variant="ghost"
              aria-pressed={wrap}
              title={
                wrap
                  ? "Long lines wrap: click to scroll sideways instead"
                  : "Long lines scroll sideways: click to wrap them"
              }
              onClick={() => setWrap(!wrap)}
            >
              Wrap
            </Button>
            <CopyButton text={shown} title="Copy body" />
          </div>
          <div className="min-h-[180px] flex-1 overflow-hidden rounded-md border border-border">
            <CodeEditor
              value={shown}
              wrap={wrap}
              syntax={shownIsJson ? "JSON" : "Plain text"}
              label="Message body"
            />
          </div>
        </div>
        <div className="space-y-2">
          <FieldCard title="Delivery" fields={delivery} />
          <FieldCard
            title={`Message attributes (${m.attributes.length})`}
            fields={attributes}
          />
        </div>
      </div>
    </section>
  );
}
