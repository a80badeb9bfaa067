import { useQuery, useQueryClient } from "@tanstack/react-query";
import { clsx } from "clsx";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { CopyButton } from "../../lib/CopyButton";
import { Button } from "../../lib/components/Button";
import { Spinner } from "../../lib/components/Spinner";
import { Channel, errorText, invoke } from "../../lib/ipc";
import * as log from "../../lib/log";
import type { ResourceColumn } from "../../lib/resource-table";
import { ResourceTable } from "../../lib/resource-table";
import { toast } from "../../lib/toast";
import {
  clusterQueryKey,
  useClusterFrame,
  useEksConnection,
} from "../ClusterContext";
import { ClusterErrorBanner } from "../ClusterErrorBanner";
import type { Tone } from "../formats";
import {
  TONE_TEXT,
  addressOf,
  ageText,
  coresText,
  loadTone,
  nodeMemoryText,
  nodeStatus,
  percentOf,
  providerIdText,
  runtimeText,
} from "../formats";
import type { CommandTarget } from "../kubectl";
import {
  CommandsDrawer,
  RowCommandMenu,
  commandConnectionOf,
} from "../KubectlCommands";
import { NodeDetail } from "./NodeDetail";
import type { NodeCard, Snapshot, ViewerMessage } from "./types";

type ViewerState =
  "idle" | "connecting" | "watching" | "reconnecting" | "paused" | "error";

const KEPT_MS = 10 * 60_000;

function newSessionId(): string {
  return `eks-viewer-${Math.random().toString(36).slice(2)}-${Date.now()}`;
}

const BAR_CLASS: Record<Tone, string> = {
  green: "bg-emerald-500",
  amber: "bg-amber-500",
  red: "bg-red-500",
  muted: "bg-muted-foreground/40",
};

// At least 40 px: a column is as wide as its text, and a bar beside it has none.
function Bar({ percent, tone }: { percent: number; tone: Tone }) {
  return (
    <div className="h-1.5 w-full min-w-10 overflow-hidden rounded bg-muted">
      <div
        className={clsx("h-full", BAR_CLASS[tone])}
        style={{ width: `${percent}%` }}
      />
    </div>
  );
}

function SummaryCard({
  label,
  percent,
  tone,
  value,
  muted,
}: {
  label: string;
  percent: number;
  tone: Tone;
  value: string;
  muted?: boolean;
}) {
  return (
    <div
      className="flex flex-col gap-1.5 rounded-lg border border-border bg-card p-3"
      data-testid={`summary-${label}`}
    >
      <span className="text-xs font-medium text-muted-foreground">{label}</span>
      <Bar percent={percent} tone={tone} />
      <span
        className={clsx(
          "text-sm font-semibold",
          muted && "text-muted-foreground",
        )}
      >
        {value}
      </span>
    </div>
  );
}

