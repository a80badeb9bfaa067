import { describe, expect, it } from "vitest";
import type { FavoriteItem } from "../../../lib/favorites";
import { favoriteId } from "../../../lib/favorites";
import {
  effectiveZone,
  filterSubnets,
  filterVpcs,
  sortSubnets,
  sortVpcs,
  staleSubnetFavorites,
  subnetCsvLine,
  subnetRows,
  vpcCsvLine,
  vpcFavoriteItems,
  vpcRows,
} from "./model";

const vpcs = vpcRows([
  {
    vpcId: "vpc-b",
    cidrBlock: "10.0.0.0/16",
    ownerId: 12345678901,
    state: "available",
    isDefault: false,
    tagSet: { item: { key: "Name", value: "core" } },
  },
  {
    vpcId: "vpc-a",
    cidrBlock: "172.31.0.0/16",
    ownerId: "111122223333",
    state: "available",
    isDefault: "true",
  },
  {
    vpcId: "vpc-c",
    cidrBlock: "10.1.0.0/24",
    ownerId: "999",
    state: "pending",
  },
]);

const subnets = subnetRows([
  {
    subnetId: "subnet-1",
    cidrBlock: "10.0.1.0/24",
    availabilityZone: "us-east-1b",
    availableIpAddressCount: 246,
    state: "available",
    tagSet: {
      item: [
        { key: "Name", value: "web" },
        { key: "tier", value: "public" },
      ],
    },
  },
  {
    subnetId: "subnet-2",
    cidrBlock: "10.0.2.0/28",
    availabilityZone: "us-east-1a",
    availableIpAddressCount: 0,
    state: "available",
  },
  {
    subnetId: "subnet-3",
    cidrBlock: "10.0.3.0/26",
    availabilityZone: "us-east-1b",
  },
]);

const ids = (rows: { id: string }[]) => rows.map((r) => r.id);

describe("VPC list", () => {
  it("reads the records", () => {
    expect(vpcs[0]).toMatchObject({
      name: "core",
      owner: "012345678901",
      isDefault: false,
    });
    expect(vpcs[1].isDefault).toBe(true);
  });

  it.each([
    ["", ["vpc-b", "vpc-a", "vpc-c"]],
    ["  CORE ", ["vpc-b"]],
    ["172.31", ["vpc-a"]],
    ["0123", ["vpc-b"]],
    ["nothing", []],
  ])("search %j keeps %j", (text, expected) => {
    expect(ids(filterVpcs(vpcs, text))).toEqual(expected);
  });

  it.each([
    [{ key: "default", desc: false }, ["vpc-a", "vpc-b", "vpc-c"]],
    [{ key: "addresses", desc: false }, ["vpc-c", "vpc-b", "vpc-a"]],
    [{ key: "name", desc: true }, ["vpc-b", "vpc-a", "vpc-c"]],
    [{ key: "id", desc: false }, ["vpc-a", "vpc-b", "vpc-c"]],
    [{ key: "", desc: false }, ["vpc-b", "vpc-a", "vpc-c"]],
  ])("sort %j", (sort, expected) => {
    expect(ids(sortVpcs(vpcs, sort))).toEqual(expected);
  });
});

describe("subnet list", () => {
  it("counts a zone the subnets do not have as all zones", () => {
    expect(effectiveZone("us-east-1a", subnets)).toBe("us-east-1a");
    expect(effectiveZone("eu-west-1a", subnets)).toBe("");
    expect(effectiveZone("__all__", subnets)).toBe("");
  });

  it.each([
    ["", "", ["subnet-1", "subnet-2", "subnet-3"]],
    ["us-east-1b", "", ["subnet-1", "subnet-3"]],
    ["us-east-1b", "web", ["subnet-1"]],
    ["", "10.0.2", ["subnet-2"]],
  ])("zone %j and search %j", (zone, text, expected) => {
    expect(ids(filterSubnets(subnets, zone, text))).toEqual(expected);
  });

  it("sorts by available with unknown counts first, and by range", () => {
    expect(
      ids(sortSubnets(subnets, { key: "available", desc: false })),
    ).toEqual(["subnet-3", "subnet-2", "subnet-1"]);
    expect(ids(sortSubnets(subnets, { key: "range", desc: true }))).toEqual([
      "subnet-1",
      "subnet-3",
      "subnet-2",
    ]);
  });
});

describe("CSV lines", () => {
  it("words a VPC and a subnet", () => {
    expect(vpcCsvLine(vpcs[0])).toEqual([
      "VPC",
      "core",
      "vpc-b",
      "10.0.0.0/16",
      "10.0.0.0",
      "10.0.255.255",
      65536,
      "",
      "",
      "available",
      "012345678901",
      "Name:core",
    ]);
    expect(subnetCsvLine(subnets[0])).toEqual([
      "Subnet",
      "web",
      "subnet-1",
      "10.0.1.0/24",
      "10.0.1.0",
      "10.0.1.255",
      256,
      "246",
      "us-east-1b",
      "available",
      "",
      "Name:web; tier:public",
    ]);
    expect(subnetCsvLine(subnets[2]).slice(4, 8)).toEqual([
      "10.0.3.0",
      "10.0.3.63",
      64,
      "",
    ]);
  });
});

describe("VPC favourites", () => {
  it("saves a VPC with its subnets under the identity, else the owner", () => {
    const items = vpcFavoriteItems(vpcs[1], subnets.slice(2), {
      account: "",
      arn: "",
      region: "eu-west-1",
    });
    expect(items[0]).toMatchObject({
      type: "VPC",
      accountId: "111122223333",
      name: "(default)",
      resourceId: "vpc-a",
      vpcId: "vpc-a",
      totalAddresses: (65536).toLocaleString(),
      tags: "[]",
      region: "eu-west-1",
    });
    expect(items[0].userArn).toBeUndefined();
    expect(items[1]).toMatchObject({
      type: "Subnet",
      vpcId: "vpc-a",
      resourceId: "subnet-3",
      availableIpv4: "N/A",
    });
    expect(favoriteId(items[1])).toBe("111122223333-vpc-a-subnet-3");
    const named = vpcFavoriteItems({ ...vpcs[0], isDefault: true }, [], {
      account: "555",
      arn: "arn:x",
      region: "r",
    });
    expect(named[0]).toMatchObject({
      name: "core (default)",
      accountId: "555",
      userArn: "arn:x",
    });
  });

  it("finds the subnet favourites of saved VPCs whose subnet is gone", () => {
    const fav = (id: string, type: string, vpcId: string, resourceId: string) =>
      ({ id, type, vpcId, resourceId }) as unknown as FavoriteItem;
    const stored = [
      fav("v", "VPC", "vpc-a", "vpc-a"),
      fav("keep", "Subnet", "vpc-a", "subnet-1"),
      fav("gone", "Subnet", "vpc-a", "subnet-9"),
      fav("other", "Subnet", "vpc-z", "subnet-8"),
    ];
    expect(
      staleSubnetFavorites(stored, new Map([["vpc-a", new Set(["subnet-1"])]])),
    ).toEqual(["gone"]);
  });
});
