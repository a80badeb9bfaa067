import { Button } from "../../../lib/components/Button";
import { Dialog } from "../../../lib/components/Dialog";
import { ToneBadge } from "../../../shell/kit";
import { errorHint } from "../model";
import type { ActionResult } from "../types";

// One line per message of a batch action.
export function ResultsDialog({
  title,
  results,
  onClose,
}: {
  title: string;
  results: ActionResult[];
  onClose: () => void;
}) {
  const ok = results.filter((r) => r.ok).length;
  const hint = results
    .map((r) => (r.error ? errorHint(r.error) : undefined))
    .find(Boolean);
  return (
    <Dialog
      open
      onOpenChange={(o) => !o && onClose()}
      title={title}
      description={`${ok} succeeded, ${results.length - ok} failed.`}
      footer={<Button onClick={onClose}>Close</Button>}
    >
      <ul
        aria-label="Results"
        className="max-h-72 space-y-1 overflow-auto text-sm"
      >
        {results.map((r) => (
          <li key={r.id} className="flex items-center gap-2">
            <span className="font-mono text-xs">{r.id}</span>
            {r.ok ? (
              <ToneBadge tone="emerald">ok</ToneBadge>
            ) : (
              <span
                className="text-rose-600 dark:text-rose-400"
                title={`${r.error ?? ""}\n${errorHint(r.error ?? "") ?? ""}`}
              >
                {r.error}
              </span>
            )}
          </li>
        ))}
      </ul>
      {hint ? <p className="mt-2 text-sm font-semibold">{hint}</p> : null}
    </Dialog>
  );
}
