import { useMemo, useState } from "react";
import { errorText, invoke } from "../../lib/ipc";
import type { ResourceColumn } from "../../lib/resource-table";
import { ResourceTable } from "../../lib/resource-table";
import { usePersistentState } from "../../lib/usePersistentState";
import {
  useClusterFrame,
  useClusterQuery,
  useEksConnection,
  useHelmNamespaces,
} from "../ClusterContext";
import { SideSheet } from "../ConnectionLogSheet";
import {
  CommandPanel,
  RowCommandMenu,
  commandConnectionOf,
} from "../KubectlCommands";
import type { CommandTarget } from "../kubectl";
import { nameColumn } from "../listColumns";
import { ageColumn } from "../storage/ObjectSection";
import type { OpenRelease } from "./HelmSection";
import { HelmStatus } from "./HelmStatus";
import type { HelmListResult, HelmReleaseRow } from "./helmModel";

const dash = (text: string) => text || "\u2014";

const COLUMNS: ResourceColumn<HelmReleaseRow>[] = [
  {
    key: "namespace",
    header: "Namespace",
    width: 150,
    value: (r) => r.namespace,
    render: (r) => <span className="text-muted-foreground">{r.namespace}</span>,
  },
  nameColumn<HelmReleaseRow>(260),
  {
    key: "revision",
    header: "Revision",
    width: 90,
    align: "right",
    value: (r) => r.revision,
    render: (r) => (
      <span
        title={
          r.revisionCount > 1
            ? `${r.revisionCount} revisions stored — any of them can be rolled back to`
            : undefined
        }
      >
        {r.revision}/{r.revisionCount || r.revision}
      </span>
    ),
  },
  {
    key: "chart",
    header: "Chart",
    width: 220,
    value: (r) => r.chart,
    render: (r) => dash(r.chart),
  },
  {
    key: "appVersion",
    header: "App Version",
    width: 120,
    value: (r) => r.appVersion,
    render: (r) => dash(r.appVersion),
  },
  {
    key: "status",
    header: "Status",
    width: 140,
    value: (r) => r.status,
    render: (r) => <HelmStatus status={r.status} title={r.description} />,
  },
  ageColumn<HelmReleaseRow>(),
  {
    key: "resources",
    header: "Resources",
    width: 100,
    align: "right",
    value: (r) => r.resourceCount,
  },
  {
    key: "storage",
    header: "Storage",
    width: 100,
    value: (r) => r.storage,
    render: (r) => (
      <span
        title={
          r.storage === "configMap"
            ? "Stored with HELM_DRIVER=configmap rather than the default secret driver"
            : undefined
        }
      >
        {r.storage}
      </span>
    ),
  },
];

interface AllCommands {
  target: CommandTarget;
  chartRef: string;
  revisions: number[];
}

export function HelmReleaseList({
  onOpen,
}: {
  onOpen: (release: OpenRelease) => void;
}) {
  const frame = useClusterFrame();
  const { connection } = useEksConnection();
  const tabId = frame?.tab.id ?? "default";
  const [selected, setSelected] = usePersistentState<string[]>(
    "ns-filter",
    [],
    tabId === "default" ? "eks-helm" : `eks-helm@${tabId}`,
  );
  const namespace = selected.length === 1 ? selected[0] : "";
  const query = useClusterQuery(["helm", "releases", namespace], (c) =>
    invoke<HelmListResult>("k8s_helm_list", { connection: c, namespace }),
  );
  const known = useHelmNamespaces();
  const rows = useMemo(() => query.data?.items ?? [], [query.data]);
  const namespaces = useMemo(
    () => [...new Set([...known, ...selected])].sort(),
    [known, selected],
  );
  const [all, setAll] = useState<AllCommands | null>(null);
  const targetOf = (r: HelmReleaseRow): CommandTarget => ({
    kind: "helmRelease",
    name: r.name,
    namespace: r.namespace,
  });
  const degraded = query.data?.degradedReason;
  return (
    <>
      <ResourceTable<HelmReleaseRow>
        layoutKey="helmRelease"
        layoutNamespace="eks-helm"
        columns={COLUMNS}
        rows={rows}
        loading={query.isFetching && rows.length === 0}
        error={query.error ? errorText(query.error) : null}
        notice={
          degraded ? (
            <div
              role="note"
              className="rounded-md border border-blue-300 bg-blue-50 p-2 text-sm text-blue-900 dark:bg-blue-950/40 dark:text-blue-200"
            >
              {degraded}
            </div>
          ) : undefined
        }
        label="Releases"
        singular="Release"
        selectedNamespaces={selected}
        namespaces={namespaces}
        namespaceScoped
        onNamespacesChange={setSelected}
        onRefresh={() => void query.refetch()}
        onSelect={(r) => onOpen({ namespace: r.namespace, name: r.name })}
        rowAction={(r) => (
          <RowCommandMenu
            target={targetOf(r)}
            onOpenAll={() =>
              setAll({
                target: targetOf(r),
                chartRef: r.chartName,
                revisions: Array.from(
                  { length: r.revisionCount },
                  (_, i) => r.revisionCount - i,
                ),
              })
            }
          />
        )}
      />
      <SideSheet
        open={all !== null}
        onOpenChange={(o) => !o && setAll(null)}
        title={all ? `Helm Release / ${all.target.name}` : "Commands"}
      >
        {all ? (
          <CommandPanel
            connection={commandConnectionOf(connection)}
            target={all.target}
            chartRef={all.chartRef}
            helmRevisions={all.revisions}
          />
        ) : null}
      </SideSheet>
    </>
  );
}
