import { describe, expect, it } from "vitest";
import {
  CONFIRM_PHRASE,
  actionTitle,
  confirmMatches,
  resultSummary,
  splitAction,
  walkTo,
} from "./actions";
import type { TrailEntry } from "./actions";
import {
  NO_FILTERS,
  ageDays,
  amiMatches,
  applyPoll,
  deriveAmi,
  deriveAmis,
  deriveSnapshots,
  formatMoney,
  formatSize,
  gp3Saving,
  imageLabel,
  isProtected,
  monthlyCost,
  parsePrices,
  pendingReportIds,
  referenceText,
  snapshotMatches,
  startRun,
  usageReportCsv,
  volumeCsv,
  volumeMatches,
} from "./model";
import type {
  EbsAmi,
  EbsSnapshot,
  EbsVolume,
  PriceTable,
  RunRecord,
} from "./types";
import { amiRecord, volumeRecord } from "./testRecords";

const ACCOUNT = "111122223333";
const NOW = Date.parse("2026-06-01T00:00:00Z");

const ami = (over: Partial<EbsAmi> = {}): EbsAmi =>
  amiRecord({
    name: "web",
    creationDate: "2025-01-01T00:00:00Z",
    architecture: "x86_64",
    rootDeviceName: "/dev/xvda",
    blockDevices: [
      {
        deviceName: "/dev/xvda",
        snapshotId: "snap-1",
        sizeGib: 8,
        volumeType: "gp3",
        encrypted: false,
      },
    ],
    ...over,
  });

const record = (over: Partial<RunRecord> = {}): RunRecord => ({
  imageId: "ami-1",
  references: [],
  referencesError: null,
  sharedWith: [],
  reportId: null,
  state: "not-shared",
  stateReason: null,
  entries: [],
  checkedAt: "2026-05-01T00:00:00Z",
  ...over,
});

const volume = (over: Partial<EbsVolume> = {}): EbsVolume =>
  volumeRecord({
    iops: 300,
    availabilityZone: "us-east-1a",
    createTime: "2026-01-01T00:00:00Z",
    ...over,
  });

const snapshot = (over: Partial<EbsSnapshot> = {}): EbsSnapshot => ({
  snapshotId: "snap-1",
  name: "",
  description: "",
  state: "completed",
  progress: "100%",
  volumeId: null,
  volumeSizeGib: 8,
  dataSizeBytes: null,
  startTime: "2025-01-01T00:00:00Z",
  encrypted: false,
  kmsKeyId: null,
  storageTier: "standard",
  volumeExists: false,
  volumeName: null,
  managedBy: null,
  amis: [],
  tags: [],
  usage: "orphaned",
  ...over,
});

const launched = { lastLaunchedTime: "2026-04-01T00:00:00Z" };
const entries = [
  { accountId: "999988887777", resourceType: "ec2:Instance", usageCount: 2 },
  { accountId: ACCOUNT, resourceType: "ec2:Instance", usageCount: 5 },
];

