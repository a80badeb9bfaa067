// Live prices from the Price List: the three lookups, the price sheets they build from the
// products of an answer, and how prices are written. The page calls AWS itself; the back end
// takes no part.
import type { AwsKeys } from "../signer";
import { getPricingProducts } from "../services";

export const HOURS_PER_MONTH = 730;
const TERM_HOURS: Record<string, number> = { "1yr": 8760, "3yr": 26280 };

export interface ReservedOffer {
  term: "1yr" | "3yr";
  offeringClass: "standard" | "convertible";
  purchaseOption: string;
  hourly: number;
  upfront: number;
  effectiveHourly: number;
}

export interface PriceRow {
  key: string;
  label: string;
  onDemand: number | null;
  reserved: ReservedOffer[];
  operatingSystem?: string;
  licenseModel?: string;
  deployment?: string;
  ioOptimized?: boolean;
}

export type Attributes = Record<string, string>;

export interface PriceSheet {
  instanceType?: string;
  instanceClass?: string;
  engine?: string;
  service?: string;
  name?: string;
  region: string;
  fetchedAt: string;
  prices: PriceRow[];
  attributes: Attributes | null;
}

interface Dimension {
  unit?: string;
  pricePerUnit?: { USD?: string };
}
interface Offer {
  priceDimensions?: Record<string, Dimension>;
  termAttributes?: Record<string, string>;
}
export interface Product {
  product?: { productFamily?: string; attributes?: Attributes };
  terms?: {
    OnDemand?: Record<string, Offer>;
    Reserved?: Record<string, Offer>;
  };
}

// --- descriptors ---

export interface RdsEngine {
  engine: string;
  label: string;
  databaseEngine: string;
  databaseEdition?: string;
}

export const RDS_ENGINES: readonly RdsEngine[] = [
  { engine: "postgres", label: "PostgreSQL", databaseEngine: "PostgreSQL" },
  { engine: "mysql", label: "MySQL", databaseEngine: "MySQL" },
  { engine: "mariadb", label: "MariaDB", databaseEngine: "MariaDB" },
  {
    engine: "aurora-postgresql",
    label: "Aurora PostgreSQL",
    databaseEngine: "Aurora PostgreSQL",
  },
  {
    engine: "aurora-mysql",
    label: "Aurora MySQL",
    databaseEngine: "Aurora MySQL",
  },
  {
    engine: "oracle-ee",
    label: "Oracle EE",
    databaseEngine: "Oracle",
    databaseEdition: "Enterprise",
  },
  {
    engine: "oracle-se2",
    label: "Oracle SE2",
    databaseEngine: "Oracle",
    databaseEdition: "Standard Two",
  },
  {
    engine: "sqlserver-ee",
    label: "SQL Server EE",
    databaseEngine: "SQL Server",
    databaseEdition: "Enterprise",
  },
  {
    engine: "sqlserver-se",
    label: "SQL Server SE",
    databaseEngine: "SQL Server",
    databaseEdition: "Standard",
  },
  {
    engine: "sqlserver-ex",
    label: "SQL Server Express",
    databaseEngine: "SQL Server",
    databaseEdition: "Express",
  },
  {
    engine: "sqlserver-web",
    label: "SQL Server Web",
    databaseEngine: "SQL Server",
    databaseEdition: "Web",
  },
  {
    engine: "db2-se",
    label: "Db2 SE",
    databaseEngine: "Db2",
    databaseEdition: "Standard",
  },
  {
    engine: "db2-ae",
    label: "Db2 AE",
    databaseEngine: "Db2",
    databaseEdition: "Advanced",
  },
];

export const engineLabel = (engine: string): string =>
  RDS_ENGINES.find((e) => e.engine === engine)?.label ?? engine;

export type ManagedId = "elasticache" | "opensearch" | "redshift" | "msk";

export interface ManagedService {
  id: ManagedId;
  tabLabel: string;
  noun: string;
  serviceCode: string;
  example: string;
  reserved: boolean;
  rowLabel: string;
  headline: readonly { key: string; label: string }[];
  filters: (region: string, name: string) => Filter[];
  accepts: (attributes: Attributes, name: string) => boolean;
  variant: (attributes: Attributes) => { key: string; label: string };
}

