import { useQuery } from "@tanstack/react-query";
import { clsx } from "clsx";
import { Plug } from "lucide-react";
import type { ReactNode } from "react";
import { useMemo } from "react";
import { CopyButton } from "../../../lib/CopyButton";
import { ExplorerPane, QueryBody } from "../../../lib/explorer";
import { FavoriteToggle } from "../../../lib/FavoriteControls";
import type { FavoriteItem } from "../../../lib/favorites";
import { favoriteId, loadVpcEndpointFavorites } from "../../../lib/favorites";
import { FieldCard, ToneBadge } from "../../../shell/kit";
import {
  getRouteTables,
  getVpcEndpointDetails,
  listSecurityGroups,
  listSubnets,
  listVpcEndpoints,
  listVpcs,
} from "../../services";
import type { AwsKeys } from "../../signer";
import { useTabState } from "../../tabs/AccountScope";
import { explorerScreen } from "../shared/ExplorerFrame";
import { asText } from "../../xml";
import type { ChipLabels } from "../shared/controls";
import {
  AllSelect,
  EitherFilterChips,
  Fetching,
  PaneNotice,
  RegionSelect,
} from "../shared/controls";
import { RowStar, useFavoriteWiring } from "../shared/favorites";
import { useEitherFilter } from "../shared/filters";
import { IdLink, ListGrid, Unnamed } from "../shared/Grid";
import {
  exportCsv,
  useIdentity,
  useRegion,
  useReportFailure,
  useStarredFavorites,
} from "../shared/hooks";
import { nameOf, unwrap } from "../shared/model";
import { FavoriteSplit, ListPane } from "../shared/Panes";
import { TagsButton } from "../shared/TagsButton";
import { useListing } from "../shared/useListing";
import { ENDPOINT_TABLE } from "./columns";
import type { EndpointRow, EndpointRuleRow, VpcName } from "./model";
import {
  CSV_HEADER,
  endpointCsvLines,
  endpointFavorite,
  endpointRows,
  endpointRuleRows,
  policyText,
  routeLines,
  routeTablesTo,
  shownEndpoints,
  subnetField,
  toEndpointRow,
  vpcNameOf,
  vpcNames,
} from "./model";

const typeTone = (type: string) =>
  type === "Gateway" ? "emerald" : type === "Interface" ? "violet" : "muted";
const stateTone = (state: string) =>
  state === "available"
    ? "emerald"
    : state === "pending" || state === "pendingAcceptance"
      ? "amber"
      : "rose";

const KIND_CHIPS: ChipLabels = [
  { label: "Gateway", tone: "emerald" },
  { label: "Interface", tone: "violet" },
];

export const EndpointsScreen = explorerScreen(
  {
    namespace: "vpc-endpoints-explorer",
    toolName: "VPC Endpoints",
    icon: Plug,
  },
  EndpointsExplorer,
);

