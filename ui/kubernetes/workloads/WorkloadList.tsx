import { useState } from "react";
import { invoke, errorText } from "../../lib/ipc";
import { ResourceTable } from "../../lib/resource-table";
import type { CommandTarget } from "../kubectl";
import {
  CommandsDrawer,
  RowCommandMenu,
  commandConnectionOf,
} from "../KubectlCommands";
import {
  useClusterQuery,
  useEksConnection,
  useNamespaces,
} from "../ClusterContext";
import { LiveWatchBadge } from "../live/LiveWatchBadge";
import { workloadColumns } from "./columns";
import type { WorkloadKind, WorkloadListResult, WorkloadRow } from "./types";
import { kindLabels, rowsKey } from "./types";

export function WorkloadList({
  kind,
  namespace,
  selected,
  onNamespaces,
  onOpen,
}: {
  kind: WorkloadKind;
  namespace: string;
  selected: string[];
  onNamespaces: (next: string[]) => void;
  onOpen: (row: WorkloadRow) => void;
}) {
  const { connection } = useEksConnection();
  const namespaces = useNamespaces();
  const [drawer, setDrawer] = useState<{
    target: CommandTarget;
    containers?: string[];
  } | null>(null);
  const query = useClusterQuery(["workloads", "list", kind, namespace], (c) =>
    invoke<WorkloadListResult>("k8s_workloads_list", {
      connection: c,
      kind,
      namespace,
    }),
  );
  const result = query.data;
  const rows =
    result && result.rows.kind === rowsKey(kind) ? result.rows.items : [];
  const [singular, plural] = kindLabels(kind);
  return (
    <>
      <ResourceTable<WorkloadRow>
        layoutKey={kind}
        layoutNamespace="eks-workloads"
        label={plural}
        singular={singular}
        columns={workloadColumns(kind, selected.length === 1)}
        rows={rows}
        loading={query.isFetching && rows.length === 0}
        error={query.error ? errorText(query.error) : null}
        notice={
          result && !result.metricsAvailable
            ? result.metricsUnavailableReason
            : null
        }
        selectedNamespaces={selected}
        namespaces={namespaces}
        onNamespacesChange={onNamespaces}
        onRefresh={() => void query.refetch()}
        refreshTitle="Reload a snapshot from the cluster (metrics). The list stays live while this section is open."
        onSelect={onOpen}
        toolbarEnd={<LiveWatchBadge label="Live watch" />}
        rowAction={(r) => {
          const target = { kind, name: r.name, namespace: r.namespace };
          return (
            <RowCommandMenu
              target={target}
              onOpenAll={() =>
                setDrawer({
                  target,
                  containers:
                    kind === "pod" && Array.isArray(r.containers)
                      ? (r.containers as string[])
                      : undefined,
                })
              }
            />
          );
        }}
      />
      <CommandsDrawer
        connection={commandConnectionOf(connection)}
        target={drawer?.target ?? null}
        containers={drawer?.containers}
        onClose={() => setDrawer(null)}
      />
    </>
  );
}
