import { describe, expect, it } from "vitest";
import type { FavoriteItem } from "../../../lib/favorites";
import { favoriteId } from "../../../lib/favorites";
import {
  effectiveType,
  filterRecords,
  filterZones,
  recordCsvLines,
  recordRows,
  routingOf,
  sortRecords,
  sortZones,
  staleRecordFavorites,
  ttlText,
  zoneErrorLine,
  zoneFavoriteItems,
  zoneRows,
} from "./model";

const zones = zoneRows([
  {
    Id: "/hostedzone/Z1PUB",
    Name: "example.com.",
    Config: { PrivateZone: false, Comment: "main site" },
    ResourceRecordSetCount: 12,
  },
  {
    Id: "/hostedzone/Z2PRIV",
    Name: "corp.internal.",
    Config: { PrivateZone: "true" },
    ResourceRecordSetCount: 3,
  },
  { Id: "/hostedzone/Z3", Name: "", Config: {} },
]);

const records = recordRows([
  {
    Name: "\\052.example.com.",
    Type: "A",
    TTL: 300,
    ResourceRecords: { ResourceRecord: { Value: "192.0.2.1" } },
  },
  {
    Name: "www.example.com.",
    Type: "A",
    AliasTarget: {
      HostedZoneId: "Z2FD",
      DNSName: "d111.cloudfront.net.",
      EvaluateTargetHealth: true,
    },
  },
  {
    Name: "example.com.",
    Type: "TXT",
    TTL: 60,
    ResourceRecords: {
      ResourceRecord: [
        { Value: '"v=spf1 -all"' },
        { Value: '"a"' },
        { Value: '"b"' },
      ],
    },
  },
  {
    Name: "api.example.com.",
    Type: "CNAME",
    TTL: 30,
    SetIdentifier: "blue",
    Weight: 10,
    ResourceRecords: { ResourceRecord: { Value: "blue.example.net" } },
  },
  { Name: "empty.example.com.", Type: "NS" },
]);

describe("zones", () => {
  it("reads ids, domains and the private flag", () => {
    expect(
      zones.map((z) => [z.zoneId, z.domain, z.isPrivate, z.recordCount]),
    ).toEqual([
      ["Z1PUB", "example.com", false, 12],
      ["Z2PRIV", "corp.internal", true, 3],
      ["Z3", "Unknown domain", false, null],
    ]);
  });

  it.each([
    [
      { publicOnly: false, privateOnly: false, text: "" },
      ["Z1PUB", "Z2PRIV", "Z3"],
    ],
    [{ publicOnly: true, privateOnly: false, text: "" }, ["Z1PUB", "Z3"]],
    [{ publicOnly: false, privateOnly: true, text: "" }, ["Z2PRIV"]],
    [{ publicOnly: false, privateOnly: false, text: " MAIN SITE " }, ["Z1PUB"]],
    [{ publicOnly: false, privateOnly: false, text: "z2" }, ["Z2PRIV"]],
  ])("%j", (options, ids) => {
    expect(filterZones(zones, options).map((z) => z.zoneId)).toEqual(ids);
  });

  it("sorts by type and by record count (absent as 0)", () => {
    expect(
      sortZones(zones, { key: "type", desc: false }).map((z) => z.zoneId),
    ).toEqual(["Z2PRIV", "Z1PUB", "Z3"]);
    expect(
      sortZones(zones, { key: "records", desc: false }).map((z) => z.zoneId),
    ).toEqual(["Z3", "Z2PRIV", "Z1PUB"]);
  });
});

describe("records", () => {
  it("shows names, alias values, TTLs and routing as the grid does", () => {
    expect(
      records.map((r) => [r.name, ttlText(r), r.values, r.routing]),
    ).toEqual([
      ["*.example.com", "300", ["192.0.2.1"], "Simple"],
      [
        "www.example.com",
        "alias",
        ["ALIAS → d111.cloudfront.net (evaluate health)"],
        "Simple",
      ],
      ["example.com", "60", ['"v=spf1 -all"', '"a"', '"b"'], "Simple"],
      ["api.example.com", "30", ["blue.example.net"], "Weighted 10"],
      ["empty.example.com", "—", [], "Simple"],
    ]);
    expect(records[1].isAlias).toBe(true);
  });

  it.each([
    [{ Weight: 0 }, "Weighted 0"],
    [{ Region: "eu-west-1" }, "Latency eu-west-1"],
    [{ Failover: "PRIMARY" }, "Failover PRIMARY"],
    [{ GeoLocation: { CountryCode: "DE" } }, "Geolocation DE"],
    [
      {
        GeoLocation: {
          ContinentCode: "NA",
          CountryCode: "US",
          SubdivisionCode: "WA",
        },
      },
      "Geolocation NA-US-WA",
    ],
    [{ GeoLocation: {} }, "Geolocation *"],
    [{ GeoLocation: "" }, "Geolocation *"],
    [{ GeoProximityLocation: { AWSRegion: "us-east-1" } }, "Geoproximity"],
    [{ CidrRoutingConfig: { CollectionId: "c" } }, "IP-based"],
    [{ MultiValueAnswer: "true" }, "Multivalue"],
    [{ MultiValueAnswer: false }, "Simple"],
  ])("%j routes as %s", (fields, routing) => {
    expect(routingOf(fields)).toBe(routing);
  });

  it("filters on any value, by type, and counts a type the zone lacks as all", () => {
    expect(filterRecords(records, "", "spf").map((r) => r.type)).toEqual([
      "TXT",
    ]);
    expect(filterRecords(records, "A", "").map((r) => r.name)).toEqual([
      "*.example.com",
      "www.example.com",
    ]);
    expect(filterRecords(records, "", "weighted").map((r) => r.name)).toEqual([
      "api.example.com",
    ]);
    expect(effectiveType("MX", records)).toBe("");
    expect(effectiveType("TXT", records)).toBe("TXT");
  });

  it("sorts by TTL with absent TTLs first", () => {
    expect(
      sortRecords(records, { key: "ttl", desc: false }).map((r) => ttlText(r)),
    ).toEqual(["alias", "—", "30", "60", "300"]);
  });
});