function EndpointsExplorer({ keys }: { keys: AwsKeys }) {
  const identity = useIdentity();
  const [vpc, setVpc] = useTabState("selected-vpc", "");
  const [selected, setSelected] = useTabState("selected-endpoint", "");
  const [region, changeRegion] = useRegion(() => {
    setVpc("");
    setSelected("");
  });
  const kinds = useEitherFilter("show-gateway-only", "show-interface-only");
  const { first: gatewayOnly, second: interfaceOnly } = kinds;

  const vpcQuery = useQuery({
    queryKey: ["/api/aws/vpcs", region],
    queryFn: async () => unwrap(await listVpcs(keys, region)),
  });
  const listQuery = useQuery({
    queryKey: ["/api/aws/vpc-endpoints", region],
    queryFn: async () => unwrap(await listVpcEndpoints(keys, region)),
  });
  useReportFailure(listQuery.error);

  const { favorites, starred } = useStarredFavorites(
    "vpc-endpoints",
    loadVpcEndpointFavorites,
    "Error loading VPC Endpoint favorites: ",
    "VPCEndpoint",
  );

  // The VPC lookup only names things: when it fails the ids stand alone.
  const vpcs: VpcName[] = useMemo(
    () => vpcNames(vpcQuery.data),
    [vpcQuery.data],
  );
  const rows = useMemo(() => endpointRows(listQuery.data), [listQuery.data]);
  const endpoints = useListing({
    query: listQuery,
    rows,
    table: ["endpoint-sort", "vpc-endpoints-table", ENDPOINT_TABLE],
    search: ["endpoint-filter", "ID, name, service, VPC…"],
    filters: [vpc, gatewayOnly, interfaceOnly],
    clear: () => {
      setVpc("");
      kinds.clear();
    },
    keep: (rows, text, sort) =>
      shownEndpoints(
        rows,
        { vpc, gatewayOnly, interfaceOnly, text },
        sort,
        vpcs,
      ),
    uses: [vpcs],
  });
  const { all, shown } = endpoints;
  const ctx = { account: identity.account, arn: identity.arn, region };

  const save = (rows: EndpointRow[]) =>
    favorites.save(rows.map((e) => endpointFavorite(e, ctx, vpcs)));
  const remove = (rows: EndpointRow[]) => {
    const ids = new Set(
      rows.map((e) => favoriteId(endpointFavorite(e, ctx, vpcs))),
    );
    const stored = favorites.items
      .filter((f) => f.type === "VPCEndpoint")
      .filter((f) => ids.has(f.id) || rows.some((e) => e.id === f.resourceId));
    return favorites.remove(stored.map((f) => f.id));
  };
  const fav = useFavoriteWiring(starred, save);
  const { runner, star } = fav;

  const gatewayCount = all.filter((e) => e.type === "Gateway").length;
  const interfaceCount = all.filter((e) => e.type === "Interface").length;
  const account = identity.account;

  const listBody = () => (
    <ListGrid
      list={endpoints}
      loading="Loading VPC endpoints…"
      label="VPC endpoints"
      rowKey={(e) => e.id}
      rowHeight={30}
      selectedId={selected}
      empty={`No VPC endpoints in ${region}.`}
      cells={(e: EndpointRow) => {
        const vpcName = vpcNameOf(vpcs, e.vpcId);
        return [
          <span className="flex min-w-0 items-center gap-1.5">
            <RowStar wiring={fav} row={e} />
            <span className="truncate">{e.name || <Unnamed />}</span>
          </span>,
          <IdLink id={e.id} onClick={() => setSelected(e.id)} />,
          <ToneBadge tone={typeTone(e.type)}>{e.type || "—"}</ToneBadge>,
          <span className="truncate font-mono text-xs" title={e.service}>
            {e.service}
          </span>,
          <span className="flex min-w-0 items-baseline gap-1">
            <span className="max-w-[65%] shrink-0 truncate">
              {vpcName || e.vpcId}
            </span>
            {vpcName ? (
              <span className="truncate font-mono text-xs text-muted-foreground">
                {e.vpcId}
              </span>
            ) : null}
          </span>,
          e.state ? (
            <ToneBadge tone={stateTone(e.state)}>{e.state}</ToneBadge>
          ) : (
            "—"
          ),
          <TagsButton tags={e.tags} />,
        ];
      }}
    />
  );

  const top = (
    <ListPane
      title="VPC endpoints"
      list={endpoints}
      before={<RegionSelect value={region} onChange={changeRegion} />}
      csv={{
        onClick: () =>
          void exportCsv(
            "vpc-endpoints",
            `${account || "account"}-${region}`,
            () => [
              CSV_HEADER,
              ...endpointCsvLines(shown, account, region, starred, vpcs),
            ],
          ),
      }}
      fav={fav}
      filterRow={
        <>
          <AllSelect
            value={vpc}
            onChange={setVpc}
            title="VPC"
            placeholder="VPC"
            allLabel="All VPCs"
            options={[
              ...vpcs.map((v) =>
                v.name
                  ? { value: v.id, label: v.name, hint: v.id }
                  : { value: v.id, label: v.id },
              ),
              // A stored VPC that is gone still shows, so the filter can be seen and cleared.
              ...(vpc && !vpcs.some((v) => v.id === vpc)
                ? [{ value: vpc, label: vpc }]
                : []),
            ]}
          />
          <EitherFilterChips
            filter={kinds}
            chips={KIND_CHIPS}
            counts={listQuery.data ? [gatewayCount, interfaceCount] : undefined}
          />
        </>
      }
    >
      {listBody()}
    </ListPane>
  );

  const listed = all.find((e) => e.id === selected) ?? null;
  const bottom = (
    <EndpointDetails
      keys={keys}
      region={region}
      id={selected}
      listed={listed}
      vpcs={vpcs}
      starred={!!selected && starred.has(selected)}
      busy={runner.busy !== null}
      onStar={(e) => star(e)}
      onClose={() => setSelected("")}
    />
  );

  return (
    <FavoriteSplit
      storageKey="vpc-endpoints-split"
      defaultPercent={45}
      top={top}
      bottom={bottom}
      dialogs={{
        wiring: fav,
        save,
        remove,
        shown,
        ...endpointDialogs(favorites.items, vpcs, region),
      }}
    />
  );
}

