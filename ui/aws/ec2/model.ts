// The EC2 screen's pure logic: derived values, keyword matching, filters, actions, CSV rows and
// favourite items.
import type { BadgeTone } from "../../shell/kit";
import type { SortState } from "../../shell/kit";
import { sortRows } from "../../shell/kit";
import type { FavoriteInput } from "../../lib/favorites";
import { serializeTags } from "../../lib/favorites";
import { offerCommand, shellQuote } from "../../lib/shellQuote";
import type { CallerIdentity } from "../signer";
import type {
  InstanceAction,
  InstanceRow,
  InstanceStatus,
  Metric,
  OptimizerMap,
  OptimizerRecommendation,
  RecommendationOption,
} from "./types";

export const NAMESPACE = "ec2-explorer";

export { toBackendCredentials } from "../backendCredentials";

export const STATES = [
  "pending",
  "running",
  "stopping",
  "stopped",
  "shutting-down",
  "terminated",
] as const;

export const ACTION_STATES: Record<InstanceAction, readonly string[]> = {
  start: ["stopped"],
  stop: ["running", "pending"],
  hibernate: ["running"],
  reboot: ["running"],
};

export const ACTION_LABELS: Record<InstanceAction, string> = {
  start: "Start",
  stop: "Stop",
  hibernate: "Hibernate",
  reboot: "Reboot",
};

const FINDING_LABELS: Record<string, string> = {
  Overprovisioned: "Over-provisioned",
  Underprovisioned: "Under-provisioned",
  Optimized: "Optimized",
  NotOptimized: "Not optimized",
};

export function findingLabel(finding: string): string {
  return FINDING_LABELS[finding] ?? finding;
}

const STATE_TONES: Record<string, BadgeTone> = {
  running: "emerald",
  pending: "sky",
  stopping: "amber",
  stopped: "muted",
  "shutting-down": "amber",
  terminated: "rose",
};

export const stateTone = (state: string): BadgeTone =>
  STATE_TONES[state] ?? "muted";

const FINDING_TONES: Record<string, BadgeTone> = {
  Overprovisioned: "amber",
  Underprovisioned: "rose",
  Optimized: "emerald",
  NotOptimized: "muted",
};

export const findingTone = (finding: string): BadgeTone =>
  FINDING_TONES[finding] ?? "muted";

export const checkTone = (check: string): BadgeTone =>
  check === "ok" ? "emerald" : check === "impaired" ? "rose" : "amber";

export function consideredChecks(status: InstanceStatus | undefined): string[] {
  if (!status) return [];
  return [status.systemStatus, status.instanceStatus].filter(
    (c): c is string => c !== null && c !== "not-applicable",
  );
}

export function hasStatusIssue(status: InstanceStatus | undefined): boolean {
  if (!status) return false;
  const impaired = [
    status.systemStatus,
    status.instanceStatus,
    status.ebsStatus,
  ].includes("impaired");
  return impaired || status.events.length > 0;
}

export function checksRank(status: InstanceStatus | undefined): number {
  const checks = consideredChecks(status);
  if (checks.length === 0) return 4;
  if (checks.includes("impaired")) return 0;
  if (status && status.events.length > 0) return 1;
  if (checks.every((c) => c === "ok")) return 3;
  return 2;
}

export interface ChecksBadge {
  text: string;
  tone: BadgeTone;
  title: string;
}

export function checksBadge(
  status: InstanceStatus | undefined,
): ChecksBadge | null {
  const checks = consideredChecks(status);
  if (!status || checks.length === 0) return null;
  const ok = checks.filter((c) => c === "ok").length;
  const events = status.events.length;
  const text =
    `${ok}/${checks.length}` + (events > 0 ? ` · ${events} event` : "");
  const tone: BadgeTone = checks.includes("impaired")
    ? "rose"
    : ok === checks.length && events === 0
      ? "emerald"
      : "amber";
  const title = status.events
    .map((e) => `${e.code}: ${e.description ?? ""}`)
    .join("\n");
  return { text, tone, title };
}

export function instanceIps(row: InstanceRow): string[] {
  const ips: (string | null)[] = [row.privateIp, row.publicIp];
  for (const nic of row.networkInterfaces) {
    ips.push(...nic.privateIps, nic.publicIp);
  }
  return ips.filter((ip): ip is string => !!ip);
}

export interface IpKeyword {
  address: string;
  complete: boolean;
  prefix?: number;
}

const IP_KEYWORD =
  /^(?:ip-|ec2-)?(\d{1,3}(?:[-.]\d{1,3}){1,3})(?::\d+|\/(\d{1,2}))?(?:\.[a-z][a-z0-9.-]*)?$/;

