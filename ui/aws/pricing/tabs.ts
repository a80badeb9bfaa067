// What differs between the pricing tool's six tabs: storage keys, names, lookups.
import type { AwsKeys } from "../signer";
import { getEc2, getManaged, getRds } from "./api";
import type { CompareEntry, Spec, TabKind } from "./compare";
import { entryName, specOfEc2, specOfManaged, specOfRds } from "./compare";
import type { ManagedService, PriceSheet, ReservedOption } from "./prices";
import {
  EC2_RI_OPTIONS,
  engineLabel,
  lookupEc2,
  lookupManaged,
  lookupRds,
  MANAGED_SERVICES,
  STANDARD_RI_OPTIONS,
} from "./prices";

export interface TabSpec {
  id: string;
  kind: TabKind;
  label: string;
  service?: ManagedService;
  keys: {
    region: string;
    compare: string;
    quickRegion: string;
    ri: string;
    split: string;
    compareWidths: string;
    catalogWidths: string;
  };
  riOptions: readonly ReservedOption[];
  riDefault: string;
}

const managedTab = (service: ManagedService): TabSpec => ({
  id: service.id,
  kind: "managed",
  label: service.tabLabel,
  service,
  keys: {
    region: `${service.id}-region`,
    compare: `${service.id}-compare`,
    quickRegion: `${service.id}-quick-region`,
    ri: `${service.id}-ri-option`,
    split: `${service.id}-instances-split`,
    compareWidths: `managed-${service.id}-compare`,
    catalogWidths: `managed-${service.id}-catalog`,
  },
  riOptions: STANDARD_RI_OPTIONS,
  riDefault: "No Upfront",
});

export const TABS: readonly TabSpec[] = [
  {
    id: "ec2",
    kind: "ec2",
    label: "EC2",
    keys: {
      region: "region",
      compare: "compare",
      quickRegion: "quick-region",
      ri: "ri-option",
      split: "ec2-instances-split",
      compareWidths: "ec2-compare-tableCols",
      catalogWidths: "ec2-catalog-tableCols",
    },
    riOptions: EC2_RI_OPTIONS,
    riDefault: EC2_RI_OPTIONS[0].value,
  },
  {
    id: "rds",
    kind: "rds",
    label: "RDS",
    keys: {
      region: "rds-region",
      compare: "rds-compare",
      quickRegion: "rds-quick-region",
      ri: "rds-ri-option",
      split: "rds-instances-split",
      compareWidths: "rds-compare-tableCols",
      catalogWidths: "rds-catalog-tableCols",
    },
    riOptions: STANDARD_RI_OPTIONS,
    riDefault: "No Upfront",
  },
  ...MANAGED_SERVICES.map(managedTab),
];

export const tabById = (id: string): TabSpec =>
  TABS.find((t) => t.id === id) ?? TABS[0];

// The catalogue's spec of a name, or undefined when the catalogue has no such type.
export async function catalogSpec(
  tab: TabSpec,
  name: string,
  engine?: string,
): Promise<{ name: string; spec: Spec | null } | undefined> {
  if (tab.kind === "ec2") {
    const detail = await getEc2(name);
    return detail
      ? { name: detail.row.name, spec: specOfEc2(detail.row) }
      : undefined;
  }
  if (tab.kind === "rds") {
    const detail = await getRds(engine ?? "", name);
    return detail
      ? { name: detail.row.name, spec: specOfRds(detail.row) }
      : undefined;
  }
  const type = await getManaged(tab.id, name);
  return type ? { name: type.name, spec: specOfManaged(type) } : undefined;
}

export function lookup(
  tab: TabSpec,
  keys: AwsKeys,
  name: string,
  region: string,
  engine?: string,
): Promise<PriceSheet> {
  if (tab.kind === "ec2") return lookupEc2(keys, region, name);
  if (tab.kind === "rds") return lookupRds(keys, region, engine ?? "", name);
  return lookupManaged(keys, tab.service as ManagedService, region, name);
}

export function makeEntry(
  tab: TabSpec,
  name: string,
  region: string,
  source: "catalog" | "pricing",
  spec: Spec | null,
  engine?: string,
): CompareEntry {
  if (tab.kind === "ec2")
    return {
      id: `${name}@${region}`,
      instanceType: name,
      region,
      source,
      spec,
    };
  if (tab.kind === "rds")
    return {
      id: `${engine}:${name}@${region}`,
      engine,
      instanceClass: name,
      region,
      source,
      spec,
    };
  return {
    id: `${tab.id}:${name}@${region}`,
    service: tab.id,
    name,
    region,
    source,
    spec,
  };
}

// How a compare entry is named in toasts: "m5.large", "db.r7g.large (PostgreSQL)".
export const describeEntry = (tab: TabSpec, e: CompareEntry) =>
  tab.kind === "rds"
    ? `${entryName(e)} (${engineLabel(e.engine ?? "")})`
    : entryName(e);