describe("CSV lines", () => {
  it("gives one line per value and reports a failed zone inside the file", () => {
    const lines = recordCsvLines("123456789012", zones[0], records);
    expect(lines).toHaveLength(6);
    expect(lines.filter((l) => l[5] === "TXT").map((l) => l[9])).toEqual([
      '"v=spf1 -all"',
      '"a"',
      '"b"',
    ]);
    expect(lines[1]).toEqual([
      "123456789012",
      "example.com",
      "Z1PUB",
      "Public",
      "www.example.com",
      "A",
      "",
      "Simple",
      "",
      "ALIAS → d111.cloudfront.net (evaluate health)",
    ]);
    expect(lines[5].slice(6, 9)).toEqual([30, "Weighted 10", "blue"]);
    expect(zoneErrorLine("", zones[1], "AccessDenied")).toEqual([
      "",
      "corp.internal",
      "Z2PRIV",
      "Private",
      "",
      "",
      "",
      "",
      "",
      "Error: AccessDenied",
    ]);
  });
});

describe("zone favourites", () => {
  it("saves a zone with all its record sets", () => {
    const items = zoneFavoriteItems(zones[0], records, {
      account: "",
      arn: "",
    });
    expect(items[0]).toMatchObject({
      type: "Route53Zone",
      accountId: "unknown",
      region: "global",
      resourceId: "/hostedzone/Z1PUB",
      hostedZoneId: "/hostedzone/Z1PUB",
      domainName: "example.com",
      isPrivate: false,
      recordCount: 5,
    });
    expect(
      items.slice(1).map((i) => [i.resourceId, i.ttl, i.recordValue]),
    ).toEqual([
      ["/hostedzone/Z1PUB-*.example.com-A", "300", "192.0.2.1"],
      [
        "/hostedzone/Z1PUB-www.example.com-A",
        "Alias",
        "ALIAS → d111.cloudfront.net (evaluate health)",
      ],
      ["/hostedzone/Z1PUB-example.com-TXT", "60", '"v=spf1 -all"\n"a"\n"b"'],
      [
        "/hostedzone/Z1PUB-api.example.com-CNAME-blue",
        "30",
        "blue.example.net",
      ],
      ["/hostedzone/Z1PUB-empty.example.com-NS", "Default", ""],
    ]);
    expect(items[4]).toMatchObject({
      setIdentifier: "blue",
      routingPolicy: "Weighted 10",
    });
    expect("setIdentifier" in items[1]).toBe(false);
    expect(favoriteId(items[4])).toBe(
      "unknown-r53-_hostedzone_Z1PUB-api_example_com_CNAME_blue",
    );
  });

  it("drops record favourites of a saved zone that were not saved again", () => {
    const saved = zoneFavoriteItems(zones[0], records.slice(0, 1), {
      account: "1",
      arn: "",
    });
    const fav = (id: string, type: string, hostedZoneId: string) =>
      ({ id, type, hostedZoneId }) as unknown as FavoriteItem;
    const stored = [
      fav(favoriteId(saved[1]), "Route53Record", "/hostedzone/Z1PUB"),
      fav(
        "1-r53-_hostedzone_Z1PUB-gone_A",
        "Route53Record",
        "/hostedzone/Z1PUB",
      ),
      fav("1-r53-_hostedzone_Z9-other_A", "Route53Record", "/hostedzone/Z9"),
    ];
    expect(
      staleRecordFavorites(
        stored,
        new Set(["/hostedzone/Z1PUB"]),
        new Set(saved.map(favoriteId)),
      ),
    ).toEqual(["1-r53-_hostedzone_Z1PUB-gone_A"]);
  });
});