// An address written as AWS host names and people write them: 10.0.1.5, ip-10-0-1-5,
// ip-10-0-1-5.ec2.internal, 10.0.1.0/24, or a leading part such as 10.0.1.
export function parseIpKeyword(keyword: string): IpKeyword | null {
  const match = IP_KEYWORD.exec(keyword.trim().toLowerCase());
  if (!match) return null;
  const groups = match[1].split(/[-.]/);
  if (groups.some((g) => Number(g) > 255)) return null;
  const address = groups.join(".");
  const complete = groups.length === 4;
  const parsed: IpKeyword = { address, complete };
  if (complete && match[2] !== undefined && Number(match[2]) <= 32) {
    parsed.prefix = Number(match[2]);
  }
  return parsed;
}

function ipValue(address: string): number | null {
  const parts = address.split(".");
  if (parts.length !== 4) return null;
  let value = 0;
  for (const part of parts) {
    if (!/^\d{1,3}$/.test(part) || Number(part) > 255) return null;
    value = value * 256 + Number(part);
  }
  return value;
}

export function inNetwork(
  address: string,
  network: string,
  prefix: number,
): boolean {
  const a = ipValue(address);
  const n = ipValue(network);
  if (a === null || n === null) return false;
  const size = 2 ** (32 - prefix);
  return Math.floor(a / size) === Math.floor(n / size);
}

export function instanceMatchesKeyword(
  row: InstanceRow,
  keyword: string,
): boolean {
  const k = keyword.trim().toLowerCase();
  if (k === "") return true;
  const ips = instanceIps(row);
  const ip = parseIpKeyword(k);
  if (ip && ip.prefix !== undefined) {
    const prefix = ip.prefix;
    return ips.some((a) => inNetwork(a, ip.address, prefix));
  }
  if (ip && ip.complete) return ips.includes(ip.address);
  const text = [
    row.name,
    row.instanceId,
    row.privateDns,
    row.publicDns,
    row.ipv6,
    ...ips,
  ]
    .filter(Boolean)
    .join(" ")
    .toLowerCase();
  if (text.includes(k)) return true;
  return ip !== null && ips.some((a) => a.includes(ip.address));
}

export interface Ec2Filters {
  keywords: string[];
  state: string;
  vpc: string;
  type: string;
  publicIp: boolean;
  overProvisioned: boolean;
  underProvisioned: boolean;
  imdsv1: boolean;
  issues: boolean;
  stopped: boolean;
}

export const NO_FILTERS: Ec2Filters = {
  keywords: [],
  state: "",
  vpc: "",
  type: "",
  publicIp: false,
  overProvisioned: false,
  underProvisioned: false,
  imdsv1: false,
  issues: false,
  stopped: false,
};

export function countActiveFilters(f: Ec2Filters): number {
  return [
    f.keywords.length > 0,
    f.state,
    f.vpc,
    f.type,
    f.publicIp,
    f.overProvisioned,
    f.underProvisioned,
    f.imdsv1,
    f.issues,
    f.stopped,
  ].filter(Boolean).length;
}

export interface Joined {
  statuses: ReadonlyMap<string, InstanceStatus>;
  advice: OptimizerMap | undefined;
}

export function statusMap(
  statuses: readonly InstanceStatus[] | undefined,
): Map<string, InstanceStatus> {
  return new Map((statuses ?? []).map((s) => [s.instanceId, s]));
}

// A failed query joins nothing: react-query keeps the last data after a failed reload, and
// showing it would present stale checks or advice as current.
export function joinLive(
  statuses: { data?: readonly InstanceStatus[]; error: unknown },
  advice: { data?: OptimizerMap; error: unknown },
): Joined {
  return {
    statuses: statusMap(statuses.error ? undefined : statuses.data),
    advice: advice.error ? undefined : advice.data,
  };
}

export const adviceOf = (
  joined: Joined,
  row: InstanceRow,
): OptimizerRecommendation | undefined =>
  joined.advice && Object.hasOwn(joined.advice, row.instanceId)
    ? joined.advice[row.instanceId]
    : undefined;

export function passesFilters(
  row: InstanceRow,
  f: Ec2Filters,
  joined: Joined,
): boolean {
  const status = joined.statuses.get(row.instanceId);
  const finding = adviceOf(joined, row)?.finding;
  if (f.state && row.state !== f.state) return false;
  if (f.vpc && row.vpcId !== f.vpc) return false;
  if (f.type && row.instanceType !== f.type) return false;
  if (f.publicIp && !row.publicIp) return false;
  if (f.overProvisioned && finding !== "Overprovisioned") return false;
  if (f.underProvisioned && finding !== "Underprovisioned") return false;
  if (f.imdsv1 && row.imdsTokens !== "optional") return false;
  if (f.issues && !hasStatusIssue(status)) return false;
  if (f.stopped && row.state !== "stopped") return false;
  return (
    f.keywords.length === 0 ||
    f.keywords.some((k) => instanceMatchesKeyword(row, k))
  );
}

