import { useEffect, useState } from "react";
import { Button } from "../../../lib/components/Button";
import { Dialog } from "../../../lib/components/Dialog";
import { Input } from "../../../lib/components/Input";
import { Select } from "../../../lib/components/Select";
import { FieldCard } from "../../../shell/kit";
import type { AwsKeys } from "../../signer";
import { sqsCall } from "../api";
import { ErrorBox } from "../ErrorBox";
import type { SettingsInput } from "../model";
import {
  longDuration,
  plural,
  SETTING_FIELDS,
  settingsAdvice,
  settingsPlan,
} from "../model";
import type { SqsQueue } from "../types";

export type SettingsDialogProps = {
  open: boolean;
  onClose: () => void;
  keys: AwsKeys;
  region: string;
  queue: SqsQueue;
  all: SqsQueue[];
  onSaved: () => void;
};

const NONE = "__none__";

const initial = (q: SqsQueue): SettingsInput => ({
  values: Object.fromEntries(
    SETTING_FIELDS.map((f) => [f.attribute, String(f.current(q))]),
  ),
  dlqArn: q.redrive?.dlqArn ?? "",
  maxReceives: String(q.redrive?.maxReceiveCount ?? 5),
});

export function SettingsDialog({
  open,
  onClose,
  keys,
  region,
  queue: q,
  all,
  onSaved,
}: SettingsDialogProps) {
  const [input, setInput] = useState<SettingsInput>(() => initial(q));
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<unknown>(null);
  useEffect(() => {
    if (open) {
      setInput(initial(q));
      setError(null);
    }
    // Opening takes the queue's values as they are then.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open]);

  const { errors, changes } = settingsPlan(q, input);
  const advice = settingsAdvice(q, input, all);
  const candidates = all.filter(
    (x) => x.url !== q.url && x.fifo === q.fifo && !x.error,
  );
  const options = [
    { value: NONE, label: "None" },
    ...candidates.map((x) => ({
      value: x.arn,
      label: x.name,
      hint:
        x.dlqSources.length > 0 ? `DLQ of ${x.dlqSources.length}` : undefined,
    })),
  ];
  if (q.redrive && !candidates.some((x) => x.arn === q.redrive?.dlqArn)) {
    options.push({
      value: q.redrive.dlqArn,
      label: q.redrive.dlqName,
      hint: "current",
    });
  }

  const apply = async () => {
    setBusy(true);
    setError(null);
    try {
      await sqsCall("sqs_set_attributes", keys, region, {
        url: q.url,
        attributes: Object.fromEntries(
          changes.map((c) => [c.attribute, c.value]),
        ),
      });
      onSaved();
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
      title="Queue settings"
      description={`${q.name} · applies to the live queue within a minute`}
      className="w-[min(40rem,calc(100vw-2rem))]"
      footer={
        <>
          <Button variant="ghost" disabled={busy} onClick={onClose}>
            Cancel
          </Button>
          <Button
            disabled={busy || changes.length === 0 || errors.length > 0}
            onClick={() => void apply()}
          >
            Apply {changes.length} {plural(changes.length, "change", "changes")}
          </Button>
        </>
      }
    >
      <div className="max-h-[70vh] space-y-3 overflow-auto">
        <div className="grid gap-2 sm:grid-cols-2">
          {SETTING_FIELDS.map((f) => {
            const value = input.values[f.attribute] ?? "";
            return (
              <label key={f.attribute} className="text-sm">
                {f.label}{" "}
                <span className="block text-xs text-muted-foreground">
                  {f.hint}
                </span>
                <span className="flex items-center gap-2">
                  <Input
                    className="w-32"
                    value={value}
                    onChange={(e) =>
                      setInput({
                        ...input,
                        values: {
                          ...input.values,
                          [f.attribute]: e.target.value
                            .replace(/\D/g, "")
                            .slice(0, 7),
                        },
                      })
                    }
                  />
                  <span className="text-xs text-muted-foreground">
                    {value === "" ? "" : longDuration(Number(value))}
                  </span>
                </span>
              </label>
            );
          })}
        </div>
        <div className="grid gap-2 sm:grid-cols-2">
          <label className="text-sm">
            Dead-letter queue{" "}
            <span className="block text-xs text-muted-foreground">
              {q.fifo ? "FIFO" : "Standard"} queues in {region}
            </span>
            <Select
              value={input.dlqArn || NONE}
              onValueChange={(v) =>
                setInput({ ...input, dlqArn: v === NONE ? "" : v })
              }
              options={options}
              ariaLabel="Dead-letter queue"
            />
          </label>
          <label className="text-sm">
            Max receives{" "}
            <span className="block text-xs text-muted-foreground">
              Receives before the next one moves it · 1–1000
            </span>
            <span className="flex items-center gap-2">
              <Input
                className="w-24"
                disabled={!input.dlqArn}
                value={input.maxReceives}
                onChange={(e) =>
                  setInput({
                    ...input,
                    maxReceives: e.target.value.replace(/\D/g, "").slice(0, 7),
                  })
                }
              />
              <span className="text-xs text-muted-foreground">
                {input.dlqArn ? "receives" : "no DLQ"}
              </span>
            </span>
          </label>
        </div>
        {errors.length > 0 ? (
          <p className="text-sm text-rose-600 dark:text-rose-400">
            Out of range: {errors.join(", ")}
          </p>
        ) : null}
        {advice.length > 0 ? (
          <ul className="list-disc space-y-1 rounded-md border border-amber-500/40 bg-amber-500/10 p-2 pl-6 text-xs">
            {advice.map((a) => (
              <li key={a}>{a}</li>
            ))}
          </ul>
        ) : null}
        <FieldCard
          title={`Changes (${changes.length})`}
          fields={changes.map((c) => ({
            label: c.label,
            value: `${c.from} → ${c.to}`,
            copy: c.value,
          }))}
        />
        <ErrorBox error={error} />
      </div>
    </Dialog>
  );
}
