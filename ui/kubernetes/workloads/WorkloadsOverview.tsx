import { clsx } from "clsx";
import { RefreshCw } from "lucide-react";
import { useState } from "react";
import { Button } from "../../lib/components/Button";
import { errorText, invoke } from "../../lib/ipc";
import type { ResourceColumn } from "../../lib/resource-table";
import { ResourceTable } from "../../lib/resource-table";
import { NamespacePicker } from "../../lib/resource-table/NamespacePicker";
import { useClusterQuery, useNamespaces } from "../ClusterContext";
import { cpuText, memoryText, timeAgoText } from "../formats";
import { LiveWatchBadge } from "../live/LiveWatchBadge";
import { ErrorBox, Notice } from "./DetailParts";
import type {
  AbnormalUsageView,
  OpenObject,
  RestartView,
  WarningEvent,
  WorkloadKind,
  WorkloadsOverview as Overview,
} from "./types";
import { WORKLOAD_KINDS } from "./types";
import { UsageBar } from "./UsageBar";

const THRESHOLDS = [50, 70, 80, 90];
const KIND_BY_NAME: Record<string, WorkloadKind> = Object.fromEntries(
  WORKLOAD_KINDS.map(([k, singular]) => [singular, k]),
);
const TABLE_HEIGHT = 6 * 32;

type Row<T> = T & { name: string; namespace: string; uid: string };

function CountCard({
  label,
  count,
  onClick,
}: {
  label: string;
  count: { total: number; ready: number } | null;
  onClick: () => void;
}) {
  const pct =
    count && count.total > 0
      ? Math.round((count.ready / count.total) * 100)
      : 0;
  const full = count !== null && count.total > 0 && count.ready >= count.total;
  return (
    <button
      type="button"
      onClick={onClick}
      className="flex flex-col gap-1 rounded-lg border border-border p-3 text-left hover:bg-muted/50"
    >
      <span className="text-sm font-medium">{label}</span>
      {count && count.total > 0 ? (
        <div className="h-1.5 w-full overflow-hidden rounded bg-muted">
          <div
            className={clsx("h-full", full ? "bg-emerald-500" : "bg-amber-500")}
            style={{ width: `${pct}%` }}
          />
        </div>
      ) : null}
      <span
        className={clsx(
          "text-sm",
          count && count.total > 0
            ? full
              ? "text-emerald-600"
              : "text-amber-600"
            : "text-muted-foreground",
        )}
      >
        {count === null
          ? "Loading…"
          : count.total === 0
            ? "None"
            : `${count.ready} / ${count.total} ready`}
      </span>
    </button>
  );
}

