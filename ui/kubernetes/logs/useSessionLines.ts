import { useCallback, useRef } from "react";
import { Channel, errorText, invoke } from "../../lib/ipc";
import * as log from "../../lib/log";
import type { LogLine, LogMessage, WindowPage } from "./model";

// Line lists and channels of every session the screen follows, keyed by session id. The
// current session's list is what the single view shows; the others feed the grid.
export interface SessionLines {
  lists: Map<string, LogLine[]>;
  channels: Map<string, Channel<LogMessage>>;
  // Appends the lines newer than those held, keeping the newest `cap`.
  append: (id: string, lines: LogLine[], cap: number) => LogLine[];
  replace: (id: string, lines: LogLine[]) => void;
  forget: (id: string) => void;
  // A new channel for the session; the old one is closed. `dropped` runs when the back end lost
  // messages of it.
  channel: (
    id: string,
    handler: (m: LogMessage) => void,
    dropped?: () => void,
  ) => Channel<LogMessage>;
  drop: (id: string) => void;
}

export function useSessionLines(): SessionLines {
  const lists = useRef(new Map<string, LogLine[]>()).current;
  const channels = useRef(new Map<string, Channel<LogMessage>>()).current;
  const append = useCallback(
    (id: string, lines: LogLine[], cap: number) => {
      const held = lists.get(id) ?? [];
      // After a re-read of the window, batches sent before it carry lines it already holds.
      const newest = held.length > 0 ? held[held.length - 1].seq : -1;
      const fresh =
        lines.length > 0 && lines[0].seq <= newest
          ? lines.filter((l) => l.seq > newest)
          : lines;
      const next = [...held, ...fresh];
      const kept = next.length > cap ? next.slice(next.length - cap) : next;
      lists.set(id, kept);
      return kept;
    },
    [lists],
  );
  const replace = useCallback(
    (id: string, lines: LogLine[]) => lists.set(id, lines),
    [lists],
  );
  const drop = useCallback(
    (id: string) => {
      channels.get(id)?.close();
      channels.delete(id);
    },
    [channels],
  );
  const forget = useCallback(
    (id: string) => {
      drop(id);
      lists.delete(id);
    },
    [drop, lists],
  );
  const channel = useCallback(
    (id: string, handler: (m: LogMessage) => void, dropped?: () => void) => {
      drop(id);
      const c = new Channel<LogMessage>(handler);
      c.ondropped = dropped;
      channels.set(id, c);
      return c;
    },
    [channels, drop],
  );
  return { lists, channels, append, replace, forget, channel, drop };
}

export async function stopSession(id: string, context: string): Promise<void> {
  try {
    await invoke("k8s_logs_stop", { sessionId: id });
  } catch (e) {
    log.warn(`${context}: ${errorText(e)}`);
  }
}

export function newestWindow(id: string, limit: number): Promise<WindowPage> {
  return invoke<WindowPage>("k8s_logs_window", {
    query: { sessionId: id, beforeSeq: null, afterSeq: null, limit },
  });
}
