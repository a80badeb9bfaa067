// What the favourites screen shows: the five kinds, their columns, and the row list built from
// filters, search, sort and the IPv4 lookup.
import type { FavoriteItem, FavoriteType } from "../../lib/favorites";
import {
  loadCertificateFavorites,
  loadEc2Favorites,
  loadRoute53Favorites,
  loadVpcEndpointFavorites,
  loadVpcFavorites,
  parseTags,
} from "../../lib/favorites";

export function parseIpv4(text: string): number | null {
  const match = /^(?:ip-)?(\d{1,3})[.-](\d{1,3})[.-](\d{1,3})[.-](\d{1,3})(?:[.:].*)?$/i.exec(text.trim());
  if (!match) return null;
  const parts = match.slice(1, 5).map(Number);
  if (parts.some((p) => p > 255)) return null;
  return ((parts[0] << 24) >>> 0) + (parts[1] << 16) + (parts[2] << 8) + parts[3];
}

export function cidrContains(cidr: unknown, address: number): boolean {
  if (typeof cidr !== "string") return false;
  const [base, prefixText] = cidr.split("/");
  const start = parseIpv4(base ?? "");
  if (start === null || prefixText === undefined || !/^\d+$/.test(prefixText)) return false;
  const prefix = Number(prefixText);
  if (prefix > 32) return false;
  const size = 2 ** (32 - prefix);
  const first = Math.floor(start / size) * size;
  return address >= first && address < first + size;
}

export type KindId = "vpc" | "ec2" | "certificate" | "route53" | "vpc-endpoints";

export interface FavoriteColumn {
  key: string;
  label: string;
  width: number;
  min?: number;
  mono?: boolean;
  link?: boolean;
  right?: boolean;
  badge?: boolean;
  value: (item: FavoriteItem) => string | number;
  csv?: (item: FavoriteItem) => string;
  title?: (item: FavoriteItem) => string;
  date?: boolean;
}

export interface FavoriteKind {
  id: KindId;
  label: string;
  noun: string;
  load: () => Promise<FavoriteItem[]>;
  top: (item: FavoriteItem) => boolean;
  columns: FavoriteColumn[];
  select?: { all: string; value: (item: FavoriteItem) => string };
  detailTitle: string;
  detailFields: (item: FavoriteItem, parent?: FavoriteItem) => { label: string; value: string }[];
  children?: { label: string; of: (parent: FavoriteItem, all: FavoriteItem[]) => FavoriteItem[]; onlyLabel: string };
  hasTags: boolean;
  containsIp?: (item: FavoriteItem, address: number) => boolean;
  csvFeature: string;
}

const text = (v: unknown) => (v === undefined || v === null ? "" : String(v));
const digits = (v: unknown) => Number(text(v).replace(/[^0-9]/g, "") || 0);
const localeDate = (v: unknown) => {
  const at = Date.parse(text(v));
  return Number.isNaN(at) ? text(v) : new Date(at).toLocaleDateString();
};
const field = (label: string, value: unknown) => ({ label, value: text(value) });

function commonColumns(hasTags: boolean): FavoriteColumn[] {
  const columns: FavoriteColumn[] = [];
  if (hasTags) {
    columns.push({
      key: "tags",
      label: "Tags",
      width: 70,
      value: (i) => parseTags(i.tags).length,
      csv: (i) => parseTags(i.tags).map((t) => `${t.key}=${t.value}`).join("; "),
    });
  }
  columns.push(
    { key: "account", label: "Account", width: 120, mono: true, value: (i) => text(i.accountId) },
    { key: "region", label: "Region", width: 100, value: (i) => text(i.region) },
    { key: "saved", label: "Last saved", width: 150, value: (i) => i.updatedAt, csv: (i) => (i.updatedAt ? new Date(i.updatedAt).toLocaleString() : ""), date: true },
  );
  return columns;
}

const recordValue = (i: FavoriteItem) => text(i.recordValue).replace(/\n/g, ", ");

