// The screen's pure rules: derived image and snapshot rows, labels, formats, prices and costs,
// filters, sort values and the usage-run bookkeeping.
import type { BadgeTone } from "../../shell/kit";
import type {
  AmiUsageRun,
  CheckState,
  EbsAmi,
  EbsSnapshot,
  EbsVolume,
  ImageRef,
  ImageUsage,
  PriceTable,
  ReportStart,
  RunRecord,
  UsageReport,
} from "./types";

export interface AmiRow extends EbsAmi {
  references: ImageRef[] | null;
  otherAccounts: number;
  checkState: CheckState;
  usage: ImageUsage;
  record: RunRecord | null;
}

export interface SnapshotRow extends EbsSnapshot {
  amiUsage: ImageUsage | null;
}

export const USAGE_RANK: Record<ImageUsage, number> = {
  "in-use": 4,
  "other-accounts": 3,
  unknown: 2,
  unused: 1,
  "never-launched": 0,
};

export function checkStateOf(record: RunRecord | null | undefined): CheckState {
  if (!record || !("references" in record)) return "not-checked";
  if (record.state === "pending") return "checking";
  if (
    record.references === null ||
    record.references === undefined ||
    record.state === "error"
  )
    return "failed";
  return "checked";
}

export function otherAccountsOf(
  record: RunRecord | null | undefined,
  account: string | null,
): number {
  if (!record || record.state !== "available") return 0;
  return record.entries
    .filter((e) => e.accountId !== account)
    .reduce((sum, e) => sum + (e.usageCount || 0), 0);
}

export function deriveAmi(
  ami: EbsAmi,
  record: RunRecord | null | undefined,
  account: string | null,
): AmiRow {
  const references = record?.references ?? null;
  const otherAccounts = otherAccountsOf(record, account);
  const checkState = checkStateOf(record);
  let usage: ImageUsage;
  if (references && references.length > 0) usage = "in-use";
  else if (otherAccounts > 0) usage = "other-accounts";
  else if (ami.lastLaunchedTime)
    usage = checkState === "checked" ? "unused" : "unknown";
  else usage = "never-launched";
  return {
    ...ami,
    references,
    otherAccounts,
    checkState,
    usage,
    record: record ?? null,
  };
}

export function deriveAmis(
  amis: EbsAmi[],
  run: AmiUsageRun | null,
  account: string | null,
): AmiRow[] {
  return amis.map((a) => deriveAmi(a, run?.records[a.imageId], account));
}

export const isProtected = (row: AmiRow) =>
  row.usage === "in-use" ||
  row.otherAccounts > 0 ||
  row.checkState === "checking";
export const countsUnused = (usage: ImageUsage | null | undefined) =>
  usage === "unused" || usage === "never-launched";

export function deriveSnapshots(
  snapshots: EbsSnapshot[],
  amis: AmiRow[],
): SnapshotRow[] {
  const byId = new Map(amis.map((a) => [a.imageId, a]));
  return snapshots.map((s) => {
    if (s.usage !== "ami") return { ...s, amiUsage: null };
    let best: ImageUsage | null = null;
    for (const ref of s.amis) {
      const row = byId.get(ref.imageId);
      if (row && (best === null || USAGE_RANK[row.usage] > USAGE_RANK[best]))
        best = row.usage;
    }
    return { ...s, amiUsage: best };
  });
}

export interface UsageLabel {
  label: string;
  tone: BadgeTone;
  tip: string;
}

export const VOLUME_LABELS: Record<string, UsageLabel> = {
  "in-use": {
    label: "In use",
    tone: "emerald",
    tip: "Attached to a running instance",
  },
  "stopped-instance": {
    label: "Stopped instance",
    tone: "amber",
    tip: "Attached, but every instance it is attached to is stopped: still billed",
  },
  unattached: {
    label: "Unattached",
    tone: "rose",
    tip: "Not attached to anything: billed for nothing",
  },
  other: {
    label: "Other",
    tone: "muted",
    tip: "Creating, deleting or in error",
  },
};

