// Read-only AWS calls the screens make themselves, on the page's signer. Every function but the
// policy validation answers { data, error? } and never throws.
import { errorBodyText } from "../lib/awsError";
import * as log from "../lib/log";
import { awsUriEncode, extractAwsErrorMessage, jsonPost, makeAwsRequest, queryPost, restXmlGet } from "./signer";
import type { AwsKeys, Outcome } from "./signer";
import { asList, asText, parseXml } from "./xml";
import type { XmlObject } from "./xml";

const EC2_VERSION = "2016-11-15";
const FAILED = /^AWS request failed: (\d+) - ([\s\S]*)$/;

const messageOf = (error: unknown) => (error instanceof Error ? error.message : typeof error === "string" ? error : "");
const ec2Host = (region: string) => `ec2.${region}.amazonaws.com`;

async function ec2Query(keys: AwsKeys, region: string, action: string, params: [string, string][] = [], statusOnly = false): Promise<XmlObject> {
  const { status, body } = await queryPost(keys, { host: ec2Host(region), region, service: "ec2" }, [
    ["Action", action],
    ["Version", EC2_VERSION],
    ...params,
  ]);
  if (status < 200 || status > 299) {
    if (statusOnly) {
      void log.error(`EC2 ${action} failed: ${body}`);
      throw new Error(`AWS request failed: ${status}`);
    }
    throw new Error(`AWS request failed: ${status} - ${errorBodyText(body)}`);
  }
  return parseXml(body);
}

function responseOf(answer: XmlObject, action: string): XmlObject {
  return ((answer[`${action}Response`] as XmlObject | undefined) ?? {}) as XmlObject;
}

// AWS answers these listings whole when no page size is asked for, but an answer that still
// carries a `nextToken` is followed, so a large account is never cut short without a word.
const EC2_PAGE_LIMIT = 100;

async function ec2List(
  keys: AwsKeys,
  region: string,
  action: string,
  setKey: string,
  params: [string, string][] = [],
  statusOnly = false,
): Promise<XmlObject[]> {
  const items: XmlObject[] = [];
  let token = "";
  for (let page = 0; page < EC2_PAGE_LIMIT; page++) {
    const answer = responseOf(
      await ec2Query(keys, region, action, token ? [...params, ["NextToken", token]] : params, statusOnly),
      action,
    );
    items.push(...asList<XmlObject>((answer[setKey] as XmlObject | undefined)?.item));
    token = asText(answer.nextToken);
    if (!token) break;
  }
  return items;
}

async function guarded<T>(failure: string, empty: T, body: () => Promise<T>): Promise<Outcome<T>> {
  try {
    return { data: await body() };
  } catch (error) {
    void log.error(`${failure}: ${messageOf(error)}`);
    return { data: empty, error: messageOf(error) || failure };
  }
}

// EKS

export interface EksClusterFacts {
  name: string;
  endpoint: string;
  caData: string;
  status: string;
  version: string;
  arn: string;
}

function eksFailure(prefix: string, error: unknown): string {
  const message = messageOf(error);
  const failed = FAILED.exec(message);
  return failed ? `${prefix} (${failed[1]}): ${extractAwsErrorMessage(failed[2])}` : message;
}

export async function listEksClusters(keys: AwsKeys, region: string): Promise<Outcome<string[]>> {
  try {
    const names: string[] = [];
    let token: string | undefined;
    do {
      const answer = await makeAwsRequest<{ clusters?: string[]; nextToken?: string | null }>(keys, {
        method: "GET",
        host: `eks.${region}.amazonaws.com`,
        path: "/clusters",
        query: token ? `nextToken=${awsUriEncode(token)}` : undefined,
        region,
        service: "eks",
        responseType: "json",
      });
      names.push(...(answer.clusters ?? []));
      token = answer.nextToken ?? undefined;
    } while (token);
    return { data: names.sort((a, b) => a.localeCompare(b)) };
  } catch (error) {
    void log.error(`Failed to list EKS clusters: ${messageOf(error)}`);
    return { data: [], error: eksFailure("Failed to list EKS clusters", error) };
  }
}

