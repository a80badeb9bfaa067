import { describe, expect, it } from "vitest";
import {
  bestPrice,
  checkQuickAdd,
  compareCsv,
  needsFetch,
  reservedOffer,
  specOfAttributes,
} from "./compare";
import type { CompareEntry } from "./compare";
import { nextCatalogSort, sortCatalog } from "./catalogSort";
import { ec2Sections, mib } from "./ec2Sections";
import type { Product } from "./prices";
import {
  ec2Sheet,
  managedService,
  managedSheet,
  memoryText,
  money,
  rdsSheet,
  reservedOf,
  savingNote,
} from "./prices";

const onDemand = (usd: string, unit = "Hrs") => ({
  "OD.1": {
    priceDimensions: { "OD.1.D": { unit, pricePerUnit: { USD: usd } } },
  },
});
const reserved = (
  length: string,
  klass: string,
  option: string,
  hourly: string,
  upfront?: string,
) => ({
  [`R.${length}.${klass}.${option}`]: {
    termAttributes: {
      LeaseContractLength: length,
      OfferingClass: klass,
      PurchaseOption: option,
    },
    priceDimensions: {
      h: { unit: "Hrs", pricePerUnit: { USD: hourly } },
      ...(upfront
        ? { q: { unit: "Quantity", pricePerUnit: { USD: upfront } } }
        : {}),
    },
  },
});
const ec2Product = (
  operatingSystem: string,
  licenseModel: string,
  usd: string,
  extra: Product["terms"] = {},
): Product => ({
  product: {
    productFamily: "Compute Instance",
    attributes: { operatingSystem, licenseModel, vcpu: "2", memory: "8 GiB" },
  },
  terms: { OnDemand: onDemand(usd), ...extra },
});

describe("price sheets", () => {
  it("orders EC2 variants by the fixed table, unknown pairs last under their own label", () => {
    const sheet = ec2Sheet(
      [
        ec2Product("Linux/UNIX", "Marketplace", "0.2"),
        ec2Product("Windows", "Bring your own license", "0.1"),
        ec2Product("Windows", "No License required", "0.19"),
        ec2Product("Linux", "No License required", "0.096"),
      ],
      "m5.large",
      "us-east-1",
    );
    expect(sheet.prices.map((r) => [r.key, r.label])).toEqual([
      ["linux", "Linux"],
      ["windows", "Windows"],
      ["windows-byol", "Windows BYOL"],
      ["linux-unix-marketplace", "Linux/UNIX (Marketplace)"],
    ]);
    expect(sheet.attributes?.operatingSystem).toBe("Linux");
  });

  it("keeps a zero on-demand price only until a real one arrives, and reads reserved offers", () => {
    const product: Product = {
      terms: {
        OnDemand: {
          a: {
            priceDimensions: {
              x: { unit: "hours", pricePerUnit: { USD: "0.096" } },
              y: { unit: "Hrs", pricePerUnit: { USD: "0" } },
              z: { unit: "GB", pricePerUnit: { USD: "9" } },
            },
          },
        },
        Reserved: {
          ...reserved("1yr", "standard", "All Upfront", "0", "525.6"),
          ...reserved("5yr", "standard", "No Upfront", "0.01"),
        },
      },
    };
    const sheet = ec2Sheet(
      [
        {
          ...product,
          product: {
            attributes: {
              operatingSystem: "Linux",
              licenseModel: "No License required",
            },
          },
        },
      ],
      "m5.large",
      "us-east-1",
    );
    expect(sheet.prices[0].onDemand).toBe(0.096);
    const offers = reservedOf(product);
    expect(offers).toHaveLength(1);
    expect(offers[0].effectiveHourly).toBeCloseTo(0.06, 10);
    expect(savingNote(offers[0], 0.096)).toBe("−38% · $526 up");
  });

  it("groups RDS products by deployment, licence and I/O optimisation", () => {
    const rds = (
      deploymentOption: string,
      licenseModel: string,
      usd: string,
      storage = "EBS Only",
    ): Product => ({
      product: {
        productFamily: "Database Instance",
        attributes: { deploymentOption, licenseModel, storage },
      },
      terms: { OnDemand: onDemand(usd) },
    });
    const sheet = rdsSheet(
      [
        rds("Multi-AZ", "No license required", "0.4"),
        rds(
          "Single-AZ",
          "No license required",
          "0.2",
          "Aurora IO Optimization Mode",
        ),
        rds("Single-AZ", "Bring your own license", "0.15"),
        rds("Single-AZ", "No license required", "0.18"),
        { product: { productFamily: "Storage" } },
      ],
      "postgres",
      "db.r7g.large",
      "us-east-1",
    );
    expect(sheet.prices.map((r) => r.label)).toEqual([
      "Single-AZ",
      "Single-AZ · BYOL",
      "Single-AZ · I/O-Optimized",
      "Multi-AZ",
    ]);
    expect(sheet.prices[0].key).toBe("single-az");
  });

  it.each([
    [
      "elasticache",
      { usagetype: "USE1-NodeUsage:cache.r7g.large", cacheEngine: "Redis" },
      true,
      "redis",
      "Redis OSS",
    ],
    [
      "elasticache",
      { usagetype: "NodeUsage:cache.r7g.large", cacheEngine: "Valkey" },
      true,
      "valkey",
      "Valkey",
    ],
    [
      "elasticache",
      { usagetype: "USE1-Reserved:cache", cacheEngine: "Redis" },
      false,
      "",
      "",
    ],
    ["msk", { computeFamily: "m7g.large" }, true, "on-demand", "Broker-hour"],
    ["msk", { computeFamily: "m5.large" }, false, "", ""],
  ])("managed %s accepts %j: %s", (id, attributes, accepted, key, label) => {
    const sheet = managedSheet(
      [{ product: { attributes }, terms: { OnDemand: onDemand("0.2") } }],
      managedService(id),
      "kafka.m7g.large",
      "us-east-1",
    );
    expect(sheet.prices.map((r) => [r.key, r.label])).toEqual(
      accepted ? [[key, label]] : [],
    );
  });
});