export const SNAPSHOT_LABELS: Record<string, UsageLabel> = {
  ami: {
    label: "Used by AMI",
    tone: "sky",
    tip: "Backs an AMI you own: deregister the AMI before deleting",
  },
  "live-volume": {
    label: "Volume exists",
    tone: "emerald",
    tip: "A backup of a volume that still exists",
  },
  orphaned: {
    label: "Orphaned",
    tone: "rose",
    tip: "Source volume is gone and no AMI uses it",
  },
};

export const IMAGE_LABELS: Record<
  Exclude<ImageUsage, "unknown">,
  UsageLabel
> = {
  "in-use": {
    label: "In use",
    tone: "emerald",
    tip: "Instances, launch templates, SSM parameters or Image Builder recipes in this account reference it",
  },
  "other-accounts": {
    label: "Other accounts",
    tone: "violet",
    tip: "The usage report found instances or launch templates in other accounts using this shared AMI",
  },
  "never-launched": {
    label: "Never launched",
    tone: "amber",
    tip: "No instance was ever launched from it. Safe to remove unless it is a new build waiting to roll out (check its age); run the usage report to also rule out launch templates",
  },
  unused: {
    label: "Unused",
    tone: "rose",
    tip: "The usage report found nothing referencing it in this account or any other. AMI IDs hard-coded in Terraform, CloudFormation or legacy launch configurations are not visible to AWS's check",
  },
};

export const CHECK_HINTS: Record<CheckState, string> = {
  "not-checked": "Not checked yet: run the usage report",
  checking: "The usage report is still running",
  failed: "The usage check failed: see the AMI details",
  checked: "",
};

// The badge of an image: its label, or "—" with the check-state hint while unknown.
export function imageLabel(
  row: Pick<AmiRow, "usage" | "checkState">,
): UsageLabel {
  if (row.usage === "unknown")
    return { label: "—", tone: "muted", tip: CHECK_HINTS[row.checkState] };
  return IMAGE_LABELS[row.usage];
}

export const fallbackLabel = (value: string): UsageLabel => ({
  label: value || "—",
  tone: "muted",
  tip: "",
});

const REF_WORDS: Record<string, string> = {
  "ec2:Instance": "instance",
  "ec2:LaunchTemplate": "launch template",
  "ssm:Parameter": "SSM parameter",
  "imagebuilder:ImageRecipe": "image recipe",
  "imagebuilder:ContainerRecipe": "container recipe",
};

export const REF_LABELS: Record<string, string> = {
  "ec2:Instance": "Instance",
  "ec2:LaunchTemplate": "Launch template",
  "ssm:Parameter": "SSM parameter",
  "imagebuilder:ImageRecipe": "Image recipe",
  "imagebuilder:ContainerRecipe": "Container recipe",
};

export const refWord = (type: string) => REF_WORDS[type] ?? type;
export const refLabel = (type: string) => REF_LABELS[type] ?? type;

export function referenceText(refs: ImageRef[] | null): string {
  if (refs === null) return "not checked";
  if (refs.length === 0) return "nothing";
  const counts = new Map<string, number>();
  for (const r of refs)
    counts.set(r.resourceType, (counts.get(r.resourceType) ?? 0) + 1);
  return [...counts]
    .map(([type, n]) => `${n} ${refWord(type)}${n === 1 ? "" : "s"}`)
    .join(" · ");
}

export const plural = (n: number, noun: string) =>
  `${n} ${noun}${n === 1 ? "" : "s"}`;

// ---- formats

export function formatSize(gib: number): string {
  return gib < 1024 ? `${gib} GiB` : `${(gib / 1024).toFixed(1)} TiB`;
}

export function formatMoney(amount: number | null | undefined): string {
  if (amount === null || amount === undefined || !Number.isFinite(amount))
    return "—";
  if (amount >= 1000) return `$${Math.round(amount).toLocaleString()}`;
  return `$${amount.toFixed(2)}`;
}

const DAY_MS = 86_400_000;

export function ageDays(
  time: string | null | undefined,
  now = Date.now(),
): number | null {
  if (!time) return null;
  const t = Date.parse(time);
  if (Number.isNaN(t)) return null;
  return Math.max(0, Math.floor((now - t) / DAY_MS));
}

export function formatDate(time: string | null | undefined): string {
  if (!time) return "—";
  const d = new Date(time);
  return Number.isNaN(d.getTime()) ? "—" : d.toLocaleDateString();
}

