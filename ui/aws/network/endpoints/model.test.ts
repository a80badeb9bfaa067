import { describe, expect, it } from "vitest";
import { favoriteId } from "../../../lib/favorites";
import {
  endpointCsvLines,
  endpointFavorite,
  endpointRows,
  endpointRuleRows,
  filterEndpoints,
  policyText,
  routeLines,
  routeTablesTo,
  sortEndpoints,
  subnetField,
  vpcNames,
} from "./model";

const vpcs = vpcNames([
  { vpcId: "vpc-named", tagSet: { item: { key: "Name", value: "core" } } },
  { vpcId: "vpc-bare" },
]);

const endpoints = endpointRows([
  {
    vpcEndpointId: "vpce-s3",
    vpcEndpointType: "Gateway",
    serviceName: "com.amazonaws.us-east-1.s3",
    vpcId: "vpc-named",
    ownerId: 12345678901,
    state: "available",
    routeTableIdSet: { item: "rtb-1" },
    policyDocument: "%7B%22Statement%22%3A%5B%5D%7D",
  },
  {
    vpcEndpointId: "vpce-ssm",
    vpcEndpointType: "Interface",
    serviceName: "com.amazonaws.us-east-1.ssm",
    vpcId: "vpc-bare",
    ownerId: "111122223333",
    state: "pendingAcceptance",
    privateDnsEnabled: true,
    creationTimestamp: "2024-05-01T10:00:00.000Z",
    tagSet: { item: { key: "Name", value: "ssm" } },
    dnsEntrySet: {
      item: [
        { dnsName: "a.example", hostedZoneId: "Z1" },
        { dnsName: "b.example" },
      ],
    },
    subnetIdSet: { item: ["subnet-1", "subnet-2"] },
    groupSet: { item: { groupId: "sg-1", groupName: "endpoints" } },
  },
]);

const ids = (rows: { id: string }[]) => rows.map((r) => r.id);
const none = { vpc: "", gatewayOnly: false, interfaceOnly: false, text: "" };

describe("endpoint list", () => {
  it("reads single items and lists alike", () => {
    expect(endpoints[0]).toMatchObject({
      owner: "012345678901",
      routeTableIds: ["rtb-1"],
      privateDns: false,
    });
    expect(endpoints[1]).toMatchObject({
      name: "ssm",
      dnsNames: ["a.example", "b.example"],
      subnetIds: ["subnet-1", "subnet-2"],
      privateDns: true,
    });
  });

  it.each([
    [{}, ["vpce-s3", "vpce-ssm"]],
    [{ gatewayOnly: true }, ["vpce-s3"]],
    [{ interfaceOnly: true }, ["vpce-ssm"]],
    [{ vpc: "vpc-bare" }, ["vpce-ssm"]],
    [{ vpc: "vpc-gone" }, []],
    [{ text: " CORE " }, ["vpce-s3"]],
    [{ text: "pendingacc" }, ["vpce-ssm"]],
    [{ text: "interface" }, ["vpce-ssm"]],
  ])("%j", (f, expected) => {
    expect(ids(filterEndpoints(endpoints, { ...none, ...f }, vpcs))).toEqual(
      expected,
    );
  });

  it("sorts by the VPC name, else its id", () => {
    expect(
      ids(sortEndpoints(endpoints, { key: "vpc", desc: false }, vpcs)),
    ).toEqual(["vpce-s3", "vpce-ssm"]);
    expect(
      ids(sortEndpoints(endpoints, { key: "vpc", desc: false }, [])),
    ).toEqual(["vpce-ssm", "vpce-s3"]);
  });
});

describe("policy text", () => {
  it.each([
    ["%7B%22Statement%22%3A%5B%5D%7D", '{\n  "Statement": []\n}'],
    ['{"a":1}', '{\n  "a": 1\n}'],
    [
      "%7B%22Condition%22%3A%7B%22n%22%3A12345678901234567890%2C%22f%22%3A1.10%7D%7D",
      '{\n  "Condition": {\n    "n": 12345678901234567890,\n    "f": 1.10\n  }\n}',
    ],
    ["not%20json", "not json"],
    ["100%", "100%"],
    ["", ""],
  ])("%j", (document, text) => {
    expect(policyText(document)).toBe(text);
  });
});