export interface Filter {
  Type: "TERM_MATCH";
  Field: string;
  Value: string;
}
const term = (Field: string, Value: string): Filter => ({
  Type: "TERM_MATCH",
  Field,
  Value,
});

const stripBroker = (text: string) => text.replace(/^(express\.|kafka\.)/, "");

// A reserved-priced service with one on-demand variant, found by instance type and family.
function instanceService(
  id: ManagedId,
  tabLabel: string,
  noun: string,
  serviceCode: string,
  example: string,
  productFamily: string,
  usageMarker: string,
  headline: string,
  variant: string,
): ManagedService {
  return {
    id,
    tabLabel,
    noun,
    serviceCode,
    example,
    reserved: true,
    rowLabel: "Pricing",
    headline: [{ key: "on-demand", label: headline }],
    filters: (region, name) => [
      term("regionCode", region),
      term("instanceType", name),
      term("productFamily", productFamily),
    ],
    accepts: (a) => (a.usagetype ?? "").includes(usageMarker),
    variant: () => ({ key: "on-demand", label: variant }),
  };
}

export const MANAGED_SERVICES: readonly ManagedService[] = [
  {
    id: "elasticache",
    tabLabel: "ElastiCache",
    noun: "node type",
    serviceCode: "AmazonElastiCache",
    example: "cache.r7g.large",
    reserved: true,
    rowLabel: "Engine",
    headline: [
      { key: "valkey", label: "Valkey" },
      { key: "redis", label: "Redis OSS" },
    ],
    filters: (region, name) => [
      term("regionCode", region),
      term("instanceType", name),
      term("productFamily", "Cache Instance"),
    ],
    accepts: (a) => /^([A-Z0-9]+-)?NodeUsage:/.test(a.usagetype ?? ""),
    variant: (a) => {
      const engine = a.cacheEngine;
      return {
        key: engine ? engine.toLowerCase() : "other",
        label: engine === "Redis" ? "Redis OSS" : engine || "Other",
      };
    },
  },
  instanceService(
    "opensearch",
    "OpenSearch",
    "instance type",
    "AmazonES",
    "r7g.large.search",
    "Amazon OpenSearch Service Instance",
    "ESInstance:",
    "On-demand",
    "On-demand",
  ),
  instanceService(
    "redshift",
    "Redshift",
    "node type",
    "AmazonRedshift",
    "ra3.4xlarge",
    "Compute Instance",
    "Node:",
    "Per node",
    "Per node",
  ),
  {
    id: "msk",
    tabLabel: "MSK",
    noun: "broker type",
    serviceCode: "AmazonMSK",
    example: "kafka.m7g.large",
    reserved: false,
    rowLabel: "Pricing",
    headline: [{ key: "on-demand", label: "Per broker" }],
    filters: (region, name) => [
      term("regionCode", region),
      term("operation", "RunBroker"),
      term("group", name.startsWith("express.") ? "ExpressBroker" : "Broker"),
    ],
    accepts: (a, name) =>
      stripBroker(a.computeFamily ?? "") === stripBroker(name),
    variant: () => ({ key: "on-demand", label: "Broker-hour" }),
  },
];

export const managedService = (id: string): ManagedService =>
  MANAGED_SERVICES.find((s) => s.id === id) ?? MANAGED_SERVICES[0];

export interface ReservedOption {
  value: string;
  label: string;
}

export const EC2_RI_OPTIONS: readonly ReservedOption[] = [
  { value: "standard|No Upfront", label: "Standard · No upfront" },
  { value: "standard|Partial Upfront", label: "Standard · Partial upfront" },
  { value: "standard|All Upfront", label: "Standard · All upfront" },
  { value: "convertible|No Upfront", label: "Convertible · No upfront" },
  {
    value: "convertible|Partial Upfront",
    label: "Convertible · Partial upfront",
  },
  { value: "convertible|All Upfront", label: "Convertible · All upfront" },
];

export const STANDARD_RI_OPTIONS: readonly ReservedOption[] = [
  { value: "No Upfront", label: "RI · No upfront" },
  { value: "Partial Upfront", label: "RI · Partial upfront" },
  { value: "All Upfront", label: "RI · All upfront" },
];

