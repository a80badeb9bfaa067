import type { LucideIcon } from "lucide-react";
import type { ReactNode } from "react";
import { useEffect, useMemo, useState } from "react";
import { errorText, invoke } from "../../lib/ipc";
import type { ResourceColumn } from "../../lib/resource-table";
import { ResourceTable } from "../../lib/resource-table";
import { usePersistentState } from "../../lib/usePersistentState";
import {
  useClusterFrame,
  useClusterQuery,
  useEksConnection,
  useNamespaces,
} from "../ClusterContext";
import { ageText } from "../formats";
import {
  CommandsDrawer,
  RowCommandMenu,
  commandConnectionOf,
} from "../KubectlCommands";
import type { CommandTarget } from "../kubectl";
import type {
  CommandFamily,
  KindDef,
  ObjectTarget,
  RowHead,
  SectionName,
} from "./sectionModel";
import { kindOf, listNamespace } from "./sectionModel";
import type { LiveDeletion } from "../live/LiveSectionWatch";
import { LiveSectionWatch } from "../live/LiveSectionWatch";
import { LiveWatchBadge } from "../live/LiveWatchBadge";
import { useTakeTarget } from "../sectionNav";
import { closeIfDeleted } from "../live/deletedObject";

export type ListView<R extends RowHead> = {
  rows: R[];
  notice?: ReactNode;
  toolbarExtra?: ReactNode;
};

export type ObjectSectionProps<L, R extends RowHead> = {
  section: SectionName;
  family: CommandFamily;
  settingsNamespace: string;
  kinds: readonly KindDef[];
  item: string;
  icon: LucideIcon;
  title: string;
  description: ReactNode;
  nameWidth: number;
  columns: (kind: KindDef) => ResourceColumn<R>[];
  // The rows (and notice) the table shows for a list answer of the kind.
  useView: (kind: KindDef, result: L | undefined) => ListView<R>;
  detail: (
    kind: KindDef,
    target: ObjectTarget,
    onBack: () => void,
  ) => ReactNode;
  // An object another section asked this one to open.
  target?: ObjectTarget | null;
  onTargetDone?: () => void;
};

// The shape the access, storage and configuration sections share: placeholder, list of one
// kind, and the detail of one object.
export function ObjectSection<L, R extends RowHead>(
  props: ObjectSectionProps<L, R>,
) {
  const { connection, connectionKey } = useEksConnection();
  const Icon = props.icon;
  if (!connection) {
    return (
      <div className="flex flex-col items-center gap-2 rounded-lg border border-dashed border-border p-10 text-center text-sm text-muted-foreground">
        <Icon size={28} aria-hidden />
        <div className="text-base font-semibold text-foreground">
          {props.title}
        </div>
        <div className="max-w-xl">{props.description}</div>
      </div>
    );
  }
  return <SectionBody key={connectionKey} {...props} />;
}

function SectionBody<L, R extends RowHead>({
  section,
  family,
  settingsNamespace,
  kinds,
  item,
  icon,
  nameWidth,
  columns,
  useView,
  detail,
  target,
  onTargetDone,
}: ObjectSectionProps<L, R>) {
  const frame = useClusterFrame();
  const kind = kindOf(kinds, item);
  const [open, setOpen] = useState<ObjectTarget | null>(null);
  const tabId = frame?.tab.id ?? "default";
  const [selected, setSelected] = usePersistentState<string[]>(
    "ns-filter",
    [],
    tabId === "default" ? settingsNamespace : `${settingsNamespace}@${tabId}`,
  );
  useEffect(() => setOpen(null), [kind.id]);
  useTakeTarget(
    target,
    onTargetDone,
    kinds.map((k) => k.id),
    setOpen,
  );
  const onDelete = (gone: LiveDeletion) =>
    closeIfDeleted(
      open,
      gone,
      () => setOpen(null),
      !!open && kindOf(kinds, open.kind).clusterScoped,
    );
  return (
    <LiveSectionWatch
      section={section}
      kinds={[kind.id]}
      namespace={listNamespace(selected, kind)}
      onDelete={onDelete}
    >
      {open ? (
        detail(kindOf(kinds, open.kind), open, () => setOpen(null))
      ) : (
        <ObjectList
          section={section}
          family={family}
          settingsNamespace={settingsNamespace}
          kind={kind}
          icon={icon}
          nameWidth={nameWidth}
          columns={columns}
          useView={useView}
          selected={selected}
          onSelected={setSelected}
          onOpen={setOpen}
        />
      )}
    </LiveSectionWatch>
  );
}

