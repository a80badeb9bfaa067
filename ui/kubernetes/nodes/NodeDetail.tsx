import { clsx } from "clsx";
import { ArrowLeft, RefreshCw, Server } from "lucide-react";
import { useCallback, useEffect, useMemo, useState } from "react";
import { CopyButton } from "../../lib/CopyButton";
import { Button } from "../../lib/components/Button";
import { Spinner } from "../../lib/components/Spinner";
import { errorText, invoke } from "../../lib/ipc";
import type { ResourceColumn } from "../../lib/resource-table";
import { ResourceTable } from "../../lib/resource-table";
import { useClusterVersion } from "../ClusterContext";
import type { ConnectionSpec } from "../clusterModel";
import type { Tone } from "../formats";
import {
  TONE_TEXT,
  ageText,
  detailCpuText,
  nodeMemoryText,
  nodeStatus,
  percentOf,
  runtimeText,
  timestampText,
} from "../formats";
import { CommandPanel, commandConnectionOf } from "../KubectlCommands";
import { EventsList } from "../EventsList";
import { KyamlPanel } from "../KyamlPanel";
import { rawToYaml } from "../yaml";
import type { EventView, NodeCard, NodePod } from "./types";

type Tab = "overview" | "yaml" | "kyaml" | "events" | "cli";

function pctTone(p: number): Tone | null {
  if (p > 100) return "red";
  if (p >= 70) return "amber";
  return null;
}

function withPercent(text: string, used: number, total: number) {
  if (!(total > 0)) return <span>{text}</span>;
  const p = percentOf(used, total, 9999);
  const tone = pctTone(p);
  return (
    <span className={tone ? TONE_TEXT[tone] : undefined}>
      {text} ({p}%)
    </span>
  );
}