// --- offers and sheets ---

const HOURLY_UNITS = new Set(["hr", "hrs", "hour", "hours"]);

function usd(dimension: Dimension): number {
  const value = Number.parseFloat(dimension.pricePerUnit?.USD ?? "");
  return Number.isFinite(value) ? value : 0;
}

export function onDemandOf(product: Product): number | null {
  let price: number | null = null;
  for (const offer of Object.values(product.terms?.OnDemand ?? {})) {
    for (const dimension of Object.values(offer.priceDimensions ?? {})) {
      if (!HOURLY_UNITS.has((dimension.unit ?? "").toLowerCase())) continue;
      const value = usd(dimension);
      if (price === null || value > 0) price = value;
    }
  }
  return price;
}

export function reservedOf(product: Product): ReservedOffer[] {
  const offers: ReservedOffer[] = [];
  for (const offer of Object.values(product.terms?.Reserved ?? {})) {
    const attrs = offer.termAttributes ?? {};
    const length = attrs.LeaseContractLength;
    if (length !== "1yr" && length !== "3yr") continue;
    let hourly = 0;
    let upfront = 0;
    for (const dimension of Object.values(offer.priceDimensions ?? {})) {
      const unit = (dimension.unit ?? "").toLowerCase();
      if (HOURLY_UNITS.has(unit)) hourly = usd(dimension);
      else if (dimension.unit === "Quantity") upfront = usd(dimension);
    }
    offers.push({
      term: length,
      offeringClass:
        attrs.OfferingClass === "convertible" ? "convertible" : "standard",
      purchaseOption: attrs.PurchaseOption ?? "",
      hourly,
      upfront,
      effectiveHourly: hourly + upfront / TERM_HOURS[length],
    });
  }
  return offers;
}

function merge(row: PriceRow, product: Product): void {
  const price = onDemandOf(product);
  if (price !== null && (row.onDemand === null || price > 0))
    row.onDemand = price;
  row.reserved.push(...reservedOf(product));
}

export const slug = (label: string): string =>
  label
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, "-")
    .replace(/^-|-$/g, "");

const compareLabels = (a: string, b: string) => a.localeCompare(b);

const EC2_VARIANTS: readonly [string, string, string, string][] = [
  ["linux", "Linux", "Linux", "No License required"],
  ["windows", "Windows", "Windows", "No License required"],
  ["rhel", "RHEL", "RHEL", "No License required"],
  [
    "rhel-ha",
    "RHEL with HA",
    "Red Hat Enterprise Linux with HA",
    "No License required",
  ],
  ["suse", "SUSE", "SUSE", "No License required"],
  ["ubuntu-pro", "Ubuntu Pro", "Ubuntu Pro", "No License required"],
  ["windows-byol", "Windows BYOL", "Windows", "Bring your own license"],
];

export function ec2Variant(
  os: string,
  license: string,
): { key: string; label: string; order: number } {
  const index = EC2_VARIANTS.findIndex(
    ([, , o, l]) => o === os && l === license,
  );
  if (index >= 0)
    return {
      key: EC2_VARIANTS[index][0],
      label: EC2_VARIANTS[index][1],
      order: index,
    };
  const label =
    license && license !== "No License required" ? `${os} (${license})` : os;
  return { key: slug(label), label, order: EC2_VARIANTS.length };
}

export function ec2Sheet(
  products: Product[],
  instanceType: string,
  region: string,
  now = new Date(),
): PriceSheet {
  let attributes: Attributes | null = null;
  const rows = new Map<string, PriceRow & { order: number }>();
  for (const product of products) {
    const attrs = product.product?.attributes;
    if (!attrs) continue;
    if (attributes === null || attrs.operatingSystem === "Linux")
      attributes = attrs;
    const os = attrs.operatingSystem ?? "";
    const license = attrs.licenseModel ?? "";
    const variant = ec2Variant(os, license);
    let row = rows.get(variant.key);
    if (!row) {
      row = {
        key: variant.key,
        label: variant.label,
        onDemand: null,
        reserved: [],
        operatingSystem: os,
        licenseModel: license,
        order: variant.order,
      };
      rows.set(variant.key, row);
    }
    merge(row, product);
  }
  const prices = [...rows.values()]
    .sort((a, b) => a.order - b.order || compareLabels(a.label, b.label))
    .map(({ order: _order, ...row }) => row);
  return {
    instanceType,
    region,
    fetchedAt: now.toISOString(),
    prices,
    attributes,
  };
}

