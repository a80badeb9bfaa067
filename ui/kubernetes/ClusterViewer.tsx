import { useQueryClient } from "@tanstack/react-query";
import { clsx } from "clsx";
import { AlertTriangle, Pencil, Plus, ScrollText, X } from "lucide-react";
import type { ReactNode } from "react";
import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
} from "react";
import { Button } from "../lib/components/Button";
import { EndKeptName } from "../lib/EndKeptName";
import { Dialog } from "../lib/components/Dialog";
import { Input } from "../lib/components/Input";
import { Spinner } from "../lib/components/Spinner";
import { errorText, invoke } from "../lib/ipc";
import { useAwsSharedCredentials } from "../aws/credentials/AwsSharedCredentialsProvider";
import { isCredentialProblem } from "../aws/credentials/credentialSets";
import {
  CredentialChooser as SharedCredentialChooser,
  CredentialDialog,
} from "../aws/picker/ManageCredentialsDialog";
import { describeEksCluster } from "./eks";
import { usePersistentState } from "../lib/usePersistentState";
import { AddClustersDialog } from "./AddClustersDialog";
import type { ClusterFrame, ResolveState } from "./ClusterContext";
import { ClusterFrameContext, useTabState } from "./ClusterContext";
import { ClusterErrorBanner } from "./ClusterErrorBanner";
import type {
  ClusterTab,
  ConnLog,
  ConnectionSpec,
  TabPick,
} from "./clusterModel";
import {
  EMPTY_LOG,
  addTabs,
  appendLog,
  closeTab,
  connectionKey,
  migrateOldSettings,
  moveTab,
  tabDisplayName,
} from "./clusterModel";
import { ConnectionLogSheet } from "./ConnectionLogSheet";
import { forgetLogTab } from "./logs";
import { dropTabSettings } from "./tabSettings";
import { KEPT_MOUNTED, SECTION_VIEWS } from "./sections";
import { SectionJumpProvider, useSectionJumps } from "./sectionNav";

export const SECTIONS: [string, string][] = [
  ["nodes", "Nodes"],
  ["logs", "Logs"],
  ["workloads", "Workloads"],
  ["networking", "Networking"],
  ["configuration", "Configuration"],
  ["access", "Access Control"],
  ["storage", "Storage"],
  ["helm", "Helm"],
  ["crds", "Custom Resources"],
];

const ITEM_BARS: Record<
  string,
  { key: string; def: string; items: [string, string][] }
> = {
  workloads: {
    key: "workload-item",
    def: "overview",
    items: [
      ["overview", "Overview"],
      ["deployment", "Deployments"],
      ["pod", "Pods"],
      ["replicaSet", "ReplicaSets"],
      ["daemonSet", "DaemonSets"],
      ["statefulSet", "StatefulSets"],
      ["job", "Jobs"],
      ["cronJob", "CronJobs"],
    ],
  },
  networking: {
    key: "network-item",
    def: "overview",
    items: [
      ["overview", "Overview"],
      ["service", "Services"],
      ["ingress", "Ingresses"],
      ["endpointSlice", "Endpoint Slices"],
      ["networkPolicy", "Network Policies"],
      ["gateway", "Gateways"],
    ],
  },
  configuration: {
    key: "config-item",
    def: "secret",
    items: [
      ["secret", "Secrets"],
      ["configMap", "ConfigMaps"],
      ["limitRange", "Limit Ranges"],
      ["resourceQuota", "Resource Quotas"],
      ["podDisruptionBudget", "Pod Disruption Budgets"],
    ],
  },
  access: {
    key: "access-item",
    def: "serviceAccount",
    items: [
      ["serviceAccount", "Service Accounts"],
      ["role", "Roles"],
      ["roleBinding", "Role Bindings"],
      ["clusterRole", "Cluster Roles"],
      ["clusterRoleBinding", "Cluster Role Bindings"],
    ],
  },
  storage: {
    key: "storage-item",
    def: "persistentVolumeClaim",
    items: [
      ["persistentVolumeClaim", "Persistent Volume Claims"],
      ["persistentVolume", "Persistent Volumes"],
      ["storageClass", "Storage Classes"],
    ],
  },
};

type Phase = "live" | "standby" | "connecting" | "error" | "not-connected";

