import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { errorText, invoke } from "../../lib/ipc";
import * as log from "../../lib/log";
import { toast } from "../../lib/toast";
import { usePersistentState } from "../../lib/usePersistentState";
import type { ConnLogEntry, ConnectionSpec } from "../clusterModel";
import type {
  LogLine,
  LogMessage,
  LogSelector,
  PendingTarget,
  PodRef,
  SearchResult,
  StreamInfo,
  WindowPage,
  WorkloadRef,
} from "./model";
import {
  ALL_CONTAINERS,
  MAX_TARGETS,
  SEARCH_PAGE,
  VIEW_CAP,
  WINDOW_SIZE,
  attachKeyOf,
  covers,
  embeddedSessionId,
  entryLabel,
  millisWindow,
  parseTargetKey,
  perSessionCap,
  sessionIdFor,
  sessionWindow,
  targetKey,
  thousands,
  wantedAge,
} from "./model";
import type { LogSettings } from "./useLogSettings";
import { keepView, keptView } from "./keptTarget";
import { tabLogNamespace } from "./useLogSettings";
import { newestWindow, stopSession, useSessionLines } from "./useSessionLines";

export interface TargetEntry {
  id: string;
  namespace: string;
  targetKey: string;
  label: string;
}

export interface LogViewArgs {
  connection: ConnectionSpec | null;
  connectionKey: string;
  clusterLabel: string;
  tabId: string;
  active: boolean;
  embedded: boolean;
  fixed?: { namespace: string; selector: LogSelector } | null;
  pending?: PendingTarget | null;
  onPendingApplied?: () => void;
  settings: LogSettings;
  appendLog?: (entry: Omit<ConnLogEntry, "ts"> & { ts?: number }) => void;
}

export interface ScreenLogEntry {
  level: string;
  step: string;
  message: string;
}

const LIST_REFRESH_MS = 10_000;

