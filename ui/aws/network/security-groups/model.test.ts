import { describe, expect, it } from "vitest";
import {
  checkResult,
  effectiveVpc,
  filterGroups,
  filterRules,
  groupCsvLines,
  groupRows,
  isCheckableAddress,
  ruleAllows,
  ruleRows,
  sortGroups,
} from "./model";

const perms = (...items: unknown[]) => ({ item: items });
const v4 = (...cidrs: string[]) => ({
  item: cidrs.map((cidrIp) => ({ cidrIp })),
});

describe("rule rows", () => {
  it.each([
    [{ ipProtocol: "tcp", fromPort: 443, toPort: 443 }, "HTTPS", "TCP", "443"],
    [
      { ipProtocol: "tcp", fromPort: 0, toPort: 65535 },
      "All TCP",
      "TCP",
      "0-65535",
    ],
    [
      { ipProtocol: "tcp", fromPort: 8080, toPort: 8080 },
      "Custom TCP",
      "TCP",
      "8080",
    ],
    [{ ipProtocol: "6", fromPort: 22, toPort: 22 }, "SSH", "6", "22"],
    [{ ipProtocol: "-1" }, "All traffic", "All", "All"],
    [
      { ipProtocol: "-1", fromPort: -1, toPort: -1 },
      "All traffic",
      "All",
      "All",
    ],
    [{ ipProtocol: "udp", fromPort: 53, toPort: 53 }, "DNS (UDP)", "UDP", "53"],
    [
      { ipProtocol: "udp", fromPort: 0, toPort: 65535 },
      "All UDP",
      "UDP",
      "0-65535",
    ],
    [
      { ipProtocol: "UDP", fromPort: 1000, toPort: 2000 },
      "Custom UDP",
      "UDP",
      "1000-2000",
    ],
    [
      { ipProtocol: "icmp", fromPort: 8, toPort: -1 },
      "ICMP - IPv4",
      "ICMP",
      "8--1",
    ],
    [{ ipProtocol: "58" }, "ICMP - IPv6", "58", "All"],
    [{ ipProtocol: "47" }, "Custom protocol", "47", "All"],
  ])("%j reads %s", (perm, type, protocol, ports) => {
    const [row] = ruleRows(
      perms({ ...perm, ipRanges: v4("10.0.0.0/8") }),
      "Inbound",
      "1",
    );
    expect(row).toMatchObject({ type, protocol, ports });
  });

  it("gives one row per peer, in order, and one dash row for no peer", () => {
    const rows = ruleRows(
      perms(
        {
          ipProtocol: "tcp",
          fromPort: 80,
          toPort: 80,
          ipRanges: {
            item: [
              { cidrIp: "0.0.0.0/0", description: "web" },
              { cidrIp: "10.0.0.0/16" },
            ],
          },
          ipv6Ranges: { item: { cidrIpv6: "::/0" } },
          groups: {
            item: [
              { userId: "111122223333", groupId: "sg-own" },
              { userId: 44455566677, groupId: "sg-far" },
            ],
          },
          prefixListIds: { item: { prefixListId: "pl-1" } },
        },
        { ipProtocol: "-1" },
      ),
      "Inbound",
      "111122223333",
    );
    expect(
      rows.map((r) => [
        r.key,
        r.ipVersion,
        r.peerKind,
        r.peer,
        r.open,
        r.description,
      ]),
    ).toEqual([
      ["Inbound-0-0", "IPv4", "cidr", "0.0.0.0/0", true, "web"],
      ["Inbound-0-1", "IPv4", "cidr", "10.0.0.0/16", false, ""],
      ["Inbound-0-2", "IPv6", "cidr", "::/0", true, ""],
      ["Inbound-0-3", "—", "sg", "sg-own", false, ""],
      ["Inbound-0-4", "—", "sg", "044455566677/sg-far", false, ""],
      ["Inbound-0-5", "—", "prefix-list", "pl-1", false, ""],
      ["Inbound-1-0", "—", "none", "—", false, ""],
    ]);
  });
});

const groups = groupRows([
  {
    groupId: "sg-web",
    groupName: "web",
    groupDescription: "front door",
    vpcId: "vpc-2",
    ownerId: "111122223333",
    tagSet: { item: { key: "Name", value: "public-web" } },
    ipPermissions: perms(
      {
        ipProtocol: "tcp",
        fromPort: 443,
        toPort: 443,
        ipRanges: v4("0.0.0.0/0"),
      },
      {
        ipProtocol: "tcp",
        fromPort: 22,
        toPort: 22,
        ipRanges: v4("10.0.0.0/16"),
      },
      { ipProtocol: "tcp", fromPort: 9, toPort: 9 },
    ),
    ipPermissionsEgress: perms({ ipProtocol: "-1", ipRanges: v4("0.0.0.0/0") }),
  },
  {
    groupId: "sg-db",
    groupName: "db",
    groupDescription: "database",
    vpcId: "vpc-1",
    ownerId: "111122223333",
    ipPermissions: perms({
      ipProtocol: "tcp",
      fromPort: 5432,
      toPort: 5432,
      ipRanges: v4("192.168.0.0/16"),
    }),
  },
  { groupId: "sg-classic", groupName: "old", groupDescription: "" },
]);

