import { useQuery } from "@tanstack/react-query";
import { Network } from "lucide-react";
import { useMemo } from "react";
import type { FavoriteItem } from "../../../lib/favorites";
import { loadVpcFavorites } from "../../../lib/favorites";
import { countActive, ToneBadge } from "../../../shell/kit";
import { listSubnets, listVpcs } from "../../services";
import type { AwsKeys } from "../../signer";
import { useTabState } from "../../tabs/AccountScope";
import { ExplorerFrame } from "../shared/ExplorerFrame";
import {
  AllSelect,
  asOptions,
  PaneNotice,
  RegionSelect,
  SelectedId,
  StateBadge,
} from "../shared/controls";
import { RowStar, useFavoriteWiring } from "../shared/favorites";
import {
  CopyableId,
  emptyRows,
  IdLink,
  QueryGrid,
  Unnamed,
  gridTable,
  useGridTable,
} from "../shared/Grid";
import {
  exportCsv,
  useIdentity,
  useReportFailure,
  useStarredFavorites,
} from "../shared/hooks";
import { grouped, unwrap, usageClass } from "../shared/model";
import { DetailPane, FavoriteSplit, ListPane } from "../shared/Panes";
import { TagsButton } from "../shared/TagsButton";
import type { SubnetRow, VpcRow } from "./model";
import {
  CSV_HEADER,
  effectiveZone,
  favoritesOfVpc,
  filterSubnets,
  filterVpcs,
  sortSubnets,
  sortVpcs,
  staleSubnetFavorites,
  subnetCsvLine,
  subnetRows,
  vpcCsvLine,
  vpcFavoriteItems,
  vpcRows,
  zoneOptions,
} from "./model";

const VPC_TABLE = gridTable([
  ["Name", "name", 220],
  ["VPC ID", "id", 200],
  ["CIDR", "cidr", 160],
  ["Addresses", "addresses", 96, true],
  ["Owner", "owner", 150],
  ["State", "state", 84],
  ["Default", "default", 84],
  ["Tags", "", 64],
]);
const SUBNET_TABLE = gridTable([
  ["Name", "name", 210],
  ["Subnet ID", "id", 240],
  ["CIDR", "cidr", 160],
  ["Range", "range", 250],
  ["Available", "available", 110, true],
  ["Zone", "az", 96],
  ["State", "state", 84],
  ["Tags", "", 64],
]);

const stateTone = (state: string) =>
  state === "available" ? "emerald" : "amber";

export function VpcScreen() {
  return (
    <ExplorerFrame
      namespace="vpc-explorer"
      toolName="VPC"
      icon={Network}
      explorer={VpcExplorer}
    />
  );
}