export async function describeEksCluster(keys: AwsKeys, region: string, name: string): Promise<Outcome<EksClusterFacts | undefined>> {
  try {
    const answer = await makeAwsRequest<{ cluster?: Record<string, unknown> }>(keys, {
      method: "GET",
      host: `eks.${region}.amazonaws.com`,
      path: `/clusters/${awsUriEncode(name)}`,
      region,
      service: "eks",
      responseType: "json",
    });
    const c = answer.cluster ?? {};
    return {
      data: {
        name: asText(c.name),
        endpoint: asText(c.endpoint),
        caData: asText((c.certificateAuthority as { data?: string } | undefined)?.data),
        status: asText(c.status),
        version: asText(c.version),
        arn: asText(c.arn),
      },
    };
  } catch (error) {
    void log.error(`Failed to describe EKS cluster: ${messageOf(error)}`);
    return { data: undefined, error: eksFailure("Failed to describe EKS cluster", error) };
  }
}

// EC2 networking

export async function listVpcs(keys: AwsKeys, region: string): Promise<Outcome<unknown>> {
  return guarded("Failed to list VPCs", [], async () => {
    const vpcs: unknown[] = [];
    let token = "";
    for (let page = 0; page < EC2_PAGE_LIMIT; page++) {
      const answer = responseOf(
        await makeAwsRequest(keys, {
          method: "GET",
          host: ec2Host(region),
          path: "/",
          query: `Action=DescribeVpcs${token ? `&NextToken=${awsUriEncode(token)}` : ""}&Version=${EC2_VERSION}`,
          region,
          service: "ec2",
          contentSha256: "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
        }),
        "DescribeVpcs",
      );
      const item = (answer.vpcSet as XmlObject | undefined)?.item;
      // A single page is answered as it came (one VPC stays an object, as the screen reads it).
      if (page === 0 && !asText(answer.nextToken)) return (item ?? []) as unknown;
      vpcs.push(...asList(item));
      token = asText(answer.nextToken);
      if (!token) break;
    }
    return vpcs as unknown;
  });
}

const vpcFilter = (vpcId: string): [string, string][] => [
  ["Filter.1.Name", "vpc-id"],
  ["Filter.1.Value.1", vpcId],
];

export async function listSubnets(keys: AwsKeys, region: string, vpcId: string): Promise<Outcome<XmlObject[]>> {
  return guarded("Failed to list subnets", [], async () => {
    return ec2List(keys, region, "DescribeSubnets", "subnetSet", vpcFilter(vpcId), true);
  });
}

export async function listSecurityGroups(keys: AwsKeys, region: string): Promise<Outcome<XmlObject[]>> {
  return guarded("Failed to list security groups", [], async () => {
    return ec2List(keys, region, "DescribeSecurityGroups", "securityGroupInfo");
  });
}

export async function getSecurityGroupRules(keys: AwsKeys, region: string, groupId: string): Promise<Outcome<unknown>> {
  return guarded<unknown>("Failed to get security group rules", null, async () => {
    const answer = await ec2Query(keys, region, "DescribeSecurityGroups", [["GroupId.1", groupId]]);
    return (responseOf(answer, "DescribeSecurityGroups").securityGroupInfo as XmlObject | undefined)?.item ?? null;
  });
}

export async function listVpcEndpoints(keys: AwsKeys, region: string): Promise<Outcome<XmlObject[]>> {
  return guarded("Failed to list VPC endpoints", [], async () => {
    return ec2List(keys, region, "DescribeVpcEndpoints", "vpcEndpointSet");
  });
}

export async function getRouteTables(keys: AwsKeys, region: string, vpcId: string): Promise<Outcome<XmlObject[]>> {
  return guarded("Failed to get route tables", [], async () => {
    return ec2List(keys, region, "DescribeRouteTables", "routeTableSet", vpcFilter(vpcId));
  });
}

export async function getVpcEndpointDetails(keys: AwsKeys, region: string, id: string): Promise<Outcome<XmlObject | null>> {
  return guarded<XmlObject | null>("Failed to get VPC endpoint details", null, async () => {
    const answer = await ec2Query(keys, region, "DescribeVpcEndpoints", [["VpcEndpointId.1", id]]);
    const first = asList<XmlObject>((responseOf(answer, "DescribeVpcEndpoints").vpcEndpointSet as XmlObject | undefined)?.item)[0];
    if (!first) throw new Error(`VPC endpoint ${id} not found`);
    return first;
  });
}

