import { describe, expect, it } from "vitest";
import {
  accountText,
  cidrFacts,
  countLabel,
  nameOf,
  oneLineError,
  subnetUsage,
  tagsOf,
  tagsText,
  unwrap,
  usageClass,
} from "./model";
import { parseXml } from "../../xml";

describe("CIDR facts", () => {
  it.each([
    ["10.0.0.0/16", { first: "10.0.0.0", last: "10.0.255.255", total: 65536 }],
    ["10.0.1.7/24", { first: "10.0.1.0", last: "10.0.1.255", total: 256 }],
    [
      "0.0.0.0/0",
      { first: "0.0.0.0", last: "255.255.255.255", total: 2 ** 32 },
    ],
    ["192.168.5.9/32", { first: "192.168.5.9", last: "192.168.5.9", total: 1 }],
    [
      "172.31.255.200/1",
      { first: "128.0.0.0", last: "255.255.255.255", total: 2 ** 31 },
    ],
  ])("%s", (cidr, facts) => {
    expect(cidrFacts(cidr)).toEqual(facts);
  });

  it.each([
    "10.0.256.0/24",
    "10.0.0.0/33",
    "2001:db8::/56",
    "10.0.0/24",
    "10.0.0.0",
    "10.0.0.0/123",
    "",
    undefined,
  ])("%s gives no facts", (cidr) => {
    expect(cidrFacts(cidr)).toBeNull();
  });
});

describe("subnet usage", () => {
  it.each([
    ["10.0.1.0/24", 246, { usable: 251, available: 246, usedPercent: 2 }],
    ["10.0.1.0/24", "11", { usable: 251, available: 11, usedPercent: 96 }],
    ["10.0.2.0/28", 0, { usable: 11, available: 0, usedPercent: 100 }],
    ["10.0.2.0/30", 0, { usable: 0, available: 0, usedPercent: null }],
    [
      "10.0.2.0/24",
      undefined,
      { usable: 251, available: null, usedPercent: null },
    ],
    ["bad", 3, { usable: 0, available: 3, usedPercent: null }],
  ])("%s with %s available", (cidr, available, usage) => {
    expect(subnetUsage(cidr, available)).toEqual(usage);
  });

  it.each([
    [100, "rose"],
    [90, "rose"],
    [89, "amber"],
    [70, "amber"],
    [69, "muted"],
    [null, "muted"],
  ])("%s%% is shown %s", (percent, tone) => {
    expect(usageClass(percent)).toContain(tone === "muted" ? "muted" : tone);
  });
});

describe("tags", () => {
  it("reads one tag or a list, and words the Name and the text", () => {
    const one = { tagSet: { item: { key: "Name", value: "core" } } };
    const many = {
      tagSet: {
        item: [
          { key: "team", value: "net" },
          { key: "Name", value: 42 },
        ],
      },
    };
    expect(tagsOf(one)).toEqual([{ key: "Name", value: "core" }]);
    expect(nameOf(many)).toBe("42");
    expect(nameOf({})).toBe("");
    expect(tagsText(tagsOf(many))).toBe("team:net; Name:42");
  });
});

describe("small helpers", () => {
  it("keeps the leading zeros of an account the XML reader made a number", () => {
    expect(accountText(12345678901)).toBe("012345678901");
    expect(accountText("123456789012")).toBe("123456789012");
  });
  it("words counts while loading, unfiltered and filtered", () => {
    expect(countLabel(false, 0, 0)).toBe("…");
    expect(countLabel(true, 1200, 1200)).toBe((1200).toLocaleString());
    expect(countLabel(true, 2, 5)).toBe("2 / 5");
  });
  it.each([
    [
      'AWS request failed: 404 - <?xml version="1.0"?>\n<ErrorResponse><Error><Code>NoSuchHostedZone</Code><Message>No hosted zone found with ID: Z9</Message></Error></ErrorResponse>',
      "AWS request failed: 404 - No hosted zone found with ID: Z9",
    ],
    ["AWS request failed: 403", "AWS request failed: 403"],
    ["timed out\n  after 30 s", "timed out after 30 s"],
  ])("words %j on one line", (text, line) => {
    expect(oneLineError(text)).toBe(line);
  });
  it("turns an answer carrying an error into a failure", () => {
    expect(unwrap({ data: [1] })).toEqual([1]);
    expect(() => unwrap({ data: [], error: "AuthFailure" })).toThrow(
      "AuthFailure",
    );
  });
});

describe("texts from EC2's XML", () => {
  it("keeps tag values that only look like numbers as written", () => {
    const answer = parseXml(
      "<r><tagSet><item><key>cost-center</key><value>0042</value></item><item><key>ratio</key><value>1e3</value></item><item><key>n</key><value>12</value></item></tagSet><ownerId>012345678901</ownerId></r>",
    ).r as Record<string, unknown>;
    expect(tagsOf(answer)).toEqual([
      { key: "cost-center", value: "0042" },
      { key: "ratio", value: "1e3" },
      { key: "n", value: "12" },
    ]);
    expect(accountText(answer.ownerId)).toBe("012345678901");
  });
});