function VpcExplorer({ keys }: { keys: AwsKeys }) {
  const identity = useIdentity();
  const [region, setRegion] = useTabState("selected-region", "us-east-1");
  const [selected, setSelected] = useTabState<string | null>(
    "selected-vpc",
    null,
  );
  const [vpcFilter, setVpcFilter] = useTabState("vpc-filter", "");
  const [subnetFilter, setSubnetFilter] = useTabState("subnet-filter", "");
  const [storedZone, setZone] = useTabState("subnet-az", "");
  const vpcTable = useGridTable("vpc-sort", "vpc-vpcs", VPC_TABLE);
  const { sort: vpcSort, setSort: setVpcSort } = vpcTable;
  const subnetTable = useGridTable(
    "subnet-sort",
    "vpc-subnetCols",
    SUBNET_TABLE,
  );
  const { sort: subnetSort, setSort: setSubnetSort } = subnetTable;

  const vpcQuery = useQuery({
    queryKey: ["/api/aws/vpc", region],
    queryFn: async () => vpcRows(unwrap(await listVpcs(keys, region))),
  });
  useReportFailure(vpcQuery.error);
  const subnetQuery = useQuery({
    queryKey: ["/api/aws/vpc", region, selected, "subnets"],
    queryFn: async () =>
      subnetRows(unwrap(await listSubnets(keys, region, selected ?? ""))),
    enabled: !!selected,
  });

  const { favorites, starred } = useStarredFavorites(
    "vpc",
    loadVpcFavorites,
    "Error loading VPC favorites: ",
    "VPC",
    "vpcId",
  );

  const allVpcs = useMemo(() => vpcQuery.data ?? [], [vpcQuery.data]);
  const shownVpcs = useMemo(
    () => sortVpcs(filterVpcs(allVpcs, vpcFilter), vpcSort),
    [allVpcs, vpcFilter, vpcSort],
  );
  const selectedVpc = allVpcs.find((v) => v.id === selected) ?? null;
  const allSubnets = useMemo(() => subnetQuery.data ?? [], [subnetQuery.data]);
  const zone = effectiveZone(storedZone, allSubnets);
  const shownSubnets = useMemo(
    () =>
      sortSubnets(filterSubnets(allSubnets, zone, subnetFilter), subnetSort),
    [allSubnets, zone, subnetFilter, subnetSort],
  );

  const ctx = { account: identity.account, arn: identity.arn, region };

  // Each VPC is saved with its subnets, read again (in parallel) except for the open VPC.
  const saveVpcs = async (vpcs: VpcRow[]) => {
    const read = await Promise.all(
      vpcs.map(async (v) =>
        v.id === selected && subnetQuery.data
          ? subnetQuery.data
          : subnetRows(unwrap(await listSubnets(keys, region, v.id))),
      ),
    );
    const saved = new Map(
      vpcs.map((v, i) => [v.id, new Set(read[i].map((s) => s.id))]),
    );
    await favorites.save(
      vpcs.flatMap((v, i) => vpcFavoriteItems(v, read[i], ctx)),
      staleSubnetFavorites(favorites.items, saved),
    );
  };
  const removeVpcs = (vpcs: VpcRow[]) =>
    favorites.remove(
      vpcs.flatMap((v) =>
        favoritesOfVpc(favorites.items, v.id).map((f) => f.id),
      ),
    );
  const fav = useFavoriteWiring(starred, saveVpcs);

  const changeRegion = (next: string) => {
    setRegion(next);
    setSelected(null);
    setZone("");
  };
  const account = identity.account || "account";
  const vpcFilters = countActive(vpcFilter.trim());
  const subnetFilters = countActive(subnetFilter.trim(), zone);
  const savedSubnets = (v: VpcRow) =>
    favoritesOfVpc(favorites.items, v.id).filter((f) => f.type === "Subnet")
      .length;
  const clearSubnetFilters = () => {
    setSubnetFilter("");
    setZone("");
  };

  const vpcBody = () => (
    <QueryGrid
      query={vpcQuery}
      loading="Loading VPCs…"
      label="VPCs"
      table={vpcTable}
      rows={shownVpcs}
      rowKey={(v) => v.id}
      rowHeight={30}
      selectedId={selected}
      empty={emptyRows(
        shownVpcs.length,
        vpcFilters,
        () => setVpcFilter(""),
        `No VPCs in ${region}.`,
      )}
      cells={(v) => [
        <span className="flex min-w-0 items-center gap-1.5">
          <RowStar
            wiring={fav}
            row={v}
            addTitle="Add this VPC and its subnets to favorites"
          />
          <span className="truncate">{v.name || <Unnamed />}</span>
        </span>,
        <IdLink id={v.id} onClick={() => setSelected(v.id)} />,
        <span className="font-mono text-xs">{v.cidr}</span>,
        v.facts ? grouped(v.facts.total) : "—",
        <span className="font-mono text-xs">{v.owner}</span>,
        <StateBadge state={v.state} tone={stateTone(v.state)} />,
        v.isDefault ? <ToneBadge tone="sky">default</ToneBadge> : "—",
        <TagsButton tags={v.tags} />,
      ]}
    />
  );

  const subnetBody = () => {
    if (!selected)
      return <PaneNotice>Click a VPC ID above to see its subnets.</PaneNotice>;
    return (
      <QueryGrid
        query={subnetQuery}
        loading="Loading subnets…"
        label="Subnets"
        table={subnetTable}
        rows={shownSubnets}
        rowKey={(s) => s.id}
        rowHeight={44}
        empty={emptyRows(
          shownSubnets.length,
          subnetFilters,
          clearSubnetFilters,
          "This VPC has no subnets.",
        )}
        cells={(s: SubnetRow) => [
          <span className="truncate">{s.name || "—"}</span>,
          <CopyableId text={s.id} />,
          <span className="font-mono text-xs">{s.cidr}</span>,
          s.facts ? (
            <span className="flex min-w-0 flex-col leading-tight">
              <span className="truncate font-mono text-xs">
                {s.facts.first} – {s.facts.last}
              </span>
              <span className="text-xs text-muted-foreground">
                {grouped(s.facts.total)} addresses
              </span>
            </span>
          ) : (
            "—"
          ),
          <span className="flex flex-col items-end leading-tight">
            <span>
              {s.usage.available === null ? "—" : grouped(s.usage.available)}
            </span>
            {s.usage.usedPercent !== null ? (
              <span className={`text-xs ${usageClass(s.usage.usedPercent)}`}>
                {s.usage.usedPercent}% used
              </span>
            ) : null}
          </span>,
          s.zone,
          <StateBadge state={s.state} tone={stateTone(s.state)} />,
          <TagsButton tags={s.tags} />,
        ]}
      />
    );
  };

  const top = (
    <ListPane
      title="VPCs"
      loaded={!!vpcQuery.data}
      shown={shownVpcs.length}
      all={allVpcs.length}
      before={<RegionSelect value={region} onChange={changeRegion} />}
      fetching={vpcQuery.isFetching}
      csv={{
        disabled: shownVpcs.length === 0,
        onClick: () =>
          void exportCsv("vpc", `${account}-${region}`, () => [
            CSV_HEADER,
            ...shownVpcs.map(vpcCsvLine),
          ]),
      }}
      fav={fav}
      filters={{
        count: vpcFilters,
        sort: vpcSort,
        onClear: () => setVpcFilter(""),
        onSort: setVpcSort,
      }}
      search={{
        value: vpcFilter,
        onChange: setVpcFilter,
        placeholder: "Name, VPC ID, CIDR, owner…",
      }}
    >
      {vpcBody()}
    </ListPane>
  );

  const bottom = (
    <DetailPane
      title="Subnets"
      loaded={!!subnetQuery.data}
      shown={shownSubnets.length}
      all={allSubnets.length}
      selected={selected}
      heading={<SelectedId name={selectedVpc?.name} id={selected ?? ""} />}
      fetching={subnetQuery.isFetching}
      fav={fav}
      row={selectedVpc}
      csv={{
        disabled: !subnetQuery.data,
        onClick: () =>
          void exportCsv("vpc", `${selected}-subnets-${region}`, () => [
            CSV_HEADER,
            ...(selectedVpc ? [vpcCsvLine(selectedVpc)] : []),
            ...shownSubnets.map(subnetCsvLine),
          ]),
      }}
      filters={{
        count: subnetFilters,
        sort: subnetSort,
        onClear: clearSubnetFilters,
        onSort: setSubnetSort,
      }}
      onClose={() => setSelected(null)}
      search={{
        value: subnetFilter,
        onChange: setSubnetFilter,
        placeholder: "Name, subnet ID, CIDR, zone…",
      }}
      filterRow={
        <AllSelect
          value={zone}
          onChange={setZone}
          title="Availability zone"
          placeholder="Zone"
          allLabel="All zones"
          options={asOptions(zoneOptions(allSubnets))}
        />
      }
    >
      {subnetBody()}
    </DetailPane>
  );

  return (
    <FavoriteSplit
      storageKey="vpc-explorer-split"
      top={top}
      bottom={bottom}
      dialogs={{
        ...vpcDialogs(favorites.items, savedSubnets, region),
        wiring: fav,
        save: saveVpcs,
        remove: removeVpcs,
        shown: shownVpcs,
      }}
    />
  );
}

// The favourite dialogs' words for a VPC.
function vpcDialogs(
  items: FavoriteItem[],
  savedSubnets: (v: VpcRow) => number,
  region: string,
) {
  return {
    title: "VPC",
    favorite: (v: VpcRow) =>
      items.find((f) => f.type === "VPC" && f.vpcId === v.id),
    includes: (v: VpcRow) => `its ${savedSubnets(v)} subnets`,
    fields: (v: VpcRow) => [
      { label: "VPC ID", value: v.id },
      { label: "Name", value: v.name },
      { label: "CIDR", value: v.cidr },
      { label: "Saved subnets", value: savedSubnets(v) },
    ],
    noun: "VPCs",
    where: `in ${region}`,
    note: "Each VPC is saved with its subnets, read from EC2 once per VPC.",
  };
}