export function useLogView(a: LogViewArgs) {
  const s = a.settings;
  const tabNs = tabLogNamespace(a.tabId);
  const [storedNs, setStoredNs] = usePersistentState("namespace", "", tabNs);
  const [targets, setTargets, , targetsLoaded] = usePersistentState<
    TargetEntry[]
  >("targets", [], tabNs);
  const [viewMode, setViewMode] = usePersistentState<"single" | "grid">(
    "view-mode",
    "single",
    tabNs,
  );
  const namespace = a.fixed ? a.fixed.namespace : storedNs;
  const full = !a.embedded && !a.fixed;
  // The full viewer comes back to the target and search it had when its tool or cluster tab
  // was left.
  const [kept] = useState(() => (full ? keptView(a.tabId) : null));
  const [key, setKey] = useState<string>(
    a.fixed
      ? targetKey(a.fixed.selector, a.fixed.namespace)
      : (kept?.key ?? ""),
  );
  const [pendingLabel, setPendingLabel] = useState<string | null>(
    kept?.pendingLabel ?? null,
  );
  const [container, setContainer] = useState(kept?.container ?? ALL_CONTAINERS);
  const [previous, setPrevious] = useState(kept?.previous ?? false);
  const [namespaces, setNamespaces] = useState<string[]>([]);
  const [listingNs, setListingNs] = useState<string | null>(null);
  const [workloads, setWorkloads] = useState<WorkloadRef[]>([]);
  const [pods, setPods] = useState<PodRef[]>([]);
  const [listed, setListed] = useState<{ conn: string; ns: string } | null>(
    null,
  );
  const [listing, setListing] = useState(false);
  const [resolved, setResolved] = useState<PodRef[]>([]);
  const [lines, setLines] = useState<LogLine[]>([]);
  const [streams, setStreams] = useState<StreamInfo[]>([]);
  const [counts, setCounts] = useState({ dropped: 0, total: 0, retained: 0 });
  const [live, setLive] = useState(false);
  const [paused, setPaused] = useState<Set<string>>(new Set());
  const [loading, setLoading] = useState<null | "attach" | "range">(null);
  const [starting, setStarting] = useState(false);
  const [atOldest, setAtOldest] = useState(false);
  const [browsing, setBrowsing] = useState(false);
  const [stick, setStick] = useState(true);
  const [prepended, setPrepended] = useState(0);
  const [error, setError] = useState<string | null>(null);
  const [screenLog, setScreenLog] = useState<ScreenLogEntry[]>([]);
  const [search, setSearch] = useState(kept?.search ?? "");
  const [regex, setRegex] = useState(kept?.regex ?? false);
  const [results, setResults] = useState<SearchResult | null>(null);
  const [pickerOpen, setPickerOpen] = useState(false);
  const [, setTick] = useState(0);

  const sessions = useSessionLines();
  const generation = useRef(0);
  const embeddedId = useRef(embeddedSessionId()).current;
  const runningKey = useRef<string | null>(null);
  const sessionAge = useRef<number | null>(null);
  const fetching = useRef(false);
  const handling = useRef(new Set<string>());
  // The target the view comes back to: the kept one when the viewer mounts again, the current
  // one when the section is hidden. The first start on it resumes the view (pins, hidden pods
  // and search as they were); any other start is fresh and drops them.
  const resumeFor = useRef<string | null>(kept?.key ?? null);
  const searchAfterStart = useRef(false);
  const [freshStarts, setFreshStarts] = useState(0);
  const keyNow = useRef(key);
  keyNow.current = key;

  const parsed = useMemo(() => parseTargetKey(key), [key]);
  const selector = parsed?.selector ?? null;
  const targetNs = parsed?.namespace ?? namespace;
  const sessionId = a.embedded
    ? embeddedId
    : sessionIdFor(a.tabId, targetNs, key);
  const range = useMemo(
    () => ({ value: s.range, from: s.from, to: s.to }),
    [s.range, s.from, s.to],
  );
  const streamOptions = {
    container,
    includeInit: s.includeInit,
    follow: s.follow,
    previous,
  };
  const attachKey = attachKeyOf(a.connectionKey, targetNs, key, streamOptions);
  const cap = a.embedded ? WINDOW_SIZE : perSessionCap(targets.length);

  // Refs the channel handlers read.
  const current = useRef({ sessionId, browsing, cap });
  current.current = { sessionId, browsing, cap };

  const pushLog = useCallback(
    (e: ScreenLogEntry) => {
      setScreenLog((l) => [...l, e].slice(-400));
      a.appendLog?.({
        ...e,
        level: e.level as ConnLogEntry["level"],
        source: "logs",
      });
    },
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [a.appendLog],
  );

  const onMessage = useCallback(
    (gen: number, id: string, m: LogMessage) => {
      const isCurrent = id === current.current.sessionId;
      if (isCurrent && gen !== generation.current) return;
      switch (m.type) {
        case "status":
          if (!isCurrent) return;
          if (m.state === "streaming") setError(null);
          if (m.state === "attached") setLoading(null);
          if (m.message)
            pushLog({ level: "info", step: "status", message: m.message });
          break;
        case "log":
          pushLog({ level: m.level, step: m.step, message: m.message });
          break;
        case "error":
          setError(m.message);
          setLoading(null);
          pushLog({ level: "error", step: "error", message: m.message });
          break;
        case "streams":
          if (isCurrent) setStreams(m.streams);
          break;
        case "lines": {
          const list = sessions.append(
            id,
            m.lines,
            isCurrent ? current.current.cap : perSessionCap(MAX_TARGETS),
          );
          if (isCurrent) {
            setLoading(null);
            setCounts({
              dropped: m.dropped,
              total: m.total,
              retained: Math.max(0, m.total - m.dropped),
            });
            if (!current.current.browsing) setLines(list);
          } else setTick((t) => t + 1);
          break;
        }
      }
    },
    [pushLog, sessions],
  );

  // ---- Lists ---------------------------------------------------------------------------------

  useEffect(() => {
    if (!a.connection) return;
    let cancelled = false;
    const conn = a.connectionKey;
    invoke<string[]>("k8s_logs_list_namespaces", { connection: a.connection })
      .then((names) => {
        if (cancelled) return;
        setNamespaces(names);
        if (!a.fixed && storedNs && !names.includes(storedNs)) {
          setStoredNs("");
          setKey("");
          setResolved([]);
          setWorkloads([]);
          setPods([]);
        }
      })
      .catch((e: unknown) => {
        if (!cancelled && conn)
          toast({
            title: "Could not list namespaces",
            description: errorText(e),
            variant: "destructive",
          });
      });
    return () => {
      cancelled = true;
    };
    // Once per connection.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [a.connectionKey]);

  const listNs = listingNs ?? namespace;
  const listTargets = useCallback(
    async (silent: boolean) => {
      if (!a.connection) return;
      const conn = a.connectionKey;
      const ns = listNs;
      if (!silent) setListing(true);
      try {
        const [w, p] = await Promise.all([
          invoke<WorkloadRef[]>("k8s_logs_list_workloads", {
            connection: a.connection,
            namespace: ns,
          }),
          invoke<PodRef[]>("k8s_logs_list_pods", {
            connection: a.connection,
            namespace: ns,
            labelSelector: null,
          }),
        ]);
        if (conn !== a.connectionKey) return;
        setWorkloads(w);
        setPods(p);
        setListed({ conn, ns });
      } catch (e) {
        if (!silent) {
          toast({
            title: "Could not list workloads",
            description: errorText(e),
            variant: "destructive",
          });
          setWorkloads([]);
          setPods([]);
        }
      } finally {
        if (!silent) setListing(false);
      }
    },
    [a.connection, a.connectionKey, listNs],
  );

  useEffect(() => {
    void listTargets(false);
  }, [listTargets]);

  useEffect(() => {
    if (!a.active && !a.embedded) return;
    const t = setInterval(() => void listTargets(true), LIST_REFRESH_MS);
    return () => clearInterval(t);
  }, [a.active, a.embedded, listTargets]);

  // The chosen pod or workload vanished from a listing: forget it (label targets stay).
  useEffect(() => {
    if (!listed || a.fixed || !selector || selector.kind === "labels") return;
    if (listed.ns !== "" && listed.ns !== targetNs) return;
    const found =
      selector.kind === "pod"
        ? pods.some(
            (p) =>
              p.name === selector.name &&
              (!parsed?.namespace || p.namespace === parsed.namespace),
          )
        : workloads.some(
            (w) =>
              w.kind === selector.workloadKind &&
              w.name === selector.name &&
              (!parsed?.namespace || w.namespace === parsed.namespace),
          );
    if (!found && !pendingLabel) setKey("");
    // Only when a listing arrives.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [listed, pods, workloads]);

  // Pods of the target, for the container menu and the progress.
  const resolveTarget = useCallback(async () => {
    if (!a.connection || !selector) {
      setResolved([]);
      return;
    }
    try {
      setResolved(
        await invoke<PodRef[]>("k8s_logs_resolve_workload_pods", {
          connection: a.connection,
          namespace: targetNs,
          selector,
        }),
      );
    } catch {
      setResolved([]);
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [a.connection, a.connectionKey, targetNs, key]);

  useEffect(() => {
    void resolveTarget();
  }, [resolveTarget]);
  useEffect(() => {
    if (!a.active && !a.embedded) return;
    const t = setInterval(() => void resolveTarget(), LIST_REFRESH_MS);
    return () => clearInterval(t);
  }, [a.active, a.embedded, resolveTarget]);

  const streamPods = useMemo(
    () => [...new Set(streams.map((x) => x.pod))].sort().join(","),
    [streams],
  );
  useEffect(() => {
    if (streamPods) void listTargets(true);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [streamPods]);

  // ---- Sessions ------------------------------------------------------------------------------

  const resetView = useCallback(() => {
    setError(null);
    setLines([]);
    setStreams([]);
    setCounts({ dropped: 0, total: 0, retained: 0 });
    setResults(null);
    setAtOldest(false);
    setBrowsing(false);
    setStick(true);
  }, []);

  const applyWindow = useCallback(
    (id: string, page: WindowPage) => {
      sessions.replace(id, page.lines);
      setLines(page.lines);
      setAtOldest(page.atOldest);
      if (page.retained > 0)
        setCounts((c) => ({ ...c, retained: page.retained }));
      setBrowsing(false);
      setStick(true);
    },
    [sessions],
  );

  // The back end dropped channel messages nobody read in time: the session's buffer still holds
  // the lines, so the newest window replaces what the view missed.
  const reread = useCallback(
    (gen: number, id: string) => {
      void (async () => {
        try {
          const isCurrent = id === current.current.sessionId;
          const page = await newestWindow(
            id,
            isCurrent ? current.current.cap : perSessionCap(MAX_TARGETS),
          );
          if (isCurrent && gen !== generation.current) return;
          if (isCurrent && !current.current.browsing) applyWindow(id, page);
          else {
            sessions.replace(id, page.lines);
            setTick((t) => t + 1);
          }
        } catch (e) {
          log.warn(`rereadLogs: ${errorText(e)}`);
        }
      })();
    },
    [applyWindow, sessions],
  );

  const reattach = useCallback(async (): Promise<boolean> => {
    let running: {
      attachKey: string;
      sinceSeconds: number | null;
      retained: number;
    } | null;
    try {
      running = await invoke("k8s_logs_running", { sessionId });
    } catch (e) {
      log.warn(`runningLogSession: ${errorText(e)}`);
      return false;
    }
    if (!running || running.attachKey !== attachKey) return false;
    if (!covers(running.sinceSeconds, wantedAge(range))) return false;
    const gen = ++generation.current;
    setError(null);
    setResults(null);
    setLoading("attach");
    const id = sessionId;
    const channel = sessions.channel(
      id,
      (m) => onMessage(gen, id, m),
      () => reread(gen, id),
    );
    try {
      const ok = await invoke<boolean>("k8s_logs_attach", {
        sessionId: id,
        onEvent: channel,
      });
      if (!ok) {
        sessions.drop(id);
        setLoading(null);
        return false;
      }
    } catch (e) {
      log.warn(`attachLogs: ${errorText(e)}`);
      setLoading(null);
      return false;
    }
    runningKey.current = running.attachKey;
    sessionAge.current = running.sinceSeconds;
    setLive(true);
    try {
      const page = await newestWindow(id, cap);
      if (gen !== generation.current) return true;
      applyWindow(id, page);
      setScreenLog([
        {
          level: "info",
          step: "ui",
          message: `Reattached to the running session — ${thousands(page.retained)} lines retained.`,
        },
      ]);
    } catch (e) {
      log.warn(`attachLogs: ${errorText(e)}`);
    }
    setLoading(null);
    return true;
  }, [
    sessionId,
    attachKey,
    range,
    sessions,
    onMessage,
    reread,
    cap,
    applyWindow,
  ]);

  const start = useCallback(
    async (user: boolean) => {
      if (!a.connection) {
        if (user)
          toast({ title: "Select a cluster first", variant: "destructive" });
        return;
      }
      if (!targetNs || !selector) {
        if (user)
          toast({
            title: selector ? "Pick a namespace" : "Pick a workload or pod",
            variant: "destructive",
          });
        return;
      }
      const wanted = wantedAge(range);
      if (
        !user &&
        runningKey.current === attachKey &&
        live &&
        covers(sessionAge.current, wanted)
      )
        return;
      if (!a.embedded && !live && (await reattach())) {
        resumeFor.current = null;
        return;
      }
      const gen = ++generation.current;
      const resuming = resumeFor.current === key;
      resumeFor.current = null;
      searchAfterStart.current = resuming;
      if (!resuming) setFreshStarts((n) => n + 1);
      resetView();
      setScreenLog([]);
      setLoading(runningKey.current === attachKey ? "range" : "attach");
      setStarting(true);
      const id = sessionId;
      sessions.forget(id);
      await stopSession(id, "stopLogs before start");
      if (gen !== generation.current) return;
      sessionAge.current = wanted;
      setLive(true);
      pushLog({
        level: "info",
        step: "ui",
        message: `Attaching and loading history against ${a.clusterLabel || "the selected cluster"}...`,
      });
      const channel = sessions.channel(
        id,
        (m) => onMessage(gen, id, m),
        () => reread(gen, id),
      );
      const w = sessionWindow(range);
      try {
        await invoke("k8s_logs_start", {
          options: {
            sessionId: id,
            attachKey,
            connection: a.connection,
            namespace: targetNs,
            selector,
            containers: container === ALL_CONTAINERS ? [] : [container],
            includeInitContainers: s.includeInit,
            follow: s.follow,
            tailLines: null,
            sinceSeconds: w.sinceSeconds,
            sinceTime: w.sinceTime,
            untilMillis: w.untilMillis,
            previous,
          },
          onEvent: channel,
        });
        if (gen !== generation.current) {
          void stopSession(id, "stopLogs error");
          return;
        }
        runningKey.current = attachKey;
      } catch (e) {
        if (gen === generation.current) {
          setLive(false);
          setLoading(null);
          setError(errorText(e));
          pushLog({ level: "error", step: "ui", message: errorText(e) });
        }
      } finally {
        if (gen === generation.current) setStarting(false);
      }
    },

    [
      a.connection,
      a.embedded,
      a.clusterLabel,
      targetNs,
      selector,
      key,
      range,
      attachKey,
      live,
      sessionId,
      container,
      previous,
      s.includeInit,
      s.follow,
      reattach,
      resetView,
      onMessage,
      reread,
      sessions,
      pushLog,
    ],
  );

  const stop = useCallback(async () => {
    const gen = ++generation.current;
    runningKey.current = null;
    const id = sessionId;
    await stopSession(id, "stopLogs error");
    if (gen === generation.current) {
      sessions.drop(id);
      setLive(false);
      setLoading(null);
      pushLog({ level: "info", step: "ui", message: "Session stopped" });
    }
  }, [sessionId, sessions, pushLog]);

  const isPaused = paused.has(sessionId);
  const pause = useCallback(async () => {
    setPaused((p) => new Set(p).add(sessionId));
    setLive(false);
    sessions.drop(sessionId);
    try {
      await invoke("k8s_logs_detach", { sessionId });
    } catch (e) {
      log.warn(`detachLogs on pause: ${errorText(e)}`);
    }
    pushLog({
      level: "info",
      step: "ui",
      message:
        "Paused — the session keeps collecting; Resume shows what arrived.",
    });
  }, [sessionId, sessions, pushLog]);

  const resume = useCallback(async () => {
    setPaused((p) => {
      const n = new Set(p);
      n.delete(sessionId);
      return n;
    });
    const gen = generation.current;
    const id = sessionId;
    const channel = sessions.channel(
      id,
      (m) => onMessage(gen, id, m),
      () => reread(gen, id),
    );
    try {
      const ok = await invoke<boolean>("k8s_logs_attach", {
        sessionId: id,
        onEvent: channel,
      });
      if (!ok) {
        await start(true);
        return;
      }
      // A search typed while paused runs once the view is live again.
      searchAfterStart.current = true;
      setLive(true);
      const page = await newestWindow(id, cap);
      if (gen === generation.current && !current.current.browsing && !results)
        applyWindow(id, page);
    } catch (e) {
      log.warn(`resume: ${errorText(e)}`);
    }
  }, [
    sessionId,
    sessions,
    onMessage,
    reread,
    start,
    cap,
    results,
    applyWindow,
  ]);

  // Automatic start.
  const listedHasTarget = useMemo(() => {
    if (!selector || !listed || listed.conn !== a.connectionKey) return false;
    if (listed.ns !== "" && listed.ns !== targetNs) return false;
    if (selector.kind === "pod")
      return pods.some(
        (p) => p.name === selector.name && p.namespace === targetNs,
      );
    if (selector.kind === "workload")
      return workloads.some(
        (w) =>
          w.kind === selector.workloadKind &&
          w.name === selector.name &&
          w.namespace === targetNs,
      );
    return true;
  }, [selector, listed, a.connectionKey, targetNs, pods, workloads]);

  useEffect(() => {
    if ((!a.active && !a.embedded) || isPaused || pickerOpen) return;
    if (!a.connection || !targetNs || !selector) {
      if (live || starting) void stop();
      return;
    }
    if (selector.kind === "labels" || a.embedded || listedHasTarget)
      void start(false);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [
    a.active,
    attachKey,
    listedHasTarget,
    isPaused,
    pickerOpen,
    range.value,
    range.from,
    range.to,
  ]);

  // Hidden section or removed screen: every session of the screen stops.
  const stopAll = useCallback(() => {
    generation.current++;
    const ids = new Set<string>([sessionId, ...targets.map((t) => t.id)]);
    for (const id of ids) {
      void stopSession(id, "stopLogs error");
      sessions.forget(id);
    }
    runningKey.current = null;
    setLive(false);
    setLoading(null);
  }, [sessionId, targets, sessions]);
  const stopAllRef = useRef(stopAll);
  stopAllRef.current = stopAll;
  // Hidden while another section shows: the held lines go too; the search, filters and pins
  // stay, and showing the section again streams and searches afresh.
  useEffect(() => {
    if (a.active || a.embedded) return;
    stopAllRef.current();
    resetView();
    resumeFor.current = keyNow.current;
  }, [a.active, a.embedded, resetView]);
  useEffect(() => () => stopAllRef.current(), []);

  // Another cluster: the target and everything read from it go. No connection (the tab still
  // resolving, or reconnecting) is not another cluster; the automatic start stops the view.
  const lastConn = useRef(kept?.connectionKey ?? a.connectionKey);
  useEffect(() => {
    if (!a.connectionKey || lastConn.current === a.connectionKey) return;
    const was = lastConn.current;
    lastConn.current = a.connectionKey;
    if (!was) return;
    if (!a.embedded) {
      setKey("");
      setResolved([]);
      setWorkloads([]);
      setPods([]);
    }
    resetView();
    if (live || starting) void stop();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [a.connectionKey]);

  // After the connection check above, so the kept target names the connection it was read from.
  useEffect(() => {
    if (!full) return;
    keepView(a.tabId, {
      connectionKey: lastConn.current,
      key,
      container,
      previous,
      pendingLabel,
    });
  }, [full, a.tabId, a.connectionKey, key, container, previous, pendingLabel]);
  useEffect(() => {
    if (full) keepView(a.tabId, { search, regex });
  }, [full, a.tabId, search, regex]);

  // A pending target from another section.
  useEffect(() => {
    if (!a.pending || a.embedded) return;
    setStoredNs(a.pending.namespace);
    setKey(targetKey(a.pending.selector));
    setContainer(ALL_CONTAINERS);
    setPendingLabel(a.pending.label);
    toast({ title: `Streaming logs for ${a.pending.label}` });
    a.onPendingApplied?.();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [a.pending]);

  // ---- Targets (full mode) -------------------------------------------------------------------

  // Merged into the stored list, so only once it has loaded: a change made before that is
  // written over the list on screen, and would drop the stored entries.
  useEffect(() => {
    if (a.embedded || !targetsLoaded || !targetNs || !key || !selector) return;
    const id = sessionIdFor(a.tabId, targetNs, key);
    setTargets((list) => {
      const label = entryLabel(targetNs, selector);
      let next = list.some((t) => t.id === id)
        ? list.map((t) => (t.id === id ? { ...t, label } : t))
        : [...list, { id, namespace: targetNs, targetKey: key, label }];
      while (next.length > MAX_TARGETS) {
        const drop = next.find((t) => t.id !== id)!;
        void stopSession(drop.id, "stopLogs error");
        sessions.forget(drop.id);
        next = next.filter((t) => t !== drop);
      }
      return next;
    });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [targetsLoaded, targetNs, key]);

  const activate = useCallback(
    (t: TargetEntry) => {
      if (t.namespace !== storedNs) setStoredNs(t.namespace);
      setKey(t.targetKey);
      setPendingLabel(null);
      const held = sessions.lists.get(t.id);
      setLines(held ?? []);
      setLive(false);
    },
    [storedNs, setStoredNs, sessions],
  );

  const closeTarget = useCallback(
    (t: TargetEntry) => {
      void stopSession(t.id, "stopLogs error");
      sessions.forget(t.id);
      setPaused((p) => {
        const n = new Set(p);
        n.delete(t.id);
        return n;
      });
      setTargets((list) => {
        const rest = list.filter((x) => x.id !== t.id);
        if (t.id === sessionId) {
          const last = rest.at(-1);
          if (last) activate(last);
          else {
            generation.current++;
            setKey("");
            setResolved([]);
            resetView();
            setLive(false);
            setLoading(null);
          }
        }
        return rest;
      });
    },
    [sessions, sessionId, activate, resetView, setTargets],
  );

  const moveTarget = useCallback(
    (from: string, before: string) =>
      setTargets((list) => {
        const moving = list.find((t) => t.id === from);
        if (!moving || from === before) return list;
        const rest = list.filter((t) => t.id !== from);
        const i = rest.findIndex((t) => t.id === before);
        if (i < 0) return [...rest, moving];
        return [...rest.slice(0, i), moving, ...rest.slice(i)];
      }),
    [setTargets],
  );

  // Sessions of the entries that are not on screen.
  useEffect(() => {
    if (a.embedded || !a.active || !a.connection) return;
    for (const t of targets) {
      if (
        t.id === sessionId ||
        paused.has(t.id) ||
        handling.current.has(t.id) ||
        sessions.channels.has(t.id)
      )
        continue;
      const parsedKey = parseTargetKey(t.targetKey);
      const ns = parsedKey?.namespace ?? t.namespace;
      if (!parsedKey || !ns) continue;
      handling.current.add(t.id);
      const id = t.id;
      const channel = sessions.channel(
        id,
        (m) => onMessage(generation.current, id, m),
        () => reread(generation.current, id),
      );
      void (async () => {
        try {
          const ok = await invoke<boolean>("k8s_logs_attach", {
            sessionId: id,
            onEvent: channel,
          });
          if (ok) return;
          const w = sessionWindow(range);
          await invoke("k8s_logs_start", {
            options: {
              sessionId: id,
              attachKey: attachKeyOf(a.connectionKey, ns, t.targetKey, {
                container: ALL_CONTAINERS,
                includeInit: s.includeInit,
                follow: s.follow,
                previous,
              }),
              connection: a.connection,
              namespace: ns,
              selector: parsedKey.selector,
              containers: [],
              includeInitContainers: s.includeInit,
              follow: s.follow,
              previous,
              tailLines: null,
              sinceSeconds: w.sinceSeconds,
              sinceTime: w.sinceTime,
              untilMillis: w.untilMillis,
            },
            onEvent: channel,
          }).catch((e: unknown) =>
            log.warn(`start background target ${id}: ${errorText(e)}`),
          );
        } catch (e) {
          log.warn(`attach background target ${id}: ${errorText(e)}`);
        } finally {
          handling.current.delete(id);
        }
      })();
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [a.active, a.connectionKey, targets, sessionId, paused]);

  const pauseTarget = useCallback(
    async (t: TargetEntry) => {
      if (t.id === sessionId) return pause();
      setPaused((p) => new Set(p).add(t.id));
      sessions.drop(t.id);
      try {
        await invoke("k8s_logs_detach", { sessionId: t.id });
      } catch (e) {
        log.warn(`pause/resume target ${t.id}: ${errorText(e)}`);
      }
    },
    [sessionId, pause, sessions],
  );

  const resumeTarget = useCallback(
    async (t: TargetEntry) => {
      if (t.id === sessionId) return resume();
      setPaused((p) => {
        const n = new Set(p);
        n.delete(t.id);
        return n;
      });
      const id = t.id;
      const channel = sessions.channel(
        id,
        (m) => onMessage(generation.current, id, m),
        () => reread(generation.current, id),
      );
      try {
        if (
          !(await invoke<boolean>("k8s_logs_attach", {
            sessionId: id,
            onEvent: channel,
          }))
        )
          return;
        const page = await newestWindow(id, cap);
        sessions.replace(id, page.lines);
        setTick((x) => x + 1);
      } catch (e) {
        log.warn(`pause/resume target ${id}: ${errorText(e)}`);
      }
    },
    [sessionId, resume, sessions, onMessage, reread, cap],
  );

  // ---- Paging and search -----------------------------------------------------------------------

  const loadOlder = useCallback(async () => {
    if (results || fetching.current || atOldest || lines.length === 0) return;
    fetching.current = true;
    try {
      const page = await invoke<WindowPage>("k8s_logs_window", {
        query: {
          sessionId,
          beforeSeq: lines[0].seq,
          afterSeq: null,
          limit: WINDOW_SIZE,
        },
      });
      if (page.retained > 0)
        setCounts((c) => ({ ...c, retained: page.retained }));
      if (page.lines.length === 0) {
        if (page.atOldest) setAtOldest(true);
        return;
      }
      setAtOldest(page.atOldest);
      setBrowsing(true);
      setStick(false);
      setPrepended(page.lines.length);
      setLines((l) => [...page.lines, ...l].slice(0, VIEW_CAP));
    } catch {
      // the view stays as it was
    } finally {
      fetching.current = false;
    }
  }, [results, atOldest, lines, sessionId]);

  const loadNewer = useCallback(async () => {
    if (!browsing || fetching.current || lines.length === 0) return;
    fetching.current = true;
    try {
      const page = await invoke<WindowPage>("k8s_logs_window", {
        query: {
          sessionId,
          beforeSeq: null,
          afterSeq: lines[lines.length - 1].seq,
          limit: WINDOW_SIZE,
        },
      });
      if (page.retained > 0)
        setCounts((c) => ({ ...c, retained: page.retained }));
      setLines((l) => [...l, ...page.lines].slice(-VIEW_CAP));
      if (page.atNewest) setBrowsing(false);
    } catch {
      // the view stays as it was
    } finally {
      fetching.current = false;
    }
  }, [browsing, lines, sessionId]);

  const jumpToLatest = useCallback(async () => {
    setBrowsing(false);
    setStick(true);
    try {
      applyWindow(sessionId, await newestWindow(sessionId, cap));
    } catch {
      // the view stays as it was
    }
  }, [sessionId, cap, applyWindow]);

  const searching = useRef(false);
  const runSearch = useCallback(
    async (offset: number) => {
      if (!search || !live || searching.current) return;
      searching.current = true;
      const w = millisWindow(range);
      try {
        const r = await invoke<SearchResult>("k8s_logs_search", {
          query: {
            sessionId,
            pattern: search,
            regex,
            caseSensitive: false,
            limit: SEARCH_PAGE,
            offset,
            sinceMillis: w.sinceMillis,
            untilMillis: w.untilMillis,
          },
        });
        setStick(false);
        setResults((prev) =>
          offset === 0 || !prev
            ? r
            : { ...r, lines: [...prev.lines, ...r.lines] },
        );
      } catch (e) {
        if (offset === 0)
          toast({
            title: "Search failed",
            description: errorText(e),
            variant: "destructive",
          });
      } finally {
        searching.current = false;
      }
    },
    [search, live, range, sessionId, regex],
  );

  useEffect(() => {
    if (!search) {
      setResults(null);
      return;
    }
    const t = setTimeout(() => void runSearch(0), 400);
    return () => clearTimeout(t);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [search, regex]);

  // The view resumed under a search text, as when the section shows again: once the history is
  // in, the search runs over it, so the view is back in search mode. A fresh start leaves it.
  useEffect(() => {
    if (!live || loading || !searchAfterStart.current) return;
    searchAfterStart.current = false;
    if (search && !results) void runSearch(0);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [live, loading]);

  const exportLogs = useCallback(
    async (
      path: string,
      jsonLines: boolean,
      sinceMillis: number | null,
      untilMillis: number | null,
    ) =>
      invoke<string>("k8s_logs_export", {
        sessionId,
        filePath: path,
        jsonLines,
        sinceMillis,
        untilMillis,
      }),
    [sessionId],
  );

  const chooseTarget = useCallback(
    (value: string) => {
      const p = parseTargetKey(value);
      if (p?.namespace !== undefined && p.namespace !== storedNs)
        setStoredNs(p.namespace);
      setKey(value);
      setPendingLabel(null);
      setContainer(ALL_CONTAINERS);
    },
    [storedNs, setStoredNs],
  );

  const chooseNamespace = useCallback(
    (ns: string) => {
      setStoredNs(ns);
      setKey("");
      setResolved([]);
    },
    [setStoredNs],
  );

  return {
    namespace,
    namespaces,
    listingNs,
    setListingNs,
    workloads,
    pods,
    listing,
    resolved,
    key,
    selector,
    targetNs,
    chooseTarget,
    chooseNamespace,
    pendingLabel,
    container,
    setContainer,
    previous,
    setPrevious,
    lines,
    streams,
    counts,
    live,
    isPaused,
    loading,
    starting,
    atOldest,
    browsing,
    stick,
    setStick,
    prepended,
    setPrepended,
    error,
    screenLog,
    search,
    setSearch,
    regex,
    setRegex,
    results,
    runSearch,
    start,
    stop,
    pause,
    resume,
    loadOlder,
    loadNewer,
    jumpToLatest,
    exportLogs,
    pickerOpen,
    setPickerOpen,
    targets,
    activate,
    closeTarget,
    moveTarget,
    pauseTarget,
    resumeTarget,
    paused,
    viewMode,
    setViewMode,
    sessionLists: sessions.lists,
    sessionId,
    cap,
    range,
    freshStarts,
  };
}

export type LogView = ReturnType<typeof useLogView>;
