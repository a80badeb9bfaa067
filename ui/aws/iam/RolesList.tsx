import { TellingName } from "../../lib/TellingName";
import { tellingStarts } from "../../lib/tellingCut";
import { useMemo } from "react";
import { Select } from "../../lib/components/Select";
import { errorText } from "../../lib/ipc";
import { FILTER_ACTIVE_BORDER } from "../../shell/kit";
import { useTabState } from "../tabs/AccountScope";
import { useRoleActivity, useRoles } from "./api";
import { ServiceLinkedBadge, TrustChip } from "./badges";
import { ListPanel } from "./ListPanel";
import type { Column } from "./model";
import {
  dateTimeText,
  IDLE_DAYS,
  NO_USE_TIP,
  sinceText,
  timeMs,
  trustLabel,
  usageClass,
  withoutErrorPrefix,
} from "./model";
import { useIam } from "./context";
import { QuickFilter } from "./QuickFilter";
import type { RoleActivity, RoleSummary } from "./types";

export type ListTabProps = {
  enabled: boolean;
  selected: string | null;
  onSelect: (key: string) => void;
};

const KINDS = [
  { value: "all", label: "Any trusted entity" },
  { value: "Service", label: "AWS service" },
  { value: "AWS", label: "AWS account / principal" },
  { value: "Federated", label: "Federated (OIDC / SAML)" },
];

export function UnavailableNotice({
  source,
  error,
}: {
  source: string;
  error: unknown;
}) {
  const text = errorText(error);
  return (
    <span className="text-amber-700 dark:text-amber-300" title={text}>
      Last used unavailable ({source}): {withoutErrorPrefix(text)}
    </span>
  );
}

