import { describe, expect, it } from "vitest";
import { toCsv } from "../../lib/format";
import { addKeywords, splitKeywords } from "../../lib/keywords";
import { instanceRow, instanceStatus, recommendation } from "./fixtures";
import type { Ec2Filters, Joined } from "./model";
import {
  actionPlan,
  canHibernateInstead,
  checksBadge,
  chipCounts,
  countActiveFilters,
  csvRows,
  instanceMatchesKeyword,
  joinLive,
  metricLabel,
  metricValue,
  monthlySavingText,
  NO_FILTERS,
  parseIpKeyword,
  profileName,
  shownInstances,
  toBackendCredentials,
  toEc2Favorite,
  vcpuText,
  actionTitle,
  skippedText,
} from "./model";
import type { RecommendationOption } from "./types";

const five = instanceRow({
  instanceId: "i-five",
  name: "web-a",
  privateIp: "10.0.1.5",
  privateDns: "ip-10-0-1-5.ec2.internal",
});
const fifty = instanceRow({
  instanceId: "i-fifty",
  name: "db-b",
  privateIp: "10.0.1.50",
  networkInterfaces: [
    {
      id: "eni-1",
      description: null,
      subnetId: null,
      privateIp: "10.0.1.50",
      privateIps: ["10.0.1.50", "10.0.2.7"],
      publicIp: "54.1.2.3",
      publicDns: null,
      ipv6: [],
      mac: null,
      status: null,
      interfaceType: null,
      securityGroups: [],
      deviceIndex: 0,
    },
  ],
});
const other = instanceRow({
  instanceId: "i-other",
  name: "cache",
  privateIp: "192.168.0.9",
  ipv6: "2600:1f18::1",
});
const rows = [five, fifty, other];
const none: Joined = { statuses: new Map(), advice: undefined };

describe("keyword matching", () => {
  const cases: [string, string[]][] = [
    ["ip-10-0-1-5", ["i-five"]],
    ["ip-10-0-1-5.ec2.internal", ["i-five"]],
    ["10.0.1.5", ["i-five"]],
    ["10.0.1.5:22", ["i-five"]],
    ["10.0.1.0/24", ["i-five", "i-fifty"]],
    ["10.0.0.0/16", ["i-five", "i-fifty"]],
    ["10.0.2.0/24", ["i-fifty"]], // a second address of an interface
    ["10.0.1", ["i-five", "i-fifty"]], // partial: contained text
    ["ip-10-0-1", ["i-five", "i-fifty"]], // partial written as a host name
    ["54.1.2.3", ["i-fifty"]], // the interface's public address
    ["WEB", ["i-five"]],
    ["2600:1f18", ["i-other"]],
    ["i-oth", ["i-other"]],
    ["10.0.300.1", []], // a group above 255 is plain text, found nowhere
    ["  ", ["i-five", "i-fifty", "i-other"]],
  ];
  it.each(cases)("%s finds %j", (keyword, ids) => {
    expect(
      rows
        .filter((r) => instanceMatchesKeyword(r, keyword))
        .map((r) => r.instanceId),
    ).toEqual(ids);
  });

  it("reads addresses, prefixes and partial addresses", () => {
    expect(parseIpKeyword("ip-10-0-1-5.eu-west-1.compute.internal")).toEqual({
      address: "10.0.1.5",
      complete: true,
    });
    expect(parseIpKeyword("10.0.1.0/24")).toEqual({
      address: "10.0.1.0",
      complete: true,
      prefix: 24,
    });
    // A prefix above 32, or on a partial address, is no prefix length.
    expect(parseIpKeyword("10.0.1.0/40")).toEqual({
      address: "10.0.1.0",
      complete: true,
    });
    expect(parseIpKeyword("10.0/8")).toEqual({
      address: "10.0",
      complete: false,
    });
    expect(parseIpKeyword("10.0.300.1")).toBeNull();
    expect(parseIpKeyword("web-10")).toBeNull();
    expect(parseIpKeyword("10")).toBeNull();
  });

  it("keywords of one list are alternatives", () => {
    const f: Ec2Filters = { ...NO_FILTERS, keywords: ["web", "db"] };
    expect(
      shownInstances(rows, f, { key: "", desc: false }, none).map(
        (r) => r.instanceId,
      ),
    ).toEqual(["i-five", "i-fifty"]);
  });
});

