import { useEffect, useState } from "react";
import { Button } from "../../../lib/components/Button";
import { Dialog } from "../../../lib/components/Dialog";
import { Input } from "../../../lib/components/Input";
import { Select } from "../../../lib/components/Select";
import type { AwsKeys } from "../../signer";
import { sqsCall } from "../api";
import { ErrorBox } from "../ErrorBox";
import { grouped, plural, redriveRate } from "../model";
import type { SqsQueue } from "../types";

export type RedriveDialogProps = {
  open: boolean;
  onClose: () => void;
  keys: AwsKeys;
  region: string;
  queue: SqsQueue;
  all: SqsQueue[];
  onStarted: () => void;
};

const ORIGINAL = "__original__";

export function RedriveDialog({
  open,
  onClose,
  keys,
  region,
  queue: q,
  all,
  onStarted,
}: RedriveDialogProps) {
  const [destination, setDestination] = useState(ORIGINAL);
  const [rate, setRate] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<unknown>(null);
  useEffect(() => {
    if (open) {
      setDestination(ORIGINAL);
      setRate("");
      setError(null);
    }
  }, [open]);
  const sources = q.dlqSources.filter((name) =>
    all.some((x) => x.name === name),
  );
  const others = all.filter(
    (x) => x.url !== q.url && x.fifo === q.fifo && !x.error,
  );
  const options = [
    {
      value: ORIGINAL,
      label:
        sources.length === 1
          ? `Original source: ${sources[0]}`
          : "Original sources",
    },
    ...others.map((x) => ({ value: x.arn, label: x.name })),
  ];
  const start = async () => {
    setBusy(true);
    setError(null);
    try {
      await sqsCall("sqs_start_redrive", keys, region, {
        sourceArn: q.arn,
        destinationArn: destination === ORIGINAL ? null : destination,
        maxPerSecond: redriveRate(rate),
      });
      onStarted();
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
      title="Redrive dead-letter queue"
      description={`Move ${grouped(q.available)} ${plural(q.available, "message", "messages")} out of ${q.name}`}
      footer={
        <>
          <Button variant="ghost" disabled={busy} onClick={onClose}>
            Cancel
          </Button>
          <Button
            disabled={busy || q.available === 0}
            onClick={() => void start()}
          >
            Start redrive
          </Button>
        </>
      }
    >
      <div className="space-y-3">
        <label className="block text-sm">
          Destination{" "}
          <span className="block text-xs text-muted-foreground">
            Original = the queue each message failed in
          </span>
          <Select
            value={destination}
            onValueChange={setDestination}
            options={options}
            ariaLabel="Destination"
          />
        </label>
        <label className="block text-sm">
          Velocity{" "}
          <span className="block text-xs text-muted-foreground">
            Messages per second · 1–500, empty = maximum
          </span>
          <span className="flex items-center gap-2">
            <Input
              className="w-24"
              placeholder="Maximum"
              value={rate}
              onChange={(e) =>
                setRate(e.target.value.replace(/\D/g, "").slice(0, 3))
              }
            />
            {rate ? (
              <span className="text-xs text-muted-foreground">msg/s</span>
            ) : null}
          </span>
        </label>
        <ul className="list-disc rounded-md border border-amber-500/40 bg-amber-500/10 p-2 pl-6 text-xs">
          <li>Fix the consumer first: messages that fail again return here.</li>
        </ul>
        <ul className="list-disc pl-6 text-xs text-muted-foreground">
          <li>
            In-flight and delayed messages are not moved. One redrive per queue
            at a time.
          </li>
          {!q.fifo ? (
            <li>Retention keeps counting from the original send time.</li>
          ) : null}
          <li>Progress and Cancel: Overview → Redrive tasks.</li>
        </ul>
        <ErrorBox error={error} />
      </div>
    </Dialog>
  );
}
