// The compare lists of the pricing tool: entries, their hardware spec, quick-add checks, the
// price cells and the CSV export. Pure, so the screen stays a thin layer over it.
import { toCsv } from "../../lib/format";
import type {
  Attributes,
  ManagedService,
  PriceRow,
  PriceSheet,
  ReservedOffer,
} from "./prices";
import { engineLabel, findOffer, HOURS_PER_MONTH } from "./prices";
import type { Ec2Row, ManagedType, RdsRow } from "./types";

export interface Spec {
  vcpus: number;
  memoryGib: number;
  architectures: string[];
  processor: string | null;
  networkPerformance: string;
  storage: string;
  accelerators: string | null;
}

export type TabKind = "ec2" | "rds" | "managed";

export interface CompareEntry {
  id: string;
  instanceType?: string;
  instanceClass?: string;
  engine?: string;
  service?: string;
  name?: string;
  region: string;
  source: "catalog" | "pricing";
  spec: Spec | null;
  pricing?: PriceSheet;
  error?: string;
}

export const entryName = (e: CompareEntry): string =>
  e.instanceType ?? e.instanceClass ?? e.name ?? "";

export function entryId(
  kind: TabKind,
  name: string,
  region: string,
  scope?: string,
): string {
  if (kind === "ec2") return `${name}@${region}`;
  return `${scope ?? ""}:${name}@${region}`;
}

function processorOf(
  manufacturer: string | null | undefined,
  clockGhz: number | null | undefined,
): string | null {
  const parts = [
    manufacturer ?? "",
    clockGhz !== null && clockGhz !== undefined ? `${clockGhz} GHz` : "",
  ].filter(Boolean);
  return parts.length ? parts.join(" · ") : null;
}

export function specOfEc2(row: Ec2Row): Spec {
  return {
    vcpus: row.vcpus,
    memoryGib: row.memoryGib,
    architectures: row.architectures,
    processor: processorOf(row.manufacturer, row.clockGhz),
    networkPerformance: row.networkPerformance,
    storage: row.storage,
    accelerators: row.accelerators,
  };
}

export function specOfRds(row: RdsRow): Spec | null {
  if (row.vcpus === null || row.memoryGib === null) return null;
  return {
    vcpus: row.vcpus,
    memoryGib: row.memoryGib,
    architectures: row.architectures,
    processor: processorOf(row.manufacturer, row.clockGhz),
    networkPerformance: row.networkPerformance ?? "",
    storage: row.storageTypes.join(", "),
    accelerators: null,
  };
}

export function specOfManaged(type: ManagedType): Spec | null {
  if (type.vcpus === null || type.memoryGib === null) return null;
  return {
    vcpus: type.vcpus,
    memoryGib: type.memoryGib,
    architectures: [],
    processor: null,
    networkPerformance: type.network ?? "",
    storage: type.storage ?? "",
    accelerators: null,
  };
}

export function specOfAttributes(a: Attributes): Spec {
  const arch = a.processorArchitecture ?? "";
  const both = `${a.physicalProcessor ?? ""}${arch}`.toLowerCase();
  let architectures: string[] = [];
  if (both.includes("graviton") || both.includes("arm"))
    architectures = ["arm64"];
  else if (/64-bit|x86/i.test(arch)) architectures = ["x86_64"];
  else if (arch) architectures = [arch];
  const processor = [a.physicalProcessor ?? "", a.clockSpeed ?? ""]
    .filter(Boolean)
    .join(" · ");
  const gpu = a.gpu;
  return {
    vcpus: Math.round(Number(a.vcpu ?? "")) || 0,
    memoryGib:
      Number.parseFloat(
        /^\s*(\d+(\.\d+)?)/.exec((a.memory ?? "").replace(/,/g, ""))?.[1] ??
          "0",
      ) || 0,
    architectures,
    processor: processor || null,
    networkPerformance: a.networkPerformance ?? "",
    storage: a.storage ?? "",
    accelerators:
      gpu && gpu !== "NA" && gpu !== "0"
        ? `${gpu} GPU${gpu === "1" ? "" : "s"}`
        : null,
  };
}

// --- quick add ---

export type QuickCheck =
  { name: string } | { refused: string; description: string };

export function checkQuickAdd(
  kind: TabKind,
  input: string,
  service?: ManagedService,
): QuickCheck {
  let name = input.trim().toLowerCase();
  if (kind === "ec2") {
    if (/^[a-z0-9-]+\.[a-z0-9-]+$/.test(name)) return { name };
    return {
      refused: "Not an instance type",
      description: `"${input}" should look like m7i.large`,
    };
  }
  if (kind === "rds") {
    if (!name.startsWith("db.")) name = `db.${name}`;
    if (/^db\.[a-z0-9-]+(\.[a-z0-9-]+)*$/.test(name)) return { name };
    return {
      refused: "Not an instance class",
      description: `"${input}" should look like db.r7g.large`,
    };
  }
  if (/^[a-z0-9-]+(\.[a-z0-9-]+)+$/.test(name)) return { name };
  return {
    refused: `Not a ${service?.noun ?? "type"}`,
    description: `"${input}" should look like ${service?.example ?? ""}`,
  };
}

// --- price cells ---

// The row a compare entry's reserved cells and headline price read from.
export function referenceRow(
  kind: TabKind,
  sheet: PriceSheet | undefined,
  service?: ManagedService,
): PriceRow | undefined {
  if (!sheet) return undefined;
  if (kind === "ec2") return sheet.prices.find((r) => r.key === "linux");
  if (kind === "rds")
    return sheet.prices.find(
      (r) => r.deployment === "Single-AZ" && !r.ioOptimized,
    );
  return sheet.prices.find((r) => r.key === service?.headline[0]?.key);
}

