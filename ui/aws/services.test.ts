import { beforeEach, describe, expect, it, vi } from "vitest";

const sent: { url: string; headers?: Record<string, string>; body?: string }[] = [];
let reply: (url: string, body?: string) => { status: number; body: string } = () => ({ status: 200, body: "" });

vi.mock("../lib/log", () => ({ debug: vi.fn(), error: vi.fn(), info: vi.fn(), warn: vi.fn(), trace: vi.fn() }));
vi.mock("../lib/nativeFetch", () => ({
  nativeFetch: vi.fn(async (url: string, request: { headers?: Record<string, string>; body?: string }) => {
    sent.push({ url, ...request });
    const r = reply(url, request.body);
    return { status: r.status, ok: r.status < 300, statusText: "", headers: [], text: async () => r.body };
  }),
}));

import { getPricingProducts, imageListParams, listEksClusters, listHostedZones, listSecurityGroups, listSubnets, listVpcEndpoints, toImageRecord } from "./services";

const keys = { accessKeyId: "AKIDEXAMPLE", secretAccessKey: "s" };
beforeEach(() => {
  sent.length = 0;
});

describe("EC2 answers", () => {
  it("reads one group as a list of one and none as an empty list", async () => {
    reply = () => ({ status: 200, body: "<DescribeSecurityGroupsResponse><securityGroupInfo><item><groupId>sg-1</groupId></item></securityGroupInfo></DescribeSecurityGroupsResponse>" });
    expect((await listSecurityGroups(keys, "eu-west-1")).data).toEqual([{ groupId: "sg-1" }]);
    reply = () => ({ status: 200, body: "<DescribeSecurityGroupsResponse><securityGroupInfo/></DescribeSecurityGroupsResponse>" });
    expect((await listSecurityGroups(keys, "eu-west-1")).data).toEqual([]);
    expect(sent[0].url).toBe("https://ec2.eu-west-1.amazonaws.com/");
  });

  it("follows a next token to the end of a listing", async () => {
    reply = (_url, body) =>
      body?.includes("NextToken=t%2B2")
        ? { status: 200, body: "<DescribeVpcEndpointsResponse><vpcEndpointSet><item><vpcEndpointId>vpce-2</vpcEndpointId></item></vpcEndpointSet></DescribeVpcEndpointsResponse>" }
        : { status: 200, body: "<DescribeVpcEndpointsResponse><vpcEndpointSet><item><vpcEndpointId>vpce-1</vpcEndpointId></item></vpcEndpointSet><nextToken>t+2</nextToken></DescribeVpcEndpointsResponse>" };
    expect((await listVpcEndpoints(keys, "eu-west-1")).data).toEqual([{ vpcEndpointId: "vpce-1" }, { vpcEndpointId: "vpce-2" }]);
    expect(sent).toHaveLength(2);
  });

  it("fails subnets with the status alone", async () => {
    reply = () => ({ status: 403, body: "<Response><Errors><Error><Message>no</Message></Error></Errors></Response>" });
    expect(await listSubnets(keys, "eu-west-1", "vpc-1")).toEqual({ data: [], error: "AWS request failed: 403" });
  });

  it("repairs an owner id read as a number and reads flags given as text", () => {
    const record = toImageRecord({ imageId: "ami-1", imageOwnerId: 12345678901, isPublic: "true", blockDeviceMapping: { item: { deviceName: "/dev/xvda", ebs: { volumeSize: 8, encrypted: "true" } } } });
    expect(record.OwnerId).toBe("012345678901");
    expect(record.Public).toBe(true);
    expect(record.BlockDeviceMappings).toEqual([{ DeviceName: "/dev/xvda", Ebs: { VolumeSize: 8, VolumeType: "", Encrypted: true, SnapshotId: "" } }]);
  });

  it.each([
    [{ namePattern: "web-server" }, ["Filter.1.Name", "name", "Filter.1.Value.1", "*web-server*"]],
    [{ namePattern: "web-*" }, ["Filter.1.Name", "name", "Filter.1.Value.1", "web-*"]],
    [{ owner: "self, 1234", architecture: "arm64", platform: "linux", state: "any" }, ["Owner.1", "self", "Owner.2", "1234", "Filter.1.Name", "architecture", "Filter.1.Value.1", "arm64"]],
  ])("image listing parameters for %j", (options, want) => {
    expect(imageListParams(options).flat()).toEqual([...want, "MaxResults", "200"]);
  });
});

describe("paged listings", () => {
  it("stops a Route 53 listing whose every answer is truncated after 500 pages", async () => {
    let n = 0;
    reply = () => {
      n += 1;
      return { status: 200, body: `<ListHostedZonesResponse><HostedZones><HostedZone><Id>/hostedzone/Z${n}</Id></HostedZone></HostedZones><IsTruncated>true</IsTruncated><NextMarker>M${n}</NextMarker></ListHostedZonesResponse>` };
    };
    const outcome = await listHostedZones(keys);
    expect(outcome.data).toHaveLength(500);
    expect(sent[1].url).toBe("https://route53.amazonaws.com/2013-04-01/hostedzone?marker=M1&maxitems=100");
  });

  it("words a refused EKS listing with its status and AWS message", async () => {
    reply = () => ({ status: 403, body: '{"message":"User is not authorized"}' });
    expect(await listEksClusters(keys, "eu-west-1")).toEqual({ data: [], error: "Failed to list EKS clusters (403): User is not authorized" });
  });

  it("sends the token header on Price List queries made with session keys", async () => {
    reply = () => ({ status: 200, body: '{"PriceList":["{\\"sku\\":\\"A\\"}"]}' });
    const outcome = await getPricingProducts({ ...keys, sessionToken: "tok" }, "AmazonEC2", []);
    expect(outcome.data).toEqual([{ sku: "A" }]);
    expect(sent[0].headers?.["x-amz-security-token"]).toBe("tok");
    expect(sent[0].headers?.["X-Amz-Target"]).toBe("AWSPriceListService.GetProducts");
    expect(sent[0].headers?.Authorization).not.toContain("x-amz-target");
  });
});