// Images

export interface ImageRecord {
  ImageId: string;
  Name: string;
  Description: string;
  State: string;
  Public: boolean;
  OwnerId: string;
  CreationDate: string;
  Architecture: string;
  Platform: string;
  PlatformDetails: string;
  RootDeviceType: string;
  VirtualizationType: string;
  Hypervisor: string;
  BlockDeviceMappings: { DeviceName: string; Ebs?: { VolumeSize: number; VolumeType: string; Encrypted: boolean; SnapshotId: string } }[];
  Tags: { Key: string; Value: string }[];
}

export interface ImageList {
  images: ImageRecord[];
  nextToken: string | null;
  hasMore: boolean;
}

const EMPTY_IMAGES: ImageList = { images: [], nextToken: null, hasMore: false };
const isTrue = (v: unknown) => v === true || v === "true";

function ownerText(value: unknown): string {
  if (typeof value === "number") {
    const text = String(value);
    return text.length === 11 ? `0${text}` : text;
  }
  return asText(value);
}

export function toImageRecord(item: XmlObject): ImageRecord {
  return {
    ImageId: asText(item.imageId),
    Name: asText(item.name),
    Description: asText(item.description),
    State: asText(item.imageState),
    Public: isTrue(item.isPublic),
    OwnerId: ownerText(item.imageOwnerId),
    CreationDate: asText(item.creationDate),
    Architecture: asText(item.architecture),
    Platform: asText(item.platform),
    PlatformDetails: asText(item.platformDetails),
    RootDeviceType: asText(item.rootDeviceType),
    VirtualizationType: asText(item.virtualizationType),
    Hypervisor: asText(item.hypervisor),
    BlockDeviceMappings: asList<XmlObject>((item.blockDeviceMapping as XmlObject | undefined)?.item).map((m) => {
      const ebs = m.ebs as XmlObject | undefined;
      return {
        DeviceName: asText(m.deviceName),
        ...(ebs
          ? {
              Ebs: {
                VolumeSize: Math.trunc(Number(ebs.volumeSize ?? 0)),
                VolumeType: asText(ebs.volumeType),
                Encrypted: isTrue(ebs.encrypted),
                SnapshotId: asText(ebs.snapshotId),
              },
            }
          : {}),
      };
    }),
    Tags: asList<XmlObject>((item.tagSet as XmlObject | undefined)?.item).map((t) => ({ Key: asText(t.key), Value: asText(t.value) })),
  };
}

const newestFirst = (a: ImageRecord, b: ImageRecord) => b.CreationDate.localeCompare(a.CreationDate);

export interface ImageListOptions {
  owner?: string;
  namePattern?: string;
  architecture?: string;
  platform?: string;
  state?: string;
  nextToken?: string | null;
}

export function imageListParams(options: ImageListOptions): [string, string][] {
  const params: [string, string][] = [];
  if (options.owner && options.owner !== "any") {
    options.owner
      .split(",")
      .map((o) => o.trim())
      .filter(Boolean)
      .forEach((o, i) => params.push([`Owner.${i + 1}`, o]));
  }
  const filters: [string, string][] = [];
  if (options.namePattern) filters.push(["name", options.namePattern.includes("*") ? options.namePattern : `*${options.namePattern}*`]);
  if (options.architecture && options.architecture !== "any") filters.push(["architecture", options.architecture]);
  if (options.platform === "windows") filters.push(["platform", "windows"]);
  if (options.state && options.state !== "any") filters.push(["state", options.state]);
  filters.forEach(([name, value], i) => {
    params.push([`Filter.${i + 1}.Name`, name], [`Filter.${i + 1}.Value.1`, value]);
  });
  if (options.nextToken) params.push(["NextToken", options.nextToken]);
  params.push(["MaxResults", "200"]);
  return params;
}

export async function listAmiImages(keys: AwsKeys, region: string, options: ImageListOptions): Promise<Outcome<ImageList>> {
  return guarded("Failed to list AMI images", EMPTY_IMAGES, async () => {
    const answer = responseOf(await ec2Query(keys, region, "DescribeImages", imageListParams(options)), "DescribeImages");
    const images = asList<XmlObject>((answer.imagesSet as XmlObject | undefined)?.item).map(toImageRecord).sort(newestFirst);
    const nextToken = asText(answer.nextToken) || null;
    return { images, nextToken, hasMore: nextToken !== null };
  });
}

