import type { LogLevel, LogLine } from "./model";
import { clearPendingLogs } from "./pendingLogs";

// What a cluster tab's full log viewer showed, kept while the page lives. Within a tab the
// viewer stays mounted while other sections show, but another tool or another cluster tab
// removes it, and coming back must find the same target streaming with the same search,
// filters and pins. Held in memory only: a reload starts with no target, as storage keeps
// just the namespace and the target list.
export interface KeptTarget {
  // The connection the target belongs to; another one forgets it.
  connectionKey: string;
  key: string;
  container: string;
  previous: boolean;
  pendingLabel: string | null;
}

export interface KeptFilters {
  search: string;
  regex: boolean;
  hiddenLevels: LogLevel[];
  hiddenPods: string[];
  hiddenFields: string[];
  pins: LogLine[];
}

export type KeptView = Partial<KeptTarget & KeptFilters>;

const kept = new Map<string, KeptView>();

export function keptView(tabId: string): KeptView | null {
  return kept.get(tabId) ?? null;
}

export function keepView(tabId: string, part: KeptView): void {
  kept.set(tabId, { ...kept.get(tabId), ...part });
}

// The cluster tab closed: nothing of its viewer comes back, and a target handed to it goes.
export function forgetLogTab(tabId: string): void {
  kept.delete(tabId);
  clearPendingLogs(tabId);
}
