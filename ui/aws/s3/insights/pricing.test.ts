import { describe, expect, it } from "vitest";
import {
  buildPriceTable,
  estimateMonthlyCost,
  formatMoney,
  formatRate,
  storageUsageType,
  tieredCost,
} from "./pricing";
import type { PriceTier } from "./pricing";
import type { CapacityDay } from "./types";

const GIB = 1024 ** 3;

// A price-list entry as GetProducts answers it (aws_v1), after the page parsed its JSON text.
function product(
  usagetype: string,
  dims: { usd: string; begin?: string; end?: string }[],
) {
  const priceDimensions = Object.fromEntries(
    dims.map((d, i) => [
      `SKU.TERM.${i}`,
      {
        unit: "GB-Mo",
        pricePerUnit: { USD: d.usd },
        ...(d.begin !== undefined ? { beginRange: d.begin } : {}),
        ...(d.end !== undefined ? { endRange: d.end } : {}),
      },
    ]),
  );
  return {
    product: {
      productFamily: "Storage",
      attributes: { usagetype, regionCode: "eu-central-1" },
    },
    terms: { OnDemand: { "SKU.TERM": { priceDimensions } } },
  };
}

const STANDARD_TIERS = [
  { usd: "0.0230000000", begin: "0", end: "51200" },
  { usd: "0.0220000000", begin: "51200", end: "512000" },
  { usd: "0.0210000000", begin: "512000", end: "Inf" },
];

const day = (
  date: string,
  byType: Record<string, number>,
  objectCount: number | null = null,
): CapacityDay => ({
  date,
  storageBytes: Object.keys(byType).length
    ? Object.values(byType).reduce((a, b) => a + b, 0)
    : null,
  objectCount,
  byType,
});

describe("price table from price-list products", () => {
  it.each([
    ["USE1-TimedStorage-ByteHrs", "TimedStorage-ByteHrs"],
    ["EUC1-TimedStorage-SIA-ByteHrs", "TimedStorage-SIA-ByteHrs"],
    ["TimedStorage-GlacierByteHrs", "TimedStorage-GlacierByteHrs"],
    ["EUC1-Requests-Tier1", null],
    ["EUC1-TimedStorageX", null],
  ])("reads the usage type of %s as %s", (raw, want) => {
    expect(storageUsageType(raw)).toBe(want);
  });

  it("sorts tiers by their start, opens Inf and absent ends, and skips prices that are not numbers", () => {
    const table = buildPriceTable([
      product("EUC1-TimedStorage-ByteHrs", [
        STANDARD_TIERS[2],
        STANDARD_TIERS[0],
        STANDARD_TIERS[1],
      ]),
      product("EUC1-TimedStorage-GDA-ByteHrs", [
        { usd: "n/a" },
        { usd: "0.00099" },
      ]),
      product("EUC1-Requests-Tier1", [{ usd: "0.005" }]),
    ]);
    expect(table.get("TimedStorage-ByteHrs")).toEqual([
      { fromGb: 0, toGb: 51200, usdPerGbMonth: 0.023 },
      { fromGb: 51200, toGb: 512000, usdPerGbMonth: 0.022 },
      { fromGb: 512000, toGb: null, usdPerGbMonth: 0.021 },
    ]);
    expect(table.get("TimedStorage-GDA-ByteHrs")).toEqual([
      { fromGb: 0, toGb: null, usdPerGbMonth: 0.00099 },
    ]);
    expect([...table.keys()]).toHaveLength(2);
  });

  it("keeps the first product that yields tiers for a usage type", () => {
    const table = buildPriceTable([
      product("TimedStorage-ByteHrs", [{ usd: "" }]),
      product("USE1-TimedStorage-ByteHrs", [{ usd: "0.023" }]),
      product("TimedStorage-ByteHrs", [{ usd: "9" }]),
    ]);
    expect(table.get("TimedStorage-ByteHrs")).toEqual([
      { fromGb: 0, toGb: null, usdPerGbMonth: 0.023 },
    ]);
  });

  it("ignores entries that are not products", () => {
    expect(
      buildPriceTable([
        null,
        "x",
        { product: {} },
        { product: { attributes: { usagetype: 3 } } },
      ]).size,
    ).toBe(0);
  });
});

