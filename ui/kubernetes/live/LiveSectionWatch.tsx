import type { ReactNode } from "react";
import { createContext, useContext } from "react";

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
  section: string;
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

// Wraps a section's content in its live watch (section, kinds and namespace name the watch).
// Until the back end streams sections the lists are snapshots with Refresh, so the watch stays
// idle and its badges show nothing.
export function LiveSectionWatch({ children }: LiveSectionWatchProps) {
  return (
    <LiveWatchContext.Provider value={IDLE}>
      {children}
    </LiveWatchContext.Provider>
  );
}
