// VPC endpoints as rows, their details (policy text, subnets, route tables, group rules),
// filters, sorts, CSV lines and the favourite record.
import type { FavoriteInput } from "../../../lib/favorites";
import { serializeTags } from "../../../lib/favorites";
import { reindentJson } from "../../../lib/jsonText";
import type { SortState } from "../../../shell/kit";
import { sortRows } from "../../../shell/kit";
import { asList, asText } from "../../xml";
import type { Tag } from "../shared/model";
import { accountText, isTrue, matching, nameOf, tagsOf } from "../shared/model";

type Item = Record<string, unknown>;

const items = (set: unknown) =>
  asList<unknown>((set as { item?: unknown } | undefined)?.item);

export interface EndpointRow {
  id: string;
  name: string;
  type: string;
  service: string;
  vpcId: string;
  owner: string;
  state: string;
  privateDns: boolean;
  created: string;
  tags: Tag[];
  dnsNames: string[];
  dnsEntries: unknown[];
  subnetIds: string[];
  groups: { groupId: string; groupName: string }[];
  routeTableIds: string[];
  policyDocument: string;
}

export function toEndpointRow(item: Item): EndpointRow {
  const dnsEntries = items(item.dnsEntrySet);
  return {
    id: asText(item.vpcEndpointId),
    name: nameOf(item),
    type: asText(item.vpcEndpointType),
    service: asText(item.serviceName),
    vpcId: asText(item.vpcId),
    owner: accountText(item.ownerId),
    state: asText(item.state),
    privateDns: isTrue(item.privateDnsEnabled),
    created: asText(item.creationTimestamp),
    tags: tagsOf(item),
    dnsNames: dnsEntries.map((d) => asText((d as Item).dnsName)),
    dnsEntries,
    subnetIds: items(item.subnetIdSet).map(asText),
    groups: items(item.groupSet).map((g) => ({
      groupId: asText((g as Item).groupId),
      groupName: asText((g as Item).groupName),
    })),
    routeTableIds: items(item.routeTableIdSet).map(asText),
    policyDocument: asText(item.policyDocument),
  };
}

export const endpointRows = (data: unknown) =>
  asList<Item>(data).map(toEndpointRow);

export interface VpcName {
  id: string;
  name: string;
}

export const vpcNames = (data: unknown): VpcName[] =>
  asList<Item>(data).map((v) => ({ id: asText(v.vpcId), name: nameOf(v) }));

export function vpcNameOf(vpcs: VpcName[], id: string): string {
  return vpcs.find((v) => v.id === id)?.name ?? "";
}

export interface EndpointFilters {
  vpc: string;
  gatewayOnly: boolean;
  interfaceOnly: boolean;
  text: string;
}

// A VPC filter for a VPC that no longer exists keeps nothing until it is cleared.
export function filterEndpoints(
  rows: EndpointRow[],
  f: EndpointFilters,
  vpcs: VpcName[],
): EndpointRow[] {
  return matching(
    rows,
    f.text,
    (e) => [
      e.id,
      e.name,
      e.service,
      e.vpcId,
      vpcNameOf(vpcs, e.vpcId),
      e.state,
      e.type,
    ],
    (e) =>
      (!f.vpc || e.vpcId === f.vpc) &&
      (!f.gatewayOnly || e.type === "Gateway") &&
      (!f.interfaceOnly || e.type === "Interface"),
  );
}

export function sortEndpoints(
  rows: EndpointRow[],
  sort: SortState,
  vpcs: VpcName[],
): EndpointRow[] {
  return sortRows(rows, sort, (e) => ({
    id: e.id,
    name: e.name,
    type: e.type,
    service: e.service,
    vpc: vpcNameOf(vpcs, e.vpcId) || e.vpcId,
    state: e.state,
  }));
}

// The endpoints the filters keep, sorted; both read VPC names from `vpcs`.
export const shownEndpoints = (
  rows: EndpointRow[],
  f: EndpointFilters,
  sort: SortState,
  vpcs: VpcName[],
): EndpointRow[] => sortEndpoints(filterEndpoints(rows, f, vpcs), sort, vpcs);

// The policy as stored is percent-encoded JSON; shown decoded, and indented when it parses.
export function policyText(document: string): string {
  if (!document) return "";
  let decoded = document;
  try {
    decoded = decodeURIComponent(document);
  } catch {
    // A stray "%" that is no escape: show the text as it came.
  }
  return reindentJson(decoded) ?? decoded;
}

