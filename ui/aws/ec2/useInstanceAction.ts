import { useCallback, useEffect, useRef, useState } from "react";
import { errorText } from "../../lib/ipc";
import * as log from "../../lib/log";
import { toast } from "../../lib/toast";
import type { PendingAction } from "./ActionDialog";
import { ACTION_LABELS } from "./model";
import type { InstanceAction } from "./types";

export const SECOND_RELOAD_MS = 5000;

export interface InstanceActionFlow {
  pending: PendingAction | null;
  setPending: (pending: PendingAction | null) => void;
  busy: boolean;
  confirm: (action: InstanceAction, ids: string[]) => Promise<void>;
}

// The action dialog's flow: `run` sends the command; on success the dialog closes, `onDone`
// runs, and `reload` runs at once and again 5 s later; a failure keeps the dialog open.
export function useInstanceAction(
  run: (action: InstanceAction, ids: string[]) => Promise<unknown>,
  reload: () => void,
  onDone: () => void,
): InstanceActionFlow {
  const [pending, setPending] = useState<PendingAction | null>(null);
  const [busy, setBusy] = useState(false);
  const timers = useRef<ReturnType<typeof setTimeout>[]>([]);
  useEffect(() => {
    const pendingTimers = timers.current;
    return () => pendingTimers.forEach(clearTimeout);
  }, []);

  const confirm = useCallback(
    async (action: InstanceAction, ids: string[]) => {
      setBusy(true);
      try {
        await run(action, ids);
        setPending(null);
        onDone();
        reload();
        timers.current.push(setTimeout(reload, SECOND_RELOAD_MS));
      } catch (error) {
        const title = `${ACTION_LABELS[action]} failed`;
        void log.error(`${title}: ${errorText(error)}`);
        toast({ title, description: errorText(error), variant: "destructive" });
      } finally {
        setBusy(false);
      }
    },
    [run, reload, onDone],
  );

  return { pending, setPending, busy, confirm };
}
