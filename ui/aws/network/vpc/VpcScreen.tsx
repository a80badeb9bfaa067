import { useQuery } from "@tanstack/react-query";
import { Network } from "lucide-react";
import { useMemo } from "react";
import { ExplorerPane, SplitScreen } from "../../../lib/explorer";
import { BulkFavoritesButton } from "../../../lib/FavoriteControls";
import { loadVpcFavorites } from "../../../lib/favorites";
import type { SortState } from "../../../shell/kit";
import { countActive, ToneBadge, useGridColumns } from "../../../shell/kit";
import { listSubnets, listVpcs } from "../../services";
import type { AwsKeys } from "../../signer";
import { useTabState } from "../../tabs/AccountScope";
import { ExplorerFrame } from "../shared/ExplorerFrame";
import {
  AllSelect,
  asOptions,
  CsvButton,
  Fetching,
  NO_SORT,
  PaneNotice,
  RegionSelect,
  SelectedId,
  StateBadge,
} from "../shared/controls";
import {
  FavoriteDialogs,
  OpenFavoriteToggle,
  RowStar,
  useFavoriteWiring,
} from "../shared/favorites";
import {
  CopyableId,
  emptyRows,
  IdLink,
  QueryGrid,
  Unnamed,
} from "../shared/Grid";
import {
  exportCsv,
  useFavoriteFamily,
  useIdentity,
  useReportFailure,
  useStarredIds,
} from "../shared/hooks";
import { countLabel, grouped, unwrap, usageClass } from "../shared/model";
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

const VPC_COLUMNS = [
  { key: "c0", width: 220 },
  { key: "c1", width: 200 },
  { key: "c2", width: 160 },
  { key: "c3", width: 96 },
  { key: "c4", width: 150 },
  { key: "c5", width: 84 },
  { key: "c6", width: 84 },
  { key: "c7", width: 64 },
];
const SUBNET_COLUMNS = [
  { key: "c0", width: 210 },
  { key: "c1", width: 240 },
  { key: "c2", width: 160 },
  { key: "c3", width: 250 },
  { key: "c4", width: 110 },
  { key: "c5", width: 96 },
  { key: "c6", width: 84 },
  { key: "c7", width: 64 },
];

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
  const [vpcSort, setVpcSort] = useTabState<SortState>("vpc-sort", NO_SORT);
  const [subnetSort, setSubnetSort] = useTabState<SortState>(
    "subnet-sort",
    NO_SORT,
  );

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

  const favorites = useFavoriteFamily(
    "vpc",
    loadVpcFavorites,
    "Error loading VPC favorites: ",
  );
  const starred = useStarredIds(favorites.items, "VPC", "vpcId");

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

  const vpcGrid = useGridColumns("vpc-vpcs", VPC_COLUMNS);
  const subnetGrid = useGridColumns("vpc-subnetCols", SUBNET_COLUMNS);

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
      grid={vpcGrid}
      sort={vpcSort}
      setSort={setVpcSort}
      headers={[
        { label: "Name", k: "name" },
        { label: "VPC ID", k: "id" },
        { label: "CIDR", k: "cidr" },
        { label: "Addresses", k: "addresses", right: true },
        { label: "Owner", k: "owner" },
        { label: "State", k: "state" },
        { label: "Default", k: "default" },
        { label: "Tags", k: "" },
      ]}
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
        grid={subnetGrid}
        sort={subnetSort}
        setSort={setSubnetSort}
        headers={[
          { label: "Name", k: "name" },
          { label: "Subnet ID", k: "id" },
          { label: "CIDR", k: "cidr" },
          { label: "Range", k: "range" },
          { label: "Available", k: "available", right: true },
          { label: "Zone", k: "az" },
          { label: "State", k: "state" },
          { label: "Tags", k: "" },
        ]}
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
    <ExplorerPane
      title="VPCs"
      count={countLabel(!!vpcQuery.data, shownVpcs.length, allVpcs.length)}
      leading={
        <>
          <RegionSelect value={region} onChange={changeRegion} />
          <Fetching on={vpcQuery.isFetching} />
          <CsvButton
            disabled={shownVpcs.length === 0}
            onClick={() =>
              void exportCsv("vpc", `${account}-${region}`, () => [
                CSV_HEADER,
                ...shownVpcs.map(vpcCsvLine),
              ])
            }
          />
          <BulkFavoritesButton
            disabled={shownVpcs.length === 0}
            onClick={() => fav.setBulkOpen(true)}
          />
        </>
      }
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
    </ExplorerPane>
  );

  const bottom = (
    <ExplorerPane
      title="Subnets"
      count={
        subnetQuery.data
          ? countLabel(true, shownSubnets.length, allSubnets.length)
          : undefined
      }
      leading={
        selected ? (
          <>
            <SelectedId name={selectedVpc?.name} id={selected} />
            <Fetching on={subnetQuery.isFetching} />
            <OpenFavoriteToggle wiring={fav} id={selected} row={selectedVpc} />
            <CsvButton
              disabled={!subnetQuery.data}
              onClick={() =>
                void exportCsv("vpc", `${selected}-subnets-${region}`, () => [
                  CSV_HEADER,
                  ...(selectedVpc ? [vpcCsvLine(selectedVpc)] : []),
                  ...shownSubnets.map(subnetCsvLine),
                ])
              }
            />
          </>
        ) : null
      }
      filters={{
        count: subnetFilters,
        sort: subnetSort,
        onClear: clearSubnetFilters,
        onSort: setSubnetSort,
      }}
      close={{ disabled: !selected, onClick: () => setSelected(null) }}
      search={{
        value: subnetFilter,
        onChange: setSubnetFilter,
        placeholder: "Name, subnet ID, CIDR, zone…",
      }}
      filterRow={
        <>
          <AllSelect
            value={zone}
            onChange={setZone}
            title="Availability zone"
            placeholder="Zone"
            allLabel="All zones"
            options={asOptions(zoneOptions(allSubnets))}
          />
        </>
      }
    >
      {subnetBody()}
    </ExplorerPane>
  );

  return (
    <SplitScreen
      storageKey="vpc-explorer-split"
      defaultPercent={40}
      top={top}
      bottom={bottom}
    >
      <FavoriteDialogs
        wiring={fav}
        save={saveVpcs}
        remove={removeVpcs}
        title="VPC"
        favorite={(v) =>
          favorites.items.find((f) => f.type === "VPC" && f.vpcId === v.id)
        }
        includes={(v) => `its ${savedSubnets(v)} subnets`}
        fields={(v) => [
          { label: "VPC ID", value: v.id },
          { label: "Name", value: v.name },
          { label: "CIDR", value: v.cidr },
          { label: "Saved subnets", value: savedSubnets(v) },
        ]}
        noun="VPCs"
        where={`in ${region}`}
        note="Each VPC is saved with its subnets, read from EC2 once per VPC."
        shown={shownVpcs}
      />
    </SplitScreen>
  );
}