export async function getAmiImageDetails(keys: AwsKeys, region: string, imageId: string): Promise<Outcome<ImageRecord | null>> {
  return guarded<ImageRecord | null>("Failed to get AMI image details", null, async () => {
    const answer = responseOf(await ec2Query(keys, region, "DescribeImages", [["ImageId.1", imageId]]), "DescribeImages");
    const first = asList<XmlObject>((answer.imagesSet as XmlObject | undefined)?.item)[0];
    if (!first) throw new Error(`AMI image ${imageId} not found`);
    return toImageRecord(first);
  });
}

// SSM walks for the AWS-recommended images

const IMAGE_ID = /^ami-[0-9a-fA-F]+$/;

export async function collectSsmAmiIds(keys: AwsKeys, region: string, path: string, recursive: boolean): Promise<Map<string, string>> {
  const ids = new Map<string, string>();
  let token: string | undefined;
  for (let page = 1; page <= 200; page += 1) {
    void log.debug(`collectSsmAmiIds SSM page ${page} path=${path} recursive=${recursive}`);
    const { status, body } = await jsonPost(
      keys,
      { host: `ssm.${region}.amazonaws.com`, region, service: "ssm", target: "AmazonSSM.GetParametersByPath" },
      { Path: path, Recursive: recursive, MaxResults: 10, ...(token ? { NextToken: token } : {}) },
    );
    if (status < 200 || status > 299) throw new Error(`AWS SSM request failed: ${status} - ${errorBodyText(body)}`);
    const answer = JSON.parse(body || "{}") as { Parameters?: { Name?: string; Value?: string }[]; NextToken?: string };
    for (const p of answer.Parameters ?? []) {
      if (!p.Name || !p.Value) continue;
      if (p.Name.endsWith("/image_id") && IMAGE_ID.test(p.Value)) ids.set(p.Value, p.Name);
      else if (!recursive && p.Value.startsWith("{")) {
        try {
          const inner = JSON.parse(p.Value) as { image_id?: unknown };
          if (typeof inner.image_id === "string" && IMAGE_ID.test(inner.image_id)) ids.set(inner.image_id, p.Name);
        } catch {
          // Not JSON after all: nothing to record.
        }
      }
    }
    token = answer.NextToken;
    if (!token) break;
  }
  return ids;
}

async function describeImageIds(keys: AwsKeys, region: string, ids: string[], namePattern?: string): Promise<ImageRecord[]> {
  const records: ImageRecord[] = [];
  for (let i = 0; i < ids.length; i += 100) {
    const chunk = ids.slice(i, i + 100).map((id, n) => [`ImageId.${n + 1}`, id] as [string, string]);
    const answer = responseOf(await ec2Query(keys, region, "DescribeImages", chunk), "DescribeImages");
    records.push(...asList<XmlObject>((answer.imagesSet as XmlObject | undefined)?.item).map(toImageRecord));
  }
  const needle = (namePattern ?? "").toLowerCase().replace(/\*/g, "");
  return records
    .filter((r) => !needle || r.Name.toLowerCase().includes(needle) || r.ImageId.toLowerCase().includes(needle))
    .sort(newestFirst);
}

export interface OptimizedImageOptions {
  distro: string;
  version: string;
  architecture: string;
  flavor?: string;
  namePattern?: string;
}