describe("tiered cost", () => {
  const tiers: PriceTier[] = [
    { fromGb: 0, toGb: 100, usdPerGbMonth: 1 },
    { fromGb: 100, toGb: null, usdPerGbMonth: 0.5 },
  ];
  it.each([
    [0, 0],
    [50, 50],
    [100, 100],
    [300, 200],
  ])("%d GB cost %d", (gb, want) => {
    expect(tieredCost(gb, tiers)).toBeCloseTo(want, 10);
  });
  it("costs nothing when the first tier starts above the size", () => {
    expect(tieredCost(5, [{ fromGb: 10, toGb: null, usdPerGbMonth: 1 }])).toBe(
      0,
    );
  });
});

describe("monthly cost of the latest sized day", () => {
  const prices = buildPriceTable([
    product("TimedStorage-ByteHrs", STANDARD_TIERS),
    product("TimedStorage-SIA-ByteHrs", [
      { usd: "1", begin: "0", end: "10" },
      { usd: "0.5", begin: "10", end: "Inf" },
    ]),
    product("TimedStorage-GDA-ByteHrs", [{ usd: "1", begin: "1000" }]),
  ]);

  it("sums types sharing a usage type before the tiers and splits the cost by their bytes", () => {
    // 15 GB + 5 GB of Standard-IA: 10 GB at $1 and 10 GB at $0.5 = $15, shared 3:1.
    const estimate = estimateMonthlyCost(
      [
        day("2025-03-01", {
          StandardIAStorage: 15 * GIB,
          StandardIASizeOverhead: 5 * GIB,
        }),
      ],
      prices,
    )!;
    expect(estimate.rows.map((r) => [r.type, r.monthly, r.rate])).toEqual([
      ["StandardIAStorage", 11.25, 1],
      ["StandardIASizeOverhead", 3.75, 1],
    ]);
    expect(estimate.total).toBeCloseTo(15, 10);
  });

  it("orders rows by the storage-type table, prices nothing unknown, and costs an unreached tier $0.00", () => {
    const estimate = estimateMonthlyCost(
      [
        day("2025-03-01", { StandardStorage: 1 * GIB }),
        day("2025-03-02", {
          MysteryStorage: 2 * GIB,
          DeepArchiveStorage: 3 * GIB,
          StandardStorage: 10 * GIB,
          GlacierStorage: 0,
        }),
        day("2025-03-03", {}, 7),
      ],
      prices,
    )!;
    expect(estimate.day).toBe("2025-03-02");
    expect(
      estimate.rows.map((r) => [
        r.label,
        r.monthly === null ? null : formatMoney(r.monthly),
      ]),
    ).toEqual([
      ["Standard", "$0.23"],
      ["Glacier Deep Archive", "$0.00"],
      ["MysteryStorage", null],
    ]);
    expect(estimate.total).toBeCloseTo(0.23, 10);
  });

  it("gives no price to a known type whose usage type the price list lacks", () => {
    const estimate = estimateMonthlyCost(
      [day("2025-03-01", { GlacierStorage: GIB })],
      prices,
    )!;
    expect(estimate.rows[0]).toMatchObject({
      label: "Glacier Flexible Retrieval",
      monthly: null,
      rate: null,
    });
    expect(estimate.total).toBe(0);
  });

  it("has no estimate without a sized day", () => {
    expect(estimateMonthlyCost([day("2025-03-03", {}, 7)], prices)).toBeNull();
  });
});

describe("money and rates", () => {
  it.each([
    [0, "$0.00"],
    [0.004, "< $0.01"],
    [0.01, "$0.01"],
    [12.345, "$12.35"],
    [99.5, "$99.50"],
    [100, "$100"],
    [1234.56, "$1,235"],
  ])("%d reads %s", (usd, want) => {
    expect(formatMoney(usd)).toBe(want);
  });
  it.each([
    [0.023, "$0.023"],
    [0.00099, "$0.00099"],
    [0.0125, "$0.0125"],
  ])("rate %d reads %s", (usd, want) => {
    expect(formatRate(usd)).toBe(want);
  });
});