describe("details", () => {
  it("words security-group rules one per permission", () => {
    const rows = endpointRuleRows({
      item: [
        { ipProtocol: "-1", ipRanges: { item: { cidrIp: "0.0.0.0/0" } } },
        {
          ipProtocol: "tcp",
          fromPort: 443,
          toPort: 443,
          ipRanges: {
            item: [
              { cidrIp: "10.0.0.0/16", description: "vpc" },
              { cidrIp: "10.1.0.0/16" },
            ],
          },
          groups: { item: { groupId: "sg-2" } },
          ipv6Ranges: { item: { cidrIpv6: "::/0" } },
        },
        { ipProtocol: "tcp", fromPort: 1024, toPort: 2048 },
      ],
    });
    expect(
      rows.map((r) => [r.protocol, r.ports, r.peer, r.description]),
    ).toEqual([
      ["All", "All", "0.0.0.0/0", "—"],
      ["TCP", "443", "10.0.0.0/16, 10.1.0.0/16, sg-2", "vpc"],
      ["TCP", "1024-2048", "—", "—"],
    ]);
  });

  it("keeps the route tables that route to the endpoint and marks that route", () => {
    const tables = [
      {
        routeTableId: "rtb-1",
        routeSet: {
          item: [
            { destinationCidrBlock: "10.0.0.0/16", gatewayId: "local" },
            { destinationPrefixListId: "pl-63a5400a", gatewayId: "vpce-s3" },
            { destinationCidrBlock: "0.0.0.0/0", natGatewayId: "nat-1" },
            {},
          ],
        },
      },
      {
        routeTableId: "rtb-2",
        routeSet: {
          item: { destinationCidrBlock: "0.0.0.0/0", gatewayId: "igw-1" },
        },
      },
    ];
    expect(routeTablesTo(tables, "vpce-s3").map((t) => t.routeTableId)).toEqual(
      ["rtb-1"],
    );
    expect(routeTablesTo(tables.slice(1), "vpce-s3")).toEqual([]);
    expect(
      routeLines(tables[0], "vpce-s3").map((r) => [
        r.destination,
        r.target,
        r.toEndpoint,
      ]),
    ).toEqual([
      ["10.0.0.0/16", "local", false],
      ["pl-63a5400a", "vpce-s3", true],
      ["0.0.0.0/0", "nat-1", false],
      ["—", "local", false],
    ]);
  });

  it("labels a known subnet by name and zone, an unknown one by its id", () => {
    const subnets = [
      {
        subnetId: "subnet-1",
        availabilityZone: "us-east-1a",
        cidrBlock: "10.0.1.0/24",
        tagSet: { item: { key: "Name", value: "app" } },
      },
    ];
    expect(subnetField("subnet-1", subnets)).toEqual({
      label: "app · us-east-1a",
      value: "subnet-1  10.0.1.0/24",
    });
    expect(subnetField("subnet-9", subnets)).toEqual({
      label: "subnet-9",
      value: "subnet-9",
    });
  });
});

describe("CSV and favourites", () => {
  it("gives one line per shown endpoint with the star", () => {
    expect(
      endpointCsvLines(endpoints, "", "us-east-1", new Set(["vpce-ssm"]), vpcs),
    ).toEqual([
      [
        "",
        "us-east-1",
        "vpce-s3",
        "",
        "Gateway",
        "com.amazonaws.us-east-1.s3",
        "vpc-named",
        "core",
        "available",
        "",
        "",
      ],
      [
        "",
        "us-east-1",
        "vpce-ssm",
        "ssm",
        "Interface",
        "com.amazonaws.us-east-1.ssm",
        "vpc-bare",
        "",
        "pendingAcceptance",
        "yes",
        "2024-05-01T10:00:00.000Z",
      ],
    ]);
  });

  it("saves an endpoint under the identity, else its owner", () => {
    const item = endpointFavorite(
      endpoints[1],
      { account: "", arn: "", region: "us-east-1" },
      vpcs,
    );
    expect(item).toMatchObject({
      type: "VPCEndpoint",
      accountId: "111122223333",
      resourceId: "vpce-ssm",
      subnetIds: "subnet-1, subnet-2",
      securityGroupIds: "sg-1",
      routeTableIds: "",
      dnsEntries: JSON.stringify([
        { dnsName: "a.example", hostedZoneId: "Z1" },
        { dnsName: "b.example" },
      ]),
      tags: JSON.stringify([{ key: "Name", value: "ssm" }]),
    });
    expect(favoriteId(item)).toBe("111122223333-vpce-vpce_ssm");
    expect(
      endpointFavorite(
        endpoints[0],
        { account: "999", arn: "arn", region: "r" },
        vpcs,
      ),
    ).toMatchObject({ accountId: "999", userArn: "arn", vpcName: "core" });
  });
});