const RDS_DEPLOYMENTS = [
  "Single-AZ",
  "Multi-AZ",
  "Multi-AZ (readable standbys)",
  "Multi-AZ (SQL Server Mirror)",
  "Single-AZ (Oracle RAC)",
];
const RDS_LICENSES = [
  "No license required",
  "License included",
  "Bring your own license",
  "Marketplace",
];
const orderIn = (list: readonly string[], value: string) => {
  const index = list.indexOf(value);
  return index < 0 ? list.length : index;
};

export function rdsLicenseLabel(license: string): string {
  if (license === "No license required" || license === "License included")
    return "";
  if (license === "Bring your own license") return "BYOL";
  if (license === "NA") return "license NA";
  return license;
}

export function rdsSheet(
  products: Product[],
  engine: string,
  instanceClass: string,
  region: string,
  now = new Date(),
): PriceSheet {
  const kept = products.filter(
    (p) => p.product?.productFamily === "Database Instance",
  );
  const rows = new Map<string, PriceRow>();
  for (const product of kept) {
    const attrs = product.product?.attributes ?? {};
    const deployment = attrs.deploymentOption ?? "";
    const license = attrs.licenseModel ?? "";
    const ioOptimized =
      /io optimization/i.test(attrs.storage ?? "") ||
      /iooptimized/i.test(attrs.usagetype ?? "");
    const label = [
      deployment,
      rdsLicenseLabel(license),
      ioOptimized ? "I/O-Optimized" : "",
    ]
      .filter(Boolean)
      .join(" · ");
    const key = slug(label);
    let row = rows.get(key);
    if (!row) {
      row = {
        key,
        label,
        onDemand: null,
        reserved: [],
        deployment,
        licenseModel: license,
        ioOptimized,
      };
      rows.set(key, row);
    }
    merge(row, product);
  }
  const prices = [...rows.values()].sort(
    (a, b) =>
      orderIn(RDS_DEPLOYMENTS, a.deployment ?? "") -
        orderIn(RDS_DEPLOYMENTS, b.deployment ?? "") ||
      Number(a.ioOptimized) - Number(b.ioOptimized) ||
      orderIn(RDS_LICENSES, a.licenseModel ?? "") -
        orderIn(RDS_LICENSES, b.licenseModel ?? "") ||
      compareLabels(a.label, b.label),
  );
  return {
    engine,
    instanceClass,
    region,
    fetchedAt: now.toISOString(),
    prices,
    attributes: kept[0]?.product?.attributes ?? null,
  };
}

export function managedSheet(
  products: Product[],
  service: ManagedService,
  name: string,
  region: string,
  now = new Date(),
): PriceSheet {
  const kept = products.filter((p) => {
    const attrs = p.product?.attributes;
    return attrs !== undefined && service.accepts(attrs, name);
  });
  const rows = new Map<string, PriceRow>();
  for (const product of kept) {
    const variant = service.variant(product.product?.attributes ?? {});
    let row = rows.get(variant.key);
    if (!row) {
      row = {
        key: variant.key,
        label: variant.label,
        onDemand: null,
        reserved: [],
      };
      rows.set(variant.key, row);
    }
    merge(row, product);
  }
  const position = (key: string) => {
    const index = service.headline.findIndex((h) => h.key === key);
    return index < 0 ? service.headline.length : index;
  };
  const prices = [...rows.values()].sort(
    (a, b) =>
      position(a.key) - position(b.key) || compareLabels(a.label, b.label),
  );
  return {
    service: service.id,
    name,
    region,
    fetchedAt: now.toISOString(),
    prices,
    attributes: kept[0]?.product?.attributes ?? null,
  };
}

// --- lookups ---

async function products(
  keys: AwsKeys,
  serviceCode: string,
  filters: Filter[],
): Promise<Product[]> {
  const outcome = await getPricingProducts(keys, serviceCode, filters);
  if (outcome.error) throw new Error(outcome.error);
  return outcome.data as Product[];
}

