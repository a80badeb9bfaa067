import { useEffect, useMemo } from "react";
import { errorText, invoke } from "../../lib/ipc";
import type { ResourceColumn } from "../../lib/resource-table";
import { ResourceTable } from "../../lib/resource-table";
import { useClusterQuery, useNamespaces } from "../ClusterContext";
import type { CommandTarget } from "../kubectl";
import { nameColumn } from "../listColumns";
import { ageColumn } from "../storage/ObjectSection";
import { useRowCommands } from "../useRowCommands";
import { LiveWatchBadge } from "../live/LiveWatchBadge";
import { CellView, StatusText } from "./CrdParts";
import type { ResourceTarget } from "./CrdSection";
import { LIVE_REFRESH_TITLE } from "./CrdList";
import type {
  CustomResourceRow,
  OpenCrd,
  PrinterColumn,
  ResourceList,
} from "./crdModel";
import { isNumeric, printerWidth, watchKind } from "./crdModel";

type Column = ResourceColumn<CustomResourceRow>;

function printerColumn(column: PrinterColumn, index: number): Column {
  const numeric = isNumeric(column);
  return {
    key: `pc:${column.name}`,
    header: column.name,
    width: printerWidth(column),
    defaultHidden: column.priority > 0,
    align: numeric ? "right" : undefined,
    value: (r) =>
      numeric ? (r.cells[index]?.number ?? -1) : (r.cells[index]?.text ?? ""),
    render: (r) => <CellView column={column} cell={r.cells[index]} />,
  };
}

export function resourceColumns(
  columns: PrinterColumn[],
  showNamespace: boolean,
): Column[] {
  const status = (hidden: boolean): Column => ({
    key: "derivedStatus",
    header: "Status",
    width: 150,
    defaultHidden: hidden,
    value: (r) => r.status ?? "",
    render: (r) => <StatusText text={r.status} />,
  });
  return [
    nameColumn<CustomResourceRow>(260),
    ...(showNamespace
      ? [
          {
            key: "namespace",
            header: "Namespace",
            width: 150,
            value: (r: CustomResourceRow) => r.namespace,
          },
        ]
      : []),
    ...(columns.length === 0 ? [status(false)] : []),
    ...columns.map(printerColumn),
    ...(columns.length > 0 ? [status(true)] : []),
    ageColumn<CustomResourceRow>(),
  ];
}

// The command target of one custom resource of the open CRD version.
export function customResourceTarget(
  crd: OpenCrd,
  r: { name: string; namespace: string },
): CommandTarget {
  return {
    kind: "customResource",
    name: r.name,
    namespace: r.namespace,
    resource: crd.name,
    apiKind: crd.kind,
    apiVersion: `${crd.group}/${crd.version}`,
    clusterScoped: !crd.namespaced,
  };
}

export function CustomResourceList({
  crd,
  selected,
  onSelected,
  onOpen,
  onCount,
}: {
  crd: OpenCrd;
  selected: string[];
  onSelected: (next: string[]) => void;
  onOpen: (target: ResourceTarget) => void;
  onCount: (count: number | null) => void;
}) {
  const namespace = crd.namespaced && selected.length === 1 ? selected[0] : "";
  const kind = watchKind(crd.name, crd.version);
  const query = useClusterQuery(["crds", "list", kind, namespace], (c) =>
    invoke<ResourceList>("k8s_crd_resources", {
      connection: c,
      crd: crd.name,
      version: crd.version,
      namespace,
    }),
  );
  const reply = query.data?.kind === "resources" ? query.data : undefined;
  const rows = useMemo(() => reply?.items ?? [], [reply]);
  useEffect(() => onCount(reply ? rows.length : null), [reply, rows, onCount]);
  const printer = useMemo(() => reply?.columns ?? [], [reply]);
  const showNamespace = crd.namespaced && selected.length !== 1;
  const columns = useMemo(
    () => resourceColumns(printer, showNamespace),
    [printer, showNamespace],
  );
  const known = useNamespaces();
  const namespaces = useMemo(
    () => [...new Set([...known, ...selected])].sort(),
    [known, selected],
  );
  const commands = useRowCommands((r: CustomResourceRow): CommandTarget =>
    customResourceTarget(crd, r),
  );
  return (
    <>
      <ResourceTable<CustomResourceRow>
        layoutKey={`cr:${crd.name}`}
        layoutNamespace="eks-crds"
        columns={columns}
        rows={rows}
        loading={query.isFetching && rows.length === 0}
        error={query.error ? errorText(query.error) : null}
        label={crd.kind}
        namespaceScoped={crd.namespaced}
        selectedNamespaces={crd.namespaced ? selected : []}
        namespaces={namespaces}
        onNamespacesChange={onSelected}
        filterMatch={(r, needle) =>
          (r.status ?? "").toLowerCase().includes(needle) ||
          r.cells.some((c) => (c.text ?? "").toLowerCase().includes(needle))
        }
        onRefresh={() => void query.refetch()}
        refreshTitle={LIVE_REFRESH_TITLE}
        toolbarEnd={<LiveWatchBadge />}
        onSelect={(r) =>
          onOpen({ namespace: crd.namespaced ? r.namespace : "", name: r.name })
        }
        rowAction={commands.rowAction}
      />
      {commands.drawer}
    </>
  );
}