export function sortRecord(
  row: InstanceRow,
  joined: Joined,
): Record<string, unknown> {
  const advice = adviceOf(joined, row);
  return {
    name: row.name,
    id: row.instanceId,
    state: row.state,
    type: row.instanceType,
    az: row.availabilityZone ?? "",
    private: row.privateIp ?? "",
    public: row.publicIp ?? "",
    checks: checksRank(joined.statuses.get(row.instanceId)),
    optimizer: advice ? findingLabel(advice.finding) : "",
    platform: row.platform,
    launched: row.launchTime ?? "",
  };
}

export function shownInstances(
  rows: readonly InstanceRow[],
  f: Ec2Filters,
  sort: SortState,
  joined: Joined,
): InstanceRow[] {
  const kept = rows.filter((r) => passesFilters(r, f, joined));
  return sortRows(kept, sort, (r) => sortRecord(r, joined));
}

export interface ChipCounts {
  publicIp: number;
  overProvisioned: number | undefined;
  underProvisioned: number | undefined;
  imdsv1: number;
  issues: number;
  stopped: number;
}

// Counted over every instance of the region; the optimizer counts are unknown without advice.
export function chipCounts(
  rows: readonly InstanceRow[],
  joined: Joined,
): ChipCounts {
  const count = (test: (r: InstanceRow) => boolean) => rows.filter(test).length;
  const finding = (r: InstanceRow) => adviceOf(joined, r)?.finding;
  return {
    publicIp: count((r) => !!r.publicIp),
    overProvisioned: joined.advice
      ? count((r) => finding(r) === "Overprovisioned")
      : undefined,
    underProvisioned: joined.advice
      ? count((r) => finding(r) === "Underprovisioned")
      : undefined,
    imdsv1: count((r) => r.imdsTokens === "optional"),
    issues: count((r) => hasStatusIssue(joined.statuses.get(r.instanceId))),
    stopped: count((r) => r.state === "stopped"),
  };
}

export function distinctSorted(values: (string | null)[]): string[] {
  return [...new Set(values.filter((v): v is string => !!v))].sort();
}

export const actionEnabled = (
  action: InstanceAction,
  states: readonly string[],
): boolean => states.some((s) => ACTION_STATES[action].includes(s));

export interface ActionPlan {
  eligible: InstanceRow[];
  skipped: InstanceRow[];
}

// The ids matched to the current rows; ids without a row are dropped.
export function actionPlan(
  action: InstanceAction,
  ids: readonly string[],
  rows: readonly InstanceRow[],
): ActionPlan {
  const byId = new Map(rows.map((r) => [r.instanceId, r]));
  const matched = ids
    .map((id) => byId.get(id))
    .filter((r): r is InstanceRow => r !== undefined);
  return {
    eligible: matched.filter((r) => ACTION_STATES[action].includes(r.state)),
    skipped: matched.filter((r) => !ACTION_STATES[action].includes(r.state)),
  };
}

export const canHibernateInstead = (
  action: InstanceAction,
  eligible: readonly InstanceRow[],
): boolean =>
  action === "stop" &&
  eligible.length > 0 &&
  eligible.every((r) => r.hibernation === true && r.state === "running");

export const actionTitle = (action: InstanceAction, count: number): string =>
  `${ACTION_LABELS[action]} ${count} ${count === 1 ? "instance" : "instances"}?`;

export const ACTION_DESCRIPTIONS: Partial<Record<InstanceAction, string>> = {
  stop: "Instance-store data is lost and the public IP changes unless it is an Elastic IP.",
  reboot: "The instances restart in place; they keep their IPs and volumes.",
  start: "Billing resumes when the instances reach running.",
};

export const skippedText = (skipped: readonly InstanceRow[]): string =>
  "Skipped (wrong state): " +
  skipped.map((r) => `${r.name || r.instanceId} (${r.state})`).join(", ");

const money = (n: number) => n.toFixed(2);

export function recommendationsText(
  advice: OptimizerRecommendation | undefined,
): string {
  if (!advice) return "";
  return advice.options
    .map((o) =>
      o.monthlySavings !== null
        ? `${o.instanceType} (save ${money(o.monthlySavings)} ${o.savingsCurrency ?? ""}/mo)`
        : o.instanceType,
    )
    .join("; ");
}

export const CSV_HEADER = [
  "Name",
  "Instance ID",
  "State",
  "Type",
  "AZ",
  "Private IP",
  "Public IP",
  "VPC",
  "Subnet",
  "Key pair",
  "Platform",
  "Architecture",
  "Lifecycle",
  "IMDS tokens",
  "Launched",
  "System check",
  "Instance check",
  "Optimizer",
  "Recommended types",
  "Tags",
];