export function formatDateTime(time: string | null | undefined): string {
  if (!time) return "—";
  const d = new Date(time);
  return Number.isNaN(d.getTime()) ? "—" : d.toLocaleString();
}

// ---- prices

interface PriceProduct {
  product?: { attributes?: Record<string, string> };
  terms?: {
    OnDemand?: Record<
      string,
      { priceDimensions?: Record<string, { pricePerUnit?: { USD?: string } }> }
    >;
  };
}

function firstUsd(product: PriceProduct): number | undefined {
  for (const term of Object.values(product.terms?.OnDemand ?? {})) {
    for (const dim of Object.values(term.priceDimensions ?? {})) {
      const price = Number.parseFloat(dim.pricePerUnit?.USD ?? "");
      if (Number.isFinite(price)) return price;
    }
  }
  return undefined;
}

export function parsePrices(products: unknown[]): PriceTable {
  const table: PriceTable = { storage: {}, iops: {} };
  for (const raw of products) {
    const product = raw as PriceProduct;
    const price = firstUsd(product);
    const attributes = product.product?.attributes ?? {};
    const usage = attributes.usagetype ?? "";
    if (price === undefined || !usage) continue;
    const iops = /EBS:VolumeP-IOPS\.(gp3|piops|io2)(?:\.(tier2|tier3))?$/.exec(
      usage,
    );
    if (/EBS:VolumeUsage(\..*)?$/.test(usage) && attributes.volumeApiName) {
      table.storage[attributes.volumeApiName] = price;
    } else if (iops) {
      if (iops[1] === "gp3" && !iops[2]) table.iops.gp3 = price;
      else if (iops[1] === "piops" && !iops[2]) table.iops.io1 = price;
      else if (iops[1] === "io2" && !iops[2]) table.iops.io2 = price;
      else if (iops[1] === "io2" && iops[2] === "tier2")
        table.iops.io2Tier2 = price;
      else if (iops[1] === "io2" && iops[2] === "tier3")
        table.iops.io2Tier3 = price;
    } else if (/EBS:VolumeP-Throughput\.gp3$/.test(usage)) {
      table.gp3Throughput = price / 1024;
    } else if (/EBS:SnapshotUsage$/.test(usage)) {
      table.snapshotStandard = price;
    } else if (/EBS:SnapshotArchiveStorage$/.test(usage)) {
      table.snapshotArchive = price;
    }
  }
  return table;
}

export interface VolumeShape {
  volumeType: string;
  sizeGib: number;
  iops: number | null;
  throughput: number | null;
}

export function monthlyCost(
  v: VolumeShape,
  prices: PriceTable | null | undefined,
): number | null {
  if (!prices) return null;
  const storage = prices.storage[v.volumeType];
  if (storage === undefined) return null;
  const iops = v.iops ?? 0;
  let cost = storage * v.sizeGib;
  if (v.volumeType === "gp3") {
    cost += Math.max(0, iops - 3000) * (prices.iops.gp3 ?? 0);
    cost +=
      Math.max(0, (v.throughput ?? 125) - 125) * (prices.gp3Throughput ?? 0);
  } else if (v.volumeType === "io1") {
    cost += iops * (prices.iops.io1 ?? 0);
  } else if (v.volumeType === "io2") {
    const base = prices.iops.io2 ?? 0;
    cost += Math.min(iops, 32000) * base;
    cost +=
      Math.max(0, Math.min(iops, 64000) - 32000) *
      (prices.iops.io2Tier2 ?? base);
    cost += Math.max(0, iops - 64000) * (prices.iops.io2Tier3 ?? base);
  }
  return cost;
}

export function gp3Plan(sizeGib: number): { iops: number; throughput: number } {
  return {
    iops: Math.max(3000, Math.min(16000, 3 * sizeGib)),
    throughput: sizeGib > 170 ? 250 : 125,
  };
}

