import { describe, expect, it, vi } from "vitest";

vi.mock("../../lib/ipc", () => ({ invoke: vi.fn() }));
vi.mock("../../lib/log", () => ({ debug: vi.fn(), error: vi.fn() }));

import type { FavoriteItem } from "../../lib/favorites";
import { removalPlan } from "./FavoriteSheet";
import { buildRows, cidrContains, KINDS, parseIpv4, rowsToCsv } from "./model";
import type { RowFilters } from "./model";

const base = { userArn: "u", region: "eu-west-1", createdAt: 1, updatedAt: 1, note: "", labels: [] };
const item = (over: Partial<FavoriteItem> & { id: string; type: string }): FavoriteItem =>
  ({ ...base, accountId: "1", resourceId: over.id, name: over.id, ...over }) as FavoriteItem;

const vpc = item({ id: "vpc-a", type: "VPC", vpcId: "vpc-a", name: "core", cidrBlock: "10.0.0.0/16" });
const web = item({ id: "sub-web", type: "Subnet", vpcId: "vpc-a", cidrBlock: "10.0.1.0/24", name: "web" });
const db = item({ id: "sub-db", type: "Subnet", vpcId: "vpc-a", cidrBlock: "10.0.2.0/24", name: "db" });
const orphan = item({ id: "sub-orphan", type: "Subnet", vpcId: "vpc-gone", cidrBlock: "10.9.0.0/24" });
const foreign = item({ id: "sub-foreign", type: "Subnet", vpcId: "vpc-a", accountId: "2", cidrBlock: "10.0.3.0/24" });
const other = item({ id: "vpc-b", type: "VPC", vpcId: "vpc-b", name: "edge", cidrBlock: "172.16.0.0/16" });
const all = [vpc, web, db, orphan, foreign, other];
const vpcKind = KINDS.find((k) => k.id === "vpc")!;
const none: RowFilters = { search: "", account: "", region: "", third: "", parentsOnly: false, lookup: null, sort: { key: "", desc: false } };
const ids = (rows: ReturnType<typeof buildRows>) => rows.map((r) => r.item.id);

describe("IPv4 reading", () => {
  it.each([
    ["10.0.1.5", true],
    ["ip-10-0-1-5", true],
    ["IP-10-0-1-5.eu-west-1.compute.internal", true],
    ["10.0.1.5:22", true],
    ["10.0.1.256", false],
    ["10.0.1", false],
  ])("%s", (text, readable) => {
    expect(parseIpv4(text)).toBe(readable ? parseIpv4("10.0.1.5") : null);
  });

  it("contains by the rounded-down block and refuses bad prefixes", () => {
    expect(cidrContains("10.0.1.77/24", parseIpv4("10.0.1.5")!)).toBe(true);
    expect(cidrContains("10.0.2.0/24", parseIpv4("10.0.1.5")!)).toBe(false);
    expect(cidrContains("0.0.0.0/0", parseIpv4("255.255.255.255")!)).toBe(true);
    expect(cidrContains("10.0.0.0/33", parseIpv4("10.0.0.1")!)).toBe(false);
  });
});

describe("the VPC tab's rows", () => {
  it("lists subnets only under their own account's VPC, never on their own", () => {
    expect(ids(buildRows(vpcKind, all, none))).toEqual(["vpc-a", "sub-web", "sub-db", "vpc-b"]);
  });

  it("searching a subnet's CIDR lists its VPC with only that subnet; the VPC's name lists all", () => {
    expect(ids(buildRows(vpcKind, all, { ...none, search: "10.0.2.0/24" }))).toEqual(["vpc-a", "sub-db"]);
    expect(ids(buildRows(vpcKind, all, { ...none, search: "core" }))).toEqual(["vpc-a", "sub-web", "sub-db"]);
    expect(ids(buildRows(vpcKind, all, { ...none, search: "core", parentsOnly: true }))).toEqual(["vpc-a"]);
  });

  it("a lookup keeps the VPCs holding the address with only the holding subnets, marked", () => {
    const rows = buildRows(vpcKind, all, { ...none, lookup: parseIpv4("10.0.1.5") });
    expect(ids(rows)).toEqual(["vpc-a", "sub-web"]);
    expect(rows.map((r) => r.hit)).toEqual([false, true]);
  });

  it("sorts parents and their children by the column, numbers as numbers", () => {
    const sorted = buildRows(vpcKind, all, { ...none, sort: { key: "name", desc: true } });
    expect(ids(sorted)).toEqual(["vpc-b", "vpc-a", "sub-web", "sub-db"]);
  });

  it("exports exactly the listed rows, children included", () => {
    const csv = rowsToCsv(vpcKind, buildRows(vpcKind, all, { ...none, search: "web" }));
    expect(csv.map((r) => r[0])).toEqual(["Kind", "VPC", "Subnet"]);
    expect(csv[0].at(-1)).toBe("Note");
  });

  it("removing a VPC takes its unlisted subnets along", () => {
    const plan = removalPlan(vpcKind, all, ["vpc-a", "unknown"]);
    expect(plan.listed.map((i) => i.id)).toEqual(["vpc-a"]);
    expect(plan.children.map((i) => i.id)).toEqual(["sub-web", "sub-db"]);
  });
});