function ObjectList<L, R extends RowHead>({
  section,
  family,
  settingsNamespace,
  kind,
  nameWidth,
  columns,
  useView,
  selected,
  onSelected,
  onOpen,
}: {
  section: SectionName;
  family: CommandFamily;
  settingsNamespace: string;
  kind: KindDef;
  icon: LucideIcon;
  nameWidth: number;
  columns: (kind: KindDef) => ResourceColumn<R>[];
  useView: (kind: KindDef, result: L | undefined) => ListView<R>;
  selected: string[];
  onSelected: (next: string[]) => void;
  onOpen: (target: ObjectTarget) => void;
}) {
  const { connection } = useEksConnection();
  const namespace = listNamespace(selected, kind);
  const query = useClusterQuery([section, "list", kind.id, namespace], (c) =>
    invoke<L>(`k8s_${family}_list`, {
      connection: c,
      kind: kind.id,
      namespace,
    }),
  );
  const known = useNamespaces();
  const shown = useView(kind, query.data);
  const namespaces = useMemo(() => {
    const all = new Set(known);
    for (const r of shown.rows) if (r.namespace) all.add(r.namespace);
    for (const n of selected) all.add(n);
    return [...all].sort();
  }, [known, shown.rows, selected]);
  const [commandsFor, setCommandsFor] = useState<CommandTarget | null>(null);
  const showNamespace = !kind.clusterScoped && selected.length !== 1;
  const tableColumns = useMemo(
    () => withCommonColumns(columns(kind), nameWidth, showNamespace),
    [columns, kind, nameWidth, showNamespace],
  );
  const targetOf = (row: R): CommandTarget => ({
    kind: kind.id,
    name: row.name,
    namespace: row.namespace,
    apiKind: kind.apiKind,
    clusterScoped: kind.clusterScoped,
  });
  return (
    <>
      <ResourceTable<R>
        layoutKey={kind.id}
        layoutNamespace={settingsNamespace}
        columns={tableColumns}
        rows={shown.rows}
        loading={query.isFetching && shown.rows.length === 0}
        error={query.error ? errorText(query.error) : null}
        notice={shown.notice}
        label={kind.plural}
        singular={kind.singular}
        selectedNamespaces={selected}
        namespaces={namespaces}
        namespaceScoped={!kind.clusterScoped}
        onNamespacesChange={onSelected}
        onRefresh={() => void query.refetch()}
        refreshTitle="Reload a snapshot from the cluster. The list stays live while this section is open."
        toolbarExtra={shown.toolbarExtra}
        toolbarEnd={<LiveWatchBadge />}
        onSelect={(row) =>
          onOpen({
            kind: kind.id,
            namespace: kind.clusterScoped ? "" : row.namespace,
            name: row.name,
          })
        }
        rowAction={(row) => (
          <RowCommandMenu
            target={targetOf(row)}
            onOpenAll={() => setCommandsFor(targetOf(row))}
          />
        )}
      />
      <CommandsDrawer
        connection={commandConnectionOf(connection)}
        target={commandsFor}
        onClose={() => setCommandsFor(null)}
      />
    </>
  );
}

// Name first, Namespace when several namespaces show, Age last unless the kind placed it.
function withCommonColumns<R extends RowHead>(
  own: ResourceColumn<R>[],
  nameWidth: number,
  showNamespace: boolean,
): ResourceColumn<R>[] {
  const name: ResourceColumn<R> = {
    key: "name",
    header: "Name",
    width: nameWidth,
    required: true,
    value: (r) => r.name,
    render: (r) => (
      <span className="block truncate font-semibold" title={r.name}>
        {r.name}
      </span>
    ),
  };
  const ns: ResourceColumn<R> = {
    key: "namespace",
    header: "Namespace",
    width: 150,
    value: (r) => r.namespace,
    render: (r) => <span className="text-muted-foreground">{r.namespace}</span>,
  };
  const out = [name, ...(showNamespace ? [ns] : [])];
  const placed = own.some((c) => c.key === "age");
  return placed ? [...out, ...own] : [...out, ...own, ageColumn<R>()];
}

export function ageColumn<R extends RowHead>(): ResourceColumn<R> {
  return {
    key: "age",
    header: "Age",
    width: 80,
    align: "right",
    value: (r) => r.ageSeconds,
    render: (r) => ageText(r.ageSeconds),
  };
}
