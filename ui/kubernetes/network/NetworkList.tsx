import { useState } from "react";
import { errorText, invoke } from "../../lib/ipc";
import { ResourceTable } from "../../lib/resource-table";
import {
  useClusterQuery,
  useEksConnection,
  useNamespaces,
} from "../ClusterContext";
import type { CommandTarget } from "../kubectl";
import {
  CommandsDrawer,
  RowCommandMenu,
  commandConnectionOf,
} from "../KubectlCommands";
import { LiveWatchBadge } from "../live/LiveWatchBadge";
import { networkColumns } from "./columns";
import type { NetworkKind, NetworkListResult, NetworkRow } from "./types";
import { networkLabels } from "./types";

export function NetworkList({
  kind,
  namespace,
  selected,
  onNamespaces,
  onOpen,
}: {
  kind: NetworkKind;
  namespace: string;
  selected: string[];
  onNamespaces: (next: string[]) => void;
  onOpen: (row: NetworkRow) => void;
}) {
  const { connection } = useEksConnection();
  const namespaces = useNamespaces();
  const [drawer, setDrawer] = useState<CommandTarget | null>(null);
  const labels = networkLabels(kind);
  const query = useClusterQuery(["networking", "list", kind, namespace], (c) =>
    invoke<NetworkListResult>("k8s_network_list", {
      connection: c,
      kind,
      namespace,
    }),
  );
  const result = query.data;
  const rows =
    result && result.rows.kind === labels.rowsKey ? result.rows.items : [];
  const availability = result?.availability ?? null;
  const notice =
    availability && !availability.available
      ? availability.unavailableReason
      : kind === "gateway" && availability?.version
        ? `Served by ${availability.version} of the Gateway API.`
        : null;
  return (
    <>
      <ResourceTable<NetworkRow>
        layoutKey={kind}
        layoutNamespace="eks-networking"
        label={labels.plural}
        singular={labels.singular}
        columns={networkColumns(kind, selected.length === 1)}
        rows={rows}
        loading={query.isFetching && rows.length === 0}
        error={query.error ? errorText(query.error) : null}
        notice={notice}
        selectedNamespaces={selected}
        namespaces={namespaces}
        onNamespacesChange={onNamespaces}
        onRefresh={() => void query.refetch()}
        refreshTitle="Reload a snapshot from the cluster. The list stays live while this section is open."
        onSelect={onOpen}
        toolbarEnd={<LiveWatchBadge label="Live watch" />}
        rowAction={(r) => {
          const target = { kind, name: r.name, namespace: r.namespace };
          return (
            <RowCommandMenu
              target={target}
              onOpenAll={() => setDrawer(target)}
            />
          );
        }}
      />
      <CommandsDrawer
        connection={commandConnectionOf(connection)}
        target={drawer}
        onClose={() => setDrawer(null)}
      />
    </>
  );
}