export function csvRows(
  rows: readonly InstanceRow[],
  joined: Joined,
): unknown[][] {
  return [
    CSV_HEADER,
    ...rows.map((r) => {
      const status = joined.statuses.get(r.instanceId);
      const advice = adviceOf(joined, r);
      return [
        r.name,
        r.instanceId,
        r.state,
        r.instanceType,
        r.availabilityZone,
        r.privateIp,
        r.publicIp,
        r.vpcId,
        r.subnetId,
        r.keyName,
        r.platform,
        r.architecture,
        r.lifecycle,
        r.imdsTokens,
        r.launchTime,
        status?.systemStatus,
        status?.instanceStatus,
        advice ? findingLabel(advice.finding) : "",
        advice ? advice.options.map((o) => o.instanceType).join(" ") : "",
        r.tags.map((t) => `${t.key}=${t.value}`).join("; "),
      ];
    }),
  ];
}

export function toEc2Favorite(
  row: InstanceRow,
  advice: OptimizerRecommendation | undefined,
  identity: CallerIdentity | undefined,
  region: string,
): FavoriteInput {
  const t = (v: string | null | undefined) => v ?? "";
  return {
    accountId: identity?.Account || "unknown",
    userArn: t(identity?.Arn),
    region,
    type: "EC2",
    name: row.name,
    resourceId: row.instanceId,
    state: row.state,
    tags: serializeTags(row.tags),
    instanceType: row.instanceType,
    privateIpAddress: t(row.privateIp),
    publicIpAddress: t(row.publicIp),
    vpcId: t(row.vpcId),
    subnetId: t(row.subnetId),
    keyName: t(row.keyName),
    architecture: t(row.architecture),
    launchTime: t(row.launchTime),
    idmsv2: t(row.imdsTokens),
    ownerId: t(identity?.Account),
    reservationId: "",
    rootDeviceType: t(row.rootDeviceType),
    rootDeviceName: t(row.rootDeviceName),
    optimization: advice ? findingLabel(advice.finding) : "",
    recommendations: recommendationsText(advice),
    availabilityZone: t(row.availabilityZone),
  };
}

export const ssmCommand = (region: string, id: string): string =>
  offerCommand(
    () =>
      `aws ssm start-session --region ${shellQuote(region)} --target ${shellQuote(id)}`,
  );

// Shown values.
export const DASH = "—";

export const yesNo = (v: boolean | null | undefined): string =>
  v === true ? "Yes" : v === false ? "No" : DASH;

export function formatTime(v: string | null | undefined): string {
  if (!v) return DASH;
  const d = new Date(v);
  return Number.isNaN(d.getTime()) ? DASH : d.toLocaleString();
}

const two = (n: number) => String(n).padStart(2, "0");

export function formatLaunched(v: string | null | undefined): string {
  if (!v) return DASH;
  const d = new Date(v);
  if (Number.isNaN(d.getTime())) return DASH;
  return `${d.toLocaleDateString()} ${two(d.getHours())}:${two(d.getMinutes())}`;
}

export function vcpuText(row: InstanceRow): string {
  if (row.cpuCores === null || row.threadsPerCore === null) return DASH;
  return `${row.cpuCores * row.threadsPerCore} (${row.cpuCores} cores × ${row.threadsPerCore})`;
}

export const profileName = (arn: string): string =>
  arn.slice(arn.lastIndexOf("/") + 1);

export const metricLabel = (m: Metric): string =>
  m.statistic ? `${m.name} (${m.statistic.toLowerCase()})` : m.name;

export function metricValue(m: Metric): string {
  if (m.value === null || !Number.isFinite(m.value)) return DASH;
  return (
    m.value.toFixed(1) +
    (m.name.toLowerCase().includes("utilization") ? " %" : "")
  );
}

export function monthlySavingText(o: RecommendationOption): string {
  if (o.monthlySavings === null || o.monthlySavings === 0) return DASH;
  const amount = [money(o.monthlySavings), o.savingsCurrency]
    .filter(Boolean)
    .join(" ");
  return o.savingsPercent
    ? `${amount} (${o.savingsPercent.toFixed(0)} %)`
    : amount;
}

export const riskText = (risk: number | null): string =>
  risk === null || !Number.isFinite(risk) ? DASH : risk.toFixed(1);

export const lookbackText = (days: number | null): string =>
  days ? `${days} days` : DASH;

export function ioText(v: {
  iops: number | null;
  throughput: number | null;
}): string {
  return `${v.iops ?? DASH} IOPS · ${v.throughput !== null ? `${v.throughput} MB/s` : DASH}`;
}
