import { useQuery } from "@tanstack/react-query";
import { Network } from "lucide-react";
import { loadVpcFavorites } from "../../../lib/favorites";
import { ToneBadge } from "../../../shell/kit";
import { listSubnets, listVpcs } from "../../services";
import type { AwsKeys } from "../../signer";
import { useTabState } from "../../tabs/AccountScope";
import { explorerScreen } from "../shared/ExplorerFrame";
import type { ChoiceWords } from "../shared/controls";
import {
  ChoiceSelect,
  PaneNotice,
  RegionSelect,
  SelectedId,
  StateBadge,
} from "../shared/controls";
import { RowStar } from "../shared/favorites";
import { useChoice } from "../shared/filters";
import { CopyableId, IdLink, ListGrid, Unnamed } from "../shared/Grid";
import {
  exportCsv,
  useIdentity,
  useRegion,
  useReportFailure,
} from "../shared/hooks";
import { grouped, unwrap, usageClass } from "../shared/model";
import { DetailPane, FavoriteSplit, ListPane } from "../shared/Panes";
import { TagsButton } from "../shared/TagsButton";
import { useListing } from "../shared/useListing";
import { useParentFavorites } from "../shared/useParentFavorites";
import { SUBNET_TABLE, VPC_TABLE } from "./columns";
import type { SubnetRow, VpcRow } from "./model";
import {
  CSV_HEADER,
  filterSubnets,
  filterVpcs,
  sortSubnets,
  sortVpcs,
  subnetCsvLine,
  subnetRows,
  vpcCsvLine,
  vpcFavoriteChanges,
  vpcRows,
  zoneChoice,
} from "./model";

const stateTone = (state: string) =>
  state === "available" ? "emerald" : "amber";

const ZONE_SELECT: ChoiceWords = {
  title: "Availability zone",
  placeholder: "Zone",
  allLabel: "All zones",
};

export const VpcScreen = explorerScreen(
  { namespace: "vpc-explorer", toolName: "VPC", icon: Network },
  VpcExplorer,
);

function VpcExplorer({ keys }: { keys: AwsKeys }) {
  const identity = useIdentity();
  const [selected, setSelected] = useTabState<string | null>(
    "selected-vpc",
    null,
  );
  // Another region closes the open VPC and forgets the zone chosen below.
  const [region, changeRegion] = useRegion(() => {
    setSelected(null);
    zone.set("");
  });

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

  const vpcs = useListing({
    query: vpcQuery,
    rows: vpcQuery.data,
    table: ["vpc-sort", "vpc-vpcs", VPC_TABLE],
    search: ["vpc-filter", "Name, VPC ID, CIDR, owner…"],
    keep: (rows, text, sort) => sortVpcs(filterVpcs(rows, text), sort),
  });
  const zone = useChoice("subnet-az", zoneChoice, subnetQuery.data);
  const subnets = useListing({
    query: subnetQuery,
    rows: subnetQuery.data,
    table: ["subnet-sort", "vpc-subnetCols", SUBNET_TABLE],
    search: ["subnet-filter", "Name, subnet ID, CIDR, zone…"],
    choice: zone,
    keep: (rows, text, sort) =>
      sortSubnets(filterSubnets(rows, zone.value, text), sort),
  });

  const ctx = { account: identity.account, arn: identity.arn, region };
  const favs = useParentFavorites<VpcRow>({
    family: "vpc",
    load: loadVpcFavorites,
    failurePrefix: "Error loading VPC favorites: ",
    type: "VPC",
    childType: "Subnet",
    field: "vpcId",
    // Each VPC is saved with its subnets, read again (in parallel) except for the open VPC.
    save: async (rows, favorites) => {
      const read = await Promise.all(
        rows.map(async (v): Promise<[VpcRow, SubnetRow[]]> => [
          v,
          v.id === selected && subnetQuery.data
            ? subnetQuery.data
            : subnetRows(unwrap(await listSubnets(keys, region, v.id))),
        ]),
      );
      const { items, replaced } = vpcFavoriteChanges(
        read,
        favorites.items,
        ctx,
      );
      await favorites.save(items, replaced);
    },
  });
  const fav = favs.wiring;
  const account = identity.account || "account";
  const selectedVpc = vpcs.all.find((v) => v.id === selected) ?? null;

  const vpcBody = () => (
    <ListGrid
      list={vpcs}
      loading="Loading VPCs…"
      label="VPCs"
      rowKey={(v) => v.id}
      rowHeight={30}
      selectedId={selected}
      empty={`No VPCs in ${region}.`}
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
      <ListGrid
        list={subnets}
        loading="Loading subnets…"
        label="Subnets"
        rowKey={(s) => s.id}
        rowHeight={44}
        empty="This VPC has no subnets."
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
      list={vpcs}
      before={<RegionSelect value={region} onChange={changeRegion} />}
      csv={{
        onClick: () =>
          void exportCsv("vpc", `${account}-${region}`, () => [
            CSV_HEADER,
            ...vpcs.shown.map(vpcCsvLine),
          ]),
      }}
      fav={fav}
    >
      {vpcBody()}
    </ListPane>
  );

  const bottom = (
    <DetailPane
      title="Subnets"
      list={subnets}
      selected={selected}
      heading={<SelectedId name={selectedVpc?.name} id={selected ?? ""} />}
      fav={fav}
      row={selectedVpc}
      csv={{
        disabled: !subnetQuery.data,
        onClick: () =>
          void exportCsv("vpc", `${selected}-subnets-${region}`, () => [
            CSV_HEADER,
            ...(selectedVpc ? [vpcCsvLine(selectedVpc)] : []),
            ...subnets.shown.map(subnetCsvLine),
          ]),
      }}
      onClose={() => setSelected(null)}
      filterRow={<ChoiceSelect choice={zone} words={ZONE_SELECT} />}
    >
      {subnetBody()}
    </DetailPane>
  );

  const dialogs = {
    ...favs.dialogs,
    shown: vpcs.shown,
    ...vpcDialogs(favs.savedChildren, region),
  };
  return (
    <FavoriteSplit
      storageKey="vpc-explorer-split"
      top={top}
      bottom={bottom}
      dialogs={dialogs}
    />
  );
}

// The favourite dialogs' words for a VPC.
function vpcDialogs(savedSubnets: (v: VpcRow) => number, region: string) {
  return {
    title: "VPC",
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