describe("filters and sorting", () => {
  const a = instanceRow({
    instanceId: "i-a",
    state: "running",
    publicIp: "3.3.3.3",
    imdsTokens: "optional",
  });
  const b = instanceRow({ instanceId: "i-b", state: "stopped" });
  const c = instanceRow({
    instanceId: "i-c",
    state: "running",
    vpcId: "vpc-2",
    instanceType: "m5.large",
  });
  const d = instanceRow({ instanceId: "i-d", state: "pending" });
  const all = [a, b, c, d];
  const joined: Joined = {
    statuses: new Map([
      ["i-a", instanceStatus({ instanceId: "i-a" })],
      [
        "i-b",
        instanceStatus({
          instanceId: "i-b",
          systemStatus: "not-applicable",
          instanceStatus: "not-applicable",
        }),
      ],
      [
        "i-c",
        instanceStatus({ instanceId: "i-c", instanceStatus: "impaired" }),
      ],
      [
        "i-d",
        instanceStatus({
          instanceId: "i-d",
          events: [
            {
              code: "system-reboot",
              description: "reboot",
              notBefore: null,
              notAfter: null,
            },
          ],
        }),
      ],
    ]),
    advice: {
      "i-a": recommendation({ instanceId: "i-a", finding: "Overprovisioned" }),
      "i-c": recommendation({ instanceId: "i-c", finding: "Underprovisioned" }),
    },
  };
  const ids = (f: Partial<Ec2Filters>, sort = { key: "", desc: false }) =>
    shownInstances(all, { ...NO_FILTERS, ...f }, sort, joined).map(
      (r) => r.instanceId,
    );

  it.each<[Partial<Ec2Filters>, string[]]>([
    [{}, ["i-a", "i-b", "i-c", "i-d"]],
    [{ state: "running" }, ["i-a", "i-c"]],
    [{ vpc: "vpc-2" }, ["i-c"]],
    [{ type: "m5.large" }, ["i-c"]],
    [{ publicIp: true }, ["i-a"]],
    [{ overProvisioned: true }, ["i-a"]],
    [{ underProvisioned: true }, ["i-c"]],
    [{ imdsv1: true }, ["i-a"]],
    [{ issues: true }, ["i-c", "i-d"]],
    [{ stopped: true }, ["i-b"]],
    [{ state: "running", issues: true }, ["i-c"]],
  ])("%j shows %j", (f, want) => {
    expect(ids(f)).toEqual(want);
  });

  it("sorts by checks: impaired first, events, mixed, all ok, none considered last", () => {
    expect(ids({}, { key: "checks", desc: false })).toEqual([
      "i-c",
      "i-d",
      "i-a",
      "i-b",
    ]);
    expect(ids({}, { key: "optimizer", desc: false })).toEqual([
      "i-b",
      "i-d",
      "i-a",
      "i-c",
    ]);
  });

  it("counts chips over all instances and has no optimizer counts without advice", () => {
    expect(chipCounts(all, joined)).toEqual({
      publicIp: 1,
      overProvisioned: 1,
      underProvisioned: 1,
      imdsv1: 1,
      issues: 2,
      stopped: 1,
    });
    const withoutAdvice = chipCounts(all, { ...joined, advice: undefined });
    expect(withoutAdvice.overProvisioned).toBeUndefined();
    expect(withoutAdvice.underProvisioned).toBeUndefined();
  });

  it("joins nothing from a failed query, though it still holds its last data", () => {
    const statuses = [...joined.statuses.values()];
    const advice = joined.advice;
    const failed = new Error("throttled");
    const live = joinLive(
      { data: statuses, error: null },
      { data: advice, error: null },
    );
    expect(checksBadge(live.statuses.get("i-c"))?.tone).toBe("rose");
    const stale = joinLive(
      { data: statuses, error: failed },
      { data: advice, error: failed },
    );
    expect(checksBadge(stale.statuses.get("i-c"))).toBeNull();
    expect(chipCounts(all, stale)).toMatchObject({
      issues: 0,
      overProvisioned: undefined,
    });
    expect(
      shownInstances(
        all,
        NO_FILTERS,
        { key: "optimizer", desc: false },
        stale,
      ).map((r) => r.instanceId),
    ).toEqual(["i-a", "i-b", "i-c", "i-d"]);
  });

  it("counts the keyword list once and every other filter when set", () => {
    expect(countActiveFilters(NO_FILTERS)).toBe(0);
    expect(
      countActiveFilters({
        ...NO_FILTERS,
        keywords: ["a", "b"],
        vpc: "vpc-1",
        stopped: true,
      }),
    ).toBe(3);
  });

  it("words the checks badge", () => {
    expect(checksBadge(joined.statuses.get("i-a"))).toMatchObject({
      text: "2/2",
      tone: "emerald",
    });
    expect(checksBadge(joined.statuses.get("i-c"))).toMatchObject({
      text: "1/2",
      tone: "rose",
    });
    expect(checksBadge(joined.statuses.get("i-d"))).toEqual({
      text: "2/2 · 1 event",
      tone: "amber",
      title: "system-reboot: reboot",
    });
    expect(checksBadge(joined.statuses.get("i-b"))).toBeNull();
    expect(checksBadge(undefined)).toBeNull();
  });
});