export function NodeDetail({
  name,
  node,
  connection,
  onBack,
}: {
  name: string;
  node: NodeCard | null;
  connection: ConnectionSpec | null;
  onBack: () => void;
}) {
  const { supportsKyaml } = useClusterVersion();
  const [tab, setTab] = useState<Tab>("overview");
  const [events, setEvents] = useState<EventView[] | null>(null);
  const [raw, setRaw] = useState<string | null>(null);
  const [loadingEvents, setLoadingEvents] = useState(false);
  const [loadingRaw, setLoadingRaw] = useState(false);
  const [problem, setProblem] = useState<string | null>(null);
  const [managed, setManaged] = useState(false);
  const [wrap, setWrap] = useState(false);

  const loadEvents = useCallback(() => {
    if (!connection) return;
    setLoadingEvents(true);
    invoke<EventView[]>("k8s_node_events", { connection, name, uid: null })
      .then(setEvents)
      .catch((e: unknown) => {
        setEvents([]);
        setProblem(errorText(e));
      })
      .finally(() => setLoadingEvents(false));
  }, [connection, name]);

  useEffect(loadEvents, [loadEvents]);

  useEffect(() => {
    if (
      (tab !== "yaml" && tab !== "kyaml") ||
      raw !== null ||
      loadingRaw ||
      !connection
    )
      return;
    setLoadingRaw(true);
    invoke<string>("k8s_node_raw", { connection, name })
      .then((text) =>
        setRaw(typeof text === "string" ? text : JSON.stringify(text)),
      )
      .catch((e: unknown) => {
        setRaw("");
        setProblem(errorText(e));
      })
      .finally(() => setLoadingRaw(false));
  }, [tab, raw, loadingRaw, connection, name]);

  const yaml = useMemo(
    () => (raw ? rawToYaml(raw, managed) : ""),
    [raw, managed],
  );
  const tabs: [Tab, string][] = [
    ["overview", "Overview"],
    ["yaml", "YAML"],
    ...(supportsKyaml ? ([["kyaml", "KYAML"]] as [Tab, string][]) : []),
    ["events", events ? `Events (${events.length})` : "Events"],
    ["cli", "CLI"],
  ];
  const busy = loadingEvents || loadingRaw;

  return (
    <div className="flex flex-col gap-3">
      <div className="flex items-center gap-2">
        <Button
          size="sm"
          variant="ghost"
          title="Back to Nodes"
          onClick={onBack}
        >
          <ArrowLeft size={14} /> Back
        </Button>
        <Server size={16} />
        <CopyButton text={name} title="Copy node name" />
        <h2 className="text-lg font-semibold">{name}</h2>
        <Button
          size="icon"
          variant="ghost"
          title="Refresh"
          aria-label="Refresh"
          disabled={busy}
          onClick={() => {
            setRaw(null);
            setEvents(null);
            setProblem(null);
            loadEvents();
          }}
        >
          <RefreshCw size={14} className={clsx(busy && "animate-spin")} />
        </Button>
      </div>
      {!node ? (
        <div className="rounded-md border border-amber-300 bg-amber-50 p-3 text-sm text-amber-900 dark:border-amber-800 dark:bg-amber-950/40 dark:text-amber-200">
          <div className="font-semibold">
            Node is no longer in the live snapshot
          </div>
          <div>
            It may have been removed. YAML and Events can still be fetched if
            the API still has them.
          </div>
        </div>
      ) : null}
      <div role="tablist" className="flex gap-1 border-b border-border">
        {tabs.map(([id, label]) => (
          <button
            key={id}
            role="tab"
            type="button"
            aria-selected={tab === id}
            onClick={() => setTab(id)}
            className={clsx(
              "-mb-px border-b-2 px-3 py-1.5 text-sm",
              tab === id
                ? "border-primary font-semibold"
                : "border-transparent text-muted-foreground",
            )}
          >
            {label}
          </button>
        ))}
      </div>
      {problem ? (
        <div className="rounded-md border border-amber-300 bg-amber-50 p-2 text-sm text-amber-900 dark:bg-amber-950/40 dark:text-amber-200">
          {problem}
        </div>
      ) : null}
      {tab === "overview" ? (
        node ? (
          <NodeOverview node={node} />
        ) : (
          <p className="text-sm text-muted-foreground">
            Open YAML or Events, or go back to the list.
          </p>
        )
      ) : null}
      {tab === "yaml" || tab === "kyaml" ? (
        <div className="flex flex-col gap-2">
          <div className="flex gap-3 text-sm">
            <label className="flex items-center gap-1">
              <input
                type="checkbox"
                checked={wrap}
                onChange={(e) => setWrap(e.target.checked)}
              />{" "}
              Wrap
            </label>
            <label className="flex items-center gap-1">
              <input
                type="checkbox"
                checked={managed}
                onChange={(e) => setManaged(e.target.checked)}
              />{" "}
              Managed fields
            </label>
          </div>
          {tab === "kyaml" ? (
            <KyamlPanel
              raw={raw}
              loading={loadingRaw}
              wrap={wrap}
              includeManagedFields={managed}
            />
          ) : loadingRaw ? (
            <Spinner />
          ) : (
            <pre
              aria-label="yaml"
              className={clsx(
                "max-h-[60vh] overflow-auto rounded-md border border-border bg-muted/30 p-3 font-mono text-xs",
                wrap ? "whitespace-pre-wrap break-all" : "whitespace-pre",
              )}
            >
              {yaml}
            </pre>
          )}
        </div>
      ) : null}
      {tab === "events" ? <EventsList events={events} subject="node" /> : null}
      {tab === "cli" ? (
        <CommandPanel
          connection={commandConnectionOf(connection)}
          target={{ kind: "node", name, namespace: "" }}
        />
      ) : null}
    </div>
  );
}

function Facts({ rows }: { rows: [string, React.ReactNode][] }) {
  return (
    <dl className="grid grid-cols-[max-content_1fr] gap-x-4 gap-y-1 text-sm">
      {rows.map(([k, v]) => (
        <div key={k} className="contents">
          <dt className="text-muted-foreground">{k}</dt>
          <dd className="min-w-0 break-words">{v}</dd>
        </div>
      ))}
    </dl>
  );
}

function Lines({ lines }: { lines: string[] }) {
  if (lines.length === 0)
    return <p className="text-sm text-muted-foreground">&lt;none&gt;</p>;
  return (
    <ul className="flex flex-col gap-0.5 font-mono text-xs">
      {lines.map((l) => (
        <li key={l} className="flex items-center gap-1">
          <CopyButton text={l} iconSize={12} />
          <span className="break-all">{l}</span>
        </li>
      ))}
    </ul>
  );
}

function Block({
  title,
  children,
}: {
  title: React.ReactNode;
  children: React.ReactNode;
}) {
  return (
    <section className="flex flex-col gap-2 rounded-lg border border-border bg-card p-3">
      <h3 className="font-semibold">{title}</h3>
      {children}
    </section>
  );
}

const sortedPairs = (m: Record<string, string>) =>
  Object.keys(m)
    .sort()
    .map((k) => `${k}=${m[k]}`);

