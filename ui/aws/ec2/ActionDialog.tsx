import { Button } from "../../lib/components/Button";
import { Dialog } from "../../lib/components/Dialog";
import { Spinner } from "../../lib/components/Spinner";
import { FieldCard } from "../../shell/kit";
import {
  ACTION_DESCRIPTIONS,
  ACTION_LABELS,
  actionPlan,
  actionTitle,
  canHibernateInstead,
  skippedText,
} from "./model";
import type { InstanceAction, InstanceRow } from "./types";

export interface PendingAction {
  action: InstanceAction;
  ids: string[];
}

export type ActionDialogProps = {
  pending: PendingAction;
  rows: readonly InstanceRow[];
  busy: boolean;
  onChange: (pending: PendingAction) => void;
  onCancel: () => void;
  // Called with exactly the instances listed as eligible when the user confirms.
  onConfirm: (action: InstanceAction, ids: string[]) => void;
};

export function ActionDialog({
  pending,
  rows,
  busy,
  onChange,
  onCancel,
  onConfirm,
}: ActionDialogProps) {
  const { action } = pending;
  const { eligible, skipped } = actionPlan(action, pending.ids, rows);
  const label = ACTION_LABELS[action];
  const destructive = action === "stop" || action === "hibernate";
  return (
    <Dialog
      open
      onOpenChange={(open) => !open && !busy && onCancel()}
      title={actionTitle(action, eligible.length)}
      description={ACTION_DESCRIPTIONS[action]}
      footer={
        <>
          {canHibernateInstead(action, eligible) ? (
            <Button
              variant="outline"
              disabled={busy}
              onClick={() =>
                onChange({ action: "hibernate", ids: pending.ids })
              }
            >
              Hibernate instead
            </Button>
          ) : null}
          <Button
            variant={destructive ? "destructive" : "default"}
            disabled={busy || eligible.length === 0}
            onClick={() =>
              onConfirm(
                action,
                eligible.map((r) => r.instanceId),
              )
            }
          >
            {busy ? <Spinner size={12} /> : null}
            {label} {eligible.length}
          </Button>
        </>
      }
    >
      <div className="grid gap-3">
        <FieldCard
          title="Instances"
          fields={eligible.map((r) => ({
            label: r.name || "unnamed",
            value: `${r.instanceId} · ${r.state}`,
            mono: true,
            copy: r.instanceId,
          }))}
        />
        {skipped.length > 0 ? (
          <p className="text-sm text-muted-foreground">
            {skippedText(skipped)}
          </p>
        ) : null}
      </div>
    </Dialog>
  );
}