export function NodesSection() {
  const frame = useClusterFrame();
  const { connection, connectionKey } = useEksConnection();
  const queryClient = useQueryClient();
  const sessionId = useRef(newSessionId()).current;
  const generation = useRef(0);
  const [snapshot, setSnapshot] = useState<Snapshot | null>(null);
  const [state, setState] = useState<ViewerState>("idle");
  const [statusText, setStatusText] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [running, setRunning] = useState(false);
  const [starting, setStarting] = useState(false);
  const [startFailed, setStartFailed] = useState(false);
  const [selected, setSelected] = useState<string | null>(null);
  const [commandsFor, setCommandsFor] = useState<CommandTarget | null>(null);
  const appendLog = frame?.appendLog;

  const cacheKey = useMemo(
    () => clusterQueryKey(connectionKey, ["nodes", "snapshot"]),
    [connectionKey],
  );

  // Keeps the last snapshot of this connection for the next visit (an observer that never fetches).
  useQuery<Snapshot | null>({
    queryKey: cacheKey,
    queryFn: () => queryClient.getQueryData<Snapshot>(cacheKey) ?? null,
    enabled: false,
    gcTime: KEPT_MS,
  });

  const onMessage = useCallback(
    (gen: number, key: readonly unknown[], message: ViewerMessage) => {
      if (gen !== generation.current) return;
      switch (message.type) {
        case "status":
          setState(message.state as ViewerState);
          setStatusText(message.message);
          if (message.state === "watching") setError(null);
          break;
        case "log":
          appendLog?.({
            level: message.level,
            step: message.step,
            message: message.message,
            source:
              message.step === "session" || message.step === "watch"
                ? "nodes"
                : "connection",
          });
          break;
        case "error":
          setError(message.message);
          setState("error");
          appendLog?.({
            level: "error",
            step: "error",
            source: "nodes",
            message: message.message,
          });
          break;
        case "snapshot": {
          const { type: _type, ...snap } = message;
          void _type;
          setSnapshot(snap);
          queryClient.setQueryData(key, snap, { updatedAt: Date.now() });
          break;
        }
      }
    },
    [appendLog, queryClient],
  );

  const start = useCallback(async () => {
    if (!connection) {
      toast({
        title: "Select a cluster or kubeconfig context first",
        variant: "destructive",
      });
      return;
    }
    const gen = ++generation.current;
    setStarting(true);
    setStartFailed(false);
    setError(null);
    setSnapshot(queryClient.getQueryData<Snapshot>(cacheKey) ?? null);
    setRunning(true);
    setState("connecting");
    setStatusText("Connecting…");
    try {
      try {
        await invoke("k8s_viewer_stop", { sessionId });
      } catch (e) {
        log.warn(`stopViewer before start: ${errorText(e)}`);
      }
      if (gen !== generation.current) return;
      const key = cacheKey;
      const channel = new Channel<ViewerMessage>((m) => onMessage(gen, key, m));
      try {
        await invoke("k8s_viewer_start", {
          options: { sessionId, connection, nodeSelector: null },
          onEvent: channel,
        });
        if (gen !== generation.current) {
          invoke("k8s_viewer_stop", { sessionId }).catch(() => {});
        }
      } catch (e) {
        channel.close();
        if (gen === generation.current) {
          setStartFailed(true);
          setRunning(false);
          setError(errorText(e));
          setState("error");
        }
      }
    } finally {
      if (gen === generation.current) setStarting(false);
    }
  }, [connection, cacheKey, queryClient, sessionId, onMessage]);

  const stop = useCallback(async () => {
    const gen = ++generation.current;
    try {
      await invoke("k8s_viewer_stop", { sessionId });
    } catch (e) {
      log.warn(`stopViewer error: ${errorText(e)}`);
    }
    if (gen === generation.current) {
      setRunning(false);
      setState("idle");
    }
  }, [sessionId]);

  // A new connection: start over (or stop when there is none).
  const lastKey = useRef<string | null>(null);
  useEffect(() => {
    if (lastKey.current === connectionKey) return;
    lastKey.current = connectionKey;
    setStartFailed(false);
    setSelected(null);
    setError(null);
    if (!connectionKey) {
      setSnapshot(null);
      void stop();
      setStarting(false);
      setStatusText(null);
      return;
    }
    void start();
  }, [connectionKey, start, stop]);

  useEffect(() => {
    if (
      connection &&
      !running &&
      !starting &&
      !startFailed &&
      lastKey.current === connectionKey
    )
      void start();
  }, [connection, connectionKey, running, starting, startFailed, start]);

  useEffect(
    () => () => {
      generation.current++;
      invoke("k8s_viewer_stop", { sessionId }).catch(() => {});
    },
    [sessionId],
  );

  const commandConnection = commandConnectionOf(connection);
  const scale = useTextScale();
  const columns = useMemo(() => nodeColumns(scale), [scale]);
  const nodes = snapshot?.nodes ?? [];
  const selectedNode = selected
    ? (nodes.find((n) => n.name === selected) ?? null)
    : null;

  if (selected) {
    return (
      <NodeDetail
        name={selected}
        node={selectedNode}
        connection={connection}
        onBack={() => setSelected(null)}
      />
    );
  }

  const s = snapshot?.summary;
  const nodesPct = s ? percentOf(s.readyNodes, s.nodeCount) : 0;
  const podsPct = s ? percentOf(s.podsUsed, s.podsAllocatable) : 0;
  const cpuPct = s ? percentOf(s.cpuRequestedMilli, s.cpuAllocatableMilli) : 0;
  const memPct = s ? percentOf(s.memRequestedBytes, s.memAllocatableBytes) : 0;
  const tone = (p: number): Tone => (p >= 90 ? "amber" : "green");

  return (
    <div className="flex flex-col gap-3">
      {error && !snapshot ? (
        <ClusterErrorBanner
          title="Could not load nodes"
          error={error}
          extra={
            <Button size="sm" variant="outline" onClick={() => void start()}>
              Retry
            </Button>
          }
        />
      ) : null}
      {state === "paused" ? (
        <div className="flex items-center gap-3 rounded-md border border-amber-300 bg-amber-50 p-3 text-sm text-amber-900 dark:border-amber-800 dark:bg-amber-950/40 dark:text-amber-200">
          <div className="flex-1">
            <div className="font-semibold">Watch paused</div>
            <div>
              {statusText ??
                "Stopped retrying after repeated connection failures. Last known nodes are still shown."}
            </div>
          </div>
          <Button size="sm" variant="outline" onClick={() => void start()}>
            Retry now
          </Button>
        </div>
      ) : null}
      {state === "reconnecting" && statusText && snapshot ? (
        <p className="text-xs text-amber-600">{statusText}</p>
      ) : null}
      {s ? (
        <div className="grid grid-cols-2 gap-3 lg:grid-cols-4">
          <SummaryCard
            label="Nodes"
            percent={s.nodeCount > 0 ? nodesPct : 0}
            tone={nodesPct >= 100 ? "green" : "amber"}
            muted={s.nodeCount === 0}
            value={
              s.nodeCount === 0
                ? "None"
                : `${s.readyNodes} / ${s.nodeCount} ready${s.deletingNodes > 0 ? ` · ${s.deletingNodes} deleting` : ""}`
            }
          />
          <SummaryCard
            label="Pods"
            percent={podsPct}
            tone={tone(podsPct)}
            value={
              s.podsAllocatable > 0
                ? `${s.podsUsed} / ${s.podsAllocatable} used`
                : "—"
            }
          />
          <SummaryCard
            label="CPU"
            percent={cpuPct}
            tone={tone(cpuPct)}
            value={
              s.cpuAllocatableMilli > 0
                ? `${coresText(s.cpuRequestedMilli)} / ${coresText(s.cpuAllocatableMilli)} cores`
                : "—"
            }
          />
          <SummaryCard
            label="Memory"
            percent={memPct}
            tone={tone(memPct)}
            value={
              s.memAllocatableBytes > 0
                ? `${nodeMemoryText(s.memRequestedBytes)} / ${nodeMemoryText(s.memAllocatableBytes)}`
                : "—"
            }
          />
        </div>
      ) : null}
      {!snapshot && !running && !error ? (
        <div className="rounded-lg border border-dashed border-border p-8 text-center">
          <div className="font-semibold">Live node viewer</div>
          <p className="mt-1 text-sm text-muted-foreground">
            {connection
              ? "Watching will start automatically. Bars show scheduled pod requests vs allocatable capacity (not live Metrics API usage)."
              : "Select a cluster or kubeconfig context above — watching starts automatically."}
          </p>
        </div>
      ) : (
        <ResourceTable<NodeCard>
          label="Nodes"
          singular="Node"
          layoutKey="nodes"
          layoutNamespace="eks-nodes"
          columns={columns}
          rows={nodes}
          loading={!snapshot && running}
          namespaceScoped={false}
          showNamespaceControl={false}
          showRefresh={false}
          filterMatch={nodeFilter}
          onSelect={(n) => setSelected(n.name)}
          rowAction={(n) => (
            <RowCommandMenu
              target={{ kind: "node", name: n.name, namespace: "" }}
              onOpenAll={() =>
                setCommandsFor({ kind: "node", name: n.name, namespace: "" })
              }
            />
          )}
          toolbarEnd={<StateBadge state={state} />}
        />
      )}
      <CommandsDrawer
        connection={commandConnection}
        target={commandsFor}
        onClose={() => setCommandsFor(null)}
      />
    </div>
  );
}