function conditionTone(c: NodeCard["conditions"][number]): Tone | null {
  const pressure = c.typeName.endsWith("Pressure");
  if (c.typeName === "Ready") return c.status === "True" ? "green" : "red";
  if (pressure)
    return c.status === "True"
      ? "amber"
      : c.status === "False"
        ? "green"
        : null;
  return null;
}

function NodeOverview({ node }: { node: NodeCard }) {
  const st = nodeStatus(node);
  const dash = (v: string | null | undefined) => v || "-";
  const podColumns = useMemo(() => podTableColumns(node), [node]);
  return (
    <div className="grid gap-3 lg:grid-cols-2">
      <Block title="System info">
        {node.ageSeconds < 1800 ? (
          <span className="w-fit rounded bg-emerald-100 px-1.5 text-xs text-emerald-800">
            NEW — age under 30 minutes
          </span>
        ) : null}
        <Facts
          rows={[
            ["Kubelet", dash(node.kubeletVersion)],
            ["Kernel", dash(node.kernelVersion)],
            ["OS image", dash(node.osImage)],
            ["Architecture", dash(node.architecture)],
            ["Container runtime", runtimeText(node.containerRuntime)],
            ["Machine ID", dash(node.machineId)],
            ["Status", <span className={TONE_TEXT[st.tone]}>{st.text}</span>],
            ["Roles", node.roles.length ? node.roles.join(", ") : "<none>"],
            ["Age", ageText(node.ageSeconds)],
            ["Created", timestampText(node.createdAt)],
            ["Capacity type", node.capacityType],
            ["Instance", dash(node.instanceType)],
            ["Region", dash(node.region)],
            ["Nodepool / template", dash(node.nodepool)],
            ["Unschedulable", node.unschedulable ? "true" : "false"],
            ["Provider ID", dash(node.providerId)],
          ]}
        />
      </Block>
      <div className="flex flex-col gap-3">
        <Block title="Capacity / Allocatable">
          <Facts
            rows={[
              [
                "CPU",
                `${detailCpuText(node.cpuCapacityMilli)} / ${detailCpuText(node.cpuAllocatableMilli)}`,
              ],
              [
                "Memory",
                `${nodeMemoryText(node.memCapacityBytes)} / ${nodeMemoryText(node.memAllocatableBytes)}`,
              ],
              [
                "Ephemeral storage",
                `${nodeMemoryText(node.ephemeralCapacityBytes)} / ${nodeMemoryText(node.ephemeralAllocatableBytes)}`,
              ],
              [
                "Pods",
                `${node.podsCapacity === 0 ? "—" : node.podsCapacity} / ${node.podsAllocatable === 0 ? "—" : node.podsAllocatable}`,
              ],
            ]}
          />
        </Block>
        <Block
          title={
            <span>
              Allocated{" "}
              <span className="text-xs font-normal">
                <span className="text-amber-600">70–100%</span> ·{" "}
                <span className="text-red-600">&gt;100% overcommit</span>
              </span>
            </span>
          }
        >
          <table className="text-sm" data-testid="allocated">
            <thead className="text-left text-muted-foreground">
              <tr>
                <th className="pr-4 font-normal">Resource</th>
                <th className="pr-4 font-normal">Requests</th>
                <th className="font-normal">Limits</th>
              </tr>
            </thead>
            <tbody>
              <tr>
                <td>CPU</td>
                <td>
                  {withPercent(
                    detailCpuText(node.cpuRequestedMilli),
                    node.cpuRequestedMilli,
                    node.cpuAllocatableMilli,
                  )}
                </td>
                <td>
                  {withPercent(
                    detailCpuText(node.cpuLimitedMilli),
                    node.cpuLimitedMilli,
                    node.cpuAllocatableMilli,
                  )}
                </td>
              </tr>
              <tr>
                <td>Memory</td>
                <td>
                  {withPercent(
                    nodeMemoryText(node.memRequestedBytes),
                    node.memRequestedBytes,
                    node.memAllocatableBytes,
                  )}
                </td>
                <td>
                  {withPercent(
                    nodeMemoryText(node.memLimitedBytes),
                    node.memLimitedBytes,
                    node.memAllocatableBytes,
                  )}
                </td>
              </tr>
              <tr>
                <td>Ephemeral storage</td>
                <td>
                  {withPercent(
                    nodeMemoryText(node.ephemeralRequestedBytes),
                    node.ephemeralRequestedBytes,
                    node.ephemeralAllocatableBytes,
                  )}
                </td>
                <td>—</td>
              </tr>
              <tr>
                <td>Pods</td>
                <td>
                  {node.podsUsed} / {node.podsAllocatable} (
                  {percentOf(node.podsUsed, node.podsAllocatable, 9999)}%)
                </td>
                <td>—</td>
              </tr>
            </tbody>
          </table>
        </Block>
      </div>
      <div className="lg:col-span-2">
        <Block title={`Non-terminated pods (${node.pods.length})`}>
          {node.pods.length === 0 ? (
            <p className="text-sm text-muted-foreground">
              No pods scheduled on this node.
            </p>
          ) : (
            <ResourceTable<NodePod>
              label="Pods"
              singular="Pod"
              layoutKey="node-pods-v2"
              layoutNamespace="eks-nodes"
              columns={podColumns}
              rows={node.pods}
              showExport={false}
              showRefresh={false}
              showNamespaceControl={false}
              fillRemaining={false}
              filterMatch={(p, needle) =>
                p.phase.toLowerCase().includes(needle)
              }
            />
          )}
        </Block>
      </div>
      <Block title="Conditions">
        {node.conditions.length === 0 ? (
          <p className="text-sm text-muted-foreground">
            No conditions reported.
          </p>
        ) : (
          <table className="text-sm">
            <thead className="text-left text-muted-foreground">
              <tr>
                {[
                  "Type",
                  "Status",
                  "Reason",
                  "Message",
                  "Last heartbeat",
                  "Last transition",
                ].map((h) => (
                  <th key={h} className="pr-3 font-normal">
                    {h}
                  </th>
                ))}
              </tr>
            </thead>
            <tbody>
              {node.conditions.map((c) => {
                const tone = conditionTone(c);
                return (
                  <tr key={c.typeName}>
                    <td className="pr-3">{c.typeName}</td>
                    <td className={clsx("pr-3", tone && TONE_TEXT[tone])}>
                      {c.status}
                    </td>
                    <td className="pr-3">{c.reason || "—"}</td>
                    <td
                      className="max-w-48 truncate pr-3"
                      title={c.message ?? ""}
                    >
                      {c.message || "—"}
                    </td>
                    <td className="pr-3">{timestampText(c.lastHeartbeat)}</td>
                    <td>{timestampText(c.lastTransition)}</td>
                  </tr>
                );
              })}
            </tbody>
          </table>
        )}
      </Block>
      <Block title="Addresses">
        <Lines lines={node.addresses.map((a) => `${a.kind}: ${a.address}`)} />
      </Block>
      <Block title="Taints">
        <Lines
          lines={node.taints.map((t) =>
            t.value
              ? `${t.key}=${t.value}:${t.effect}`
              : `${t.key}:${t.effect}`,
          )}
        />
      </Block>
      <Block title="Annotations">
        <Lines lines={sortedPairs(node.annotations)} />
      </Block>
      <Block title="Labels">
        <Lines lines={sortedPairs(node.labels)} />
      </Block>
    </div>
  );
}