export function gp3Saving(
  v: EbsVolume,
  prices: PriceTable | null | undefined,
): number | null {
  if (v.volumeType !== "gp2") return null;
  const now = monthlyCost(
    { volumeType: "gp2", sizeGib: v.sizeGib, iops: null, throughput: null },
    prices,
  );
  const plan = gp3Plan(v.sizeGib);
  const after = monthlyCost(
    { volumeType: "gp3", sizeGib: v.sizeGib, ...plan },
    prices,
  );
  if (now === null || after === null) return null;
  return now - after;
}

// ---- filters

export interface Filters {
  keywords: string[];
  volumeUsage: string;
  volumeType: string;
  snapshotUsage: string;
  snapshotManaged: string;
  encryption: string;
  amiUsage: string;
  minAge: string;
}

export const NO_FILTERS: Filters = {
  keywords: [],
  volumeUsage: "",
  volumeType: "",
  snapshotUsage: "",
  snapshotManaged: "",
  encryption: "",
  amiUsage: "",
  minAge: "0",
};

// Keywords from the search box: blanks or commas separate them.
export const splitKeywords = (text: string) =>
  text
    .split(/[\s,]+/)
    .map((k) => k.trim())
    .filter(Boolean);

function keywordMatch(
  keywords: string[],
  texts: (string | null | undefined)[],
): boolean {
  if (keywords.length === 0) return true;
  const hay = texts.filter(Boolean).map((t) => String(t).toLowerCase());
  return keywords.some((k) => {
    const needle = k.toLowerCase();
    return hay.some((h) => h.includes(needle));
  });
}

function encryptionMatch(encryption: string, encrypted: boolean): boolean {
  if (encryption === "unencrypted") return !encrypted;
  if (encryption === "encrypted") return encrypted;
  return true;
}

function oldEnough(minAge: string, time: string | null, now: number): boolean {
  const min = Number(minAge) || 0;
  if (min <= 0) return true;
  return (ageDays(time, now) ?? 0) >= min;
}

export function volumeMatches(
  v: EbsVolume,
  f: Filters,
  now = Date.now(),
): boolean {
  return (
    keywordMatch(f.keywords, [
      v.name,
      v.volumeId,
      ...v.attachments.flatMap((a) => [a.instanceId, a.instanceName]),
    ]) &&
    (!f.volumeUsage || v.usage === f.volumeUsage) &&
    (!f.volumeType || v.volumeType === f.volumeType) &&
    encryptionMatch(f.encryption, v.encrypted) &&
    oldEnough(f.minAge, v.createTime, now)
  );
}

export function snapshotMatches(
  s: SnapshotRow,
  f: Filters,
  now = Date.now(),
): boolean {
  const usageOk =
    !f.snapshotUsage ||
    (f.snapshotUsage === "ami-unused"
      ? s.usage === "ami" && countsUnused(s.amiUsage)
      : s.usage === f.snapshotUsage);
  const managedOk =
    !f.snapshotManaged ||
    (f.snapshotManaged === "none"
      ? !s.managedBy
      : s.managedBy === f.snapshotManaged);
  return (
    keywordMatch(f.keywords, [
      s.name,
      s.snapshotId,
      s.description,
      s.volumeId,
      s.volumeName,
      ...s.amis.map((a) => a.imageId),
    ]) &&
    usageOk &&
    managedOk &&
    encryptionMatch(f.encryption, s.encrypted) &&
    oldEnough(f.minAge, s.startTime, now)
  );
}

export function amiMatches(a: AmiRow, f: Filters, now = Date.now()): boolean {
  const usageOk =
    !f.amiUsage ||
    (f.amiUsage === "other-accounts"
      ? a.otherAccounts > 0
      : a.usage === f.amiUsage);
  return (
    keywordMatch(f.keywords, [
      a.name,
      a.imageId,
      a.description,
      ...a.blockDevices.map((b) => b.snapshotId),
    ]) &&
    usageOk &&
    oldEnough(f.minAge, a.creationDate, now)
  );
}

export const activeFilterValues = (f: Filters) => [
  f.keywords,
  f.volumeUsage,
  f.volumeType,
  f.snapshotUsage,
  f.snapshotManaged,
  f.minAge === "0" ? "" : f.minAge,
  f.encryption,
  f.amiUsage,
];

// ---- sort values

const num = (n: number | null | undefined) =>
  n === null || n === undefined ? -1 : n;