export const KINDS: FavoriteKind[] = [
  {
    id: "vpc",
    label: "VPC & Subnets",
    noun: "VPCs",
    load: loadVpcFavorites,
    top: (i) => i.type === "VPC",
    columns: [
      { key: "name", label: "Name", width: 260, value: (i) => i.name },
      { key: "id", label: "ID", width: 220, min: 140, mono: true, link: true, value: (i) => text(i.resourceId || i.vpcId) },
      { key: "cidr", label: "CIDR", width: 140, mono: true, value: (i) => text(i.cidrBlock) },
      { key: "az", label: "AZ", width: 100, value: (i) => text(i.availabilityZone) },
      { key: "addresses", label: "Addresses", width: 96, right: true, value: (i) => digits(i.totalAddresses), csv: (i) => text(i.totalAddresses) },
      { key: "free", label: "Free IPv4", width: 90, right: true, value: (i) => digits(i.availableIpv4), csv: (i) => text(i.availableIpv4) },
      ...commonColumns(true),
    ],
    detailTitle: "VPC",
    detailFields: (i) =>
      i.type === "Subnet"
        ? [field("Subnet ID", i.resourceId), field("VPC ID", i.vpcId), field("Name", i.name), field("CIDR", i.cidrBlock), field("Addresses", i.totalAddresses), field("Free IPv4", i.availableIpv4), field("Availability zone", i.availabilityZone), field("State", i.state)]
        : [field("VPC ID", i.vpcId ?? i.resourceId), field("Name", i.name), field("CIDR", i.cidrBlock), field("Addresses", i.totalAddresses), field("State", i.state)],
    children: {
      label: "Subnets",
      of: (parent, all) => all.filter((i) => i.type === "Subnet" && i.vpcId === parent.vpcId && i.accountId === parent.accountId),
      onlyLabel: "VPC only",
    },
    hasTags: true,
    containsIp: (i, address) => cidrContains(i.cidrBlock, address),
    csvFeature: "favorites-vpc",
  },
  {
    id: "ec2",
    label: "EC2",
    noun: "instances",
    load: loadEc2Favorites,
    top: () => true,
    columns: [
      { key: "name", label: "Name", width: 200, value: (i) => i.name },
      { key: "id", label: "Instance ID", width: 190, min: 140, mono: true, link: true, value: (i) => i.resourceId },
      { key: "type", label: "Type", width: 110, value: (i) => text(i.instanceType) },
      { key: "state", label: "State", width: 100, badge: true, value: (i) => text(i.state) },
      { key: "private", label: "Private IP", width: 120, mono: true, value: (i) => text(i.privateIpAddress) },
      { key: "public", label: "Public IP", width: 120, mono: true, value: (i) => text(i.publicIpAddress) },
      { key: "az", label: "AZ", width: 110, value: (i) => text(i.availabilityZone) },
      { key: "vpc", label: "VPC", width: 190, mono: true, value: (i) => text(i.vpcId) },
      ...commonColumns(true),
    ],
    select: { all: "All types", value: (i) => text(i.instanceType) },
    detailTitle: "Instance",
    detailFields: (i) => [
      field("Instance ID", i.resourceId),
      field("Name", i.name),
      field("Type", i.instanceType),
      field("State", i.state),
      field("Private IP", i.privateIpAddress),
      field("Public IP", i.publicIpAddress),
      field("VPC", i.vpcId),
      field("Subnet", i.subnetId),
      field("Availability zone", i.availabilityZone),
      field("Architecture", i.architecture),
      field("Key pair", i.keyName),
      field("IMDS tokens", i.idmsv2),
      field("Root device", [text(i.rootDeviceType), text(i.rootDeviceName)].filter(Boolean).join(" ")),
      field("Launched", i.launchTime),
      field("Optimizer", i.optimization),
      field("Recommendations", i.recommendations),
    ],
    hasTags: true,
    csvFeature: "favorites-ec2",
  },
  {
    id: "certificate",
    label: "Certificates",
    noun: "certificates",
    load: loadCertificateFavorites,
    top: () => true,
    columns: [
      { key: "domain", label: "Domain", width: 220, mono: true, value: (i) => text(i.domainName) },
      { key: "id", label: "Certificate ID", width: 180, min: 120, mono: true, link: true, value: (i) => text(i.certificateId) },
      { key: "status", label: "Status", width: 140, badge: true, value: (i) => text(i.status) },
      { key: "type", label: "Type", width: 110, value: (i) => text(i.certificateType) },
      { key: "key", label: "Key", width: 100, value: (i) => text(i.keyAlgorithm) },
      { key: "expires", label: "Expires", width: 110, value: (i) => text(i.notAfter), csv: (i) => localeDate(i.notAfter) },
      ...commonColumns(true),
    ],
    select: { all: "All statuses", value: (i) => text(i.status) },
    detailTitle: "Certificate",
    detailFields: (i) => [
      field("Certificate ID", i.certificateId),
      field("ARN", i.resourceId),
      field("Domain", i.domainName),
      field("Other names", i.subjectAlternativeNames),
      field("Status", i.status),
      field("Type", i.certificateType),
      field("Key algorithm", i.keyAlgorithm),
      field("Signature", i.signatureAlgorithm),
      field("Serial", i.serial),
      field("Issued", i.issuedAt ? localeDate(i.issuedAt) : ""),
      field("Not before", i.notBefore ? localeDate(i.notBefore) : ""),
      field("Not after", i.notAfter ? localeDate(i.notAfter) : ""),
      field("Renewal", i.renewalEligibility),
      field("In use by", i.inUseBy),
    ],
    hasTags: true,
    csvFeature: "favorites-certificates",
  },
  {
    id: "route53",
    label: "Route 53",
    noun: "hosted zones",
    load: loadRoute53Favorites,
    top: (i) => i.type === "Route53Zone",
    columns: [
      { key: "name", label: "Name", width: 320, min: 140, mono: true, link: true, value: (i) => (i.type === "Route53Zone" ? text(i.domainName) : text(i.recordName) || i.name) },
      { key: "type", label: "Type", width: 90, badge: true, value: (i) => (i.type === "Route53Zone" ? (i.isPrivate === true || i.isPrivate === "true" ? "Private" : "Public") : text(i.recordType)) },
      { key: "ttl", label: "TTL", width: 70, right: true, value: (i) => (i.type === "Route53Record" ? text(i.ttl) : "") },
      {
        key: "value",
        label: "Value",
        width: 360,
        min: 160,
        mono: true,
        value: (i) => (i.type === "Route53Zone" ? text(i.hostedZoneId).replace(/^\/hostedzone\//, "") : recordValue(i)),
        title: (i) => (i.type === "Route53Record" ? text(i.recordValue) : ""),
      },
      { key: "routing", label: "Routing", width: 130, value: (i) => (i.type === "Route53Record" ? text(i.routingPolicy) : "") },
      ...commonColumns(false),
    ],
    select: { all: "Public and private", value: (i) => (i.type === "Route53Zone" ? (i.isPrivate === true || i.isPrivate === "true" ? "Private" : "Public") : "") },
    detailTitle: "Hosted zone",
    detailFields: (i) =>
      i.type === "Route53Zone"
        ? [field("Domain", i.domainName), field("Zone ID", i.hostedZoneId), field("Type", i.isPrivate === true || i.isPrivate === "true" ? "Private" : "Public"), field("Record sets", i.recordCount)]
        : [
            field("Name", i.recordName),
            field("Type", i.recordType),
            field("TTL", i.ttl),
            field("Routing", i.routingPolicy),
            field("Set identifier", i.setIdentifier),
            field("Value", i.recordValue),
            field("Zone", `${text(i.domainName)} · ${text(i.hostedZoneId)}`),
          ],
    children: {
      label: "Records",
      of: (parent, all) => all.filter((i) => i.type === "Route53Record" && i.hostedZoneId === parent.hostedZoneId && i.accountId === parent.accountId),
      onlyLabel: "Zone only",
    },
    hasTags: false,
    csvFeature: "favorites-route53",
  },
  {
    id: "vpc-endpoints",
    label: "VPC Endpoints",
    noun: "endpoints",
    load: loadVpcEndpointFavorites,
    top: () => true,
    columns: [
      { key: "name", label: "Name", width: 180, value: (i) => i.name },
      { key: "id", label: "Endpoint ID", width: 210, min: 140, mono: true, link: true, value: (i) => text(i.vpcEndpointId) },
      { key: "type", label: "Type", width: 100, badge: true, value: (i) => text(i.vpcEndpointType) },
      { key: "service", label: "Service", width: 260, mono: true, value: (i) => text(i.serviceName) },
      { key: "vpc", label: "VPC", width: 190, mono: true, value: (i) => text(i.vpcId) },
      { key: "state", label: "State", width: 100, badge: true, value: (i) => text(i.state) },
      ...commonColumns(true),
    ],
    select: { all: "All types", value: (i) => text(i.vpcEndpointType) },
    detailTitle: "Endpoint",
    detailFields: (i) => [
      field("Endpoint ID", i.vpcEndpointId),
      field("Name", i.name),
      field("Type", i.vpcEndpointType),
      field("Service", i.serviceName),
      field("VPC", [text(i.vpcId), text(i.vpcName)].filter(Boolean).join(" · ")),
      field("State", i.state),
      field("Private DNS", i.privateDnsEnabled),
      field("Subnets", i.subnetIds),
      field("Security groups", i.securityGroupIds),
      field("Route tables", i.routeTableIds),
      field("DNS entries", i.dnsEntries),
      field("Created", i.creationTimestamp),
    ],
    hasTags: true,
    csvFeature: "favorites-vpc-endpoints",
  },
];

export const KIND_TYPES: Record<KindId, FavoriteType[]> = {
  vpc: ["VPC", "Subnet"],
  ec2: ["EC2"],
  certificate: ["Certificate"],
  route53: ["Route53Zone", "Route53Record"],
  "vpc-endpoints": ["VPCEndpoint"],
};

export const linkColumn = (kind: FavoriteKind) => kind.columns.find((c) => c.link) ?? kind.columns[0];

export interface DisplayRow {
  item: FavoriteItem;
  child: boolean;
  hit: boolean;
  parent?: FavoriteItem;
}

export interface RowFilters {
  search: string;
  account: string;
  region: string;
  third: string;
  parentsOnly: boolean;
  lookup: number | null;
  sort: { key: string; desc: boolean };
}

const collator = new Intl.Collator(undefined, { numeric: true });

function compare(kind: FavoriteKind, key: string, desc: boolean) {
  const column = kind.columns.find((c) => c.key === key);
  if (!column) return null;
  return (a: FavoriteItem, b: FavoriteItem) => {
    const x = column.value(a);
    const y = column.value(b);
    const order = typeof x === "number" && typeof y === "number" ? x - y : collator.compare(String(x), String(y));
    return desc ? -order : order;
  };
}

export function searchText(kind: FavoriteKind, item: FavoriteItem): string {
  return [...kind.columns.map((c) => (c.csv ? c.csv(item) : String(c.value(item)))), item.note].join(" ").toLowerCase();
}

export function buildRows(kind: FavoriteKind, all: FavoriteItem[], filters: RowFilters): DisplayRow[] {
  let tops = all.filter(kind.top);
  if (filters.account) tops = tops.filter((i) => i.accountId === filters.account);
  if (filters.region) tops = tops.filter((i) => i.region === filters.region);
  if (filters.third && kind.select) tops = tops.filter((i) => kind.select!.value(i) === filters.third);
  const order = compare(kind, filters.sort.key, filters.sort.desc);
  if (order) tops = [...tops].sort(order);
  const childrenOf = (parent: FavoriteItem) => {
    const list = kind.children ? kind.children.of(parent, all) : [];
    return order ? [...list].sort(order) : list;
  };
  const terms = filters.search.toLowerCase().split(/\s+/).filter(Boolean);
  const matches = (item: FavoriteItem) => terms.every((t) => searchText(kind, item).includes(t));
  const lookup = filters.lookup;
  const rows: DisplayRow[] = [];
  for (const parent of tops) {
    let kids = childrenOf(parent);
    if (lookup !== null && kind.containsIp) {
      const holding = kids.filter((k) => kind.containsIp!(k, lookup));
      if (!kind.containsIp(parent, lookup) && holding.length === 0) continue;
      kids = holding;
    }
    if (terms.length > 0 && !matches(parent)) {
      kids = kids.filter(matches);
      if (kids.length === 0) continue;
    }
    rows.push({ item: parent, child: false, hit: lookup !== null && !kind.children });
    if (!filters.parentsOnly) for (const k of kids) rows.push({ item: k, child: true, hit: lookup !== null, parent });
  }
  return rows;
}

export function rowsToCsv(kind: FavoriteKind, rows: DisplayRow[]): string[][] {
  return [
    ["Kind", ...kind.columns.map((c) => c.label), "Note"],
    ...rows.map((r) => [r.item.type, ...kind.columns.map((c) => (c.csv ? c.csv(r.item) : String(c.value(r.item)))), r.item.note]),
  ];
}