export function WorkloadsOverview({
  namespace,
  selected,
  onNamespaces,
  onOpenKind,
  onOpen,
  onOpenNetwork,
}: {
  namespace: string;
  selected: string[];
  onNamespaces: (next: string[]) => void;
  onOpenKind: (kind: WorkloadKind) => void;
  onOpen: (target: OpenObject) => void;
  onOpenNetwork?: (kind: string, namespace: string, name: string) => void;
}) {
  const [threshold, setThreshold] = useState(70);
  const namespaces = useNamespaces();
  const query = useClusterQuery(
    ["workloads", "overview", namespace, threshold],
    (c) =>
      invoke<Overview>("k8s_workloads_overview", {
        connection: c,
        namespace,
        usageThresholdPercent: threshold,
      }),
  );
  const data = query.data;
  const inScope = (ns: string | null) =>
    selected.length <= 1 || !ns || selected.includes(ns);
  const warnings: Row<WarningEvent>[] = (data?.recentWarnings ?? [])
    .filter((e) => e.objectKind !== "Node" && inScope(e.objectNamespace))
    .map((e, i) => ({
      ...e,
      name: e.objectName,
      namespace: e.objectNamespace ?? "",
      uid: `w${i}`,
    }));
  const restarts: Row<RestartView>[] = (data?.recentRestarts ?? [])
    .filter((r) => inScope(r.namespace))
    .map((r, i) => ({ ...r, name: r.pod, uid: `r${i}` }));
  const usage: Row<AbnormalUsageView>[] = (data?.abnormalUsage ?? []).map(
    (u, i) => ({ ...u, name: u.pod, uid: `u${i}` }),
  );
  const warningColumns: ResourceColumn<Row<WarningEvent>>[] = [
    { key: "kind", header: "Kind", width: 110, value: (r) => r.objectKind },
    {
      key: "name",
      header: "Name",
      width: 220,
      required: true,
      value: (r) => r.name,
    },
    {
      key: "namespace",
      header: "Namespace",
      width: 130,
      value: (r) => r.namespace || "—",
    },
    {
      key: "reason",
      header: "Reason",
      width: 140,
      value: (r) => r.reason,
      render: (r) => <span className="text-amber-600">{r.reason}</span>,
    },
    {
      key: "count",
      header: "Count",
      width: 70,
      align: "right",
      value: (r) => r.count,
    },
    {
      key: "last",
      header: "Last seen",
      width: 100,
      value: (r) => r.lastSeenSecondsAgo,
      render: (r) => timeAgoText(r.lastSeenSecondsAgo),
    },
    { key: "message", header: "Message", width: 360, value: (r) => r.message },
  ];
  const restartColumns: ResourceColumn<Row<RestartView>>[] = [
    {
      key: "name",
      header: "Pod",
      width: 220,
      required: true,
      value: (r) => r.pod,
    },
    {
      key: "namespace",
      header: "Namespace",
      width: 130,
      value: (r) => r.namespace,
    },
    {
      key: "container",
      header: "Container",
      width: 140,
      value: (r) => r.container,
    },
    {
      key: "restarts",
      header: "Restarts",
      width: 90,
      align: "right",
      value: (r) => r.restarts,
      render: (r) => <span className="text-amber-600">{r.restarts}</span>,
    },
    {
      key: "reason",
      header: "Reason",
      width: 130,
      value: (r) => r.reason ?? "—",
    },
    {
      key: "last",
      header: "Last restart",
      width: 110,
      value: (r) => r.secondsAgo,
      render: (r) => timeAgoText(r.secondsAgo),
    },
  ];
  const usageColumns: ResourceColumn<Row<AbnormalUsageView>>[] = [
    {
      key: "name",
      header: "Pod",
      width: 220,
      required: true,
      value: (r) => r.pod,
    },
    {
      key: "container",
      header: "Container",
      width: 140,
      value: (r) => r.container,
    },
    {
      key: "namespace",
      header: "Namespace",
      width: 130,
      value: (r) => r.namespace,
    },
    {
      key: "cpu",
      header: "CPU",
      width: 180,
      value: (r) => r.cpuPercentOfLimit ?? -1,
      render: (r) => (
        <UsageBar
          used={cpuText(r.cpuMilli)}
          limit={r.cpuLimitMilli !== null ? cpuText(r.cpuLimitMilli) : null}
          percent={r.cpuPercentOfLimit}
        />
      ),
    },
    {
      key: "mem",
      header: "Memory",
      width: 180,
      value: (r) => r.memPercentOfLimit ?? -1,
      render: (r) => (
        <UsageBar
          used={memoryText(r.memBytes)}
          limit={r.memLimitBytes !== null ? memoryText(r.memLimitBytes) : null}
          percent={r.memPercentOfLimit}
        />
      ),
    },
  ];
  const tableProps = {
    layoutNamespace: "eks-workloads",
    showNamespaceControl: false,
    showRefresh: false,
    showExport: false,
    fillRemaining: false,
    bodyHeight: TABLE_HEIGHT,
  } as const;
  const countOf = (kind: string) => {
    if (!data) return query.error ? { total: 0, ready: 0 } : null;
    return data.counts.find((c) => c.kind === kind) ?? { total: 0, ready: 0 };
  };
  return (
    <div className="flex flex-col gap-4">
      <div className="flex flex-wrap items-center gap-2">
        <NamespacePicker
          namespaces={namespaces}
          selected={selected}
          onChange={onNamespaces}
        />
        <LiveWatchBadge label="Live watch" />
        <Button
          size="sm"
          variant="outline"
          disabled={query.isFetching}
          title="Reload warnings, restarts and usage. Kind counts stay live while this section is open."
          onClick={() => void query.refetch()}
        >
          <RefreshCw
            size={14}
            className={clsx(query.isFetching && "animate-spin")}
          />
          Refresh
        </Button>
      </div>
      {query.error ? (
        <ErrorBox
          title="Could not load the overview"
          text={errorText(query.error)}
        />
      ) : null}
      <div className="grid grid-cols-2 gap-2 md:grid-cols-4 xl:grid-cols-7">
        {WORKLOAD_KINDS.map(([kind, , plural]) => (
          <CountCard
            key={kind}
            label={plural}
            count={countOf(kind)}
            onClick={() => onOpenKind(kind)}
          />
        ))}
      </div>
      <ResourceTable<Row<WarningEvent>>
        {...tableProps}
        layoutKey="overview-warnings"
        label="warnings"
        singular="warning"
        title={`Recent Warnings (${warnings.length})`}
        columns={warningColumns}
        rows={warnings}
        loading={query.isFetching && !data}
        filterMatch={(r, n) =>
          [r.reason, r.message, r.objectKind].some((t) =>
            t.toLowerCase().includes(n),
          )
        }
        onSelect={(r) => {
          const ns =
            r.objectNamespace || (selected.length === 1 ? selected[0] : "");
          if (!r.objectName || !ns) return;
          const kind = KIND_BY_NAME[r.objectKind];
          if (kind)
            onOpen({ kind, namespace: ns, name: r.objectName, tab: "events" });
          else if (
            [
              "Service",
              "Ingress",
              "EndpointSlice",
              "NetworkPolicy",
              "Gateway",
            ].includes(r.objectKind)
          )
            onOpenNetwork?.(r.objectKind, ns, r.objectName);
        }}
      />
      <ResourceTable<Row<RestartView>>
        {...tableProps}
        layoutKey="overview-restarts"
        label="restarts"
        singular="restart"
        title={`Recent Restarts (${restarts.length})`}
        columns={restartColumns}
        rows={restarts}
        loading={query.isFetching && !data}
        filterMatch={(r, n) =>
          [r.container, r.reason ?? ""].some((t) => t.toLowerCase().includes(n))
        }
        onSelect={(r) =>
          onOpen({
            kind: "pod",
            namespace: r.namespace,
            name: r.pod,
            tab: "events",
          })
        }
      />
      {data && !data.metricsAvailable ? (
        <section className="flex flex-col gap-1">
          <h3 className="text-sm font-semibold">Abnormal Resource Usage</h3>
          <Notice>{data.metricsUnavailableReason}</Notice>
        </section>
      ) : (
        <>
          <ResourceTable<Row<AbnormalUsageView>>
            {...tableProps}
            layoutKey="overview-usage"
            label="containers over the threshold"
            singular="container over the threshold"
            title={
              <span className="flex items-center gap-2">
                Abnormal Resource Usage ({usage.length})
                <select
                  aria-label="Usage threshold"
                  value={threshold}
                  onChange={(e) => setThreshold(Number(e.target.value))}
                  className="rounded border border-border bg-background px-1 text-xs"
                >
                  {THRESHOLDS.map((t) => (
                    <option key={t} value={t}>
                      {t}% of limit
                    </option>
                  ))}
                </select>
              </span>
            }
            columns={usageColumns}
            rows={usage}
            loading={query.isFetching && !data}
            filterMatch={(r, n) =>
              [r.pod, r.container, r.namespace].some((t) =>
                t.toLowerCase().includes(n),
              )
            }
            onSelect={(r) =>
              onOpen({ kind: "pod", namespace: r.namespace, name: r.pod })
            }
          />
          {data && usage.length === 0 ? (
            <p className="text-sm text-muted-foreground">
              Only containers that declare a limit can appear here.
            </p>
          ) : null}
        </>
      )}
    </div>
  );
}
