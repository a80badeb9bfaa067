import { AlertTriangle } from "lucide-react";
import { useEffect, useState } from "react";
import { Button } from "../../../lib/components/Button";
import { Dialog } from "../../../lib/components/Dialog";
import { FieldCard, TypeToConfirm } from "../../../shell/kit";
import type { AwsKeys } from "../../signer";
import { sqsCall } from "../api";
import { ErrorBox } from "../ErrorBox";
import { grouped, roleOf } from "../model";
import type { SqsQueue } from "../types";

export type PurgeDialogProps = {
  open: boolean;
  onClose: () => void;
  keys: AwsKeys;
  region: string;
  queue: SqsQueue;
  held: number;
  onPurged: () => void;
};

export function PurgeDialog({
  open,
  onClose,
  keys,
  region,
  queue: q,
  held,
  onPurged,
}: PurgeDialogProps) {
  const [typed, setTyped] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<unknown>(null);
  useEffect(() => {
    if (open) {
      setTyped("");
      setError(null);
    }
  }, [open]);
  const purge = async () => {
    setBusy(true);
    setError(null);
    try {
      await sqsCall("sqs_purge", keys, region, { url: q.url });
      onPurged();
      onClose();
    } catch (e) {
      setError(e);
    } finally {
      setBusy(false);
    }
  };
  return (
    <Dialog
      open={open}
      onOpenChange={(o) => !o && !busy && onClose()}
      title={
        <span className="flex items-center gap-2">
          <AlertTriangle size={18} className="text-rose-500" /> Purge queue
        </span>
      }
      description={`Deletes every message in ${q.name}, in flight included. Cannot be undone.`}
      footer={
        <>
          <Button variant="ghost" disabled={busy} onClick={onClose}>
            Cancel
          </Button>
          <Button
            variant="destructive"
            disabled={busy || typed.trim() !== "PurgeIt"}
            onClick={() => void purge()}
          >
            Purge
          </Button>
        </>
      }
    >
      <div className="space-y-3">
        <FieldCard
          title="Messages to delete (approximate)"
          fields={[
            { label: "Available", value: grouped(q.available) },
            {
              label: "In flight",
              value: `${grouped(q.inFlight)}${held > 0 ? ` (${held} yours)` : ""}`,
            },
            { label: "Delayed", value: grouped(q.delayed) },
          ]}
        />
        <ul className="list-disc pl-6 text-xs text-muted-foreground">
          <li>Takes up to 60 s; a queue can be purged once every 60 s.</li>
          {roleOf(q) === "dlq" ? (
            <li>
              DLQ of {q.dlqSources.join(", ")}: use Redrive instead to retry
              them.
            </li>
          ) : null}
        </ul>
        <TypeToConfirm phrase="PurgeIt" value={typed} onChange={setTyped} />
        <ErrorBox error={error} />
      </div>
    </Dialog>
  );
}
