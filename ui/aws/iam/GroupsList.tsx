import { TellingName } from "../../lib/TellingName";
import { tellingStarts } from "../../lib/tellingCut";
import { useMemo } from "react";
import { useGroups } from "./api";
import { useIam } from "./context";
import { ListPanel } from "./ListPanel";
import type { Column } from "./model";
import { timeMs } from "./model";
import type { ListTabProps } from "./RolesList";
import { TimeCell } from "./TimeCell";
import type { GroupSummary } from "./types";

export function GroupsList({ enabled, selected, onSelect }: ListTabProps) {
  const { label } = useIam();
  const groups = useGroups(enabled);
  const starts = useMemo(
    () => tellingStarts((groups.data ?? []).map((x) => x.name)),
    [groups.data],
  );
  const columns = useMemo<Column<GroupSummary>[]>(
    () => [
      {
        id: "name",
        label: "Group",
        width: "minmax(0,1.4fr)",
        sortValue: (g) => g.name,
        csvValue: (g) => g.name,
        render: (g) => (
          <TellingName
            name={g.name}
            from={starts.get(g.name) ?? 0}
            title={g.arn}
            className="font-mono text-xs"
          />
        ),
      },
      {
        id: "path",
        label: "Path",
        width: "minmax(0,0.5fr)",
        sortValue: (g) => g.path,
        csvValue: (g) => g.path,
      },
      {
        id: "created",
        label: "Created",
        width: "104px",
        sortValue: (g) => timeMs(g.created),
        csvValue: (g) => g.created ?? "",
        render: (g) => <TimeCell iso={g.created} />,
      },
      {
        id: "arn",
        label: "ARN",
        width: "",
        exportOnly: true,
        csvValue: (g) => g.arn,
      },
    ],
    [starts],
  );
  return (
    <ListPanel
      title="Groups"
      list="groups"
      rows={groups.data}
      fetching={groups.isFetching}
      error={groups.error}
      columns={columns}
      rowKey={(g) => g.name}
      searchText={(g) => [g.name, g.arn, g.path].join(" ")}
      placeholder="Search name, ARN, path…"
      selected={selected}
      onSelect={onSelect}
      filterCount={0}
      onClearFilters={() => {}}
      exportName={`groups-${label}`}
    />
  );
}