describe("group list", () => {
  it("counts open, inbound and outbound rows (no-peer rows count in neither)", () => {
    expect(groups[0]).toMatchObject({
      openCount: 1,
      inCount: 2,
      outCount: 1,
      nameTag: "public-web",
    });
    expect(groups[0].inbound).toHaveLength(3);
    expect(groups[2]).toMatchObject({ openCount: 0, inCount: 0, outCount: 0 });
  });

  it.each([
    [{ vpc: "", openOnly: false, text: "" }, ["sg-web", "sg-db", "sg-classic"]],
    [{ vpc: "vpc-1", openOnly: false, text: "" }, ["sg-db"]],
    [{ vpc: "", openOnly: true, text: "" }, ["sg-web"]],
    [{ vpc: "", openOnly: false, text: " PUBLIC " }, ["sg-web"]],
    [{ vpc: "", openOnly: false, text: "database" }, ["sg-db"]],
    [{ vpc: "vpc-1", openOnly: true, text: "" }, []],
  ])("%j", (options, ids) => {
    expect(filterGroups(groups, options).map((g) => g.id)).toEqual(ids);
  });

  it("counts a VPC the list lacks as all, and sorts by the counts", () => {
    expect(effectiveVpc("vpc-1", groups)).toBe("vpc-1");
    expect(effectiveVpc("vpc-gone", groups)).toBe("");
    expect(
      sortGroups(groups, { key: "in", desc: true }).map((g) => g.id),
    ).toEqual(["sg-web", "sg-db", "sg-classic"]);
    expect(
      sortGroups(groups, { key: "vpcId", desc: false }).map((g) => g.id),
    ).toEqual(["sg-classic", "sg-db", "sg-web"]);
  });

  it("filters rules on any shown text", () => {
    expect(filterRules(groups[0].inbound, "ssh").map((r) => r.ports)).toEqual([
      "22",
    ]);
    expect(filterRules(groups[0].inbound, "ipv4")).toHaveLength(2);
  });
});

describe("IP check", () => {
  it.each([
    ["", true],
    [" 10.0.1.5 ", true],
    ["2001:db8::1", true],
    ["10.0.1.256", false],
    ["10.0.1", false],
    ["host.example", false],
  ])("%j usable: %s", (text, usable) => {
    expect(isCheckableAddress(text)).toBe(usable);
  });

  const inbound = (...cidrs: string[]) =>
    ruleRows(
      perms({
        ipProtocol: "-1",
        ipRanges: v4(...cidrs.filter((c) => !c.includes(":"))),
        ipv6Ranges: {
          item: cidrs
            .filter((c) => c.includes(":"))
            .map((cidrIpv6) => ({ cidrIpv6 })),
        },
      }),
      "Inbound",
      "1",
    );

  it.each([
    [
      "10.0.1.5",
      ["10.0.0.0/16", "0.0.0.0/0", "192.168.0.0/16"],
      [true, true, false],
    ],
    [
      "10.0.1.5",
      ["10.0.1.5/32", "10.0.1.4/31", "10.0.1.6/31", "10.0.0.0/abc"],
      [true, true, false, false],
    ],
    ["10.0.1.5", ["10.0.0.0/33", "::/0"], [false, false]],
    [
      "2001:db8::1",
      ["0.0.0.0/0", "::/0", "2001:db8::/32"],
      [false, true, false],
    ],
  ])("%s against %j", (address, cidrs, expected) => {
    expect(inbound(...cidrs).map((r) => ruleAllows(r, address))).toEqual(
      expected,
    );
  });

  it("never tests outbound, group or prefix-list rows", () => {
    const out = ruleRows(
      perms({ ipProtocol: "-1", ipRanges: v4("0.0.0.0/0") }),
      "Outbound",
      "1",
    );
    const sg = ruleRows(
      perms({ ipProtocol: "-1", groups: { item: { groupId: "sg-1" } } }),
      "Inbound",
      "1",
    );
    expect(ruleAllows(out[0], "10.0.0.1")).toBe(false);
    expect(ruleAllows(sg[0], "10.0.0.1")).toBe(false);
  });

  it("words the result", () => {
    expect(checkResult(1, "10.0.1.5")).toBe("Allowed by 1 rule");
    expect(checkResult(2, "10.0.1.5")).toBe("Allowed by 2 rules");
    expect(checkResult(0, "10.0.1.5")).toBe(
      "No inbound CIDR rule allows 10.0.1.5",
    );
  });
});

describe("CSV lines", () => {
  it("gives every rule of each group, inbound first, unfiltered", () => {
    const lines = groupCsvLines(groups.slice(0, 1), "", "us-east-1");
    expect(lines.map((l) => `${l[7]} ${l[9]} ${l[12]}`)).toEqual([
      "Inbound HTTPS 0.0.0.0/0",
      "Inbound SSH 10.0.0.0/16",
      "Inbound Custom TCP —",
      "Outbound All traffic 0.0.0.0/0",
    ]);
    expect(lines[0].slice(0, 7)).toEqual([
      "",
      "us-east-1",
      "sg-web",
      "web",
      "public-web",
      "vpc-2",
      "front door",
    ]);
  });
});
