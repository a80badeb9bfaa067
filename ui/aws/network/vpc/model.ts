// The VPC screen's rows, filters, sorts, CSV lines and favourite records.
import type { FavoriteInput, FavoriteItem } from "../../../lib/favorites";
import { serializeTags } from "../../../lib/favorites";
import type { SortState } from "../../../shell/kit";
import { sortRows } from "../../../shell/kit";
import { asList, asText } from "../../xml";
import type { CidrFacts, SubnetUsage, Tag } from "../shared/model";
import {
  accountText,
  choiceOf,
  cidrFacts,
  isTrue,
  matching,
  nameOf,
  subnetUsage,
  tagsOf,
  tagsText,
} from "../shared/model";

export interface VpcRow {
  id: string;
  name: string;
  cidr: string;
  owner: string;
  state: string;
  isDefault: boolean;
  tags: Tag[];
  facts: CidrFacts | null;
}

export interface SubnetRow {
  id: string;
  name: string;
  cidr: string;
  zone: string;
  available: string;
  state: string;
  tags: Tag[];
  facts: CidrFacts | null;
  usage: SubnetUsage;
}

type Item = Record<string, unknown>;

export function toVpcRow(item: Item): VpcRow {
  const cidr = asText(item.cidrBlock);
  return {
    id: asText(item.vpcId),
    name: nameOf(item),
    cidr,
    owner: accountText(item.ownerId),
    state: asText(item.state),
    isDefault: isTrue(item.isDefault),
    tags: tagsOf(item),
    facts: cidrFacts(cidr),
  };
}

export function toSubnetRow(item: Item): SubnetRow {
  const cidr = asText(item.cidrBlock);
  const available = asText(item.availableIpAddressCount);
  return {
    id: asText(item.subnetId),
    name: nameOf(item),
    cidr,
    zone: asText(item.availabilityZone),
    available,
    state: asText(item.state),
    tags: tagsOf(item),
    facts: cidrFacts(cidr),
    usage: subnetUsage(cidr, available),
  };
}

export const vpcRows = (data: unknown) => asList<Item>(data).map(toVpcRow);
export const subnetRows = (data: unknown) =>
  asList<Item>(data).map(toSubnetRow);

export function filterVpcs(rows: VpcRow[], text: string): VpcRow[] {
  return matching(rows, text, (r) => [r.id, r.name, r.cidr, r.owner]);
}

export function sortVpcs(rows: VpcRow[], sort: SortState): VpcRow[] {
  return sortRows(rows, sort, (r) => ({
    name: r.name,
    id: r.id,
    cidr: r.cidr,
    addresses: r.facts?.total ?? 0,
    owner: r.owner,
    state: r.state,
    default: r.isDefault ? 0 : 1,
  }));
}

// A stored zone the loaded subnets do not have counts as all zones.
export const zoneChoice = choiceOf((s: SubnetRow) => s.zone);
export const effectiveZone = zoneChoice.effective;

export const filterSubnets = (
  rows: SubnetRow[],
  zone: string,
  text: string,
): SubnetRow[] =>
  matching(
    rows,
    text,
    (r) => [r.id, r.name, r.cidr, r.zone],
    (r) => zoneChoice.keeps(r, zone),
  );

export function sortSubnets(rows: SubnetRow[], sort: SortState): SubnetRow[] {
  return sortRows(rows, sort, (r) => ({
    name: r.name,
    id: r.id,
    cidr: r.cidr,
    range: r.facts?.total ?? 0,
    available: r.usage.available ?? -1,
    az: r.zone,
    state: r.state,
  }));
}

export const CSV_HEADER = [
  "Type",
  "Name",
  "ID",
  "CIDR Block",
  "First address",
  "Last address",
  "Total addresses",
  "Available IPv4",
  "Availability Zone",
  "State",
  "Owner Account",
  "Tags",
];

export function vpcCsvLine(v: VpcRow): unknown[] {
  return [
    "VPC",
    v.name,
    v.id,
    v.cidr,
    v.facts?.first ?? "",
    v.facts?.last ?? "",
    v.facts?.total ?? "",
    "",
    "",
    v.state,
    v.owner,
    tagsText(v.tags),
  ];
}

export function subnetCsvLine(s: SubnetRow): unknown[] {
  return [
    "Subnet",
    s.name,
    s.id,
    s.cidr,
    s.facts?.first ?? "",
    s.facts?.last ?? "",
    s.facts?.total ?? "",
    s.available,
    s.zone,
    s.state,
    "",
    tagsText(s.tags),
  ];
}

export interface FavoriteContext {
  account: string;
  arn: string;
  region: string;
}

const total = (facts: CidrFacts | null) => facts?.total.toLocaleString() ?? "";

export function vpcFavoriteName(v: VpcRow): string {
  if (!v.isDefault) return v.name;
  return v.name ? `${v.name} (default)` : "(default)";
}

// A VPC and all its subnets, as one batch for the favourites store.
export function vpcFavoriteItems(
  v: VpcRow,
  subnets: SubnetRow[],
  ctx: FavoriteContext,
): FavoriteInput[] {
  const base = {
    accountId: ctx.account || v.owner || "unknown",
    userArn: ctx.arn || undefined,
    region: ctx.region,
  };
  return [
    {
      ...base,
      type: "VPC",
      name: vpcFavoriteName(v),
      resourceId: v.id,
      vpcId: v.id,
      cidrBlock: v.cidr,
      totalAddresses: total(v.facts),
      state: v.state,
      tags: serializeTags(v.tags),
    },
    ...subnets.map((s): FavoriteInput => ({
      ...base,
      type: "Subnet",
      name: s.name,
      resourceId: s.id,
      vpcId: v.id,
      cidrBlock: s.cidr,
      totalAddresses: total(s.facts),
      availableIpv4: s.usage.available === null ? "N/A" : s.available,
      availabilityZone: s.zone,
      state: s.state,
      tags: serializeTags(s.tags),
    })),
  ];
}

// Subnet favourites of the saved VPCs whose subnet was not read again.
export function staleSubnetFavorites(
  favorites: FavoriteItem[],
  saved: Map<string, Set<string>>,
): string[] {
  return favorites
    .filter((f) => f.type === "Subnet")
    .filter((f) => {
      const read = saved.get(String(f.vpcId ?? ""));
      return read !== undefined && !read.has(f.resourceId);
    })
    .map((f) => f.id);
}

// Saving VPCs with the subnets just read: their records, and the subnet records they replace.
export function vpcFavoriteChanges(
  read: [VpcRow, SubnetRow[]][],
  favorites: FavoriteItem[],
  ctx: FavoriteContext,
): { items: FavoriteInput[]; replaced: string[] } {
  const saved = new Map(
    read.map(([v, subnets]) => [v.id, new Set(subnets.map((s) => s.id))]),
  );
  return {
    items: read.flatMap(([v, subnets]) => vpcFavoriteItems(v, subnets, ctx)),
    replaced: staleSubnetFavorites(favorites, saved),
  };
}
