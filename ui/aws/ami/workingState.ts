// The finder's in-memory working state per account tab: it outlives the screen (closing and
// reopening the tool keeps the results), is shared by every mounted copy, and is dropped when
// the tab closes.
import { useCallback, useSyncExternalStore } from "react";
import type { ImageRecord } from "../services";

export interface AmiResults {
  images: ImageRecord[];
  nextToken: string | null;
  notFound: string[];
  key: string;
}

export interface RegionScan {
  running: boolean;
  found: Record<string, string[]>;
  done: boolean;
}

export interface WorkingState {
  results: AmiResults;
  scan: RegionScan;
  loading: null | "search" | "more";
  error: unknown;
}

export const EMPTY_RESULTS: AmiResults = {
  images: [],
  nextToken: null,
  notFound: [],
  key: "",
};
export const IDLE_SCAN: RegionScan = { running: false, found: {}, done: false };

const INITIAL: WorkingState = {
  results: EMPTY_RESULTS,
  scan: IDLE_SCAN,
  loading: null,
  error: null,
};

const states = new Map<string, WorkingState>();
// Bumped when a tab's state is dropped, so a search that finishes after its tab closed writes
// nothing back.
const epochs = new Map<string, number>();
export const epochOf = (tabId: string) => epochs.get(tabId) ?? 0;
const listeners = new Map<string, Set<() => void>>();

export function readWorking(tabId: string): WorkingState {
  return states.get(tabId) ?? INITIAL;
}

export function updateWorking(
  tabId: string,
  change: (state: WorkingState) => Partial<WorkingState>,
): void {
  const current = readWorking(tabId);
  states.set(tabId, { ...current, ...change(current) });
  for (const listener of listeners.get(tabId) ?? []) listener();
}

export function dropWorking(tabId: string): void {
  states.delete(tabId);
  epochs.set(tabId, epochOf(tabId) + 1);
  for (const listener of listeners.get(tabId) ?? []) listener();
}

export function useWorkingState(
  tabId: string,
): [
  WorkingState,
  (change: (s: WorkingState) => Partial<WorkingState>) => void,
] {
  const subscribe = useCallback(
    (listener: () => void) => {
      let set = listeners.get(tabId);
      if (!set) {
        set = new Set();
        listeners.set(tabId, set);
      }
      set.add(listener);
      return () => {
        set.delete(listener);
        if (set.size === 0) listeners.delete(tabId);
      };
    },
    [tabId],
  );
  const state = useSyncExternalStore(subscribe, () => readWorking(tabId));
  const update = useCallback(
    (change: (s: WorkingState) => Partial<WorkingState>) =>
      updateWorking(tabId, change),
    [tabId],
  );
  return [state, update];
}
