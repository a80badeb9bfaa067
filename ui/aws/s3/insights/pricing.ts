// Monthly storage cost of a bucket's latest day at the region's on-demand list prices.
import type { CapacityDay } from "./types";
import { compareStorageTypes, storageTypeInfo } from "./storageTypes";

export interface PriceTier {
  fromGb: number;
  toGb: number | null; // null: open-ended
  usdPerGbMonth: number;
}

export type PriceTable = Map<string, PriceTier[]>;

const GIB = 1024 ** 3;

type Json = Record<string, unknown>;
const isObject = (v: unknown): v is Json =>
  typeof v === "object" && v !== null && !Array.isArray(v);

// "USE1-TimedStorage-ByteHrs" -> "TimedStorage-ByteHrs"; other usage types come back as null.
export function storageUsageType(usagetype: string): string | null {
  const bare = usagetype.replace(/^[A-Za-z0-9]+-(?=TimedStorage)/, "");
  return bare.startsWith("TimedStorage-") ? bare : null;
}

function tiersOf(product: Json): PriceTier[] {
  const tiers: PriceTier[] = [];
  const terms = isObject(product.terms) ? product.terms.OnDemand : undefined;
  if (!isObject(terms)) return tiers;
  for (const term of Object.values(terms)) {
    if (!isObject(term) || !isObject(term.priceDimensions)) continue;
    for (const dim of Object.values(term.priceDimensions)) {
      if (!isObject(dim) || !isObject(dim.pricePerUnit)) continue;
      const usdText = dim.pricePerUnit.USD;
      const usd =
        typeof usdText === "string" && usdText.trim() !== ""
          ? Number(usdText)
          : Number.NaN;
      if (!Number.isFinite(usd)) continue;
      const begin =
        dim.beginRange === undefined || dim.beginRange === ""
          ? 0
          : Number(dim.beginRange);
      const endText = dim.endRange;
      const end =
        endText === undefined || endText === "" || endText === "Inf"
          ? null
          : Number(endText);
      tiers.push({
        fromGb: Number.isFinite(begin) ? begin : 0,
        toGb: end !== null && Number.isFinite(end) ? end : null,
        usdPerGbMonth: usd,
      });
    }
  }
  return tiers.sort((a, b) => a.fromGb - b.fromGb);
}

// Usage type -> tiers; the first product that yields tiers for a usage type wins.
export function buildPriceTable(products: unknown[]): PriceTable {
  const table: PriceTable = new Map();
  for (const product of products) {
    if (!isObject(product) || !isObject(product.product)) continue;
    const attributes = product.product.attributes;
    if (!isObject(attributes) || typeof attributes.usagetype !== "string")
      continue;
    const usage = storageUsageType(attributes.usagetype);
    if (!usage || table.has(usage)) continue;
    const tiers = tiersOf(product);
    if (tiers.length > 0) table.set(usage, tiers);
  }
  return table;
}

// Cost per month of `gb` at tiered prices.
export function tieredCost(gb: number, tiers: PriceTier[]): number {
  let cost = 0;
  for (const tier of tiers) {
    if (gb <= tier.fromGb) break;
    const top = tier.toGb === null ? gb : Math.min(gb, tier.toGb);
    cost += (top - tier.fromGb) * tier.usdPerGbMonth;
  }
  return cost;
}

export interface CostRow {
  type: string;
  label: string;
  colour: string;
  bytes: number;
  monthly: number | null; // null: no price for this type
  rate: number | null; // USD per GB-month of the first tier
}

export interface CostEstimate {
  day: string;
  rows: CostRow[];
  total: number;
}

// The last day of the range that has a storage size.
export function latestSizedDay(days: CapacityDay[]): CapacityDay | null {
  for (let i = days.length - 1; i >= 0; i -= 1)
    if (days[i].storageBytes !== null) return days[i];
  return null;
}

export function estimateMonthlyCost(
  days: CapacityDay[],
  prices: PriceTable,
): CostEstimate | null {
  const day = latestSizedDay(days);
  if (!day) return null;
  const entries = Object.entries(day.byType).filter(
    ([, bytes]) => Number.isFinite(bytes) && bytes > 0,
  );
  // Types that share a usage type (Standard-IA and its overheads) meet its tiers together.
  const usageBytes = new Map<string, number>();
  for (const [type, bytes] of entries) {
    const usage = storageTypeInfo(type).usageType;
    if (usage) usageBytes.set(usage, (usageBytes.get(usage) ?? 0) + bytes);
  }
  const rows = entries
    .sort(([a], [b]) => compareStorageTypes(a, b))
    .map(([type, bytes]): CostRow => {
      const info = storageTypeInfo(type);
      const tiers = info.usageType ? prices.get(info.usageType) : undefined;
      if (!info.usageType || !tiers || tiers.length === 0) {
        return {
          type,
          label: info.label,
          colour: info.colour,
          bytes,
          monthly: null,
          rate: null,
        };
      }
      const shared = usageBytes.get(info.usageType) ?? bytes;
      const monthly = (tieredCost(shared / GIB, tiers) * bytes) / shared;
      return {
        type,
        label: info.label,
        colour: info.colour,
        bytes,
        monthly,
        rate: tiers[0].usdPerGbMonth,
      };
    });
  const total = rows.reduce((sum, row) => sum + (row.monthly ?? 0), 0);
  return { day: day.date, rows, total };
}

const dollars = (digits: number) =>
  new Intl.NumberFormat("en-US", {
    style: "currency",
    currency: "USD",
    minimumFractionDigits: digits,
    maximumFractionDigits: digits,
  });
const CENTS = dollars(2);
const WHOLE = dollars(0);

export function formatMoney(usd: number): string {
  if (usd === 0) return "$0.00";
  if (usd < 0.01) return "< $0.01";
  return usd < 100 ? CENTS.format(usd) : WHOLE.format(usd);
}

// A list price as the price list states it, without trailing zeros: 0.0230000000 -> "$0.023".
export function formatRate(usd: number): string {
  return `$${Number(usd.toPrecision(6))}`;
}