export async function lookupEc2(
  keys: AwsKeys,
  region: string,
  instanceType: string,
): Promise<PriceSheet> {
  const found = await products(keys, "AmazonEC2", [
    term("regionCode", region),
    term("instanceType", instanceType),
    term("tenancy", "Shared"),
    term("preInstalledSw", "NA"),
    term("capacitystatus", "Used"),
    term("marketoption", "OnDemand"),
  ]);
  return ec2Sheet(found, instanceType, region);
}

export async function lookupRds(
  keys: AwsKeys,
  region: string,
  engine: string,
  instanceClass: string,
): Promise<PriceSheet> {
  const known = RDS_ENGINES.find((e) => e.engine === engine);
  if (!known) throw new Error(`Unknown RDS engine "${engine}"`);
  const filters = [
    term("regionCode", region),
    term("instanceType", instanceClass),
    term("databaseEngine", known.databaseEngine),
  ];
  if (known.databaseEdition)
    filters.push(term("databaseEdition", known.databaseEdition));
  return rdsSheet(
    await products(keys, "AmazonRDS", filters),
    engine,
    instanceClass,
    region,
  );
}

export async function lookupManaged(
  keys: AwsKeys,
  service: ManagedService,
  region: string,
  name: string,
): Promise<PriceSheet> {
  return managedSheet(
    await products(keys, service.serviceCode, service.filters(region, name)),
    service,
    name,
    region,
  );
}

// --- display ---

export function money(
  amount: number | null | undefined,
  decimals: number,
): string {
  if (amount === null || amount === undefined || !Number.isFinite(amount))
    return "—";
  return `$${amount.toLocaleString(undefined, { minimumFractionDigits: decimals, maximumFractionDigits: decimals })}`;
}

export const hourly = (amount: number | null | undefined) =>
  amount === null || amount === undefined ? "—" : `${money(amount, 4)}/hr`;
export const monthly = (amount: number | null | undefined) =>
  amount === null || amount === undefined
    ? "—"
    : `${money(amount * HOURS_PER_MONTH, 2)}/mo`;

export function memoryText(gib: number): string {
  let text: string;
  if (Number.isInteger(gib)) text = String(gib);
  else
    text = gib
      .toFixed(gib < 1 ? 3 : 2)
      .replace(/0+$/, "")
      .replace(/\.$/, "");
  return `${text} GiB`;
}

// The saving note of a reserved cell: "−38%", then " · $526 up" when paid upfront.
export function savingNote(
  offer: ReservedOffer,
  onDemand: number | null,
): string {
  const parts: string[] = [];
  if (onDemand !== null && onDemand > 0)
    parts.push(`−${Math.round((1 - offer.effectiveHourly / onDemand) * 100)}%`);
  if (offer.upfront > 0) parts.push(`${money(offer.upfront, 0)} up`);
  return parts.join(" · ");
}

export const offerTooltip = (offer: ReservedOffer, option: string) =>
  `${offer.term} ${option}: ${money(offer.hourly, 4)}/hr + ${money(offer.upfront, 0)} upfront`;

export function findOffer(
  row: PriceRow | undefined,
  term: "1yr" | "3yr",
  offeringClass: string,
  purchaseOption: string,
): ReservedOffer | undefined {
  return row?.reserved.find(
    (o) =>
      o.term === term &&
      o.offeringClass === offeringClass &&
      o.purchaseOption === purchaseOption,
  );
}

const HIDDEN_ATTRIBUTES = new Set([
  "servicecode",
  "servicename",
  "operation",
  "usagetype",
  "locationType",
  "capacitystatus",
  "marketoption",
  "preInstalledSw",
  "tenancy",
  "operatingSystem",
  "licenseModel",
]);

// The price attribute table's rows, name and value.
export function attributeRows(
  attributes: Attributes | null | undefined,
): [string, string][] {
  return Object.entries(attributes ?? {})
    .filter(
      ([name, value]) =>
        !HIDDEN_ATTRIBUTES.has(name) && value !== "" && value !== "NA",
    )
    .sort(([a], [b]) => a.localeCompare(b));
}