describe("price display", () => {
  it("writes money, months and memory as the tool shows them", () => {
    expect(money(0.096, 4)).toBe("$0.0960");
    expect(money(0.096 * 730, 2)).toBe("$70.08");
    expect(money(null, 2)).toBe("—");
    expect([
      memoryText(16),
      memoryText(0.5),
      memoryText(1.5),
      memoryText(0.613),
    ]).toEqual(["16 GiB", "0.5 GiB", "1.5 GiB", "0.613 GiB"]);
  });

  it("highlights a best price only when two entries have one", () => {
    expect(bestPrice([0.1, null])).toBeNull();
    expect(bestPrice([0.1, 0, 0.08])).toBe(0.08);
  });
});

describe("compare entries", () => {
  it.each([
    ["ec2", "M8I.LARGE", { name: "m8i.large" }],
    [
      "ec2",
      "m8i",
      {
        refused: "Not an instance type",
        description: '"m8i" should look like m7i.large',
      },
    ],
    ["rds", "r8g.large", { name: "db.r8g.large" }],
    [
      "rds",
      "db..x",
      {
        refused: "Not an instance class",
        description: '"db..x" should look like db.r7g.large',
      },
    ],
  ] as const)("quick add %s %s", (kind, input, want) => {
    expect(checkQuickAdd(kind, input)).toEqual(want);
  });

  it("words a managed refusal with the service's noun and example", () => {
    expect(checkQuickAdd("managed", "kafka", managedService("msk"))).toEqual({
      refused: "Not a broker type",
      description: '"kafka" should look like kafka.m7g.large',
    });
  });

  it("reads a spec from price attributes", () => {
    expect(
      specOfAttributes({
        vcpu: "4",
        memory: "1,024 GiB",
        physicalProcessor: "AWS Graviton3",
        processorArchitecture: "64-bit",
        clockSpeed: "2.6 GHz",
        gpu: "4",
      }),
    ).toEqual({
      vcpus: 4,
      memoryGib: 1024,
      architectures: ["arm64"],
      processor: "AWS Graviton3 · 2.6 GHz",
      networkPerformance: "",
      storage: "",
      accelerators: "4 GPUs",
    });
    expect(
      specOfAttributes({ processorArchitecture: "64-bit", gpu: "1" }),
    ).toMatchObject({
      architectures: ["x86_64"],
      accelerators: "1 GPU",
      memoryGib: 0,
    });
  });

  it("fetches again only entries without prices whose error is absent or an expired login", () => {
    const auth = (t: string) => t.includes("ExpiredToken");
    const base: CompareEntry = {
      id: "a",
      instanceType: "m5.large",
      region: "us-east-1",
      source: "catalog",
      spec: null,
    };
    expect(needsFetch(base, auth)).toBe(true);
    expect(
      needsFetch({ ...base, error: "AWS lists no price in us-east-1" }, auth),
    ).toBe(false);
    expect(
      needsFetch({ ...base, error: "ExpiredToken: the token expired" }, auth),
    ).toBe(true);
  });

  it("exports the EC2 list with quoted fields and the chosen reserved option", () => {
    const products = [
      ec2Product("Linux", "No License required", "0.096", {
        Reserved: reserved("1yr", "standard", "No Upfront", "0.06"),
      }),
    ];
    const entry: CompareEntry = {
      id: "m5.large@us-east-1",
      instanceType: "m5.large",
      region: "us-east-1",
      source: "catalog",
      spec: {
        vcpus: 2,
        memoryGib: 8,
        architectures: ["x86_64", "i386"],
        processor: "Intel, Xeon",
        networkPerformance: 'Up to "10" Gigabit',
        storage: "",
        accelerators: null,
      },
      pricing: {
        ...ec2Sheet(products, "m5.large", "us-east-1"),
        fetchedAt: "2026-01-01T00:00:00.000Z",
      },
    };
    expect(
      reservedOffer("ec2", entry.pricing, "1yr", "standard|No Upfront")
        ?.effectiveHourly,
    ).toBe(0.06);
    const lines = compareCsv(
      "ec2",
      [entry],
      "Standard · No upfront",
      "standard|No Upfront",
    ).split("\n");
    expect(lines[0]).toContain(
      "1-yr RI Linux Standard · No upfront effective $/hr",
    );
    expect(lines[1]).toBe(
      'm5.large,us-east-1,catalog,2,8,x86_64 i386,"Intel, Xeon","Up to ""10"" Gigabit",,,0.096,,,,,0.06,,2026-01-01T00:00:00.000Z',
    );
    expect(lines[2]).toBe("");
  });
});