describe("image usage from the run record", () => {
  it.each([
    [
      "never launched, never checked",
      {},
      undefined,
      "never-launched",
      "not-checked",
      false,
    ],
    [
      "launched, never checked",
      launched,
      undefined,
      "unknown",
      "not-checked",
      false,
    ],
    [
      "launched, checked, nothing found",
      launched,
      record(),
      "unused",
      "checked",
      false,
    ],
    [
      "record made without a references field",
      launched,
      (({ references: _, ...r }) => r)(record()) as RunRecord,
      "unknown",
      "not-checked",
      false,
    ],
    [
      "report still pending",
      launched,
      record({ state: "pending", reportId: "r-1" }),
      "unknown",
      "checking",
      true,
    ],
    [
      "references lookup failed",
      launched,
      record({
        references: null,
        referencesError: "DescribeImageReferences: AccessDenied",
      }),
      "unknown",
      "failed",
      false,
    ],
    [
      "report errored",
      {},
      record({ state: "error" }),
      "never-launched",
      "failed",
      false,
    ],
    [
      "referenced in this account",
      {},
      record({
        references: [{ resourceType: "ec2:LaunchTemplate", arn: "arn:lt" }],
      }),
      "in-use",
      "checked",
      true,
    ],
    [
      "used by other accounts",
      launched,
      record({ state: "available", entries }),
      "other-accounts",
      "checked",
      true,
    ],
  ] as const)("%s", (_, over, rec, usage, checkState, guarded) => {
    const row = deriveAmi(ami(over), rec, ACCOUNT);
    expect([row.usage, row.checkState, isProtected(row)]).toEqual([
      usage,
      checkState,
      guarded,
    ]);
  });

  it("counts only other accounts' entries, and only for an available report", () => {
    expect(
      deriveAmi(ami(launched), record({ state: "available", entries }), ACCOUNT)
        .otherAccounts,
    ).toBe(2);
    expect(
      deriveAmi(
        ami(launched),
        record({ state: "pending", reportId: "r", entries }),
        ACCOUNT,
      ).otherAccounts,
    ).toBe(0);
  });

  it("shows a dash with the check hint while unknown", () => {
    expect(
      imageLabel(deriveAmi(ami(launched), undefined, ACCOUNT)),
    ).toMatchObject({
      label: "—",
      tip: "Not checked yet: run the usage report",
    });
  });
});

describe("snapshot AMI usage", () => {
  const inUse = ami({ imageId: "ami-a" });
  const unused = ami({ imageId: "ami-b", ...launched });
  const run = {
    startedAt: "x",
    finishedAt: "x",
    records: {
      "ami-a": record({
        imageId: "ami-a",
        references: [{ resourceType: "ec2:Instance", arn: "arn:i" }],
      }),
      "ami-b": record({ imageId: "ami-b" }),
    },
  };
  const rows = deriveAmis([inUse, unused], run, ACCOUNT);
  const shared = snapshot({
    usage: "ami",
    amis: [
      { imageId: "ami-b", name: "" },
      { imageId: "ami-a", name: "" },
    ],
  });
  const lonely = snapshot({
    snapshotId: "snap-2",
    usage: "ami",
    amis: [{ imageId: "ami-b", name: "" }],
  });
  const unlisted = snapshot({
    snapshotId: "snap-3",
    usage: "ami",
    amis: [{ imageId: "ami-gone", name: "" }],
  });

  it("takes the strongest usage among the listed images", () => {
    const [a, b, c] = deriveSnapshots([shared, lonely, unlisted], rows);
    expect([a.amiUsage, b.amiUsage, c.amiUsage]).toEqual([
      "in-use",
      "unused",
      null,
    ]);
  });

  it("keeps only image snapshots whose images are all unused under the AMI-unused filter", () => {
    const derived = deriveSnapshots([shared, lonely, unlisted], rows);
    const f = { ...NO_FILTERS, snapshotUsage: "ami-unused" };
    expect(
      derived
        .filter((s) => snapshotMatches(s, f, NOW))
        .map((s) => s.snapshotId),
    ).toEqual(["snap-2"]);
  });
});

describe("texts and formats", () => {
  it.each([
    [null, "not checked"],
    [[], "nothing"],
    [
      [
        { resourceType: "ec2:LaunchTemplate", arn: "a" },
        { resourceType: "ec2:Instance", arn: "b" },
        { resourceType: "ec2:LaunchTemplate", arn: "c" },
        { resourceType: "custom:Thing", arn: "d" },
      ],
      "2 launch templates · 1 instance · 1 custom:Thing",
    ],
  ])("reference text of %j", (refs, text) => {
    expect(referenceText(refs)).toBe(text);
  });

  it.each([
    [8, "8 GiB"],
    [1023, "1023 GiB"],
    [1536, "1.5 TiB"],
  ])("size %d reads %s", (gib, text) => expect(formatSize(gib)).toBe(text));

  it.each([
    [null, "—"],
    [0, "$0.00"],
    [12.345, "$12.35"],
    [999.99, "$999.99"],
    [1234.5, `$${(1235).toLocaleString()}`],
  ])("money %s reads %s", (amount, text) =>
    expect(formatMoney(amount)).toBe(text),
  );

  it("counts whole days and never below zero", () => {
    expect(ageDays("2026-05-30T12:00:00Z", NOW)).toBe(1);
    expect(ageDays("2026-07-01T00:00:00Z", NOW)).toBe(0);
    expect(ageDays(null, NOW)).toBeNull();
  });
});

