import { useSyncExternalStore } from "react";
import type { PendingTarget } from "./model";

// Targets other sections hand the full log viewer ("View logs", "Open in Log Viewer"), one per
// cluster tab, until the viewer has applied them.
const pending = new Map<string, PendingTarget>();
const listeners = new Set<() => void>();

export function requestLogs(tabId: string, target: PendingTarget): void {
  pending.set(tabId, target);
  listeners.forEach((l) => l());
}

export function clearPendingLogs(tabId: string): void {
  if (pending.delete(tabId)) listeners.forEach((l) => l());
}

export function usePendingLogs(tabId: string): PendingTarget | null {
  return useSyncExternalStore(
    (l) => {
      listeners.add(l);
      return () => listeners.delete(l);
    },
    () => pending.get(tabId) ?? null,
  );
}