function StateBadge({ state }: { state: ViewerState }) {
  const text = {
    idle: "Idle",
    connecting: "Connecting",
    watching: "Live",
    reconnecting: "Reconnecting",
    paused: "Paused",
    error: "Error",
  }[state];
  return (
    <span
      className="inline-flex items-center gap-1.5 rounded-full border border-border px-2 py-0.5 text-xs"
      data-testid="viewer-state"
    >
      {state === "connecting" ||
      state === "reconnecting" ||
      state === "paused" ? (
        <Spinner size={10} />
      ) : null}
      {state === "watching" ? (
        <span className="h-2 w-2 rounded-full bg-emerald-500" />
      ) : null}
      {text}
    </span>
  );
}

function nodeFilter(n: NodeCard, needle: string): boolean {
  const texts = [
    n.instanceType,
    n.zone,
    n.nodepool,
    n.osImage,
    n.kernelVersion,
    n.containerRuntime,
    n.providerId,
    n.kubeletVersion,
    n.architecture,
    addressOf(n.addresses, "InternalIP"),
    addressOf(n.addresses, "ExternalIP"),
    nodeStatus(n).text,
  ];
  return (
    texts.some((t) => t?.toLowerCase().includes(needle)) ||
    n.capacityType.includes(needle)
  );
}

