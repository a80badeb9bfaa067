import { useState } from "react";
import { Button } from "../../../lib/components/Button";
import { Dialog } from "../../../lib/components/Dialog";
import { TypeToConfirm } from "../../../shell/kit";
import { oneLine, plural, roleOf } from "../model";
import type { PolledMessage, SqsQueue } from "../types";

export type DeleteMessagesDialogProps = {
  queue: SqsQueue;
  messages: PolledMessage[];
  onCancel: () => void;
  onConfirm: () => Promise<void>;
};

export function DeleteMessagesDialog({
  queue: q,
  messages,
  onCancel,
  onConfirm,
}: DeleteMessagesDialogProps) {
  const [typed, setTyped] = useState("");
  const [busy, setBusy] = useState(false);
  const n = messages.length;
  return (
    <Dialog
      open
      onOpenChange={(o) => !o && !busy && onCancel()}
      title={`Delete ${n} ${plural(n, "message", "messages")} from ${q.name}?`}
      description={`Deleted messages cannot be recovered. ${
        roleOf(q) === "dlq"
          ? "To retry them instead, return them to the queue and use Redrive."
          : "Consumers will never process them."
      }`}
      footer={
        <>
          <Button variant="ghost" disabled={busy} onClick={onCancel}>
            Cancel
          </Button>
          <Button
            variant="destructive"
            disabled={busy || typed.trim() !== "DeleteIt"}
            onClick={() => {
              setBusy(true);
              void onConfirm().finally(() => setBusy(false));
            }}
          >
            Delete {n}
          </Button>
        </>
      }
    >
      <p className="text-xs font-semibold">Messages</p>
      <ul className="mb-2 max-h-48 overflow-auto text-xs">
        {messages.slice(0, 30).map((m) => (
          <li key={m.messageId}>
            <span className="font-mono">{m.messageId}</span>{" "}
            {oneLine(m.body, 80)}
          </li>
        ))}
      </ul>
      {n > 30 ? <p className="text-xs">…and {n - 30} more.</p> : null}
      <TypeToConfirm phrase="DeleteIt" value={typed} onChange={setTyped} />
    </Dialog>
  );
}