const product = (usagetype: string, usd: string, volumeApiName?: string) => ({
  product: {
    attributes: { usagetype, ...(volumeApiName ? { volumeApiName } : {}) },
  },
  terms: {
    OnDemand: {
      "T.1": { priceDimensions: { "T.1.d": { pricePerUnit: { USD: usd } } } },
    },
  },
});

describe("prices and costs", () => {
  const prices = parsePrices([
    product("EBS:VolumeUsage.gp2", "0.10", "gp2"),
    product("EBS:VolumeUsage.gp3", "0.08", "gp3"),
    product("USE2-EBS:VolumeUsage.piops", "0.125", "io1"),
    product("EBS:VolumeUsage.io2", "0.125", "io2"),
    product("EBS:VolumeP-IOPS.gp3", "0.005"),
    product("EBS:VolumeP-IOPS.piops", "0.065"),
    product("EBS:VolumeP-IOPS.io2", "0.065"),
    product("EBS:VolumeP-IOPS.io2.tier2", "0.0455"),
    product("EBS:VolumeP-IOPS.io2.tier3", "0.032"),
    product("EBS:VolumeP-Throughput.gp3", "40.96"),
    product("EBS:SnapshotUsage", "0.05"),
    product("EBS:SnapshotArchiveStorage", "0.0125"),
    product("EBS:SnapshotUsage", "not a number"),
  ]);

  it("files each usage type under its price", () => {
    expect(prices).toEqual({
      storage: { gp2: 0.1, gp3: 0.08, io1: 0.125, io2: 0.125 },
      iops: {
        gp3: 0.005,
        io1: 0.065,
        io2: 0.065,
        io2Tier2: 0.0455,
        io2Tier3: 0.032,
      },
      gp3Throughput: 0.04,
      snapshotStandard: 0.05,
      snapshotArchive: 0.0125,
    });
  });

  it("saves 15 dollars moving a 1000 GiB gp2 volume to gp3", () => {
    expect(
      gp3Saving(volume({ sizeGib: 1000, iops: 3000 }), prices),
    ).toBeCloseTo(15, 6);
    expect(gp3Saving(volume({ volumeType: "gp3" }), prices)).toBeNull();
    expect(gp3Saving(volume(), null)).toBeNull();
  });

  it.each([
    [
      "gp3 above its free baseline",
      { volumeType: "gp3", sizeGib: 100, iops: 4000, throughput: 250 },
      8 + 1000 * 0.005 + 125 * 0.04,
    ],
    [
      "io1 pays every IOPS",
      { volumeType: "io1", sizeGib: 10, iops: 1000, throughput: null },
      1.25 + 65,
    ],
    [
      "io2 in three tiers",
      { volumeType: "io2", sizeGib: 10, iops: 70000, throughput: null },
      1.25 + 32000 * 0.065 + 32000 * 0.0455 + 6000 * 0.032,
    ],
    [
      "a type without a storage price",
      { volumeType: "st1", sizeGib: 10, iops: null, throughput: null },
      null,
    ],
  ])("%s", (_, shape, cost) => {
    const got = monthlyCost(shape, prices);
    if (cost === null) expect(got).toBeNull();
    else expect(got).toBeCloseTo(cost, 6);
  });

  it("falls back to the first io2 tier price when a higher one is missing", () => {
    const bare: PriceTable = { storage: { io2: 0 }, iops: { io2: 0.1 } };
    expect(
      monthlyCost(
        { volumeType: "io2", sizeGib: 1, iops: 40000, throughput: null },
        bare,
      ),
    ).toBeCloseTo(4000, 6);
  });
});