// The on-demand row of a compare column: EC2 by variant key, RDS the first plain row of a
// deployment, managed by headline key.
export function columnRow(
  kind: TabKind,
  sheet: PriceSheet | undefined,
  column: string,
): PriceRow | undefined {
  if (!sheet) return undefined;
  if (kind === "rds")
    return sheet.prices.find((r) => r.deployment === column && !r.ioOptimized);
  return sheet.prices.find((r) => r.key === column);
}

// The lowest non-zero price of a column, when at least two entries have one.
export function bestPrice(
  prices: (number | null | undefined)[],
): number | null {
  const present = prices.filter(
    (p): p is number => typeof p === "number" && p > 0,
  );
  if (present.length < 2) return null;
  return Math.min(...present);
}

export function reservedOffer(
  kind: TabKind,
  sheet: PriceSheet | undefined,
  term: "1yr" | "3yr",
  option: string,
  service?: ManagedService,
): ReservedOffer | undefined {
  const row = referenceRow(kind, sheet, service);
  if (kind === "ec2") {
    const [offeringClass, purchase] = option.split("|");
    return findOffer(row, term, offeringClass, purchase);
  }
  return findOffer(row, term, "standard", option);
}

// Entries fetched when the tool signs in: none priced yet and no lasting error.
export const needsFetch = (
  entry: CompareEntry,
  isAuthFailure: (text: string) => boolean,
) => !entry.pricing && (!entry.error || isAuthFailure(entry.error));

// --- CSV ---

const num = (value: number | null | undefined) =>
  value === null || value === undefined ? "" : String(value);

export function compareCsv(
  kind: TabKind,
  entries: CompareEntry[],
  optionLabel: string,
  optionValue: string,
  service?: ManagedService,
): string {
  const effective = (e: CompareEntry, t: "1yr" | "3yr") =>
    num(
      reservedOffer(kind, e.pricing, t, optionValue, service)?.effectiveHourly,
    );
  const onDemand = (e: CompareEntry, column: string) =>
    num(columnRow(kind, e.pricing, column)?.onDemand);
  const arch = (e: CompareEntry) => (e.spec?.architectures ?? []).join(" ");
  const common = (e: CompareEntry) => [
    num(e.spec?.vcpus),
    num(e.spec?.memoryGib),
  ];
  if (kind === "ec2") {
    const header = [
      "Instance type",
      "Region",
      "Source",
      "vCPU",
      "Memory GiB",
      "Architecture",
      "Processor",
      "Network",
      "Storage",
      "Accelerators",
      "Linux $/hr",
      "Windows $/hr",
      "RHEL $/hr",
      "SUSE $/hr",
      "Ubuntu Pro $/hr",
      `1-yr RI Linux ${optionLabel} effective $/hr`,
      `3-yr RI Linux ${optionLabel} effective $/hr`,
      "Prices fetched",
    ];
    return toCsv([
      header,
      ...entries.map((e) => [
        entryName(e),
        e.region,
        e.source,
        ...common(e),
        arch(e),
        e.spec?.processor ?? "",
        e.spec?.networkPerformance ?? "",
        e.spec?.storage ?? "",
        e.spec?.accelerators ?? "",
        ...["linux", "windows", "rhel", "suse", "ubuntu-pro"].map((k) =>
          onDemand(e, k),
        ),
        effective(e, "1yr"),
        effective(e, "3yr"),
        e.pricing?.fetchedAt ?? "",
      ]),
    ]);
  }
  if (kind === "rds") {
    const header = [
      "Instance class",
      "Engine",
      "Region",
      "Source",
      "vCPU",
      "Memory GiB",
      "Architecture",
      "Network",
      "Single-AZ $/hr",
      "Multi-AZ $/hr",
      `1-yr RI Single-AZ ${optionLabel} effective $/hr`,
      `3-yr RI Single-AZ ${optionLabel} effective $/hr`,
      "Prices fetched",
    ];
    return toCsv([
      header,
      ...entries.map((e) => [
        entryName(e),
        e.engine ?? "",
        e.region,
        e.source,
        ...common(e),
        arch(e),
        e.spec?.networkPerformance ?? "",
        onDemand(e, "Single-AZ"),
        onDemand(e, "Multi-AZ"),
        effective(e, "1yr"),
        effective(e, "3yr"),
        e.pricing?.fetchedAt ?? "",
      ]),
    ]);
  }
  const s = service as ManagedService;
  const header = [
    s.noun,
    "Region",
    "Source",
    "vCPU",
    "Memory GiB",
    "Network",
    "Storage",
    ...s.headline.map((h) => `${h.label} $/hr`),
    ...(s.reserved
      ? [
          `1-yr RI ${optionLabel} effective $/hr`,
          `3-yr RI ${optionLabel} effective $/hr`,
        ]
      : []),
    "Prices fetched",
  ];
  return toCsv([
    header,
    ...entries.map((e) => [
      entryName(e),
      e.region,
      e.source,
      ...common(e),
      e.spec?.networkPerformance ?? "",
      e.spec?.storage ?? "",
      ...s.headline.map((h) => onDemand(e, h.key)),
      ...(s.reserved ? [effective(e, "1yr"), effective(e, "3yr")] : []),
      e.pricing?.fetchedAt ?? "",
    ]),
  ]);
}

export const rdsEntryLabel = (e: CompareEntry) =>
  `${entryName(e)} (${engineLabel(e.engine ?? "")})`;
export const monthlyOf = (perHour: number) => perHour * HOURS_PER_MONTH;