export async function listEksOptimizedAmis(keys: AwsKeys, region: string, options: OptimizedImageOptions): Promise<Outcome<ImageList>> {
  return guarded("Failed to list EKS optimized AMI images", EMPTY_IMAGES, async () => {
    const flavor = options.flavor ?? "standard";
    const arch = options.architecture;
    let path: string;
    let keep: (name: string) => boolean = () => true;
    if (options.distro === "bottlerocket") {
      path = `/aws/service/bottlerocket/aws-k8s-${options.version}${flavor === "nvidia" ? "-nvidia" : flavor === "fips" ? "-fips" : ""}`;
      if (arch && arch !== "any") keep = (name) => name.includes(`/${arch}/`);
    } else if (arch && arch !== "any") {
      path = `/aws/service/eks/optimized-ami/${options.version}/amazon-linux-2023/${arch}/${flavor}`;
    } else {
      path = `/aws/service/eks/optimized-ami/${options.version}/amazon-linux-2023`;
      if (options.distro === "amazon-linux-2023") keep = (name) => name.includes(`/x86_64/${flavor}/`) || name.includes(`/arm64/${flavor}/`);
    }
    const found = await collectSsmAmiIds(keys, region, path, true);
    const ids = [...found].filter(([, name]) => keep(name)).map(([id]) => id);
    if (ids.length === 0) {
      void log.debug(`No EKS optimized AMI parameters found under ${path}`);
      return EMPTY_IMAGES;
    }
    return { images: await describeImageIds(keys, region, ids, options.namePattern), nextToken: null, hasMore: false };
  });
}

export async function listEcsOptimizedAmis(keys: AwsKeys, region: string, options: OptimizedImageOptions): Promise<Outcome<ImageList>> {
  return guarded("Failed to list ECS optimized AMI images", EMPTY_IMAGES, async () => {
    const flavor = options.flavor ?? "standard";
    const arch = options.architecture || "any";
    const walks: { path: string; recursive: boolean }[] = [];
    if (options.distro === "bottlerocket") {
      walks.push({ path: `/aws/service/bottlerocket/aws-ecs-2${flavor === "nvidia" ? "-nvidia" : ""}`, recursive: true });
    } else {
      const base = `/aws/service/ecs/optimized-ami/${options.distro}`;
      if (flavor !== "standard") walks.push({ path: `${base}/${flavor}`, recursive: false });
      else {
        if (arch === "any" || arch === "x86_64") walks.push({ path: base, recursive: false });
        if (arch === "any" || arch === "arm64") walks.push({ path: `${base}/arm64`, recursive: false });
      }
    }
    const ids = new Set<string>();
    for (const walk of walks) {
      let found = await collectSsmAmiIds(keys, region, walk.path, walk.recursive);
      if (!walk.recursive && found.size === 0) found = await collectSsmAmiIds(keys, region, `${walk.path}/recommended`, true);
      for (const id of found.keys()) ids.add(id);
    }
    if (ids.size === 0) {
      void log.debug(`No ECS optimized AMI parameters found under ${walks.map((w) => w.path).join(", ")}`);
      return EMPTY_IMAGES;
    }
    let images = await describeImageIds(keys, region, [...ids], options.namePattern);
    if (arch !== "any") images = images.filter((i) => i.Architecture === arch);
    return { images, nextToken: null, hasMore: false };
  });
}

// Route 53

const ROUTE53 = { host: "route53.amazonaws.com", region: "us-east-1", service: "route53" };
const MAX_ROUTE53_PAGES = 500;

export function route53Query(pairs: [string, string][]): string {
  return pairs
    .map(([k, v]) => [awsUriEncode(k), awsUriEncode(v)] as const)
    .sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0))
    .map(([k, v]) => `${k}=${v}`)
    .join("&");
}

async function route53Get(keys: AwsKeys, path: string, pairs: [string, string][]): Promise<XmlObject> {
  const { status, body } = await restXmlGet(keys, ROUTE53, path, route53Query(pairs));
  if (status < 200 || status > 299) throw new Error(`AWS request failed: ${status} - ${errorBodyText(body)}`);
  return parseXml(body);
}

export async function listHostedZones(keys: AwsKeys): Promise<Outcome<XmlObject[]>> {
  return guarded("Failed to list hosted zones", [], async () => {
    const zones: XmlObject[] = [];
    let marker: string | undefined;
    for (let page = 0; page < MAX_ROUTE53_PAGES; page += 1) {
      const pairs: [string, string][] = [["maxitems", "100"]];
      if (marker) pairs.push(["marker", marker]);
      const answer = (await route53Get(keys, "/2013-04-01/hostedzone", pairs)).ListHostedZonesResponse as XmlObject | undefined;
      zones.push(...asList<XmlObject>((answer?.HostedZones as XmlObject | undefined)?.HostedZone));
      marker = asText(answer?.NextMarker) || undefined;
      if (!isTrue(answer?.IsTruncated) || !marker) break;
    }
    void log.debug(`Listed ${zones.length} Route53 hosted zones`);
    return zones;
  });
}