// The favourite dialogs' words for an endpoint.
function endpointDialogs(
  items: FavoriteItem[],
  vpcs: VpcName[],
  region: string,
) {
  return {
    title: "Endpoint",
    favorite: (e: EndpointRow) =>
      items.find((f) => f.type === "VPCEndpoint" && f.resourceId === e.id),
    fields: (e: EndpointRow) => [
      { label: "Endpoint ID", value: e.id },
      { label: "Name", value: e.name },
      { label: "Type", value: e.type },
      { label: "Service", value: e.service },
      { label: "VPC", value: vpcNameOf(vpcs, e.vpcId) || e.vpcId },
    ],
    noun: "endpoints",
    where: `in ${region}`,
  };
}

type DetailsProps = {
  keys: AwsKeys;
  region: string;
  id: string;
  listed: EndpointRow | null;
  vpcs: VpcName[];
  starred: boolean;
  busy: boolean;
  onStar: (e: EndpointRow) => void;
  onClose: () => void;
};

function EndpointDetails({
  keys,
  region,
  id,
  listed,
  vpcs,
  starred,
  busy,
  onStar,
  onClose,
}: DetailsProps) {
  const details = useQuery({
    queryKey: ["/api/aws/vpc-endpoint-details", region, id],
    queryFn: async () =>
      toEndpointRow(
        unwrap(await getVpcEndpointDetails(keys, region, id)) ?? {},
      ),
    enabled: !!id,
  });
  const endpoint = details.data ?? null;
  const type = endpoint?.type ?? listed?.type ?? "";
  const vpcId = endpoint?.vpcId ?? listed?.vpcId ?? "";
  const isInterface = !!id && type === "Interface";
  const isGateway = !!id && type === "Gateway";
  const groupsQuery = useQuery({
    queryKey: ["/api/aws/security-groups", region],
    queryFn: async () => unwrap(await listSecurityGroups(keys, region)),
    enabled: isInterface,
  });
  const subnetsQuery = useQuery({
    queryKey: ["/api/aws/subnets", region, vpcId],
    queryFn: async () => unwrap(await listSubnets(keys, region, vpcId)),
    enabled: isInterface && !!vpcId,
  });
  const tablesQuery = useQuery({
    queryKey: ["/api/aws/route-tables", region, vpcId],
    queryFn: async () => unwrap(await getRouteTables(keys, region, vpcId)),
    enabled: isGateway && !!vpcId,
  });

  const body = () => {
    if (!id)
      return (
        <PaneNotice>Click an endpoint ID above to see its details.</PaneNotice>
      );
    return (
      <QueryBody query={details} loading="Loading endpoint details…">
        {() => (endpoint ? detailCards(endpoint) : null)}
      </QueryBody>
    );
  };
  const detailCards = (endpoint: EndpointRow) => {
    const vpcName = vpcNameOf(vpcs, endpoint.vpcId);
    const policy = policyText(endpoint.policyDocument);
    const subnets = subnetsQuery.data ?? [];
    const tables = routeTablesTo(tablesQuery.data ?? [], endpoint.id);
    return (
      <div className="min-h-0 flex-1 space-y-3 overflow-auto p-3">
        <FieldCard
          title="Basic information"
          fields={[
            { label: "Endpoint ID", value: endpoint.id, mono: true },
            { label: "Name", value: endpoint.name, copy: "" },
            {
              label: "VPC",
              value: vpcName
                ? `${vpcName} (${endpoint.vpcId})`
                : endpoint.vpcId,
              copy: endpoint.vpcId,
            },
            { label: "Service", value: endpoint.service, mono: true },
            { label: "Owner", value: endpoint.owner, mono: true },
            {
              label: "State",
              value: endpoint.state ? (
                <ToneBadge
                  tone={endpoint.state === "available" ? "emerald" : "amber"}
                >
                  {endpoint.state}
                </ToneBadge>
              ) : (
                ""
              ),
              copy: "",
            },
            {
              label: "Private DNS",
              value: endpoint.privateDns ? "Enabled" : "Disabled",
              copy: "",
            },
            {
              label: "Created",
              value: endpoint.created ? localTime(endpoint.created) : "",
              title: endpoint.created,
              copy: "",
            },
          ]}
        />
        {isInterface ? (
          <>
            <FieldCard
              title={`DNS entries (${endpoint.dnsNames.length})`}
              fields={endpoint.dnsNames.map((name, i) => ({
                label: i === 0 ? "Regional" : `Entry ${i + 1}`,
                value: name,
                mono: true,
              }))}
            />
            <FieldCard
              title={`Subnets (${endpoint.subnetIds.length})`}
              fields={endpoint.subnetIds.map((sid) => ({
                ...subnetField(sid, subnets),
                mono: true,
                copy: sid,
              }))}
            />
          </>
        ) : null}
        {/* A failed lookup leaves the route tables out rather than claim that none routes here. */}
        {isGateway && !tablesQuery.isError ? (
          <Card title={`Route tables (${tables.length})`}>
            {tablesQuery.isPending && !!vpcId ? (
              <p className="text-sm text-muted-foreground">
                Loading route tables…
              </p>
            ) : tables.length === 0 ? (
              <p className="text-sm text-muted-foreground">
                No route table routes to this endpoint.
              </p>
            ) : (
              tables.map((t) => (
                <RouteTable
                  key={asText(t.routeTableId)}
                  table={t}
                  endpointId={endpoint.id}
                />
              ))
            )}
          </Card>
        ) : null}
        {isInterface ? (
          <Card title={`Security groups (${endpoint.groups.length})`}>
            {endpoint.groups.length === 0 ? (
              <p className="text-sm text-muted-foreground">None</p>
            ) : (
              endpoint.groups.map((g) => {
                const full = (groupsQuery.data ?? []).find(
                  (x) => asText(x.groupId) === g.groupId,
                );
                return (
                  <GroupRules
                    key={g.groupId}
                    id={g.groupId}
                    name={asText(full?.groupName) || g.groupName}
                    group={full}
                    loading={groupsQuery.isPending}
                  />
                );
              })
            )}
          </Card>
        ) : null}
        <Card
          title="Policy document"
          action={
            policy ? (
              <CopyButton text={policy} iconSize={12} title="Copy policy" />
            ) : null
          }
        >
          {policy ? (
            <pre className="max-h-[18rem] overflow-auto rounded bg-muted p-2 font-mono text-xs whitespace-pre-wrap break-all">
              {policy}
            </pre>
          ) : (
            <p className="text-sm text-muted-foreground">
              No policy document (full access).
            </p>
          )}
        </Card>
      </div>
    );
  };

  const shownType = endpoint?.type ?? listed?.type ?? "";
  const target = endpoint ?? listed;
  return (
    <ExplorerPane
      title="Endpoint details"
      leading={
        id ? (
          <>
            <span className="truncate font-mono text-xs">{id}</span>
            {shownType ? (
              <ToneBadge tone={shownType === "Gateway" ? "emerald" : "violet"}>
                {shownType}
              </ToneBadge>
            ) : null}
            <Fetching on={details.isFetching} />
            <FavoriteToggle
              on={starred}
              busy={busy}
              disabled={!target}
              onClick={() => target && onStar(listed ?? target)}
            />
          </>
        ) : null
      }
      close={{ disabled: !id, onClick: onClose }}
    >
      {body()}
    </ExplorerPane>
  );
}