function podTableColumns(node: NodeCard): ResourceColumn<NodePod>[] {
  const res = (
    key: string,
    header: string,
    width: number,
    get: (p: NodePod) => number,
    fmt: (v: number) => string,
    total: number,
  ): ResourceColumn<NodePod> => ({
    key,
    header,
    width,
    align: "right",
    value: get,
    render: (p) => withPercent(fmt(get(p)), get(p), total),
  });
  return [
    {
      key: "name",
      header: "Name",
      width: 280,
      required: true,
      value: (p) => p.name,
    },
    {
      key: "namespace",
      header: "Namespace",
      width: 140,
      value: (p) => p.namespace,
    },
    res(
      "cpuReq",
      "CPU Requests",
      130,
      (p) => p.cpuRequestMilli,
      detailCpuText,
      node.cpuAllocatableMilli,
    ),
    res(
      "cpuLim",
      "CPU Limits",
      130,
      (p) => p.cpuLimitMilli,
      detailCpuText,
      node.cpuAllocatableMilli,
    ),
    res(
      "memReq",
      "Memory Requests",
      150,
      (p) => p.memRequestBytes,
      nodeMemoryText,
      node.memAllocatableBytes,
    ),
    res(
      "memLim",
      "Memory Limits",
      150,
      (p) => p.memLimitBytes,
      nodeMemoryText,
      node.memAllocatableBytes,
    ),
    {
      key: "age",
      header: "Age",
      width: 90,
      align: "right",
      value: (p) => p.ageSeconds,
      render: (p) => ageText(p.ageSeconds),
    },
  ];
}