describe("filters", () => {
  const attached = volume({
    volumeId: "vol-2",
    usage: "in-use",
    encrypted: true,
    createTime: "2026-05-20T00:00:00Z",
    attachments: [
      {
        instanceId: "i-9",
        instanceName: "Payments-API",
        instanceState: "running",
        device: "/dev/sdf",
        state: "attached",
        attachTime: null,
        deleteOnTermination: false,
      },
    ],
  });
  const old = volume({
    volumeId: "vol-old",
    createTime: "2025-01-01T00:00:00Z",
  });
  const untimed = volume({ volumeId: "vol-untimed", createTime: null });
  const vols = [attached, old, untimed];

  it.each([
    ["an instance name, ignoring case", { keywords: ["payments"] }, ["vol-2"]],
    [
      "any of several keywords",
      { keywords: ["i-9", "vol-old"] },
      ["vol-2", "vol-old"],
    ],
    ["the usage", { volumeUsage: "unattached" }, ["vol-old", "vol-untimed"]],
    ["encryption", { encryption: "encrypted" }, ["vol-2"]],
    ["minimum age (no time counts as new)", { minAge: "90" }, ["vol-old"]],
  ])("volumes by %s", (_, over, ids) => {
    const f = { ...NO_FILTERS, ...over };
    expect(
      vols.filter((v) => volumeMatches(v, f, NOW)).map((v) => v.volumeId),
    ).toEqual(ids);
  });

  it.each([
    ["manual ones", "none", ["snap-m"]],
    ["one creator", "AWS Backup", ["snap-b"]],
  ])("snapshots by creator: %s", (_, managed, ids) => {
    const rows = deriveSnapshots(
      [
        snapshot({ snapshotId: "snap-m" }),
        snapshot({ snapshotId: "snap-b", managedBy: "AWS Backup" }),
      ],
      [],
    );
    const f = { ...NO_FILTERS, snapshotManaged: managed };
    expect(
      rows.filter((s) => snapshotMatches(s, f, NOW)).map((s) => s.snapshotId),
    ).toEqual(ids);
  });

  it("finds an image by one of its snapshot ids and filters other-account use by the count", () => {
    const used = deriveAmi(
      ami({ imageId: "ami-x", ...launched }),
      record({ imageId: "ami-x", state: "available", entries }),
      ACCOUNT,
    );
    const plain = deriveAmi(
      ami({ imageId: "ami-y", blockDevices: [] }),
      undefined,
      ACCOUNT,
    );
    expect(
      [used, plain]
        .filter((a) =>
          amiMatches(a, { ...NO_FILTERS, keywords: ["SNAP-1"] }, NOW),
        )
        .map((a) => a.imageId),
    ).toEqual(["ami-x"]);
    expect(
      [used, plain]
        .filter((a) =>
          amiMatches(a, { ...NO_FILTERS, amiUsage: "other-accounts" }, NOW),
        )
        .map((a) => a.imageId),
    ).toEqual(["ami-x"]);
  });
});

describe("volume CSV", () => {
  it("writes attachments and money the way the columns say", () => {
    const v = volume({
      name: 'db, "primary"',
      attachments: [
        {
          instanceId: "i-1",
          instanceName: "db",
          instanceState: "running",
          device: "/dev/sdf",
          state: "attached",
          attachTime: null,
          deleteOnTermination: null,
        },
        {
          instanceId: "i-2",
          instanceName: "",
          instanceState: null,
          device: "/dev/sdg",
          state: "attached",
          attachTime: null,
          deleteOnTermination: null,
        },
      ],
    });
    const [head, row] = volumeCsv([v], {
      storage: { gp2: 0.1, gp3: 0.08 },
      iops: {},
      gp3Throughput: 0,
    });
    expect(head[8]).toBe("Attached to");
    expect(row.slice(8, 12)).toEqual([
      "i-1 (db) /dev/sdf; i-2 /dev/sdg",
      "",
      "10.00",
      "2.00",
    ]);
  });
});

