import { TellingName } from "../../lib/TellingName";
import { tellingStarts } from "../../lib/tellingCut";
import { useMemo } from "react";
import { Select } from "../../lib/components/Select";
import { FILTER_ACTIVE_BORDER, ToggleChip } from "../../shell/kit";
import { useTabState } from "../tabs/AccountScope";
import { usePolicies } from "./api";
import { KindBadge } from "./badges";
import { useIam } from "./context";
import { ListPanel } from "./ListPanel";
import type { Column } from "./model";
import { timeMs } from "./model";
import { QuickFilter } from "./QuickFilter";
import type { ListTabProps } from "./RolesList";
import { TimeCell } from "./TimeCell";
import type { PolicyScope, PolicySummary } from "./types";

const SCOPES = [
  { value: "local", label: "Customer managed" },
  { value: "aws", label: "AWS managed" },
  { value: "all", label: "All policies" },
];

const unattached = (p: PolicySummary) =>
  p.attachmentCount === 0 && p.boundaryUsageCount === 0;

export function PoliciesList({ enabled, selected, onSelect }: ListTabProps) {
  const { label } = useIam();
  const [scope, setScope] = useTabState<PolicyScope>("policy-scope", "local");
  const [onlyAttached, setOnlyAttached] = useTabState<boolean>(
    "policy-only-attached",
    false,
  );
  const [onlyUnattached, setOnlyUnattached] = useTabState<boolean>(
    "policy-unattached-only",
    false,
  );
  const policies = usePolicies(enabled, scope, onlyAttached);

  const starts = useMemo(
    () => tellingStarts((policies.data ?? []).map((x) => x.name)),
    [policies.data],
  );
  const columns = useMemo<Column<PolicySummary>[]>(
    () => [
      {
        id: "name",
        label: "Policy",
        width: "minmax(0,1.5fr)",
        sortValue: (p) => p.name,
        csvValue: (p) => p.name,
        render: (p) => (
          <TellingName
            name={p.name}
            from={starts.get(p.name) ?? 0}
            title={p.arn}
            className="font-mono text-xs"
          />
        ),
      },
      {
        id: "type",
        label: "Type",
        width: "112px",
        sortValue: (p) => (p.awsManaged ? 1 : 0),
        csvValue: (p) => (p.awsManaged ? "AWS managed" : "Customer managed"),
        render: (p) => <KindBadge kind={p.awsManaged ? "aws" : "managed"} />,
      },
      {
        id: "attached",
        label: "Used",
        width: "52px",
        right: true,
        sortValue: (p) => p.attachmentCount,
        csvValue: (p) => String(p.attachmentCount),
      },
      {
        id: "updated",
        label: "Updated",
        width: "104px",
        sortValue: (p) => timeMs(p.updated),
        csvValue: (p) => p.updated ?? "",
        render: (p) => <TimeCell iso={p.updated} />,
      },
      {
        id: "arn",
        label: "ARN",
        width: "",
        exportOnly: true,
        csvValue: (p) => p.arn,
      },
      {
        id: "version",
        label: "Default version",
        width: "",
        exportOnly: true,
        csvValue: (p) => p.defaultVersionId ?? "",
      },
    ],
    [starts],
  );

  const unattachedCount =
    policies.data === undefined
      ? "…"
      : onlyAttached
        ? 0
        : policies.data.filter(unattached).length;

  return (
    <ListPanel
      title="Policies"
      list="policies"
      rows={policies.data}
      fetching={policies.isFetching}
      error={policies.error}
      columns={columns}
      rowKey={(p) => p.arn}
      searchText={(p) => [p.name, p.arn, p.path].join(" ")}
      placeholder="Search name, ARN, path…"
      selected={selected}
      onSelect={onSelect}
      filterCount={
        (scope !== "local" ? 1 : 0) +
        (onlyAttached ? 1 : 0) +
        (onlyUnattached ? 1 : 0)
      }
      onClearFilters={() => {
        setScope("local");
        setOnlyAttached(false);
        setOnlyUnattached(false);
      }}
      rowFilter={onlyUnattached ? unattached : undefined}
      exportName={`policies-${scope}-${label}`}
      controls={
        <>
          <Select
            ariaLabel="Policy scope"
            value={scope}
            onValueChange={(v) => setScope(v as PolicyScope)}
            options={SCOPES}
            className={scope !== "local" ? FILTER_ACTIVE_BORDER : undefined}
          />
          <ToggleChip
            on={onlyAttached}
            onClick={() => {
              if (!onlyAttached) setOnlyUnattached(false);
              setOnlyAttached(!onlyAttached);
            }}
          >
            Attached only
          </ToggleChip>
          <QuickFilter
            label="Unattached"
            tone="amber"
            count={unattachedCount}
            on={onlyUnattached}
            onClick={() => setOnlyUnattached(!onlyUnattached)}
            title="Attached to no role, user or group and not a permissions boundary (candidates for clean-up)"
          />
        </>
      }
    />
  );
}
