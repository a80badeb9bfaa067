// Security groups as rows: one rule row per peer of a permission, the open-to-internet facts,
// filters, sorts, the IPv4 check and the CSV lines.
import type { SortState } from "../../../shell/kit";
import { sortRows } from "../../../shell/kit";
import { asList, asText } from "../../xml";
import type { Tag } from "../shared/model";
import {
  accountText,
  choiceOf,
  matching,
  nameOf,
  tagsOf,
} from "../shared/model";

export type Direction = "Inbound" | "Outbound";
export type PeerKind = "cidr" | "sg" | "prefix-list" | "none";

export interface RuleRow {
  key: string;
  direction: Direction;
  type: string;
  protocol: string;
  ports: string;
  ipVersion: string;
  peer: string;
  peerKind: PeerKind;
  description: string;
  open: boolean;
}

export interface GroupRow {
  id: string;
  name: string;
  nameTag: string;
  description: string;
  vpcId: string;
  ownerId: string;
  tags: Tag[];
  inbound: RuleRow[];
  outbound: RuleRow[];
  openCount: number;
  inCount: number;
  outCount: number;
}

type Item = Record<string, unknown>;

const TCP_NAMES: Record<number, string> = {
  22: "SSH",
  25: "SMTP",
  53: "DNS (TCP)",
  80: "HTTP",
  110: "POP3",
  143: "IMAP",
  389: "LDAP",
  443: "HTTPS",
  445: "SMB",
  465: "SMTPS",
  993: "IMAPS",
  995: "POP3S",
  1433: "MSSQL",
  1521: "Oracle-RDS",
  2007: "Elastic Graphics",
  2049: "NFS",
  3306: "MYSQL/Aurora",
  3389: "RDP",
  5432: "PostgreSQL",
  5439: "Redshift",
  5985: "WinRM-HTTP",
  5986: "WinRM-HTTPS",
  6379: "Redis",
  9042: "CQLSH / Cassandra",
};
const UDP_NAMES: Record<number, string> = {
  53: "DNS (UDP)",
  123: "NTP",
  161: "SNMP",
  162: "SNMP Trap",
  514: "Syslog",
  1194: "OpenVPN",
};

const portOf = (value: unknown): number | null => {
  const text = asText(value).trim();
  if (text === "") return null;
  const n = Number(text);
  return Number.isFinite(n) ? n : null;
};

function ruleType(protocol: string, from: number | null, to: number | null) {
  const known = (names: Record<number, string>, word: string) => {
    if (from !== null && from === to && names[from]) return names[from];
    if (from === 0 && to === 65535) return `All ${word}`;
    return `Custom ${word}`;
  };
  switch (protocol) {
    case "-1":
      return "All traffic";
    case "tcp":
    case "6":
      return known(TCP_NAMES, "TCP");
    case "udp":
    case "17":
      return known(UDP_NAMES, "UDP");
    case "icmp":
    case "1":
      return "ICMP - IPv4";
    case "icmpv6":
    case "58":
      return "ICMP - IPv6";
    default:
      return "Custom protocol";
  }
}

export function portsText(
  protocol: string,
  from: number | null,
  to: number | null,
): string {
  if (protocol === "-1" || from === null) return "All";
  if (from === to || to === null) return String(from);
  return `${from}-${to}`;
}

const listOf = (set: unknown) =>
  asList<Item>((set as { item?: unknown } | undefined)?.item);

export function ruleRows(
  permissions: unknown,
  direction: Direction,
  ownerId: string,
): RuleRow[] {
  const rows: RuleRow[] = [];
  listOf(permissions).forEach((perm, p) => {
    const protocol = asText(perm.ipProtocol).toLowerCase();
    const from = portOf(perm.fromPort);
    const to = portOf(perm.toPort);
    const common = {
      direction,
      type: ruleType(protocol, from, to),
      protocol: protocol === "-1" ? "All" : protocol.toUpperCase(),
      ports: portsText(protocol, from, to),
    };
    const peers: Omit<RuleRow, "key" | keyof typeof common>[] = [];
    for (const r of listOf(perm.ipRanges)) {
      const cidr = asText(r.cidrIp);
      peers.push({
        ipVersion: "IPv4",
        peerKind: "cidr",
        peer: cidr,
        description: asText(r.description),
        open: cidr === "0.0.0.0/0",
      });
    }
    for (const r of listOf(perm.ipv6Ranges)) {
      const cidr = asText(r.cidrIpv6);
      peers.push({
        ipVersion: "IPv6",
        peerKind: "cidr",
        peer: cidr,
        description: asText(r.description),
        open: cidr === "::/0",
      });
    }
    for (const g of listOf(perm.groups)) {
      const user = accountText(g.userId);
      const id = asText(g.groupId);
      peers.push({
        ipVersion: "—",
        peerKind: "sg",
        peer: user && user !== ownerId ? `${user}/${id}` : id,
        description: asText(g.description),
        open: false,
      });
    }
    for (const l of listOf(perm.prefixListIds)) {
      peers.push({
        ipVersion: "—",
        peerKind: "prefix-list",
        peer: asText(l.prefixListId),
        description: asText(l.description),
        open: false,
      });
    }
    if (peers.length === 0)
      peers.push({
        ipVersion: "—",
        peerKind: "none",
        peer: "—",
        description: "",
        open: false,
      });
    peers.forEach((peer, i) =>
      rows.push({ key: `${direction}-${p}-${i}`, ...common, ...peer }),
    );
  });
  return rows;
}