describe("usage report CSV", () => {
  it("writes one row per other account's entry, or one row with those columns empty", () => {
    const shared = deriveAmi(
      ami({ imageId: "ami-s", name: "shared", ...launched }),
      record({
        imageId: "ami-s",
        sharedWith: ["999988887777", "all"],
        state: "available",
        entries,
        references: [
          {
            resourceType: "ec2:Instance",
            arn: "arn:aws:ec2:us-east-1:1:instance/i-1",
          },
        ],
      }),
      ACCOUNT,
    );
    const lonely = deriveAmi(
      ami({ imageId: "ami-l", name: "lonely" }),
      undefined,
      ACCOUNT,
    );
    const [head, ...rows] = usageReportCsv([shared, lonely], ACCOUNT);
    expect(head.slice(6, 9)).toEqual([
      "Account using it",
      "Resource type",
      "Count",
    ]);
    expect(rows.map((r) => r.slice(0, 9))).toEqual([
      [
        "ami-s",
        "shared",
        "in-use",
        "1 instance",
        "arn:aws:ec2:us-east-1:1:instance/i-1",
        "999988887777 all",
        "999988887777",
        "ec2:Instance",
        2,
      ],
      ["ami-l", "lonely", "never-launched", "not checked", "", "", "", "", ""],
    ]);
    expect(rows.map((r) => r[12])).toEqual(["available", ""]);
  });
});

describe("usage run", () => {
  const started = "2026-05-02T00:00:00Z";
  const old = {
    startedAt: "2026-04-01T00:00:00Z",
    finishedAt: "2026-04-01T00:00:00Z",
    records: { "ami-old": record({ imageId: "ami-old" }) },
  };
  const answers = [
    {
      imageId: "ami-1",
      references: [],
      referencesError: null,
      sharedWith: ["999988887777"],
      reportId: "r-1",
      error: null,
    },
    {
      imageId: "ami-2",
      references: [],
      referencesError: null,
      sharedWith: [],
      reportId: null,
      error: null,
    },
    {
      imageId: "ami-3",
      references: null,
      referencesError: "not checked",
      sharedWith: [],
      reportId: null,
      error: "DescribeImageAttribute: AccessDenied",
    },
  ];

  it("starts records from the answers and keeps records of images no longer listed", () => {
    const run = startRun(old, answers, started);
    expect(
      Object.fromEntries(
        Object.entries(run.records).map(([id, r]) => [id, r.state]),
      ),
    ).toEqual({
      "ami-old": "not-shared",
      "ami-1": "pending",
      "ami-2": "not-shared",
      "ami-3": "error",
    });
    expect(run.records["ami-3"].stateReason).toBe(
      "DescribeImageAttribute: AccessDenied",
    );
    expect(run.finishedAt).toBeNull();
    expect(pendingReportIds(run)).toEqual(["r-1"]);
    expect(startRun(null, answers.slice(1), started).finishedAt).toBe(started);
  });

  it("finishes once the last pending report is answered, and not before", () => {
    const run = startRun(null, answers, started);
    const report = {
      imageId: "ami-1",
      reportId: "r-1",
      stateReason: null,
      creationTime: null,
      expirationTime: null,
      entries,
    };
    const still = applyPoll(
      run,
      [{ ...report, state: "pending", entries: [] }],
      "2026-05-02T00:00:15Z",
    );
    expect([still.records["ami-1"].state, still.finishedAt]).toEqual([
      "pending",
      null,
    ]);
    const done = applyPoll(
      still,
      [{ ...report, state: "available" }],
      "2026-05-02T00:00:30Z",
    );
    expect([done.records["ami-1"].state, done.finishedAt]).toEqual([
      "available",
      "2026-05-02T00:00:30Z",
    ]);
    expect(done.records["ami-1"].entries).toEqual(entries);
    expect(applyPoll(done, [], "later").finishedAt).toBe(
      "2026-05-02T00:00:30Z",
    );
  });
});