export function volumeSortRecord(
  v: EbsVolume,
  prices: PriceTable | null,
  now = Date.now(),
): Record<string, unknown> {
  const first = v.attachments[0];
  return {
    name: v.name,
    id: v.volumeId,
    usage: v.usage,
    type: v.volumeType,
    size: v.sizeGib,
    perf: num(v.iops),
    attached: first ? first.instanceName || first.instanceId : "",
    cost: num(monthlyCost(v, prices)),
    idle: num(ageDays(v.idleSince, now)),
    snapshots: v.snapshotCount,
    enc: v.encrypted ? 1 : 0,
    created: v.createTime ?? "",
  };
}

export function snapshotSortRecord(s: SnapshotRow): Record<string, unknown> {
  return {
    name: s.name || s.description,
    id: s.snapshotId,
    usage: `${s.usage} ${s.amiUsage ?? ""}`,
    source: s.volumeName || s.volumeId || "",
    size: s.volumeSizeGib,
    tier: s.storageTier,
    managed: s.managedBy ?? "Manual",
    enc: s.encrypted ? 1 : 0,
    created: s.startTime ?? "",
  };
}

export function amiSortRecord(a: AmiRow): Record<string, unknown> {
  return {
    name: a.name,
    id: a.imageId,
    usage: a.otherAccounts > 0 ? `${a.usage} other` : a.usage,
    refs: (a.references === null ? -1 : a.references.length) + a.otherAccounts,
    launched: a.lastLaunchedTime ?? "",
    snapshots: amiSnapshotGib(a),
    sharing: a.public ? 1_000_000 : (a.record?.sharedWith.length ?? 0),
    created: a.creationDate ?? "",
  };
}

export const amiSnapshotGib = (a: EbsAmi) =>
  a.blockDevices.reduce((sum, b) => sum + (b.sizeGib ?? 0), 0);
export const amiSnapshotIds = (a: EbsAmi) =>
  a.blockDevices.map((b) => b.snapshotId).filter((id): id is string => !!id);

// ---- CSV rows

const yesNo = (b: boolean) => (b ? "yes" : "no");

export function volumeCsv(
  volumes: EbsVolume[],
  prices: PriceTable | null,
): unknown[][] {
  const head = [
    "Name",
    "Volume ID",
    "Usage",
    "State",
    "Type",
    "Size GiB",
    "IOPS",
    "Throughput",
    "Attached to",
    "Idle since",
    "Est. $/month",
    "gp3 saving $/month",
    "Snapshots",
    "Last snapshot",
    "Encrypted",
    "AZ",
    "Created",
  ];
  const rows = volumes.map((v) => {
    const cost = monthlyCost(v, prices);
    const saving = gp3Saving(v, prices);
    return [
      v.name,
      v.volumeId,
      v.usage,
      v.state,
      v.volumeType,
      v.sizeGib,
      v.iops ?? "",
      v.throughput ?? "",
      v.attachments
        .map((a) =>
          `${a.instanceId}${a.instanceName ? ` (${a.instanceName})` : ""} ${a.device ?? ""}`.trimEnd(),
        )
        .join("; "),
      v.idleSince ?? "",
      cost === null ? "" : cost.toFixed(2),
      saving === null ? "" : saving.toFixed(2),
      v.snapshotCount,
      v.lastSnapshotTime ?? "",
      yesNo(v.encrypted),
      v.availabilityZone ?? "",
      v.createTime ?? "",
    ];
  });
  return [head, ...rows];
}

export function snapshotCsv(snapshots: SnapshotRow[]): unknown[][] {
  const head = [
    "Name",
    "Snapshot ID",
    "Description",
    "Usage",
    "AMI usage",
    "Source volume",
    "Volume exists",
    "AMIs",
    "Size GiB",
    "Tier",
    "Managed by",
    "Encrypted",
    "Created",
  ];
  const rows = snapshots.map((s) => [
    s.name,
    s.snapshotId,
    s.description,
    s.usage,
    s.amiUsage ?? "",
    s.volumeId ?? "",
    yesNo(s.volumeExists),
    s.amis.map((a) => a.imageId).join(" "),
    s.volumeSizeGib,
    s.storageTier,
    s.managedBy ?? "",
    yesNo(s.encrypted),
    s.startTime ?? "",
  ]);
  return [head, ...rows];
}