function localTime(value: string): string {
  const date = new Date(value);
  return Number.isNaN(date.getTime()) ? value : date.toLocaleString();
}

function Card({
  title,
  action,
  children,
}: {
  title: string;
  action?: ReactNode;
  children: ReactNode;
}) {
  return (
    <section
      aria-label={title}
      className="overflow-hidden rounded-lg border border-border bg-card"
    >
      <div className="flex items-center gap-2 border-b border-border px-3 py-2 text-xs font-semibold uppercase tracking-wider text-muted-foreground">
        <span className="min-w-0 flex-1 truncate">{title}</span>
        {action}
      </div>
      <div className="space-y-2 p-3">{children}</div>
    </section>
  );
}

// A folded section named by a resource id (to copy) and its name.
function IdDetails({
  id,
  name,
  children,
}: {
  id: string;
  name: string;
  children: ReactNode;
}) {
  return (
    <details className="rounded-md border border-border">
      <summary className="flex cursor-pointer items-center gap-2 px-2 py-1.5 text-sm">
        <span className="font-mono text-xs">{id}</span>
        {name ? <span className="text-muted-foreground">{name}</span> : null}
        <CopyButton text={id} iconSize={12} title={`Copy ${id}`} />
      </summary>
      {children}
    </details>
  );
}

