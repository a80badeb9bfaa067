import { clsx } from "clsx";
import { Plus, Trash2 } from "lucide-react";
import { useEffect, useState } from "react";
import { Button } from "../../../lib/components/Button";
import { Dialog } from "../../../lib/components/Dialog";
import { Input } from "../../../lib/components/Input";
import { reindentJson } from "../../../lib/jsonText";
import { Select } from "../../../lib/components/Select";
import type { Field } from "../../../shell/kit";
import { FieldCard, ToneBadge } from "../../../shell/kit";
import { CodeEditor } from "../../s3/preview/CodeEditor";
import type { AwsKeys } from "../../signer";
import { sendMessage } from "../api";
import { ErrorBox } from "../ErrorBox";
import {
  estimatedSize,
  looksLikeJson,
  parseJsonBody,
  sendDelay,
  sizeText,
} from "../model";
import type { MessageAttr, SendResult, SqsQueue } from "../types";

export type SendDialogProps = {
  open: boolean;
  onClose: () => void;
  keys: AwsKeys;
  region: string;
  queue: SqsQueue;
  onSent: () => void;
};

const TYPES = [
  { value: "String", label: "String" },
  { value: "Number", label: "Number" },
  { value: "Binary", label: "Binary (base64)" },
];

export function SendDialog({
  open,
  onClose,
  keys,
  region,
  queue: q,
  onSent,
}: SendDialogProps) {
  const [body, setBody] = useState("");
  const [groupId, setGroupId] = useState("");
  const [dedupId, setDedupId] = useState("");
  const [delay, setDelay] = useState("");
  const [attributes, setAttributes] = useState<MessageAttr[]>([]);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<unknown>(null);
  const [sent, setSent] = useState<SendResult[]>([]);
  useEffect(() => {
    if (open) {
      setError(null);
      setSent([]);
    }
  }, [open]);

  const size = estimatedSize(body, attributes);
  const tooBig = size > q.maxMessageSize;
  const jsonLike = looksLikeJson(body);
  const parsed = parseJsonBody(body);
  const needsDedup = q.fifo && q.contentBasedDedup !== true;
  const blocked =
    busy ||
    body === "" ||
    tooBig ||
    (q.fifo && groupId.trim() === "") ||
    (needsDedup && dedupId.trim() === "") ||
    attributes.some((a) => a.name.trim() === "" || a.value === "");

  const send = async () => {
    setBusy(true);
    setError(null);
    try {
      const answer = await sendMessage(
        keys,
        region,
        q.url,
        body,
        sendDelay(delay, q.fifo),
        groupId || null,
        dedupId || null,
        attributes,
      );
      setSent((s) => [answer, ...s].slice(0, 5));
      if (needsDedup) setDedupId("");
      onSent();
    } catch (e) {
      setError(e);
    } finally {
      setBusy(false);
    }
  };

  const sentFields: Field[] = sent.map((s, i) => ({
    label: i === 0 ? "Latest" : `#${sent.length - i}`,
    value: `${s.messageId}${s.sequenceNumber ? ` · seq ${s.sequenceNumber}` : ""}`,
    copy: s.messageId,
    mono: true,
  }));

  const setAttr = (i: number, next: Partial<MessageAttr>) =>
    setAttributes(attributes.map((a, j) => (j === i ? { ...a, ...next } : a)));

  return (
    <Dialog
      open={open}
      onOpenChange={(o) => !o && !busy && onClose()}
      title="Send message"
      description={`To ${q.name} · ${q.fifo ? "FIFO: ordered per message group" : "Standard: at-least-once, best-effort order"}`}
      className="w-[min(44rem,calc(100vw-2rem))]"
      footer={
        <>
          <Button variant="ghost" disabled={busy} onClick={onClose}>
            Close
          </Button>
          <Button disabled={blocked} onClick={() => void send()}>
            {sent.length > 0 ? "Send again" : "Send"}
          </Button>
        </>
      }
    >
      <div className="max-h-[70vh] space-y-3 overflow-auto">
        <div>
          <div className="mb-1 flex flex-wrap items-center gap-2 text-sm">
            <span className="font-semibold">Body</span>
            <span className="text-xs text-muted-foreground">
              Up to {sizeText(q.maxMessageSize)} including attributes
            </span>
            {jsonLike ? (
              parsed !== undefined ? (
                <ToneBadge tone="emerald">JSON</ToneBadge>
              ) : (
                <ToneBadge tone="amber">invalid JSON</ToneBadge>
              )
            ) : null}
            <span
              className={clsx(
                "text-xs",
                tooBig && "font-semibold text-rose-600 dark:text-rose-400",
              )}
            >
              {sizeText(size)}
            </span>
            <Button
              size="sm"
              variant="ghost"
              disabled={parsed === undefined}
              onClick={() => setBody(reindentJson(body) ?? body)}
            >
              Format
            </Button>
            <Button
              size="sm"
              variant="ghost"
              onClick={() =>
                setBody(
                  JSON.stringify(
                    {
                      id: crypto.randomUUID(),
                      type: "test",
                      createdAt: new Date().toISOString(),
                      payload: { hello: "world" },
                    },
                    null,
                    2,
                  ),
                )
              }
            >
              Sample
            </Button>
          </div>
          <div
            className="overflow-hidden rounded-md border border-border"
            style={{ height: 240 }}
          >
            <CodeEditor
              value={body}
              onChange={setBody}
              editable
              wrap
              syntax="JSON"
              label="Message body"
            />
          </div>
        </div>
        {q.fifo ? (
          <div className="grid gap-2 sm:grid-cols-3">
            <label className="text-sm">
              Message group ID{" "}
              <span className="block text-xs text-muted-foreground">
                Required · order is kept per group
              </span>
              <Input
                value={groupId}
                placeholder="order-123"
                onChange={(e) => setGroupId(e.target.value)}
              />
            </label>
            <label className="text-sm">
              Deduplication ID{" "}
              <span className="block text-xs text-muted-foreground">
                {needsDedup
                  ? "Required · unique for 5 minutes"
                  : "Optional · body hash is used"}
              </span>
              <span className="flex gap-1">
                <Input
                  value={dedupId}
                  onChange={(e) => setDedupId(e.target.value)}
                />
                <Button
                  size="sm"
                  variant="outline"
                  onClick={() => setDedupId(crypto.randomUUID())}
                >
                  New
                </Button>
              </span>
            </label>
            <label className="text-sm">
              Delay{" "}
              <span className="block text-xs text-muted-foreground">
                FIFO: per-queue delay only
              </span>
              <Input value={String(q.delaySeconds)} disabled />
            </label>
          </div>
        ) : (
          <label className="block text-sm">
            Delay{" "}
            <span className="text-xs text-muted-foreground">
              0–900 s · queue default {q.delaySeconds}
            </span>
            <Input
              className="w-32"
              value={delay}
              placeholder={String(q.delaySeconds)}
              onChange={(e) =>
                setDelay(e.target.value.replace(/\D/g, "").slice(0, 7))
              }
            />
          </label>
        )}
        <div>
          <div className="mb-1 flex items-center gap-2 text-sm">
            <span className="font-semibold">
              Message attributes ({attributes.length}/10)
            </span>
            <span className="text-xs text-muted-foreground">
              Name, type and value; consumers and subscription filters can read
              them
            </span>
            <Button
              size="sm"
              variant="outline"
              disabled={attributes.length >= 10}
              onClick={() =>
                setAttributes([
                  ...attributes,
                  { name: "", dataType: "String", value: "" },
                ])
              }
            >
              <Plus size={12} /> Add
            </Button>
          </div>
          {attributes.map((a, i) => (
            <div key={i} className="mb-1 flex items-center gap-1">
              <Input
                aria-label="Name"
                placeholder="Name"
                value={a.name}
                onChange={(e) => setAttr(i, { name: e.target.value })}
              />
              <Select
                value={a.dataType}
                onValueChange={(v) => setAttr(i, { dataType: v })}
                options={TYPES}
                ariaLabel="Type"
                className="w-40"
              />
              <Input
                aria-label="Value"
                placeholder="Value"
                value={a.value}
                onChange={(e) => setAttr(i, { value: e.target.value })}
              />
              <Button
                size="sm"
                variant="ghost"
                title="Remove"
                onClick={() =>
                  setAttributes(attributes.filter((_, j) => j !== i))
                }
              >
                <Trash2 size={12} />
              </Button>
            </div>
          ))}
        </div>
        <ErrorBox error={error} />
        {sent.length > 0 ? (
          <FieldCard title="Sent" fields={sentFields} />
        ) : null}
      </div>
    </Dialog>
  );
}