const CAPACITY_BADGE: Record<string, string> = {
  spot: "bg-purple-100 text-purple-800 dark:bg-purple-950 dark:text-purple-200",
  "on-demand": "bg-blue-100 text-blue-800 dark:bg-blue-950 dark:text-blue-200",
  fargate: "bg-teal-100 text-teal-800 dark:bg-teal-950 dark:text-teal-200",
};

function UsageCell({
  used,
  total,
  text,
}: {
  used: number;
  total: number;
  text: string;
}) {
  const p = percentOf(used, total);
  return (
    <div className="flex w-full items-center gap-2">
      <div className="flex-1">
        <Bar percent={p} tone={loadTone(p)} />
      </div>
      <span className="shrink-0 text-xs tabular-nums">
        {text} <span className="text-muted-foreground">{p}%</span>
      </span>
    </div>
  );
}

const orDash = (v: string | null | undefined) => v || "-";

// The Part's widths hold at the standard text size; a larger text size widens them with it, so
// a status such as "NotReady" is not cut at Extra Large.
function useTextScale(): number {
  const read = () =>
    (parseFloat(getComputedStyle(document.documentElement).fontSize) || 16) /
    16;
  const [scale, setScale] = useState(read);
  useEffect(() => {
    const observer = new MutationObserver(() => setScale(read()));
    observer.observe(document.documentElement, {
      attributes: true,
      attributeFilter: ["style", "data-font-size"],
    });
    return () => observer.disconnect();
  }, []);
  return scale;
}

