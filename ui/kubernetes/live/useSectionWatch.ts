import { useQueryClient } from "@tanstack/react-query";
import { useEffect, useRef, useState } from "react";
import { Channel, errorText, invoke } from "../../lib/ipc";
import {
  clusterQueryKey,
  useClusterFrame,
  useEksConnection,
} from "../ClusterContext";
import type { LogLevel } from "../clusterModel";
import type { LiveDeletion, LiveWatchStatus } from "./LiveSectionWatch";
import type { LiveChange, LiveRow, WatchSection } from "./liveRows";
import { applyChange, countSummary, rowsIn, withCount } from "./liveRows";

type WatchMessage =
  | {
      type: "status";
      sessionId: string;
      state?: string;
      message?: string | null;
    }
  | { type: "error"; sessionId: string; message: string }
  | {
      type: "log";
      sessionId: string;
      level: LogLevel;
      step: string;
      message: string;
    }
  | { type: "replace"; sessionId: string; kind: string; items: LiveRow[] }
  | { type: "upsert"; sessionId: string; kind: string; item: LiveRow }
  | {
      type: "delete";
      sessionId: string;
      kind: string;
      uid: string;
      name: string;
      namespace: string;
    };

export const STARTING_TEXT = "Starting live watch\u2026";

// Commands of one session id go out one after another, each after the previous one answered,
// so a stop can never overtake the start it ends (nor a start the stop before it).
const lanes = new Map<string, Promise<unknown>>();
export function inLane<T>(
  sessionId: string,
  run: () => Promise<T>,
): Promise<T> {
  const prev = lanes.get(sessionId) ?? Promise.resolve();
  const next = prev.catch(() => undefined).then(run);
  lanes.set(sessionId, next);
  const done = () => {
    if (lanes.get(sessionId) === next) lanes.delete(sessionId);
  };
  next.then(done, done);
  return next;
}

// True while commands of the id are queued or running.
export function laneBusy(sessionId: string): boolean {
  return lanes.has(sessionId);
}

export function sectionSessionId(tabId: string, section: string): string {
  return `eks-section-${tabId}-${section}`;
}

function stateOf(state: string | undefined): LiveWatchStatus["state"] {
  if (!state) return "connecting";
  // The back end says "watching"; the badge calls it live.
  if (state === "watching") return "live";
  return state as LiveWatchStatus["state"];
}

export interface SectionWatchInput {
  section: WatchSection;
  kinds: readonly string[];
  namespace: string;
  onDelete?: (deleted: LiveDeletion) => void;
}

const IDLE: LiveWatchStatus = { state: "idle", message: null };

// Keeps one section's cached lists live through a section-watch session while mounted.
export function useSectionWatch({
  section,
  kinds,
  namespace,
  onDelete,
}: SectionWatchInput): LiveWatchStatus {
  const { connection, connectionKey } = useEksConnection();
  const frame = useClusterFrame();
  const tabId = frame?.tab.id ?? "default";
  const queryClient = useQueryClient();
  const [status, setStatus] = useState<LiveWatchStatus>(IDLE);
  const generation = useRef(0);
  // Read at message time, so new callbacks or connection objects do not restart the watch.
  const latest = useRef({ onDelete, connection, appendLog: frame?.appendLog });
  latest.current = { onDelete, connection, appendLog: frame?.appendLog };
  const kindsKey = kinds.join(",");
  const hasConnection = connection !== null;

  useEffect(() => {
    const conn = latest.current.connection;
    if (!conn || !connectionKey || kindsKey === "") {
      setStatus(IDLE);
      return;
    }
    const gens = generation;
    const gen = ++gens.current;
    const sessionId = sectionSessionId(tabId, section);
    const watched = kindsKey.split(",");
    setStatus({ state: "connecting", message: STARTING_TEXT });

    const change = (kind: string, c: LiveChange) => {
      const key = clusterQueryKey(connectionKey, [
        section,
        "list",
        kind,
        namespace,
      ]);
      // Live rows lack what only the list command fills (usage, bindings): the entry keeps the
      // time of its last fetch (none for one made here), so a list that opens it later still
      // asks for a snapshot once it is stale, and shows the live rows meanwhile.
      queryClient.setQueryData(
        key,
        (old: unknown) => applyChange(section, kind, old, c),
        { updatedAt: queryClient.getQueryState(key)?.dataUpdatedAt ?? 0 },
      );
      if (section !== "workloads") return;
      const summary = countSummary(
        kind,
        rowsIn(section, kind, queryClient.getQueryData(key)),
      );
      const prefix = clusterQueryKey(connectionKey, [
        "workloads",
        "overview",
        namespace,
      ]);
      for (const [k, data] of queryClient.getQueriesData({
        queryKey: prefix,
      })) {
        const next = withCount(data, kind, summary);
        if (next !== undefined) queryClient.setQueryData(k, next);
      }
    };
    const onMessage = (m: WatchMessage) => {
      if (gen !== gens.current) return;
      switch (m.type) {
        case "status":
          setStatus({ state: stateOf(m.state), message: m.message ?? null });
          break;
        case "error":
          setStatus({ state: "error", message: m.message });
          break;
        case "log":
          latest.current.appendLog?.({
            level: m.level,
            step: m.step,
            message: m.message,
            source: section,
          });
          break;
        case "replace":
          change(m.kind, { type: "replace", items: m.items });
          break;
        case "upsert":
          change(m.kind, { type: "upsert", item: m.item });
          break;
        case "delete": {
          const gone = {
            kind: m.kind,
            uid: m.uid,
            name: m.name,
            namespace: m.namespace,
          };
          change(m.kind, { type: "delete", ...gone });
          latest.current.onDelete?.(gone);
          break;
        }
      }
    };
    const channel = new Channel<WatchMessage>(onMessage);
    inLane(sessionId, () =>
      invoke("k8s_section_watch_start", {
        options: {
          sessionId,
          connection: conn,
          section,
          kinds: watched,
          namespace,
        },
        onEvent: channel,
      }),
    ).then(
      () => {
        // Superseded while starting, with no newer start behind it: end what was started.
        if (gen !== gens.current && !laneBusy(sessionId))
          void inLane(sessionId, () =>
            invoke("k8s_section_watch_stop", { sessionId }),
          ).catch(() => {});
      },
      (e: unknown) => {
        channel.close();
        if (gen === gens.current)
          setStatus({ state: "error", message: errorText(e) });
      },
    );
    return () => {
      if (gen === gens.current) gens.current++;
      channel.close();
      void inLane(sessionId, () =>
        invoke("k8s_section_watch_stop", { sessionId }),
      ).catch(() => {});
    };
    // `hasConnection` restarts when a connection appears; a new object of the same key does not.
  }, [
    connectionKey,
    hasConnection,
    tabId,
    section,
    kindsKey,
    namespace,
    queryClient,
  ]);

  return status;
}