export function RolesList({ enabled, selected, onSelect }: ListTabProps) {
  const { label } = useIam();
  const roles = useRoles(enabled);
  const activity = useRoleActivity(enabled);
  const [kind, setKind] = useTabState<string>("role-trust-filter", "all");
  const [hideLinked, setHideLinked] = useTabState<boolean>(
    "role-hide-service-linked",
    false,
  );
  const [usage, setUsage] = useTabState<string>("role-usage", "");

  const byName = useMemo(() => {
    const m = new Map<string, RoleActivity>();
    for (const a of activity.data ?? []) m.set(a.name, a);
    return m;
  }, [activity.data]);
  const activityReady = activity.data !== undefined;

  const counts = useMemo(() => {
    const all = roles.data ?? [];
    let unused = 0;
    let never = 0;
    for (const r of all) {
      const c = usageClass(byName.get(r.name));
      if (c === "unused") unused += 1;
      if (c === "never") never += 1;
    }
    return { linked: all.filter((r) => r.serviceLinked).length, unused, never };
  }, [roles.data, byName]);

  const usageCount = (n: number) =>
    activity.isError ? "-" : activityReady ? n : "…";
  const usageTip = (tip: string) =>
    activity.isError ? "Last-used data is unavailable" : tip;

  const starts = useMemo(
    () => tellingStarts((roles.data ?? []).map((x) => x.name)),
    [roles.data],
  );
  const columns = useMemo<Column<RoleSummary>[]>(
    () => [
      {
        id: "name",
        label: "Role",
        width: "minmax(0,1.3fr)",
        sortValue: (r) => r.name,
        csvValue: (r) => r.name,
        render: (r) => (
          <span className="flex min-w-0 items-center">
            <TellingName
              name={r.name}
              from={starts.get(r.name) ?? 0}
              title={r.arn}
              className="font-mono text-xs"
            />
            {r.serviceLinked ? <ServiceLinkedBadge /> : null}
          </span>
        ),
      },
      {
        id: "trusted",
        label: "Trusted entities",
        width: "minmax(0,1fr)",
        sortValue: (r) => r.trustedEntities.map(trustLabel).join(","),
        csvValue: (r) => r.trustedEntities.map((e) => e.value).join("; "),
        render: (r) => (
          <span className="flex min-w-0 items-center gap-1 overflow-hidden">
            {r.trustedEntities.slice(0, 2).map((e) => (
              <TrustChip key={`${e.kind}:${e.value}`} entity={e} />
            ))}
            {r.trustedEntities.length > 2 ? (
              <span className="text-xs text-muted-foreground">
                +{r.trustedEntities.length - 2}
              </span>
            ) : null}
          </span>
        ),
      },
      {
        id: "lastUsed",
        label: "Last used",
        width: "104px",
        sortValue: (r) => timeMs(byName.get(r.name)?.lastUsed),
        csvValue: (r) => byName.get(r.name)?.lastUsed ?? "",
        render: (r) => {
          if (activity.isPending && !activity.isError) return "…";
          const entry = byName.get(r.name);
          if (!entry)
            return (
              <span
                title={activity.error ? errorText(activity.error) : undefined}
              >
                —
              </span>
            );
          if (!entry.lastUsed) return <span title={NO_USE_TIP}>Never</span>;
          return (
            <span
              title={`${dateTimeText(entry.lastUsed)}${entry.region ? ` · ${entry.region}` : ""}`}
            >
              {sinceText(entry.lastUsed)}
            </span>
          );
        },
      },
      {
        id: "created",
        label: "Created",
        width: "",
        exportOnly: true,
        csvValue: (r) => r.created ?? "",
      },
      {
        id: "arn",
        label: "ARN",
        width: "",
        exportOnly: true,
        csvValue: (r) => r.arn,
      },
      {
        id: "path",
        label: "Path",
        width: "",
        exportOnly: true,
        csvValue: (r) => r.path,
      },
      {
        id: "description",
        label: "Description",
        width: "",
        exportOnly: true,
        csvValue: (r) => r.description ?? "",
      },
    ],
    [starts, byName, activity.isPending, activity.isError, activity.error],
  );

  const rowFilter = useMemo(
    () => (r: RoleSummary) =>
      (!hideLinked || !r.serviceLinked) &&
      (kind === "all" || r.trustedEntities.some((e) => e.kind === kind)) &&
      (!usage || (activityReady && usageClass(byName.get(r.name)) === usage)),
    [hideLinked, kind, usage, activityReady, byName],
  );

  return (
    <ListPanel
      title="Roles"
      list="roles"
      rows={roles.data}
      fetching={roles.isFetching}
      error={roles.error}
      columns={columns}
      rowKey={(r) => r.name}
      searchText={(r) =>
        [
          r.name,
          r.arn,
          r.path,
          r.description ?? "",
          ...r.trustedEntities.flatMap((e) => [e.value, trustLabel(e)]),
        ].join(" ")
      }
      placeholder="Search name, ARN, path, description, trusted entity…"
      selected={selected}
      onSelect={onSelect}
      filterCount={
        (kind !== "all" ? 1 : 0) + (hideLinked ? 1 : 0) + (usage ? 1 : 0)
      }
      onClearFilters={() => {
        setKind("all");
        setHideLinked(false);
        setUsage("");
      }}
      rowFilter={rowFilter}
      exportName={`roles-${label}`}
      notice={
        activity.isError ? (
          <UnavailableNotice
            source="GetAccountAuthorizationDetails"
            error={activity.error}
          />
        ) : null
      }
      controls={
        <>
          <Select
            ariaLabel="Trusted entity kind"
            value={kind}
            onValueChange={setKind}
            options={KINDS}
            className={kind !== "all" ? FILTER_ACTIVE_BORDER : undefined}
          />
          <QuickFilter
            label="Hide service-linked"
            count={counts.linked}
            on={hideLinked}
            onClick={() => setHideLinked(!hideLinked)}
            title="Hide roles that AWS services create and manage (the count is how many it hides)"
          />
          <QuickFilter
            label={`Unused ${IDLE_DAYS}+ d`}
            tone="amber"
            count={usageCount(counts.unused)}
            on={usage === "unused"}
            onClick={() => setUsage(usage === "unused" ? "" : "unused")}
            title={usageTip(`Last used more than ${IDLE_DAYS} days ago`)}
          />
          <QuickFilter
            label="Never used"
            tone="rose"
            count={usageCount(counts.never)}
            on={usage === "never"}
            onClick={() => setUsage(usage === "never" ? "" : "never")}
            title={usageTip(NO_USE_TIP)}
          />
        </>
      }
    />
  );
}