export async function listResourceRecordSets(keys: AwsKeys, zoneId: string): Promise<Outcome<XmlObject[]>> {
  return guarded("Failed to list resource record sets", [], async () => {
    const id = zoneId.replace(/^\/hostedzone\//, "");
    const records: XmlObject[] = [];
    let next: { name: string; type?: string; identifier?: string } | undefined;
    for (let page = 0; page < MAX_ROUTE53_PAGES; page += 1) {
      const pairs: [string, string][] = [["maxitems", "300"]];
      if (next) {
        pairs.push(["name", next.name]);
        if (next.type) pairs.push(["type", next.type]);
        if (next.identifier) pairs.push(["identifier", next.identifier]);
      }
      const answer = (await route53Get(keys, `/2013-04-01/hostedzone/${id}/rrset`, pairs)).ListResourceRecordSetsResponse as XmlObject | undefined;
      records.push(...asList<XmlObject>((answer?.ResourceRecordSets as XmlObject | undefined)?.ResourceRecordSet));
      const name = asText(answer?.NextRecordName);
      if (!isTrue(answer?.IsTruncated) || !name) break;
      next = { name, type: asText(answer?.NextRecordType) || undefined, identifier: asText(answer?.NextRecordIdentifier) || undefined };
    }
    void log.debug(`Listed ${records.length} record sets for zone ${id}`);
    return records;
  });
}

// Price List

export async function getPricingProducts(
  keys: AwsKeys,
  serviceCode: string,
  filters: unknown[],
  pageLimit = 10,
): Promise<Outcome<unknown[]>> {
  try {
    const products: unknown[] = [];
    let token: string | undefined;
    for (let page = 0; page < pageLimit; page += 1) {
      const { status, body } = await jsonPost(
        keys,
        { host: "api.pricing.us-east-1.amazonaws.com", region: "us-east-1", service: "pricing", target: "AWSPriceListService.GetProducts", signTarget: false },
        { ServiceCode: serviceCode, Filters: filters, FormatVersion: "aws_v1", MaxResults: 100, ...(token ? { NextToken: token } : {}) },
      );
      if (status < 200 || status > 299) throw new Error(`AWS Pricing API error ${status}: ${errorBodyText(body)}`);
      const answer = JSON.parse(body || "{}") as { PriceList?: unknown[]; NextToken?: string };
      for (const entry of answer.PriceList ?? []) products.push(typeof entry === "string" ? JSON.parse(entry) : entry);
      token = answer.NextToken;
      if (!token) break;
    }
    return { data: products };
  } catch (error) {
    void log.debug(`Error getting pricing products: ${messageOf(error)}`);
    void log.error(`Failed to fetch pricing data from AWS: ${messageOf(error)}`);
    return { data: [], error: messageOf(error) || "Failed to fetch pricing data from AWS" };
  }
}

// IAM Access Analyzer (failures reach the caller)

export async function validatePolicyWithAccessAnalyzer(
  keys: AwsKeys,
  region: string,
  policyDocument: string,
  kind: "identity" | "scp" | "resource" | "trust",
): Promise<unknown[]> {
  const policyType = kind === "identity" ? "IDENTITY_POLICY" : kind === "scp" ? "SERVICE_CONTROL_POLICY" : "RESOURCE_POLICY";
  const body: Record<string, unknown> = { policyDocument, policyType, locale: "EN" };
  if (kind === "trust") body.validatePolicyResourceType = "AWS::IAM::AssumeRolePolicyDocument";
  const findings: unknown[] = [];
  let token: string | undefined;
  do {
    const answer = await makeAwsRequest<{ findings?: unknown[]; nextToken?: string }>(keys, {
      method: "POST",
      host: `access-analyzer.${region}.amazonaws.com`,
      path: "/policy/validation",
      query: token ? `nextToken=${awsUriEncode(token)}` : undefined,
      region,
      service: "access-analyzer",
      headers: { "content-type": "application/json" },
      payload: JSON.stringify(body),
      responseType: "json",
    });
    findings.push(...(answer.findings ?? []));
    token = answer.nextToken;
  } while (token);
  return findings;
}