describe("catalogue sort", () => {
  const rows = [
    { name: "a", storageGb: 100 },
    { name: "b", storageGb: null },
    { name: "c", storageGb: 50 },
  ];
  it("puts types without instance storage first ascending and last descending", () => {
    expect(
      sortCatalog(rows, { key: "storageGb", desc: false }).map((r) => r.name),
    ).toEqual(["b", "c", "a"]);
    expect(
      sortCatalog(rows, { key: "storageGb", desc: true }).map((r) => r.name),
    ).toEqual(["a", "c", "b"]);
    expect(
      sortCatalog(rows, { key: "default", desc: true }).map((r) => r.name),
    ).toEqual(["c", "b", "a"]);
  });

  it("starts another column descending, the name column ascending, and flips the active one", () => {
    expect(nextCatalogSort({ key: "default", desc: false }, "vcpus")).toEqual({
      key: "vcpus",
      desc: true,
    });
    expect(nextCatalogSort({ key: "vcpus", desc: true }, "default")).toEqual({
      key: "default",
      desc: false,
    });
    expect(nextCatalogSort({ key: "vcpus", desc: true }, "vcpus")).toEqual({
      key: "vcpus",
      desc: false,
    });
  });
});

describe("EC2 spec sections", () => {
  it("hides empty rows and sections and describes accelerators per device", () => {
    const sections = ec2Sections({
      VCpuInfo: { DefaultVCpus: 8, ValidCores: [] },
      MemoryInfo: { SizeInMiB: 32768 },
      ProcessorInfo: { SustainedClockSpeedInGhz: 3.5 },
      NetworkInfo: {
        NetworkCards: [
          {
            NetworkCardIndex: 0,
            NetworkPerformance: "25 Gigabit",
            BaselineBandwidthInGbps: 25,
            MaximumNetworkInterfaces: 8,
          },
          {
            NetworkCardIndex: 1,
            NetworkPerformance: "25 Gigabit",
            MaximumNetworkInterfaces: 8,
          },
        ],
      },
      GpuInfo: {
        Gpus: [
          {
            Name: "A10G",
            Manufacturer: "NVIDIA",
            Count: 1,
            MemoryInfo: { SizeInMiB: 24576 },
          },
        ],
        TotalGpuMemoryInMiB: 24576,
      },
    });
    expect(sections.map((s) => s.title)).toEqual([
      "Compute",
      "Networking",
      "Accelerators",
    ]);
    expect(sections[0].rows).toEqual([
      ["vCPUs", "8"],
      ["Sustained clock", "3.5 GHz"],
      ["Memory", "32 GiB"],
    ]);
    expect(sections[1].rows).toContainEqual([
      "Card 0",
      "25 Gigabit · baseline 25 Gbps · 8 ENIs",
    ]);
    expect(sections[2].rows).toEqual([
      ["GPU", "1 x NVIDIA A10G, 24 GiB each"],
      ["GPU memory (total)", "24 GiB"],
    ]);
    expect([mib(512), mib(1536), mib(1000 * 1024 + 5)]).toEqual([
      "512 MiB",
      "1.5 GiB",
      "1000 GiB",
    ]);
  });
});