describe("batch action dialogs", () => {
  const listed = {
    volumes: [
      volume({ volumeId: "vol-a", name: "scratch" }),
      volume({
        volumeId: "vol-b",
        name: "web",
        state: "in-use",
        usage: "in-use",
      }),
      volume({
        volumeId: "vol-c",
        state: "in-use",
        usage: "stopped-instance",
        volumeType: "gp3",
      }),
    ],
    snapshots: deriveSnapshots(
      [
        snapshot({ snapshotId: "snap-x" }),
        snapshot({
          snapshotId: "snap-y",
          usage: "ami",
          amis: [{ imageId: "ami-1", name: "" }],
        }),
      ],
      [],
    ),
    amis: [
      deriveAmi(
        ami({ imageId: "ami-p" }),
        record({
          imageId: "ami-p",
          references: [{ resourceType: "ec2:Instance", arn: "arn:i" }],
        }),
        ACCOUNT,
      ),
      deriveAmi(
        ami({
          imageId: "ami-d",
          name: "locked",
          deregistrationProtection: "enabled-with-cooldown",
        }),
        undefined,
        ACCOUNT,
      ),
      deriveAmi(
        ami({ imageId: "ami-o", ...launched }),
        record({ imageId: "ami-o", state: "available", entries }),
        ACCOUNT,
      ),
      deriveAmi(
        ami({ imageId: "ami-c", ...launched }),
        record({ imageId: "ami-c", state: "pending", reportId: "r" }),
        ACCOUNT,
      ),
    ],
  };

  it.each([
    [
      "delete-volumes",
      ["vol-a", "vol-b", "vol-c"],
      ["vol-a"],
      ["web (in-use)", "vol-c (in-use)"],
    ],
    ["gp3", ["vol-a", "vol-c"], ["vol-a"], ["vol-c (gp3)"]],
    ["snapshot", ["vol-b", "vol-gone"], ["vol-b"], []],
    [
      "delete-snapshots",
      ["snap-x", "snap-y"],
      ["snap-x"],
      ["snap-y (used by AMI)"],
    ],
    [
      "deregister",
      ["ami-p", "ami-d", "ami-o", "ami-c"],
      [],
      [
        "web (1 instance)",
        "locked (deregistration protection)",
        "web (used by other accounts)",
        "web (usage check still running)",
      ],
    ],
  ] as const)(
    "%s sends only the eligible ids",
    (kind, ids, eligible, skipped) => {
      const split = splitAction({ kind, ids }, listed);
      expect(split.eligibleIds).toEqual(eligible);
      expect(split.skipped).toEqual(skipped);
    },
  );

  it.each([
    ["snapshot", 1, "Snapshot 1 volume?"],
    ["gp3", 2, "Convert 2 volumes to gp3?"],
    ["delete-volumes", 0, "Delete 0 volumes?"],
    ["delete-snapshots", 3, "Delete 3 snapshots?"],
    ["deregister", 1, "Deregister 1 AMI?"],
  ] as const)("%s title for %d", (kind, n, title) =>
    expect(actionTitle(kind, n)).toBe(title),
  );

  it.each([
    [CONFIRM_PHRASE, true],
    [`  ${CONFIRM_PHRASE}\t`, true],
    [CONFIRM_PHRASE.toLowerCase(), false],
    [CONFIRM_PHRASE.toUpperCase(), false],
    [CONFIRM_PHRASE.slice(1), false],
    ["", false],
  ])("typed %j confirms: %s", (typed, ok) =>
    expect(confirmMatches(typed)).toBe(ok),
  );

  it("sums results", () => {
    expect(resultSummary([{ ok: true }, { ok: false }])).toBe(
      "1 succeeded, 1 failed.",
    );
  });
});

describe("detail trail", () => {
  const v: TrailEntry = { kind: "volumes", id: "vol-1" };
  const s: TrailEntry = { kind: "snapshots", id: "snap-1" };
  const a: TrailEntry = { kind: "amis", id: "ami-1" };

  it("walking back to an item already in the trail cuts it there", () => {
    expect(walkTo(walkTo(walkTo([v], s), a), s)).toEqual([v, s]);
  });

  it("keeps the last twelve entries", () => {
    let trail: TrailEntry[] = [];
    for (let i = 0; i < 15; i++)
      trail = walkTo(trail, { kind: "volumes", id: `vol-${i}` });
    expect(trail.map((t) => t.id)).toEqual(
      Array.from({ length: 12 }, (_, i) => `vol-${i + 3}`),
    );
  });
});
