import type { ReactNode } from "react";
import { createContext, useContext } from "react";
import type { WatchSection } from "./liveRows";
import { useSectionWatch } from "./useSectionWatch";

export type LiveWatchState =
  "idle" | "connecting" | "live" | "reconnecting" | "paused" | "error";

export interface LiveWatchStatus {
  state: LiveWatchState;
  message: string | null;
}

export interface LiveDeletion {
  kind: string;
  uid: string;
  name: string;
  namespace: string;
}

export interface LiveSectionWatchProps {
  section: WatchSection;
  kinds: readonly string[];
  namespace: string;
  onDelete?: (deleted: LiveDeletion) => void;
  children: ReactNode;
}

const IDLE: LiveWatchStatus = { state: "idle", message: null };

const LiveWatchContext = createContext<LiveWatchStatus>(IDLE);

// The state of the live watch around the current section, for its status badges.
export function useLiveWatch(): LiveWatchStatus {
  return useContext(LiveWatchContext);
}

// Wraps a section's list and detail views in its live watch (section, kinds and namespace name
// the watch), so the watch runs on while a detail is open and every badge inside shows it.
export function LiveSectionWatch({
  section,
  kinds,
  namespace,
  onDelete,
  children,
}: LiveSectionWatchProps) {
  const status = useSectionWatch({ section, kinds, namespace, onDelete });
  return (
    <LiveWatchContext.Provider value={status}>
      {children}
    </LiveWatchContext.Provider>
  );
}
