import { useState } from "react";
import { CopyButton } from "../../lib/CopyButton";
import { Button } from "../../lib/components/Button";
import { Dialog } from "../../lib/components/Dialog";
import { FieldCard, ToneBadge, TypeToConfirm } from "../../shell/kit";
import type { ActionSplit } from "./actions";
import {
  ACTIONS,
  CONFIRM_PHRASE,
  DESCRIPTIONS,
  actionTitle,
  confirmMatches,
  resultSummary,
  uncheckedLine,
} from "./actions";
import { formatMoney, gp3Saving, monthlyCost } from "./model";
import type { ActionResult, PriceTable } from "./types";

const SHOWN = 50;

export type ActionDialogProps = {
  split: ActionSplit;
  prices: PriceTable | null;
  running: boolean;
  onCancel: () => void;
  onRun: (options: {
    snapshotFirst: boolean;
    deleteSnapshots: boolean;
  }) => void;
};

// Mounted afresh per action (keyed by the caller), so the options start at their defaults.
export function ActionDialog({
  split,
  prices,
  running,
  onCancel,
  onRun,
}: ActionDialogProps) {
  const [snapshotFirst, setSnapshotFirst] = useState(true);
  const [deleteSnapshots, setDeleteSnapshots] = useState(true);
  const [typed, setTyped] = useState("");
  const spec = ACTIONS[split.kind];
  const count = split.eligibleIds.length;
  const blocked =
    running || count === 0 || (spec.confirm && !confirmMatches(typed));
  const sum = (values: (number | null)[]) =>
    values.some((v) => v === null)
      ? null
      : values.reduce<number>((a, v) => a + (v ?? 0), 0);
  const saved = !prices
    ? null
    : split.kind === "gp3"
      ? sum(split.volumes.map((v) => gp3Saving(v, prices)))
      : split.kind === "delete-volumes"
        ? sum(split.volumes.map((v) => monthlyCost(v, prices)))
        : null;
  const unchecked = split.amis.filter(
    (a) => a.checkState === "not-checked",
  ).length;
  return (
    <Dialog
      open
      onOpenChange={(open) => !open && !running && onCancel()}
      title={actionTitle(split.kind, count)}
      description={DESCRIPTIONS[split.kind]}
      footer={
        <>
          <Button variant="outline" disabled={running} onClick={onCancel}>
            Cancel
          </Button>
          <Button
            variant={spec.confirm ? "destructive" : "outline"}
            className={spec.confirm ? undefined : "border-primary text-primary"}
            disabled={blocked}
            onClick={() => onRun({ snapshotFirst, deleteSnapshots })}
          >
            {`${spec.word} ${count}`}
          </Button>
        </>
      }
    >
      <div className="grid max-h-[60vh] gap-3 overflow-auto text-sm">
        <FieldCard
          title={spec.card}
          action={
            saved !== null && saved > 0 ? (
              <ToneBadge tone="emerald">{`${formatMoney(saved)}/mo saved`}</ToneBadge>
            ) : undefined
          }
          fields={[
            ...split.items.slice(0, SHOWN).map((item) => ({
              label: item.label,
              value: item.detail,
              mono: true,
              copy: item.id,
            })),
            ...(split.items.length > SHOWN
              ? [
                  {
                    label: `…and ${split.items.length - SHOWN} more.`,
                    value: "",
                  },
                ]
              : []),
          ]}
        />
        {split.skipped.length > 0 ? (
          <p className="text-muted-foreground">{`Skipped: ${split.skipped.join(", ")}`}</p>
        ) : null}
        {split.kind === "deregister" && unchecked > 0 ? (
          <p className="text-amber-700 dark:text-amber-300">
            {uncheckedLine(unchecked)}
          </p>
        ) : null}
        {split.kind === "deregister" ? (
          <label className="flex items-start gap-2">
            <input
              type="checkbox"
              checked={deleteSnapshots}
              onChange={(e) => setDeleteSnapshots(e.target.checked)}
            />
            Also delete each AMI's snapshots (otherwise they stay, billed, as
            orphaned snapshots).
          </label>
        ) : null}
        {split.kind === "delete-volumes" ? (
          <label className="flex items-start gap-2">
            <input
              type="checkbox"
              checked={snapshotFirst}
              onChange={(e) => setSnapshotFirst(e.target.checked)}
            />
            {`Snapshot each volume first and delete only after the snapshot completes (can take minutes for large volumes). A snapshot costs${
              prices?.snapshotStandard !== undefined
                ? ` $${prices.snapshotStandard}/GB-month`
                : " less than the volume"
            }.`}
          </label>
        ) : null}
        {spec.confirm ? (
          <TypeToConfirm
            phrase={CONFIRM_PHRASE}
            value={typed}
            onChange={setTyped}
          />
        ) : null}
      </div>
    </Dialog>
  );
}

export type ResultsDialogProps = {
  title: string;
  results: ActionResult[];
  onClose: () => void;
};

export function ResultsDialog({ title, results, onClose }: ResultsDialogProps) {
  return (
    <Dialog
      open
      onOpenChange={(open) => !open && onClose()}
      title={title}
      description={resultSummary(results)}
    >
      <div className="max-h-[60vh] overflow-auto">
        <FieldCard
          title="Results"
          fields={results.map((r) => ({
            label: r.id,
            mono: true,
            copy: r.id,
            title: r.error ?? r.created ?? undefined,
            value: r.ok ? (
              <span className="inline-flex items-center gap-1">
                <ToneBadge tone="emerald" title={r.created ?? undefined}>
                  {r.created ? `ok · ${r.created}` : "ok"}
                </ToneBadge>
                {r.created ? (
                  <CopyButton
                    text={r.created}
                    title={`Copy ${r.created}`}
                    iconSize={12}
                  />
                ) : null}
              </span>
            ) : (
              <span
                className="whitespace-normal text-rose-600 dark:text-rose-400"
                title={r.error ?? undefined}
              >
                {r.error ?? "failed"}
              </span>
            ),
          }))}
        />
      </div>
    </Dialog>
  );
}