describe("actions", () => {
  const running = instanceRow({
    instanceId: "i-run",
    name: "web",
    hibernation: true,
  });
  const stopped = instanceRow({ instanceId: "i-stop", state: "stopped" });
  const pending = instanceRow({
    instanceId: "i-pend",
    state: "pending",
    hibernation: true,
  });
  const current = [running, stopped, pending];

  it("splits the chosen ids into eligible and skipped, dropping ids without a row", () => {
    const plan = actionPlan("stop", ["i-run", "i-stop", "i-gone"], current);
    expect(plan.eligible.map((r) => r.instanceId)).toEqual(["i-run"]);
    expect(plan.skipped.map((r) => r.instanceId)).toEqual(["i-stop"]);
    expect(skippedText(plan.skipped)).toBe(
      "Skipped (wrong state): i-stop (stopped)",
    );
    expect(actionTitle("stop", 1)).toBe("Stop 1 instance?");
    expect(actionTitle("start", 2)).toBe("Start 2 instances?");
    expect(actionPlan("start", ["i-run", "i-stop"], current).eligible).toEqual([
      stopped,
    ]);
  });

  it.each<[string, string[], boolean]>([
    ["all running with hibernation", ["i-run"], true],
    ["one pending", ["i-run", "i-pend"], false],
    ["none eligible", ["i-stop"], false],
  ])("offers hibernate instead: %s", (_, ids, want) => {
    const plan = actionPlan("stop", ids, current);
    expect(canHibernateInstead("stop", plan.eligible)).toBe(want);
  });

  it("is offered only for stop", () => {
    expect(canHibernateInstead("reboot", [running])).toBe(false);
  });
});