export function toGroupRow(item: Item): GroupRow {
  const ownerId = accountText(item.ownerId);
  const inbound = ruleRows(item.ipPermissions, "Inbound", ownerId);
  const outbound = ruleRows(item.ipPermissionsEgress, "Outbound", ownerId);
  const real = (r: RuleRow) => r.peerKind !== "none";
  return {
    id: asText(item.groupId),
    name: asText(item.groupName),
    nameTag: nameOf(item),
    description: asText(item.groupDescription),
    vpcId: asText(item.vpcId),
    ownerId,
    tags: tagsOf(item),
    inbound,
    outbound,
    openCount: inbound.filter((r) => r.open).length,
    inCount: inbound.filter(real).length,
    outCount: outbound.filter(real).length,
  };
}

export const groupRows = (data: unknown) => asList<Item>(data).map(toGroupRow);

export const vpcChoice = choiceOf((g: GroupRow) => g.vpcId);
export const effectiveVpc = vpcChoice.effective;

export function filterGroups(
  groups: GroupRow[],
  options: { vpc: string; openOnly: boolean; text: string },
): GroupRow[] {
  return matching(
    groups,
    options.text,
    (g) => [g.id, g.name, g.nameTag, g.description, g.vpcId],
    (g) =>
      vpcChoice.keeps(g, options.vpc) && (!options.openOnly || g.openCount > 0),
  );
}

export function sortGroups(groups: GroupRow[], sort: SortState): GroupRow[] {
  return sortRows(groups, sort, (g) => ({
    groupName: g.name,
    groupId: g.id,
    name: g.nameTag,
    vpcId: g.vpcId,
    in: g.inCount,
    out: g.outCount,
    description: g.description,
  }));
}

export function filterRules(rows: RuleRow[], text: string): RuleRow[] {
  return matching(rows, text, (r) => [
    r.type,
    r.protocol,
    r.ports,
    r.peer,
    r.description,
    r.ipVersion,
  ]);
}

export function sortRules(rows: RuleRow[], sort: SortState): RuleRow[] {
  return sortRows(rows, sort, (r) => ({ ...r }));
}

const IPV4 = /^(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})$/;

function ipv4Number(text: string): number | null {
  const m = IPV4.exec(text);
  if (!m) return null;
  const groups = m.slice(1).map(Number);
  if (groups.some((g) => g > 255)) return null;
  return (
    ((groups[0] << 24) | (groups[1] << 16) | (groups[2] << 8) | groups[3]) >>> 0
  );
}

// What the IP box accepts: nothing, a dotted IPv4 address, or anything with ":" (IPv6).
export function isCheckableAddress(text: string): boolean {
  const t = text.trim();
  return t === "" || t.includes(":") || ipv4Number(t) !== null;
}

export function ruleAllows(rule: RuleRow, address: string): boolean {
  if (rule.direction !== "Inbound" || rule.peerKind !== "cidr") return false;
  if (address.includes(":")) return rule.peer === "::/0";
  const ip = ipv4Number(address);
  if (ip === null || rule.peer.includes(":")) return false;
  const slash = rule.peer.indexOf("/");
  if (slash < 0) return false;
  const prefixText = rule.peer.slice(slash + 1);
  if (!/^\d+$/.test(prefixText)) return false;
  const prefix = Number(prefixText);
  const network = ipv4Number(rule.peer.slice(0, slash));
  if (prefix > 32 || network === null) return false;
  if (prefix === 0) return true;
  const mask = (0xffffffff << (32 - prefix)) >>> 0;
  return (ip & mask) >>> 0 === (network & mask) >>> 0;
}

export function checkResult(count: number, address: string): string {
  return count > 0
    ? `Allowed by ${count} rule${count === 1 ? "" : "s"}`
    : `No inbound CIDR rule allows ${address}`;
}

export const CSV_HEADER = [
  "Account",
  "Region",
  "Security group ID",
  "Group name",
  "Name tag",
  "VPC",
  "Description",
  "Direction",
  "IP version",
  "Type",
  "Protocol",
  "Ports",
  "Source/Destination",
  "Rule description",
];

export function groupCsvLines(
  groups: GroupRow[],
  account: string,
  region: string,
): unknown[][] {
  return groups.flatMap((g) =>
    [...g.inbound, ...g.outbound].map((r) => [
      account,
      region,
      g.id,
      g.name,
      g.nameTag,
      g.vpcId,
      g.description,
      r.direction,
      r.ipVersion,
      r.type,
      r.protocol,
      r.ports,
      r.peer,
      r.description,
    ]),
  );
}