const PHASE_TEXT: Record<Phase, string> = {
  live: "Connected - the current working tab, watching for changes (solid dot)",
  standby: "Connected - paused in the background (faded dot)",
  connecting: "Connecting…",
  error: "Error (red alert)",
  "not-connected": "Not connected yet - connects when selected (grey dot)",
};

interface TabStatus {
  state: ResolveState;
  error: string | null;
  connectionKey: string;
  connection: ConnectionSpec | null;
}

function phaseOf(status: TabStatus | undefined, active: boolean): Phase {
  if (!status) return "not-connected";
  if (status.state === "ready") return active ? "live" : "standby";
  if (status.state === "resolving") return "connecting";
  if (status.state === "error") return "error";
  return "not-connected";
}

function PhaseDot({ phase }: { phase: Phase }) {
  if (phase === "connecting") return <Spinner size={10} />;
  if (phase === "error")
    return (
      <AlertTriangle size={12} className="text-red-600" aria-label="Error" />
    );
  return (
    <span
      data-phase={phase}
      className={clsx(
        "inline-block h-2 w-2 rounded-full",
        phase === "not-connected" ? "bg-muted-foreground/50" : "bg-orange-500",
        phase === "standby" && "opacity-40",
      )}
    />
  );
}

function readLocal(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function ClusterViewer() {
  const [savedTabs, setTabs, , tabsLoaded] = usePersistentState<
    ClusterTab[] | undefined
  >("tabs", undefined, "eks-viewer");
  const [activeId, setActiveId, , activeLoaded] = usePersistentState<string>(
    "active-tab",
    "",
    "eks-viewer",
  );
  const [statuses, setStatuses] = useState<Record<string, TabStatus>>({});
  const [reconnects, setReconnects] = useState<Record<string, number>>({});
  const [adding, setAdding] = useState(false);
  const [editing, setEditing] = useState<ClusterTab | null>(null);
  const queryClient = useQueryClient();
  const loaded = tabsLoaded && activeLoaded;

  useEffect(() => {
    if (loaded && savedTabs === undefined) {
      const migrated = migrateOldSettings(readLocal);
      setTabs(migrated);
      if (migrated[0]) setActiveId(migrated[0].id);
    }
  }, [loaded, savedTabs, setTabs, setActiveId]);

  const tabs = useMemo(() => savedTabs ?? [], [savedTabs]);
  const active = tabs.find((t) => t.id === activeId) ?? tabs[0] ?? null;

  const reportStatus = useCallback((id: string, status: TabStatus) => {
    setStatuses((s) => ({ ...s, [id]: status }));
  }, []);

  const evict = useCallback((status: TabStatus | undefined) => {
    if (!status?.connection) return;
    invoke("k8s_client_evict", { connection: status.connection }).catch(
      () => {},
    );
  }, []);

  const onAdd = (picks: TabPick[]) => {
    const result = addTabs(tabs, picks);
    setTabs(result.tabs);
    if (result.activate) setActiveId(result.activate);
  };

  const onClose = (id: string) => {
    const result = closeTab(tabs, id, active?.id ?? null);
    setTabs(result.tabs);
    setActiveId(result.active ?? "");
    const status = statuses[id];
    if (status?.connectionKey) {
      const shared = result.tabs.some(
        (t) => statuses[t.id]?.connectionKey === status.connectionKey,
      );
      if (!shared) {
        evict(status);
        queryClient.removeQueries({ queryKey: ["eks", status.connectionKey] });
      }
    }
    setStatuses((s) => {
      const next = { ...s };
      delete next[id];
      return next;
    });
    void dropTabSettings(id);
    forgetLogTab(id);
  };

  const onReconnect = (id: string) => {
    const status = statuses[id];
    if (status?.connectionKey) {
      evict(status);
      void queryClient.invalidateQueries({
        queryKey: ["eks", status.connectionKey],
      });
    }
    setActiveId(id);
    setReconnects((r) => ({ ...r, [id]: (r[id] ?? 0) + 1 }));
  };

  if (!loaded || savedTabs === undefined) return null;

  return (
    <div className="flex flex-col gap-3">
      <TabBar
        tabs={tabs}
        activeId={active?.id ?? null}
        statuses={statuses}
        onActivate={setActiveId}
        onClose={onClose}
        onMove={(id, before) => setTabs(moveTab(tabs, id, before))}
        onAdd={() => setAdding(true)}
        onEdit={setEditing}
      />
      {active ? (
        <ClusterTabView
          key={active.id}
          tab={active}
          reconnectCount={reconnects[active.id] ?? 0}
          onStatus={reportStatus}
          onReconnect={() => onReconnect(active.id)}
          onUpdate={(changes) =>
            setTabs(
              tabs.map((t) =>
                t.id === active.id ? ({ ...t, ...changes } as ClusterTab) : t,
              ),
            )
          }
        />
      ) : (
        <div className="flex flex-col items-center gap-3 rounded-lg border border-dashed border-border p-10 text-muted-foreground">
          <p>No clusters open.</p>
          <Button onClick={() => setAdding(true)}>
            <Plus size={14} /> Add cluster
          </Button>
        </div>
      )}
      <AddClustersDialog
        open={adding}
        onOpenChange={setAdding}
        tabs={tabs}
        onAdd={onAdd}
      />
      {editing ? (
        <EditTabDialog
          tab={editing}
          onClose={() => setEditing(null)}
          onSave={(changes) => {
            setTabs(
              tabs.map((t) =>
                t.id === editing.id ? ({ ...t, ...changes } as ClusterTab) : t,
              ),
            );
            setEditing(null);
          }}
        />
      ) : null}
    </div>
  );
}

function TabBar({
  tabs,
  activeId,
  statuses,
  onActivate,
  onClose,
  onMove,
  onAdd,
  onEdit,
}: {
  tabs: ClusterTab[];
  activeId: string | null;
  statuses: Record<string, TabStatus>;
  onActivate: (id: string) => void;
  onClose: (id: string) => void;
  onMove: (id: string, before: string | null) => void;
  onAdd: () => void;
  onEdit: (tab: ClusterTab) => void;
}) {
  const dragging = useRef<string | null>(null);
  const strip = useRef<HTMLDivElement>(null);
  // The selected tab is kept in view when it is picked, added or closed beside, and when the
  // strip narrows; the strip only scrolls itself, never the page around it. It also never
  // shrinks below what shows the end of its name (a cluster's own name after an ARN's "/"),
  // nor past the strip's width.
  useLayoutEffect(() => {
    const list = strip.current;
    if (!list) return;
    const show = () => {
      const tabs = Array.from(
        list.querySelectorAll<HTMLElement>('[role="tab"]'),
      );
      const tab = tabs.find((t) => t.getAttribute("aria-selected") === "true");
      for (const t of tabs)
        if (t !== tab && t.parentElement) t.parentElement.style.minWidth = "";
      if (!tab?.parentElement) return;
      const holder = tab.querySelector<HTMLElement>("span[data-least]");
      if (holder) {
        // The name's least beside the tab's own dot, gaps, close button and padding.
        const chrome = tab.getBoundingClientRect().width - holder.clientWidth;
        const least = chrome + Number(holder.dataset.least);
        tab.parentElement.style.minWidth = `${Math.ceil(Math.min(least, list.clientWidth))}px`;
      }
      const box = list.getBoundingClientRect();
      const r = tab.getBoundingClientRect();
      if (r.right > box.right)
        list.scrollLeft += Math.ceil(r.right - box.right);
      // The start wins when the tab is wider than the strip.
      if (r.left < box.left) list.scrollLeft -= Math.ceil(box.left - r.left);
    };
    show();
    const watch =
      typeof ResizeObserver === "undefined" ? null : new ResizeObserver(show);
    watch?.observe(list);
    return () => watch?.disconnect();
  }, [activeId, tabs]);
  return (
    <div className="flex items-center gap-2">
      <div
        ref={strip}
        role="tablist"
        aria-label="Clusters"
        className="flex min-w-0 flex-1 items-center gap-1 overflow-x-auto"
      >
        {tabs.map((tab) => {
          const isActive = tab.id === activeId;
          const phase = phaseOf(statuses[tab.id], isActive);
          const name = tabDisplayName(tab);
          return (
            <TabHover
              key={tab.id}
              tab={tab}
              phase={phase}
              error={statuses[tab.id]?.error ?? null}
              onEdit={() => onEdit(tab)}
            >
              <div
                role="tab"
                tabIndex={0}
                aria-selected={isActive}
                aria-label={name}
                draggable
                onDragStart={() => (dragging.current = tab.id)}
                onDragOver={(e) => e.preventDefault()}
                onDrop={() =>
                  dragging.current && onMove(dragging.current, tab.id)
                }
                onClick={() => onActivate(tab.id)}
                onAuxClick={(e) => e.button === 1 && onClose(tab.id)}
                onKeyDown={(e) => {
                  if (e.key === "Enter" || e.key === " ") {
                    e.preventDefault();
                    onActivate(tab.id);
                  }
                }}
                className={clsx(
                  // A tab is as wide as its name; only a full row cuts the names.
                  "flex min-w-0 flex-1 cursor-pointer items-center gap-2 rounded-md border px-3 py-1.5 text-sm",
                  isActive
                    ? "border-primary bg-card font-semibold"
                    : "border-border hover:bg-muted",
                )}
              >
                <PhaseDot phase={phase} />
                <EndKeptName name={name} className="flex-1" />
                <button
                  type="button"
                  title="Disconnect and close"
                  aria-label="Disconnect and close"
                  className="rounded p-0.5 text-muted-foreground hover:bg-muted"
                  onClick={(e) => {
                    e.stopPropagation();
                    onClose(tab.id);
                  }}
                >
                  <X size={12} />
                </button>
              </div>
            </TabHover>
          );
        })}
        <div
          className="h-8 w-6 shrink-0"
          onDragOver={(e) => e.preventDefault()}
          onDrop={() => dragging.current && onMove(dragging.current, null)}
        />
      </div>
      <Button
        size="sm"
        variant="outline"
        title="Add a cluster tab"
        onClick={onAdd}
      >
        <Plus size={14} /> Add cluster
      </Button>
    </div>
  );
}

function TabHover({
  tab,
  phase,
  error,
  onEdit,
  children,
}: {
  tab: ClusterTab;
  phase: Phase;
  error: string | null;
  onEdit: () => void;
  children: ReactNode;
}) {
  const [open, setOpen] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const creds = useAwsSharedCredentials();
  const facts: [string, string][] =
    tab.kind === "eks"
      ? [
          ["Source", "AWS EKS"],
          ["Cluster", tab.clusterName],
          ["Region", tab.region],
          [
            "Credentials",
            tab.credentialProfileId && creds.get(tab.credentialProfileId)
              ? creds.nameOf(tab.credentialProfileId)
              : "None - choose credentials",
          ],
        ]
      : [
          ["Source", "Kubeconfig"],
          ["Context", tab.context],
          ...(tab.cluster && tab.cluster !== tab.context
            ? ([["Cluster", tab.cluster]] as [string, string][])
            : []),
          ["File", tab.path || "default ($KUBECONFIG or ~/.kube/config)"],
        ];
  const expiry =
    tab.kind === "eks" && tab.credentialProfileId
      ? creds.expirationOf(tab.credentialProfileId)
      : undefined;
  return (
    <div
      // Tabs shrink together down to 6rem when the row is full (a flex item keeps its
      // content's width unless told otherwise), and the strip scrolls past that.
      className="relative flex min-w-24"
      onMouseEnter={() => {
        clearTimeout(timer.current);
        timer.current = setTimeout(() => setOpen(true), 600);
      }}
      onMouseLeave={() => {
        clearTimeout(timer.current);
        setOpen(false);
      }}
    >
      {children}
      {open ? (
        <div
          role="tooltip"
          className="absolute left-0 top-full z-40 mt-1 w-80 rounded-md border border-border bg-card p-3 text-sm shadow-lg"
        >
          <div className="flex items-center gap-2">
            <PhaseDot phase={phase} />
            <span className="flex-1 truncate font-semibold">
              {tabDisplayName(tab)}
            </span>
            <button
              type="button"
              title="Edit name / credentials"
              aria-label="Edit name / credentials"
              className="rounded p-0.5 text-muted-foreground hover:bg-muted"
              onClick={onEdit}
            >
              <Pencil size={12} />
            </button>
          </div>
          <p className="mt-1 text-xs text-muted-foreground">
            {PHASE_TEXT[phase]}
          </p>
          <dl className="mt-2 grid grid-cols-[max-content_1fr] gap-x-3 gap-y-0.5 text-xs">
            {facts.map(([k, v]) => (
              <div key={k} className="contents">
                <dt className="text-muted-foreground">{k}</dt>
                <dd className="break-all">{v}</dd>
              </div>
            ))}
          </dl>
          {expiry ? (
            <p className="mt-1 text-xs text-muted-foreground">
              Expires {new Date(expiry).toLocaleString()}
            </p>
          ) : null}
          {error ? <p className="mt-2 text-xs text-red-600">{error}</p> : null}
        </div>
      ) : null}
    </div>
  );
}

function EditTabDialog({
  tab,
  onClose,
  onSave,
}: {
  tab: ClusterTab;
  onClose: () => void;
  onSave: (changes: Partial<ClusterTab>) => void;
}) {
  const [name, setName] = useState(tab.label ?? "");
  const [credential, setCredential] = useState(
    tab.kind === "eks" ? tab.credentialProfileId : "",
  );
  const save = () =>
    onSave(
      tab.kind === "eks"
        ? { label: name.trim() || undefined, credentialProfileId: credential }
        : { label: name.trim() || undefined },
    );
  const defaultName = tab.kind === "eks" ? tab.clusterName : tab.context;
  return (
    <Dialog
      open
      onOpenChange={(o) => !o && onClose()}
      title="Edit cluster tab"
      description={defaultName}
      footer={
        <>
          <Button variant="outline" onClick={onClose}>
            Cancel
          </Button>
          <Button onClick={save}>Save</Button>
        </>
      }
    >
      <label className="flex flex-col gap-1 text-sm">
        Display name
        <Input
          value={name}
          placeholder={defaultName}
          onChange={(e) => setName(e.target.value)}
          onKeyDown={(e) => e.key === "Enter" && save()}
        />
      </label>
      {tab.kind === "eks" ? (
        <label className="mt-3 flex flex-col gap-1 text-sm">
          Connect with
          <CredentialChooser value={credential} onChange={setCredential} />
        </label>
      ) : null}
    </Dialog>
  );
}

// Turns a tab into a connection. Kubeconfig tabs need nothing checked here: failures surface
// when the first command runs. EKS tabs resolve their credential set and describe the cluster.
function useResolvedConnection(tab: ClusterTab, reconnectCount: number) {
  const [state, setState] = useState<{
    resolveState: ResolveState;
    resolveError: string | null;
    connection: ConnectionSpec | null;
    label: string;
  }>({ resolveState: "idle", resolveError: null, connection: null, label: "" });
  const creds = useAwsSharedCredentials();
  const credsRef = useRef(creds);
  credsRef.current = creds;
  const kind = tab.kind;
  const context = tab.kind === "kubeconfig" ? tab.context : null;
  const path = tab.kind === "kubeconfig" ? (tab.path ?? null) : null;
  const credential = tab.kind === "eks" ? tab.credentialProfileId : "";
  const region = tab.kind === "eks" ? tab.region : "";
  const clusterName = tab.kind === "eks" ? tab.clusterName : "";
  const fingerprint = credential
    ? JSON.stringify(creds.get(credential) ?? null)
    : "";
  const credsLoaded = creds.loaded;
  useEffect(() => {
    if (kind === "kubeconfig") {
      const next: ConnectionSpec = { kind: "kubeconfig", context, path };
      setState((s) =>
        s.connection &&
        connectionKey(s.connection) === connectionKey(next) &&
        s.resolveState === "ready"
          ? s
          : {
              resolveState: "ready",
              resolveError: null,
              connection: next,
              label: context ?? "",
            },
      );
      return;
    }
    if (!credsLoaded) {
      setState((s) => ({
        ...s,
        resolveState: "resolving",
        resolveError: null,
      }));
      return;
    }
    if (!credential) {
      setState({
        resolveState: "error",
        resolveError:
          "Choose the AWS credentials to connect to this cluster with.",
        connection: null,
        label: "",
      });
      return;
    }
    let cancelled = false;
    setState((s) => ({
      ...s,
      connection: reconnectCount > 0 ? null : s.connection,
      resolveState: "resolving",
      resolveError: null,
    }));
    (async () => {
      const set = await credsRef.current.resolve(credential, {
        fresh: reconnectCount > 0,
      });
      const info = await describeEksCluster(
        set.credentials,
        region,
        clusterName,
      );
      if (!info) throw new Error("Cluster details unavailable");
      if (!info.endpoint || !info.caData) {
        throw new Error(
          `Cluster '${clusterName}' has no endpoint or CA yet (status: ${info.status || "unknown"}). It may still be creating.`,
        );
      }
      const next: ConnectionSpec = {
        kind: "eks",
        endpoint: info.endpoint,
        caData: info.caData,
        region,
        clusterName,
        accessKeyId: set.credentials.accessKeyId,
        secretAccessKey: set.credentials.secretAccessKey,
        sessionToken: set.credentials.sessionToken ?? null,
      };
      if (cancelled) return;
      setState((s) => ({
        resolveState: "ready",
        resolveError: null,
        // Same key, same object: nothing keyed on the spec restarts.
        connection:
          s.connection && connectionKey(s.connection) === connectionKey(next)
            ? s.connection
            : next,
        label: `${clusterName} (${region})`,
      }));
    })().catch((error: unknown) => {
      if (cancelled) return;
      setState({
        resolveState: "error",
        resolveError: errorText(error),
        connection: null,
        label: "",
      });
    });
    return () => {
      cancelled = true;
    };
  }, [
    kind,
    context,
    path,
    credential,
    region,
    clusterName,
    fingerprint,
    credsLoaded,
    reconnectCount,
  ]);
  return state;
}

function CredentialChooser({
  value,
  onChange,
}: {
  value: string;
  onChange: (id: string) => void;
}) {
  return <SharedCredentialChooser value={value || null} onChange={onChange} />;
}

// "Update credentials" for a set the cluster or STS refused.
function UpdateCredentials({ id }: { id: string }) {
  const creds = useAwsSharedCredentials();
  const [open, setOpen] = useState(false);
  const set = creds.get(id);
  if (!set) return null;
  return (
    <>
      <Button size="sm" variant="outline" onClick={() => setOpen(true)}>
        Update credentials
      </Button>
      {open ? <CredentialDialog open onOpenChange={setOpen} set={set} /> : null}
    </>
  );
}

function ClusterTabView({
  tab,
  reconnectCount,
  onStatus,
  onReconnect,
  onUpdate,
}: {
  tab: ClusterTab;
  reconnectCount: number;
  onStatus: (id: string, status: TabStatus) => void;
  onReconnect: () => void;
  onUpdate: (changes: Partial<ClusterTab>) => void;
}) {
  const resolved = useResolvedConnection(tab, reconnectCount);
  const key = connectionKey(resolved.connection);
  const [log, setLog] = useState<ConnLog>(EMPTY_LOG);
  const [logOpen, setLogOpen] = useState(false);

  useEffect(() => {
    onStatus(tab.id, {
      state: resolved.resolveState,
      error: resolved.resolveError,
      connectionKey: key,
      connection: resolved.connection,
    });
  }, [tab.id, resolved, key, onStatus]);

  const appendEntry = useCallback<ClusterFrame["appendLog"]>(
    (entry) => setLog((l) => appendLog(l, entry)),
    [],
  );
  const openLog = useCallback(() => setLogOpen(true), []);

  const frame = useMemo<ClusterFrame>(
    () => ({
      tab,
      displayName: tabDisplayName(tab),
      connection: resolved.connection,
      connectionKey: key,
      resolveState: resolved.resolveState,
      resolveError: resolved.resolveError,
      label: resolved.label,
      appendLog: appendEntry,
      openLog,
      reconnect: onReconnect,
    }),
    [tab, resolved, key, appendEntry, openLog, onReconnect],
  );

  return (
    <ClusterFrameContext.Provider value={frame}>
      <div className="flex flex-col gap-3">
        {resolved.resolveState === "error" && resolved.resolveError ? (
          <ClusterErrorBanner
            title="Could not connect to the cluster"
            error={resolved.resolveError}
            extra={
              <>
                <Button size="sm" variant="outline" onClick={onReconnect}>
                  Reconnect
                </Button>
                {tab.kind === "eks" &&
                tab.credentialProfileId &&
                isCredentialProblem(resolved.resolveError) ? (
                  <UpdateCredentials id={tab.credentialProfileId} />
                ) : null}
                {tab.kind === "eks" ? (
                  <CredentialChooser
                    value={tab.credentialProfileId}
                    onChange={(id) => onUpdate({ credentialProfileId: id })}
                  />
                ) : null}
              </>
            }
          />
        ) : null}
        <SectionFrame log={log} onOpenLog={openLog} />
      </div>
      <ConnectionLogSheet
        open={logOpen}
        onOpenChange={setLogOpen}
        name={tabDisplayName(tab)}
        log={log}
        onClear={() => setLog(EMPTY_LOG)}
      />
    </ClusterFrameContext.Provider>
  );
}

function SectionFrame({
  log,
  onOpenLog,
}: {
  log: ConnLog;
  onOpenLog: () => void;
}) {
  const [section, setSection] = useTabState<string>("section", "nodes");
  const current = SECTIONS.some(([id]) => id === section) ? section : "nodes";
  const bar = ITEM_BARS[current];
  const View = SECTION_VIEWS[current];
  // One state per item bar, shared by the bar and the section it steers.
  const [storedItem, setStoredItem, , itemLoaded] = useTabState<string>(
    bar?.key ?? "section-item",
    bar?.def ?? "",
  );
  // Other sections jump here with an item and an object to open.
  const nav = useSectionJumps({
    section: current,
    setSection,
    item: storedItem,
    setItem: setStoredItem,
    itemLoaded,
  });
  const { item, setItem } = nav;
  const [shownOnce, setShownOnce] = useState<ReadonlySet<string>>(
    () => new Set(),
  );
  if (KEPT_MOUNTED.has(current) && !shownOnce.has(current))
    setShownOnce(new Set([...shownOnce, current]));
  const kept = [...KEPT_MOUNTED].filter(
    (id) => id === current || shownOnce.has(id),
  );
  return (
    <SectionJumpProvider value={nav.jump}>
      <div className="flex items-center gap-1 border-b border-border">
        <nav aria-label="Sections" className="flex flex-1 flex-wrap gap-1">
          {SECTIONS.map(([id, label]) => (
            <button
              key={id}
              type="button"
              aria-current={id === current ? "page" : undefined}
              onClick={() => setSection(id)}
              className={clsx(
                "-mb-px border-b-2 px-3 py-1.5 text-sm",
                id === current
                  ? "border-primary font-semibold text-foreground"
                  : "border-transparent text-muted-foreground hover:text-foreground",
              )}
            >
              {label}
            </button>
          ))}
        </nav>
        <Button
          size="sm"
          variant="ghost"
          title="Connection log for this cluster tab"
          onClick={onOpenLog}
        >
          <ScrollText size={14} /> Connection log
          {log.errors > 0 ? (
            <span className="rounded-full bg-red-600 px-1.5 text-xs text-white">
              {log.errors}
            </span>
          ) : log.warnings > 0 ? (
            <span className="rounded-full bg-amber-500 px-1.5 text-xs text-white">
              {log.warnings}
            </span>
          ) : null}
        </Button>
      </div>
      {bar ? <ItemBar config={bar} item={item} onItem={setItem} /> : null}
      {kept.map((id) => {
        const Kept = SECTION_VIEWS[id];
        return Kept ? (
          <div key={id} hidden={id !== current}>
            <Kept
              item={id === current ? item : ""}
              onItem={setItem}
              target={id === current ? nav.target : null}
              onTargetDone={nav.done}
              visible={id === current}
            />
          </div>
        ) : null;
      })}
      {KEPT_MOUNTED.has(current) ? null : View ? (
        <View
          item={item}
          onItem={setItem}
          target={nav.target}
          onTargetDone={nav.done}
        />
      ) : (
        <SectionPlaceholder section={current} />
      )}
    </SectionJumpProvider>
  );
}

function ItemBar({
  config,
  item,
  onItem: setItem,
}: {
  config: (typeof ITEM_BARS)[string];
  item: string;
  onItem: (id: string) => void;
}) {
  return (
    <div className="flex flex-wrap gap-1">
      {config.items.map(([id, label]) => (
        <Button
          key={id}
          size="sm"
          variant={id === item ? "default" : "ghost"}
          aria-pressed={id === item}
          onClick={() => setItem(id)}
        >
          {label}
        </Button>
      ))}
    </div>
  );
}

function SectionPlaceholder({ section }: { section: string }): ReactNode {
  const label = SECTIONS.find(([id]) => id === section)?.[1] ?? section;
  return (
    <div className="rounded-lg border border-dashed border-border p-8 text-center text-sm text-muted-foreground">
      The {label} section is not part of this build yet.
    </div>
  );
}
