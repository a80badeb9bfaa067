import { useMemo } from "react";
import { errorText, invoke } from "../../lib/ipc";
import type { ResourceColumn } from "../../lib/resource-table";
import { ResourceTable } from "../../lib/resource-table";
import { NamespacePicker } from "../../lib/resource-table/NamespacePicker";
import { useClusterQuery } from "../ClusterContext";
import { TONE_TEXT } from "../formats";
import type { CommandTarget } from "../kubectl";
import { nameColumn } from "../listColumns";
import { ageColumn } from "../storage/ObjectSection";
import { useRowCommands } from "../useRowCommands";
import { LiveWatchBadge } from "../live/LiveWatchBadge";
import { useCrdSetting } from "./useCrdSetting";
import type { CrdList, CrdRow, OpenCrd } from "./crdModel";
import { CRD_KIND, openVersion } from "./crdModel";

export const LIVE_REFRESH_TITLE =
  "Reload a snapshot from the cluster. The list stays live while this section is open.";

const joined = (list: string[], empty = "-") =>
  list.length ? list.join(", ") : empty;

const COLUMNS: ResourceColumn<CrdRow>[] = [
  nameColumn<CrdRow>(320),
  { key: "kind", header: "Kind", width: 170, value: (r) => r.kind },
  {
    key: "group",
    header: "Group",
    width: 220,
    value: (r) => r.group,
    render: (r) => (
      <span className="text-muted-foreground" title={r.group}>
        {r.group}
      </span>
    ),
  },
  {
    key: "versions",
    header: "Versions",
    width: 150,
    value: (r) => r.versions.join(", "),
    render: (r) => (
      <span title={`storage: ${r.storageVersion ?? "\u2014"}`}>
        {r.versions.map((v, i) => (
          <span key={v}>
            {i > 0 ? ", " : ""}
            <span
              className={
                v === r.preferredVersion
                  ? "font-semibold"
                  : "text-muted-foreground"
              }
            >
              {v}
            </span>
          </span>
        ))}
      </span>
    ),
  },
  {
    key: "scope",
    header: "Scope",
    width: 105,
    value: (r) => r.scope,
    render: (r) => (
      <span className="rounded border border-border px-1 text-xs">
        {r.scope}
      </span>
    ),
  },
  {
    key: "status",
    header: "Status",
    width: 120,
    value: (r) => r.status,
    render: (r) => (
      <span
        className={r.status === "Established" ? TONE_TEXT.muted : TONE_TEXT.red}
      >
        {r.status}
      </span>
    ),
  },
  ageColumn<CrdRow>(),
  {
    key: "shortNames",
    header: "Short Names",
    width: 130,
    value: (r) => joined(r.shortNames),
  },
  {
    key: "categories",
    header: "Categories",
    width: 140,
    defaultHidden: true,
    value: (r) => joined(r.categories, ""),
  },
];

const GROUP_TEXTS = {
  placeholder: "API group",
  all: "All groups",
  filter: "Filter groups...",
};

export function CrdListView({ onOpen }: { onOpen: (crd: OpenCrd) => void }) {
  const query = useClusterQuery(["crds", "list", CRD_KIND, ""], (c) =>
    invoke<CrdList>("k8s_crd_list", { connection: c }),
  );
  const rows = useMemo(
    () => (query.data?.kind === "definitions" ? query.data.items : []),
    [query.data],
  );
  const groups = useMemo(
    () => [...new Set(rows.map((r) => r.group))].sort(),
    [rows],
  );
  const [group, setGroup] = useCrdSetting<string>("group-filter", "");
  const chosen = groups.includes(group) ? group : "";
  const shown = chosen ? rows.filter((r) => r.group === chosen) : rows;
  const commands = useRowCommands((r: CrdRow): CommandTarget => ({
    kind: CRD_KIND,
    name: r.name,
    namespace: "",
    apiVersion: r.preferredVersion
      ? `${r.group}/${r.preferredVersion}`
      : undefined,
  }));
  return (
    <>
      <ResourceTable<CrdRow>
        layoutKey={CRD_KIND}
        layoutNamespace="eks-crds"
        columns={COLUMNS}
        rows={shown}
        loading={query.isFetching && rows.length === 0}
        error={query.error ? errorText(query.error) : null}
        label="Custom Resource Definitions"
        singular="Custom Resource Definition"
        namespaceScoped={false}
        filterMatch={(r, needle) =>
          [r.kind, r.group, ...r.shortNames, ...r.categories].some((t) =>
            t.toLowerCase().includes(needle),
          )
        }
        onRefresh={() => void query.refetch()}
        refreshTitle={LIVE_REFRESH_TITLE}
        toolbarExtra={
          groups.length > 1 ? (
            <NamespacePicker
              namespaces={groups}
              selected={chosen ? [chosen] : []}
              onChange={(next) => setGroup(next[0] ?? "")}
              texts={GROUP_TEXTS}
            />
          ) : undefined
        }
        toolbarEnd={<LiveWatchBadge />}
        onSelect={(r) =>
          onOpen({
            name: r.name,
            kind: r.kind,
            group: r.group,
            namespaced: r.namespaced,
            versions: r.versions,
            version: openVersion(r),
          })
        }
        rowAction={commands.rowAction}
      />
      {commands.drawer}
    </>
  );
}