describe("exports and favourites", () => {
  const tagged = instanceRow({
    instanceId: "i-t",
    name: "web",
    imdsTokens: "optional",
    tags: [
      { key: "Name", value: "web" },
      { key: "team", value: "a,b" },
    ],
  });
  const option = (
    over: Partial<RecommendationOption>,
  ): RecommendationOption => ({
    rank: 1,
    instanceType: "t3.small",
    performanceRisk: 1,
    projectedMetrics: [],
    monthlySavings: null,
    savingsCurrency: null,
    savingsPercent: null,
    migrationEffort: null,
    platformDifferences: [],
    ...over,
  });
  const advice = recommendation({
    instanceId: "i-t",
    options: [
      option({ monthlySavings: 12.5, savingsCurrency: "USD" }),
      option({ rank: 2, instanceType: "t4g.small" }),
    ],
  });

  it("writes a header and one line per shown row, quoting a tag value with a comma", () => {
    const joined: Joined = {
      statuses: new Map([["i-t", instanceStatus({ instanceId: "i-t" })]]),
      advice: { "i-t": advice },
    };
    const lines = toCsv(
      csvRows([tagged, instanceRow({ instanceId: "i-u" })], joined),
    )
      .trimEnd()
      .split("\n");
    expect(lines).toHaveLength(3);
    expect(lines[0].split(",")[0]).toBe("Name");
    expect(lines[1]).toContain(
      ',ok,ok,Over-provisioned,t3.small t4g.small,"Name=web; team=a,b"',
    );
    expect(lines[2]).toMatch(/^,i-u,running,/);
  });

  it("saves the IMDS token setting under idmsv2 and words the recommendations", () => {
    const item = toEc2Favorite(
      tagged,
      advice,
      {
        Account: "123456789012",
        Arn: "arn:aws:iam::123456789012:user/me",
        UserId: "u",
      },
      "eu-west-1",
    );
    expect(item).toMatchObject({
      type: "EC2",
      resourceId: "i-t",
      accountId: "123456789012",
      ownerId: "123456789012",
      region: "eu-west-1",
      idmsv2: "optional",
      reservationId: "",
      optimization: "Over-provisioned",
      recommendations: "t3.small (save 12.50 USD/mo); t4g.small",
      tags: '[{"key":"Name","value":"web"},{"key":"team","value":"a,b"}]',
    });
    expect(item).not.toHaveProperty("imdsTokens");
    const anonymous = toEc2Favorite(tagged, undefined, undefined, "us-east-1");
    expect(anonymous).toMatchObject({
      accountId: "unknown",
      userArn: "",
      optimization: "",
      recommendations: "",
    });
  });

  it("leaves out an empty session token from the back end's credentials", () => {
    expect(
      toBackendCredentials({
        accessKeyId: "A",
        secretAccessKey: "S",
        sessionToken: "",
      }),
    ).toEqual({ access_key_id: "A", secret_access_key: "S" });
    expect(
      toBackendCredentials({
        accessKeyId: "A",
        secretAccessKey: "S",
        sessionToken: "T",
      }),
    ).toEqual({
      access_key_id: "A",
      secret_access_key: "S",
      session_token: "T",
    });
  });
});

describe("shown values", () => {
  it.each<[string, string, string]>([
    [
      "vCPU",
      vcpuText(instanceRow({ cpuCores: 2, threadsPerCore: 2 })),
      "4 (2 cores × 2)",
    ],
    ["vCPU unknown", vcpuText(instanceRow({ cpuCores: null })), "—"],
    [
      "profile",
      profileName("arn:aws:iam::1:instance-profile/path/web-role"),
      "web-role",
    ],
    [
      "metric label",
      metricLabel({ name: "CPUUtilization", statistic: "Maximum", value: 1 }),
      "CPUUtilization (maximum)",
    ],
    [
      "metric value",
      metricValue({
        name: "CPUUtilization",
        statistic: "Maximum",
        value: 12.345,
      }),
      "12.3 %",
    ],
    [
      "metric count",
      metricValue({ name: "NETWORK_IN", statistic: null, value: 3 }),
      "3.0",
    ],
    [
      "zero saving",
      monthlySavingText({
        monthlySavings: 0,
        savingsCurrency: "USD",
        savingsPercent: 0,
      } as RecommendationOption),
      "—",
    ],
    [
      "saving",
      monthlySavingText({
        monthlySavings: 12.5,
        savingsCurrency: "USD",
        savingsPercent: 30,
      } as RecommendationOption),
      "12.50 USD (30 %)",
    ],
  ])("%s", (_, got, want) => {
    expect(got).toBe(want);
  });

  it("splits typed and pasted keywords and keeps one of each ignoring case", () => {
    expect(splitKeywords(" web ,  db  one\nx,,")).toEqual([
      "web",
      "db one",
      "x",
    ]);
    expect(splitKeywords("web db,cache", true)).toEqual(["web", "db", "cache"]);
    expect(addKeywords(["Web"], ["web", "db", "DB"])).toEqual(["Web", "db"]);
  });
});