export interface EndpointRuleRow {
  key: string;
  protocol: string;
  ports: string;
  peer: string;
  description: string;
}

// One row per permission, as the endpoint details list them.
export function endpointRuleRows(permissions: unknown): EndpointRuleRow[] {
  return items(permissions).map((value, i) => {
    const p = value as Item;
    const protocol = asText(p.ipProtocol).toLowerCase();
    const from = asText(p.fromPort);
    const to = asText(p.toPort);
    const ranges = items(p.ipRanges).map((r) => r as Item);
    const peers = [
      ...ranges.map((r) => asText(r.cidrIp)),
      ...items(p.groups).map((g) => asText((g as Item).groupId)),
    ].filter(Boolean);
    return {
      key: String(i),
      protocol: protocol === "-1" ? "All" : protocol.toUpperCase(),
      ports:
        protocol === "-1" || from === ""
          ? "All"
          : from === to || to === ""
            ? from
            : `${from}-${to}`,
      peer: peers.length ? peers.join(", ") : "—",
      description: asText(ranges[0]?.description) || "—",
    };
  });
}

export interface RouteLine {
  key: string;
  destination: string;
  target: string;
  toEndpoint: boolean;
}

export function routesOf(table: unknown): Item[] {
  return items((table as Item | undefined)?.routeSet).map((r) => r as Item);
}

export function routeTablesTo(tables: unknown[], endpointId: string): Item[] {
  return asList<Item>(tables).filter((t) =>
    routesOf(t).some((r) => asText(r.gatewayId) === endpointId),
  );
}

export function routeLines(table: unknown, endpointId: string): RouteLine[] {
  return routesOf(table).map((r, i) => ({
    key: String(i),
    destination:
      asText(r.destinationCidrBlock) ||
      asText(r.destinationPrefixListId) ||
      "—",
    target:
      asText(r.gatewayId) ||
      asText(r.natGatewayId) ||
      asText(r.networkInterfaceId) ||
      "local",
    toEndpoint: asText(r.gatewayId) === endpointId,
  }));
}

export function subnetField(
  subnetId: string,
  subnets: unknown[],
): { label: string; value: string } {
  const s = asList<Item>(subnets).find((x) => asText(x.subnetId) === subnetId);
  if (!s) return { label: subnetId, value: subnetId };
  return {
    label: `${nameOf(s) || subnetId} · ${asText(s.availabilityZone)}`,
    value: `${subnetId}  ${asText(s.cidrBlock)}`,
  };
}

export const CSV_HEADER = [
  "AWS Account ID",
  "Region",
  "Endpoint ID",
  "Name",
  "Type",
  "Service Name",
  "VPC ID",
  "VPC Name",
  "State",
  "Favorite",
  "Creation Timestamp",
];

export function endpointCsvLines(
  rows: EndpointRow[],
  account: string,
  region: string,
  starred: Set<string>,
  vpcs: VpcName[],
): unknown[][] {
  return rows.map((e) => [
    account,
    region,
    e.id,
    e.name,
    e.type,
    e.service,
    e.vpcId,
    vpcNameOf(vpcs, e.vpcId),
    e.state,
    starred.has(e.id) ? "yes" : "",
    e.created,
  ]);
}

export function endpointFavorite(
  e: EndpointRow,
  ctx: { account: string; arn: string; region: string },
  vpcs: VpcName[],
): FavoriteInput {
  return {
    accountId: ctx.account || e.owner || "unknown",
    userArn: ctx.arn || undefined,
    region: ctx.region,
    type: "VPCEndpoint",
    name: e.name,
    resourceId: e.id,
    state: e.state || "unknown",
    tags: serializeTags(e.tags),
    vpcEndpointId: e.id,
    vpcEndpointType: e.type,
    serviceName: e.service,
    vpcId: e.vpcId,
    vpcName: vpcNameOf(vpcs, e.vpcId),
    ownerId: e.owner,
    privateDnsEnabled: e.privateDns,
    creationTimestamp: e.created,
    subnetIds: e.subnetIds.join(", "),
    securityGroupIds: e.groups.map((g) => g.groupId).join(", "),
    routeTableIds: e.routeTableIds.join(", "),
    dnsEntries: JSON.stringify(e.dnsEntries),
    policyDocument: e.policyDocument,
  };
}