export function nodeColumns(scale = 1): ResourceColumn<NodeCard>[] {
  const px = (width: number) => Math.max(width, Math.round(width * scale));
  return [
    {
      key: "name",
      header: "Node",
      width: px(280),
      required: true,
      value: (n) => n.name,
      render: (n) => {
        const st = nodeStatus(n);
        return (
          <span className="flex min-w-0 items-center gap-1.5">
            <span
              className={clsx(
                "h-2 w-2 shrink-0 rounded-full",
                BAR_CLASS[st.tone],
              )}
            />
            <span className="truncate" title={n.name}>
              {n.name}
            </span>
            {n.ageSeconds < 1800 ? (
              <span className="text-[10px] font-bold text-emerald-600">
                NEW
              </span>
            ) : null}
            {n.deleting ? (
              <span className="text-[10px] font-bold text-red-600">
                DRAINING
              </span>
            ) : n.cordoned ? (
              <span className="text-[10px] font-bold text-amber-600">
                CORDONED
              </span>
            ) : null}
            <CopyButton text={n.name} title="Copy node name" iconSize={12} />
          </span>
        );
      },
      headerAccessory: (rows) =>
        rows.length === 0 ? (
          <span title="No nodes to copy" />
        ) : (
          <CopyButton
            text={() => rows.map((r) => r.name).join("\n")}
            title={`Copy ${rows.length} node name${rows.length === 1 ? "" : "s"}`}
            iconSize={12}
          />
        ),
    },
    {
      key: "type",
      header: "Type",
      width: px(140),
      value: (n) => n.instanceType ?? "",
      render: (n) => (
        <span className="flex items-center gap-1">
          {orDash(n.instanceType)}
          {CAPACITY_BADGE[n.capacityType] ? (
            <span
              className={clsx(
                "rounded px-1 text-[10px]",
                CAPACITY_BADGE[n.capacityType],
              )}
            >
              {n.capacityType}
            </span>
          ) : null}
        </span>
      ),
    },
    {
      key: "cpu",
      header: "CPU",
      width: px(200),
      value: (n) => n.cpuRequestedMilli,
      render: (n) => (
        <UsageCell
          used={n.cpuRequestedMilli}
          total={n.cpuAllocatableMilli}
          text={`${coresText(n.cpuRequestedMilli)}/${coresText(n.cpuAllocatableMilli)}`}
        />
      ),
    },
    {
      key: "memory",
      header: "Memory",
      width: px(200),
      value: (n) => n.memRequestedBytes,
      render: (n) => (
        <UsageCell
          used={n.memRequestedBytes}
          total={n.memAllocatableBytes}
          text={`${nodeMemoryText(n.memRequestedBytes)}/${nodeMemoryText(n.memAllocatableBytes)}`}
        />
      ),
    },
    {
      key: "pods",
      header: "Pods",
      width: px(72),
      align: "right",
      value: (n) => n.podsUsed,
      render: (n) => {
        const p = percentOf(n.podsUsed, n.podsAllocatable);
        return (
          <span
            title={`${n.podsUsed} of ${n.podsAllocatable} allocatable`}
            className={clsx(
              "tabular-nums",
              TONE_TEXT[n.podsAllocatable > 0 ? loadTone(p) : "muted"],
            )}
          >
            {n.podsUsed}
          </span>
        );
      },
    },
    {
      key: "status",
      header: "Status",
      width: px(100),
      value: (n) => nodeStatus(n).text,
      render: (n) => {
        const st = nodeStatus(n);
        return <span className={TONE_TEXT[st.tone]}>{st.text}</span>;
      },
    },
    {
      key: "age",
      header: "Age",
      width: px(80),
      value: (n) => n.ageSeconds,
      render: (n) => ageText(n.ageSeconds),
    },
    {
      key: "kubelet",
      header: "Kubelet",
      width: px(140),
      value: (n) => orDash(n.kubeletVersion),
    },
    {
      key: "os",
      header: "OS",
      width: px(150),
      value: (n) => orDash(n.osImage),
    },
    {
      key: "zone",
      header: "Zone",
      width: px(100),
      value: (n) => orDash(n.zone),
    },
    {
      key: "internalIp",
      header: "Internal IP",
      width: px(120),
      value: (n) => orDash(addressOf(n.addresses, "InternalIP")),
    },
    {
      key: "kernel",
      header: "Kernel",
      width: px(150),
      value: (n) => orDash(n.kernelVersion),
    },
    {
      key: "runtime",
      header: "Runtime",
      width: px(120),
      value: (n) => runtimeText(n.containerRuntime),
    },
    {
      key: "providerId",
      header: "Provider ID",
      width: px(180),
      value: (n) => providerIdText(n.providerId),
    },
    {
      key: "externalIp",
      header: "External IP",
      width: px(120),
      value: (n) => orDash(addressOf(n.addresses, "ExternalIP")),
    },
    {
      key: "nodepool",
      header: "Nodepool",
      width: px(120),
      value: (n) => orDash(n.nodepool),
    },
    {
      key: "arch",
      header: "Arch",
      width: px(80),
      value: (n) => orDash(n.architecture),
    },
  ];
}
