import { beforeEach, describe, expect, it, vi } from "vitest";

const calls: { name: string; args: unknown }[] = [];
vi.mock("./log", () => ({ debug: vi.fn(), error: vi.fn(), info: vi.fn(), warn: vi.fn(), trace: vi.fn() }));
vi.mock("./ipc", () => ({
  invoke: vi.fn(async (name: string, args: unknown) => {
    calls.push({ name, args });
    return 1;
  }),
}));

import { favoriteId, fromFavoriteRows, parseLabels, parseTags, removeFavorites, saveFavorites, serializeTags, toFavoriteRecord } from "./favorites";
import type { FavoriteRow } from "./favorites";

beforeEach(() => {
  calls.length = 0;
});

describe("favourite ids", () => {
  it.each([
    [{ type: "VPC", accountId: "1", resourceId: "vpc-1", vpcId: "vpc-1" }, "1-vpc-1-vpc"],
    [{ type: "Subnet", accountId: "1", resourceId: "subnet-2", vpcId: "vpc-1" }, "1-vpc-1-subnet-2"],
    [{ type: "EC2", accountId: 12, resourceId: "i-3" }, "12-ec2-i-3"],
    [{ type: "Certificate", accountId: "1", resourceId: "arn:aws:acm:r:1:certificate/x-y" }, "1-cert-arn_aws_acm_r_1_certificate_x_y"],
    [{ type: "VPCEndpoint", resourceId: "vpce-9" }, "-vpce-vpce_9"],
    [{ type: "Route53Zone", accountId: "1", resourceId: "/hostedzone/Z1", hostedZoneId: "/hostedzone/Z1" }, "1-r53-_hostedzone_Z1-zone"],
    [{ type: "Route53Record", accountId: "1", resourceId: "x", hostedZoneId: "/hostedzone/Z1", recordName: "www", recordType: "A", setIdentifier: "blue" }, "1-r53-_hostedzone_Z1-www_A_blue"],
  ] as const)("%j", (item, want) => {
    expect(favoriteId(item as never)).toBe(want);
  });
});

describe("stored records", () => {
  it("keeps detail fields in data, nulls included, and stores an unknown user as anonymous", () => {
    const record = toFavoriteRecord({ id: "x", type: "EC2", resourceId: "i-1", name: "web", state: "running", keyName: null, skipped: undefined }, 1000);
    expect(record).toMatchObject({ userArn: "anonymous", accountId: "", region: "", createdAt: 1000, updatedAt: 1000, dataVersion: 1 });
    expect(record.data).toBe('{"state":"running","keyName":null}');
  });

  it("reads rows back with base fields winning and labels kept only as strings", () => {
    const row: FavoriteRow = {
      id: "x",
      user_arn: "arn",
      account_id: "1",
      region: "eu-west-1",
      type: "EC2",
      resource_id: "i-1",
      name: "web",
      created_at: 5,
      updated_at: 6,
      note: null,
      labels: '["a", 3, "b"]',
      data_version: 1,
      data: '{"state":"running","name":"shadowed"}',
    };
    expect(fromFavoriteRows([row])[0]).toMatchObject({ name: "web", state: "running", note: "", labels: ["a", "b"] });
    expect(() => fromFavoriteRows([{ ...row, data: "{broken" }])).toThrow();
  });

  it.each([
    ["", []],
    ['[{"key":"team","value":"core"},{"value":"no key"}]', [{ key: "team", value: "core" }]],
    ["team: core; env", [{ key: "team", value: "core" }, { key: "env", value: "" }]],
    ["[not json", []],
  ])("parseTags(%j)", (text, want) => {
    expect(parseTags(text)).toEqual(want);
  });

  it("drops tags without a key and reads labels that are not an array as none", () => {
    expect(serializeTags([{ key: "a", value: null }, { key: "", value: "x" }])).toBe('[{"key":"a","value":""}]');
    expect(parseLabels('{"a":1}')).toEqual([]);
    expect(parseLabels("oops")).toEqual([]);
  });

  it("makes no call for empty saves and removals", async () => {
    expect(await saveFavorites([])).toBe(0);
    expect(await removeFavorites([])).toBe(0);
    expect(calls).toEqual([]);
  });
});