export const isDeprecated = (a: EbsAmi, now = Date.now()) =>
  !!a.deprecationTime && Date.parse(a.deprecationTime) < now;

export function amiCsv(amis: AmiRow[], now = Date.now()): unknown[][] {
  const head = [
    "Name",
    "AMI ID",
    "Usage",
    "Referenced by",
    "Last launched",
    "Snapshots",
    "Snapshots GiB",
    "Public",
    "Deprecated",
    "Platform",
    "Created",
  ];
  const rows = amis.map((a) => [
    a.name,
    a.imageId,
    a.usage,
    referenceText(a.references),
    a.lastLaunchedTime ?? "",
    amiSnapshotIds(a).join(" "),
    amiSnapshotGib(a),
    yesNo(a.public),
    yesNo(isDeprecated(a, now)),
    a.platform,
    a.creationDate ?? "",
  ]);
  return [head, ...rows];
}

export function usageReportCsv(
  amis: AmiRow[],
  account: string | null,
): unknown[][] {
  const head = [
    "AMI ID",
    "Name",
    "Usage",
    "Referenced in this account",
    "References",
    "Shared with",
    "Account using it",
    "Resource type",
    "Count",
    "Last launched",
    "Created",
    "Checked",
    "Report state",
  ];
  const rows: unknown[][] = [];
  for (const a of amis) {
    const r = a.record;
    const base = [
      a.imageId,
      a.name,
      a.usage,
      referenceText(a.references),
      (a.references ?? []).map((x) => x.arn).join(" "),
      (r?.sharedWith ?? []).join(" "),
    ];
    const tail = [
      a.lastLaunchedTime ?? "",
      a.creationDate ?? "",
      r?.checkedAt ?? "",
      r?.state ?? "",
    ];
    const others = (r?.entries ?? []).filter((e) => e.accountId !== account);
    if (others.length === 0) rows.push([...base, "", "", "", ...tail]);
    else
      for (const e of others)
        rows.push([
          ...base,
          e.accountId,
          e.resourceType,
          e.usageCount,
          ...tail,
        ]);
  }
  return [head, ...rows];
}

// ---- usage run

export function startRun(
  previous: AmiUsageRun | null,
  answers: ReportStart[],
  startedAt: string,
): AmiUsageRun {
  const records: Record<string, RunRecord> = { ...(previous?.records ?? {}) };
  for (const a of answers) {
    records[a.imageId] = {
      imageId: a.imageId,
      references: a.references,
      referencesError: a.referencesError,
      sharedWith: a.sharedWith,
      reportId: a.reportId,
      state: a.error ? "error" : a.reportId ? "pending" : "not-shared",
      stateReason: a.error,
      entries: [],
      checkedAt: startedAt,
    };
  }
  const pending = Object.values(records).some((r) => r.state === "pending");
  return { startedAt, finishedAt: pending ? null : startedAt, records };
}

export const pendingReportIds = (
  run: AmiUsageRun | null | undefined,
): string[] =>
  run
    ? Object.values(run.records).flatMap((r) =>
        r.state === "pending" && r.reportId ? [r.reportId] : [],
      )
    : [];

export const pendingCount = (run: AmiUsageRun | null | undefined) =>
  run
    ? Object.values(run.records).filter((r) => r.state === "pending").length
    : 0;

export function applyPoll(
  run: AmiUsageRun,
  reports: UsageReport[],
  polledAt: string,
): AmiUsageRun {
  const byReport = new Map(reports.map((r) => [r.reportId, r]));
  const records: Record<string, RunRecord> = {};
  for (const [id, record] of Object.entries(run.records)) {
    const report = record.reportId ? byReport.get(record.reportId) : undefined;
    records[id] = report
      ? {
          ...record,
          state:
            report.state === "available" || report.state === "error"
              ? report.state
              : "pending",
          stateReason: report.stateReason,
          entries: report.entries,
        }
      : record;
  }
  const pending = Object.values(records).some((r) => r.state === "pending");
  const finishedAt = pending ? null : (run.finishedAt ?? polledAt);
  return { ...run, records, finishedAt };
}