function RouteTable({
  table,
  endpointId,
}: {
  table: Record<string, unknown>;
  endpointId: string;
}) {
  const id = asText(table.routeTableId);
  const name = nameOf(table);
  return (
    <IdDetails id={id} name={name}>
      <table className="w-full text-left text-sm">
        <thead className="text-xs text-muted-foreground">
          <tr>
            <th className="px-2 py-1">Destination</th>
            <th className="px-2 py-1">Target</th>
          </tr>
        </thead>
        <tbody>
          {routeLines(table, endpointId).map((r) => (
            <tr
              key={r.key}
              className={clsx(
                "border-t border-border font-mono text-xs",
                r.toEndpoint && "bg-emerald-500/15",
              )}
            >
              <td className="px-2 py-1">{r.destination}</td>
              <td className="px-2 py-1">{r.target}</td>
            </tr>
          ))}
        </tbody>
      </table>
    </IdDetails>
  );
}

// Without the group's record (still loading, or its lookup failed) there are no rules to show,
// which is not the same as a group without rules.
function GroupRules({
  id,
  name,
  group,
  loading,
}: {
  id: string;
  name: string;
  group: Record<string, unknown> | undefined;
  loading: boolean;
}) {
  return (
    <IdDetails id={id} name={name}>
      {!group ? (
        <p className="p-2 text-sm text-muted-foreground">
          {loading ? "Loading…" : "Rules not available."}
        </p>
      ) : (
        <div className="space-y-2 p-2">
          <RuleTable
            title="Inbound"
            peer="Source"
            rows={endpointRuleRows(group.ipPermissions)}
          />
          <RuleTable
            title="Outbound"
            peer="Destination"
            rows={endpointRuleRows(group.ipPermissionsEgress)}
          />
        </div>
      )}
    </IdDetails>
  );
}

function RuleTable({
  title,
  peer,
  rows,
}: {
  title: string;
  peer: string;
  rows: EndpointRuleRow[];
}) {
  return (
    <div>
      <div className="mb-1 text-xs font-semibold">{`${title} (${rows.length})`}</div>
      {rows.length === 0 ? (
        <p className="text-sm text-muted-foreground">
          {`No ${title.toLowerCase()} rules.`}
        </p>
      ) : (
        <table
          aria-label={`${title} rules`}
          className="w-full table-fixed text-left text-sm"
        >
          <colgroup>
            <col className="w-[15%]" />
            <col className="w-[15%]" />
            <col className="w-[40%]" />
            <col className="w-[30%]" />
          </colgroup>
          <thead className="text-xs text-muted-foreground">
            <tr>
              <th className="px-2 py-1">Protocol</th>
              <th className="px-2 py-1">Ports</th>
              <th className="px-2 py-1">{peer}</th>
              <th className="px-2 py-1">Description</th>
            </tr>
          </thead>
          <tbody>
            {rows.map((r) => (
              <tr key={r.key} className="border-t border-border">
                <td className="px-2 py-1">{r.protocol}</td>
                <td className="px-2 py-1 font-mono text-xs">{r.ports}</td>
                <td className="px-2 py-1 font-mono text-xs">{r.peer}</td>
                <td className="px-2 py-1">{r.description}</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </div>
  );
}
