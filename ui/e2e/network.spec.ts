import { mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import type { Locator, Page } from "@playwright/test";
import type { AwsPeers } from "./awsApp";
import { boto, expect, openAwsTool, test } from "./awsApp";
import { watchErrors } from "./pageErrors";

const unique = () => Math.random().toString(36).slice(2, 8);

// Presses a CSV button, answers the path prompt and returns what was written.
async function exportCsv(
  page: Page,
  aws: AwsPeers,
  button: Locator,
  name: string,
): Promise<string> {
  await button.click();
  const prompt = page.getByRole("dialog", { name: "Save file" });
  await expect(prompt.getByLabel("File path")).toHaveValue(/\.csv$/);
  // The back end writes files the page names itself only under Downloads.
  const folder = join(aws.bridge.home, "Downloads");
  mkdirSync(folder, { recursive: true });
  const target = join(folder, `${name}.csv`);
  await prompt.getByLabel("File path").fill(target);
  await prompt.getByRole("button", { name: "Choose" }).click();
  await expect(prompt).toBeHidden();
  await expect.poll(() => readFileSafe(target)).not.toBe("");
  return readFileSafe(target);
}

function readFileSafe(path: string): string {
  try {
    return readFileSync(path, "utf8");
  } catch {
    return "";
  }
}

async function favorites(aws: AwsPeers, type: string) {
  const response = await fetch(`${aws.bridge.origin}/ipc/fav_list`, {
    method: "POST",
    headers: {
      Authorization: `Bearer ${aws.bridge.token}`,
      "Content-Type": "application/json",
    },
    body: JSON.stringify({ options: { type, user_arn: null } }),
  });
  return (await response.json()) as { resource_id: string; data: string }[];
}

// Every screen here must run without console errors. Under the bridge the updater and the
// native save dialog answer "unavailable" (the page then asks for the path itself); the
// browser logs those refusals, so failed loads are judged by their address instead.
let consoleErrors: string[] = [];
test.beforeEach(({ page }) => {
  consoleErrors = watchErrors(page);
  page.on("response", (r) => {
    const expected = /\/plugin\/(updater\/check|dialog\/save)$/.test(r.url());
    if (r.status() >= 400 && !expected)
      consoleErrors.push(`${r.status()} ${r.url()}`);
  });
});
test.afterEach(() => {
  expect(consoleErrors).toEqual([]);
});

test.describe("VPC screen", () => {
  test("lists a VPC and its subnets, filters, stars and exports", async ({
    page,
    aws,
  }) => {
    const name = `net-${unique()}`;
    const [vpcId, subnetA, subnetB] = boto(
      aws,
      `
ec2 = client("ec2")
vpc = ec2.create_vpc(CidrBlock="10.7.0.0/16")["Vpc"]["VpcId"]
ec2.create_tags(Resources=[vpc], Tags=[{"Key": "Name", "Value": "${name}"}])
a = ec2.create_subnet(VpcId=vpc, CidrBlock="10.7.1.0/24", AvailabilityZone="us-east-1a")["Subnet"]["SubnetId"]
b = ec2.create_subnet(VpcId=vpc, CidrBlock="10.7.2.0/28", AvailabilityZone="us-east-1b")["Subnet"]["SubnetId"]
ec2.create_tags(Resources=[a], Tags=[{"Key": "Name", "Value": "web"}])
print(vpc, a, b)
`,
    )
      .trim()
      .split(" ");
    await openAwsTool(page, aws, "vpc");

    const vpcs = page.getByRole("table", { name: "VPCs" });
    await expect(vpcs.getByRole("row").nth(1)).toBeVisible();
    await page.getByPlaceholder("Name, VPC ID, CIDR, owner…").fill(name);
    const row = vpcs.getByRole("row").filter({ hasText: vpcId });
    await expect(row).toHaveCount(1);
    await expect(row).toContainText((65536).toLocaleString());
    await expect(vpcs.getByRole("row")).toHaveCount(2);
    await expect(
      page.getByRole("button", { name: "Clear 1 filter" }),
    ).toBeVisible();

    await row.getByRole("button", { name: vpcId }).click();
    const subnets = page.getByRole("table", { name: "Subnets" });
    const web = subnets.getByRole("row").filter({ hasText: subnetA });
    await expect(web).toContainText("10.7.1.0 – 10.7.1.255");
    await expect(web).toContainText("256 addresses");
    await expect(web).toContainText("% used");
    await expect(
      subnets.getByRole("row").filter({ hasText: subnetB }),
    ).toContainText("16 addresses");

    await page.getByRole("combobox", { name: "Zone" }).click();
    await page.getByRole("option", { name: "us-east-1b" }).click();
    await expect(
      subnets.getByRole("row").filter({ hasText: subnetA }),
    ).toHaveCount(0);
    await expect(
      subnets.getByRole("row").filter({ hasText: subnetB }),
    ).toHaveCount(1);
    await page
      .getByPlaceholder("Name, subnet ID, CIDR, zone…")
      .fill("nothing-like-this");
    await expect(
      page.getByText("Nothing matches the current filter."),
    ).toBeVisible();
    await page.getByRole("button", { name: "Clear 2 filters" }).click();
    await expect(subnets.getByRole("row")).toHaveCount(3);

    await row
      .getByRole("button", {
        name: "Add this VPC and its subnets to favorites",
      })
      .click();
    await expect(
      row.getByRole("button", { name: "Edit favorite" }),
    ).toBeVisible();
    const saved = await favorites(aws, "Subnet");
    expect(saved.map((f) => f.resource_id)).toEqual(
      expect.arrayContaining([subnetA, subnetB]),
    );
    await row.getByRole("button", { name: "Edit favorite" }).click();
    const edit = page.getByRole("dialog", { name: "Edit favorite" });
    await expect(
      edit.getByText("Saved with its 2 subnets.", { exact: false }),
    ).toBeVisible();
    await page.keyboard.press("Escape");
    await expect(edit).toBeHidden();

    const vpcCsv = await exportCsv(
      page,
      aws,
      page.getByRole("button", { name: "CSV" }).first(),
      `vpcs-${name}`,
    );
    expect(vpcCsv.split("\n")[0]).toBe(
      "Type,Name,ID,CIDR Block,First address,Last address,Total addresses,Available IPv4,Availability Zone,State,Owner Account,Tags",
    );
    expect(vpcCsv).toContain(
      `VPC,${name},${vpcId},10.7.0.0/16,10.7.0.0,10.7.255.255,65536,,,available,`,
    );

    const subnetCsv = await exportCsv(
      page,
      aws,
      page.getByRole("button", { name: "CSV" }).nth(1),
      `subnets-${name}`,
    );
    const lines = subnetCsv.trim().split("\n");
    expect(lines).toHaveLength(4);
    expect(lines[1]).toContain(`VPC,${name},${vpcId}`);
    expect(lines.slice(2).join("\n")).toContain(
      `Subnet,web,${subnetA},10.7.1.0/24,10.7.1.0,10.7.1.255,256,`,
    );
  });
});

test.describe("security groups screen", () => {
  test("lists a group with its rules, flags it open, checks an address and exports", async ({
    page,
    aws,
  }) => {
    const name = `sg-${unique()}`;
    const groupId = boto(
      aws,
      `
ec2 = client("ec2")
vpc = ec2.create_vpc(CidrBlock="10.8.0.0/16")["Vpc"]["VpcId"]
sg = ec2.create_security_group(GroupName="${name}", Description="e2e front door", VpcId=vpc)["GroupId"]
ec2.authorize_security_group_ingress(GroupId=sg, IpPermissions=[
  {"IpProtocol": "tcp", "FromPort": 443, "ToPort": 443, "IpRanges": [{"CidrIp": "0.0.0.0/0", "Description": "public https"}]},
  {"IpProtocol": "tcp", "FromPort": 22, "ToPort": 22, "IpRanges": [{"CidrIp": "10.0.0.0/16"}]},
])
print(sg)
`,
    ).trim();
    await openAwsTool(page, aws, "security-groups");

    const table = page.getByRole("table", { name: "Security groups" });
    await expect(table.getByRole("row").nth(1)).toBeVisible();
    await page.getByRole("button", { name: /Open to internet/ }).click();
    await page.getByPlaceholder("ID, name, description, VPC…").fill(name);
    const row = table.getByRole("row").filter({ hasText: groupId });
    await expect(row).toHaveCount(1);
    await expect(row.getByText("open 1")).toBeVisible();
    await expect(
      page.getByRole("button", { name: "Clear 2 filters" }),
    ).toBeVisible();

    await row.getByRole("button", { name: groupId }).click();
    const inbound = page.getByRole("table", { name: "Inbound rules" });
    await expect(
      inbound.getByRole("row").filter({ hasText: "HTTPS" }),
    ).toContainText("0.0.0.0/0");
    await expect(
      inbound.getByRole("row").filter({ hasText: "SSH" }),
    ).toContainText("10.0.0.0/16");
    await expect(
      page
        .getByRole("table", { name: "Outbound rules" })
        .getByRole("row")
        .filter({ hasText: "All traffic" }),
    ).toHaveCount(1);

    const ip = page.getByLabel("Check IP, e.g. 10.0.1.5");
    await ip.fill("10.0.999.1");
    await expect(
      page.getByRole("button", { name: "Check", exact: true }),
    ).toBeDisabled();
    await ip.fill("10.0.1.5");
    await ip.press("Enter");
    await expect(
      page.getByRole("status").filter({ hasText: "Allowed by 2 rules" }),
    ).toBeVisible();
    await ip.fill("192.168.1.1");
    await page.getByRole("button", { name: "Check", exact: true }).click();
    await expect(
      page.getByRole("status").filter({ hasText: "Allowed by 1 rule" }),
    ).toBeVisible();

    await page
      .getByPlaceholder("Type, port, CIDR, group, description…")
      .fill("ssh");
    await expect(inbound.getByRole("row")).toHaveCount(2);
    await expect(
      page
        .getByRole("table", { name: "Outbound rules" })
        .getByText("Nothing matches the current filter."),
    ).toBeVisible();

    const csv = await exportCsv(
      page,
      aws,
      page.getByRole("button", { name: "CSV" }),
      `sg-${name}`,
    );
    const lines = csv.trim().split("\n");
    expect(lines[0]).toBe(
      "Account,Region,Security group ID,Group name,Name tag,VPC,Description,Direction,IP version,Type,Protocol,Ports,Source/Destination,Rule description",
    );
    expect(lines.filter((l) => l.includes(groupId))).toHaveLength(3);
    expect(csv).toContain(`us-east-1,${groupId},${name},,`);
    expect(csv).toContain("Inbound,IPv4,HTTPS,TCP,443,0.0.0.0/0,public https");
  });
});

test.describe("long lists", () => {
  test("keeps only the rows in view in the page and scrolls to the last", async ({
    page,
    aws,
  }) => {
    const prefix = `many-${unique()}`;
    boto(
      aws,
      `
ec2 = client("ec2")
vpc = ec2.create_vpc(CidrBlock="10.3.0.0/16")["Vpc"]["VpcId"]
for i in range(300):
    ec2.create_security_group(GroupName=f"${prefix}-{i:03d}", Description="bulk", VpcId=vpc)
`,
    );
    await openAwsTool(page, aws, "security-groups");
    await page.getByPlaceholder("ID, name, description, VPC…").fill(prefix);
    const table = page.getByRole("table", { name: "Security groups" });
    await expect(table).toHaveAttribute("aria-rowcount", "301");
    await expect(table.getByRole("row").nth(1)).toBeVisible();
    expect(await table.getByRole("row").count()).toBeLessThan(100);
    await table.evaluate((node) => node.scrollTo(0, node.scrollHeight));
    await expect(
      table.getByRole("row").filter({ hasText: `${prefix}-299` }),
    ).toBeVisible();
  });
});

test.describe("Route 53 screen", () => {
  test("lists a zone and its records, filters, stars and exports", async ({
    page,
    aws,
  }) => {
    const tag = unique();
    const domain = `e2e-${tag}.example`;
    const zoneId = boto(
      aws,
      `
r53 = client("route53")
zone = r53.create_hosted_zone(Name="${domain}.", CallerReference="${domain}",
    HostedZoneConfig={"Comment": "e2e zone", "PrivateZone": False})["HostedZone"]["Id"]
def rr(name, kind, values, **extra):
    return {"Action": "CREATE", "ResourceRecordSet": dict(Name=name, Type=kind, TTL=60,
        ResourceRecords=[{"Value": v} for v in values], **extra)}
r53.change_resource_record_sets(HostedZoneId=zone, ChangeBatch={"Changes": [
    rr("www.${domain}.", "A", ["192.0.2.10"]),
    rr("${domain}.", "TXT", ['"one"', '"two"', '"three"']),
    rr("api.${domain}.", "CNAME", ["blue.${domain}"], SetIdentifier="blue", Weight=10),
]})
vpc = client("ec2").create_vpc(CidrBlock="10.9.0.0/16")["Vpc"]["VpcId"]
r53.create_hosted_zone(Name="corp-${tag}.internal.", CallerReference="corp-${tag}",
    HostedZoneConfig={"PrivateZone": True}, VPC={"VPCRegion": "us-east-1", "VPCId": vpc})
print(zone.split("/")[-1])
`,
    ).trim();
    await openAwsTool(page, aws, "route53");

    const zones = page.getByRole("table", { name: "Hosted zones" });
    await page.getByPlaceholder("Domain, zone ID, comment…").fill(tag);
    const row = zones.getByRole("row").filter({ hasText: zoneId });
    await expect(row).toHaveCount(1);
    await expect(row).toContainText("Public");
    await expect(row).toContainText("e2e zone");
    await expect(zones.getByRole("row")).toHaveCount(3);
    await page.getByRole("button", { name: /^Private/ }).click();
    await expect(zones.getByRole("row")).toHaveCount(2);
    await expect(zones.getByRole("row").nth(1)).toContainText(
      `corp-${tag}.internal`,
    );
    await page.getByRole("button", { name: /^Public/ }).click();
    await expect(
      page.getByRole("button", { name: /^Private/ }),
    ).toHaveAttribute("aria-pressed", "false");
    await expect(row).toHaveCount(1);

    await row.getByRole("button", { name: domain, exact: true }).click();
    const records = page.getByRole("table", { name: "Records" });
    await expect(
      records.getByRole("row").filter({ hasText: `www.${domain}` }),
    ).toContainText("192.0.2.10");
    await expect(
      records.getByRole("row").filter({ hasText: "TXT" }),
    ).toContainText('+2 more: "two", "three"');
    await expect(
      records.getByRole("row").filter({ hasText: `api.${domain}` }),
    ).toContainText("Weighted 10");
    await page.getByRole("combobox", { name: "Record type" }).click();
    await page.getByRole("option", { name: "CNAME" }).click();
    await expect(records.getByRole("row")).toHaveCount(2);
    await page.getByRole("button", { name: "Clear 1 filter" }).last().click();

    await row
      .getByRole("button", {
        name: "Add this zone and its records to favorites",
      })
      .click();
    await expect(
      row.getByRole("button", { name: "Edit favorite" }),
    ).toBeVisible();
    const saved = await favorites(aws, "Route53Record");
    expect(saved.map((f) => f.resource_id)).toEqual(
      expect.arrayContaining([
        `/hostedzone/${zoneId}-api.${domain}-CNAME-blue`,
        `/hostedzone/${zoneId}-${domain}-TXT`,
      ]),
    );

    const csv = await exportCsv(
      page,
      aws,
      page.getByRole("button", { name: "CSV" }).first(),
      `zones-${domain}`,
    );
    expect(csv.split("\n")[0]).toBe(
      "AWS Account ID,Domain,Zone ID,Zone type,Record name,Type,TTL,Routing,Set identifier,Value",
    );
    expect(csv.split("\n").filter((l) => l.includes(",TXT,"))).toHaveLength(3);
    expect(csv).toContain(
      `${domain},${zoneId},Public,api.${domain},CNAME,60,Weighted 10,blue,blue.${domain}`,
    );

    const recordCsv = await exportCsv(
      page,
      aws,
      page.getByRole("button", { name: "CSV" }).nth(1),
      `records-${domain}`,
    );
    expect(recordCsv).toContain(
      `${domain},${zoneId},Public,www.${domain},A,60,Simple,,192.0.2.10`,
    );
  });
});

test.describe("VPC endpoints screen", () => {
  test("lists endpoints, shows gateway and interface details, stars and exports", async ({
    page,
    aws,
  }) => {
    const name = `vpce-${unique()}`;
    const [vpcId, subnetId, groupId, tableId, gatewayId, interfaceId] = boto(
      aws,
      `
ec2 = client("ec2")
vpc = ec2.create_vpc(CidrBlock="10.6.0.0/16")["Vpc"]["VpcId"]
ec2.create_tags(Resources=[vpc], Tags=[{"Key": "Name", "Value": "${name}-net"}])
subnet = ec2.create_subnet(VpcId=vpc, CidrBlock="10.6.1.0/24", AvailabilityZone="us-east-1a")["Subnet"]["SubnetId"]
sg = ec2.create_security_group(GroupName="${name}-sg", Description="endpoint sg", VpcId=vpc)["GroupId"]
ec2.authorize_security_group_ingress(GroupId=sg, IpPermissions=[
  {"IpProtocol": "tcp", "FromPort": 443, "ToPort": 443, "IpRanges": [{"CidrIp": "10.6.0.0/16", "Description": "vpc https"}]}])
rtb = ec2.create_route_table(VpcId=vpc)["RouteTable"]["RouteTableId"]
gw = ec2.create_vpc_endpoint(VpcId=vpc, ServiceName="com.amazonaws.us-east-1.s3", VpcEndpointType="Gateway",
    RouteTableIds=[rtb], TagSpecifications=[{"ResourceType": "vpc-endpoint", "Tags": [{"Key": "Name", "Value": "${name}-s3"}]}])["VpcEndpoint"]["VpcEndpointId"]
itf = ec2.create_vpc_endpoint(VpcId=vpc, ServiceName="com.amazonaws.us-east-1.ssm", VpcEndpointType="Interface",
    SubnetIds=[subnet], SecurityGroupIds=[sg], PrivateDnsEnabled=True,
    TagSpecifications=[{"ResourceType": "vpc-endpoint", "Tags": [{"Key": "Name", "Value": "${name}-ssm"}]}])["VpcEndpoint"]["VpcEndpointId"]
print(vpc, subnet, sg, rtb, gw, itf)
`,
    )
      .trim()
      .split(" ");
    await openAwsTool(page, aws, "vpc-endpoints");

    const list = page.getByRole("table", { name: "VPC endpoints" });
    await page.getByPlaceholder("ID, name, service, VPC…").fill(name);
    await expect(list.getByRole("row")).toHaveCount(3);
    await expect(
      list.getByRole("row").filter({ hasText: gatewayId }),
    ).toContainText(`${name}-net`);
    await page.getByRole("button", { name: /^Interface/ }).click();
    await expect(list.getByRole("row")).toHaveCount(2);
    await page.getByRole("button", { name: /^Gateway/ }).click();
    await expect(
      page.getByRole("button", { name: /^Interface/ }),
    ).toHaveAttribute("aria-pressed", "false");
    const gatewayRow = list.getByRole("row").filter({ hasText: gatewayId });
    await expect(gatewayRow).toHaveCount(1);

    await gatewayRow.getByRole("button", { name: gatewayId }).click();
    const tables = page.getByRole("region", { name: /^Route tables/ });
    await expect(tables).toContainText("Route tables (1)");
    await tables.getByText(tableId).click();
    await expect(
      tables.getByRole("row").filter({ hasText: gatewayId }),
    ).toBeVisible();
    await expect(
      page.getByRole("region", { name: "Policy document" }),
    ).toBeVisible();

    await page.getByRole("button", { name: "Clear 2 filters" }).click();
    await page.getByPlaceholder("ID, name, service, VPC…").fill(name);
    const interfaceRow = list.getByRole("row").filter({ hasText: interfaceId });
    await interfaceRow.getByRole("button", { name: interfaceId }).click();
    await expect(page.getByText("Subnets (1)")).toBeVisible();
    await expect(page.getByText(`${subnetId}  10.6.1.0/24`)).toBeVisible();
    const groups = page.getByRole("region", { name: "Security groups (1)" });
    await groups.getByText(groupId).click();
    await expect(
      groups.getByRole("table", { name: "Inbound rules" }),
    ).toContainText("vpc https");
    await expect(
      groups.getByRole("table", { name: "Inbound rules" }),
    ).toContainText("10.6.0.0/16");

    await interfaceRow
      .getByRole("button", { name: "Add to favorites" })
      .click();
    await expect(
      interfaceRow.getByRole("button", { name: "Edit favorite" }),
    ).toBeVisible();
    const saved = await favorites(aws, "VPCEndpoint");
    const favorite = saved.find((f) => f.resource_id === interfaceId);
    expect(JSON.parse(favorite?.data ?? "{}")).toMatchObject({
      vpcName: `${name}-net`,
      subnetIds: subnetId,
      securityGroupIds: groupId,
    });

    const csv = await exportCsv(
      page,
      aws,
      page.getByRole("button", { name: "CSV" }),
      `endpoints-${name}`,
    );
    const lines = csv.trim().split("\n");
    expect(lines[0]).toBe(
      "AWS Account ID,Region,Endpoint ID,Name,Type,Service Name,VPC ID,VPC Name,State,Favorite,Creation Timestamp",
    );
    expect(lines).toHaveLength(3);
    expect(csv).toContain(
      `us-east-1,${interfaceId},${name}-ssm,Interface,com.amazonaws.us-east-1.ssm,${vpcId},${name}-net,`,
    );
    expect(lines.find((l) => l.includes(interfaceId))).toMatch(/,yes,/);
  });
});

test.describe("failures and remembered settings", () => {
  test("a zone that cannot be read is reported inside the zone export", async ({
    page,
    aws,
  }) => {
    const tag = unique();
    const [keptId, goneId] = boto(
      aws,
      `
r53 = client("route53")
ids = []
for name in ["kept", "gone"]:
    zone = r53.create_hosted_zone(Name=f"{name}-${tag}.example.", CallerReference=f"{name}-${tag}")["HostedZone"]["Id"]
    ids.append(zone.split("/")[-1])
r53.change_resource_record_sets(HostedZoneId=ids[0], ChangeBatch={"Changes": [{"Action": "CREATE",
    "ResourceRecordSet": {"Name": "www.kept-${tag}.example.", "Type": "A", "TTL": 60, "ResourceRecords": [{"Value": "192.0.2.7"}]}}]})
print(*ids)
`,
    )
      .trim()
      .split(" ");
    await openAwsTool(page, aws, "route53");
    await page.getByPlaceholder("Domain, zone ID, comment…").fill(tag);
    await expect(
      page.getByRole("table", { name: "Hosted zones" }).getByRole("row"),
    ).toHaveCount(3);
    boto(aws, `client("route53").delete_hosted_zone(Id="${goneId}")`);

    const csv = await exportCsv(
      page,
      aws,
      page.getByRole("button", { name: "CSV" }).first(),
      `zones-${tag}`,
    );
    const lines = csv.trim().split("\n");
    expect(lines.find((l) => l.includes(goneId))).toMatch(
      new RegExp(
        `^[0-9]*,gone-${tag}\\.example,${goneId},Public,,,,,,Error: AWS request failed: 404 - `,
      ),
    );
    expect(lines.filter((l) => l.includes(goneId))).toHaveLength(1);
    expect(csv).toContain(
      `kept-${tag}.example,${keptId},Public,www.kept-${tag}.example,A,60,Simple,,192.0.2.7`,
    );
  });

  test("details that fail show their error in their own pane", async ({
    page,
    aws,
  }) => {
    const name = `fails-${unique()}`;
    const endpointId = boto(
      aws,
      `
ec2 = client("ec2")
vpc = ec2.create_vpc(CidrBlock="10.5.0.0/16")["Vpc"]["VpcId"]
print(ec2.create_vpc_endpoint(VpcId=vpc, ServiceName="com.amazonaws.us-east-1.dynamodb", VpcEndpointType="Gateway",
    TagSpecifications=[{"ResourceType": "vpc-endpoint", "Tags": [{"Key": "Name", "Value": "${name}"}]}])["VpcEndpoint"]["VpcEndpointId"])
`,
    ).trim();
    // The details call asks moto for an endpoint it has never heard of.
    // The test reaches into the bridge's transport on purpose, as only a test may.
    // eslint-disable-next-line no-restricted-syntax
    await page.route("**/plugin/http/fetch", (route) => {
      const body = route.request().postData() ?? "";
      if (!body.includes(`VpcEndpointId.1=${endpointId}`))
        return route.continue();
      return route.continue({
        postData: body.replace(
          `VpcEndpointId.1=${endpointId}`,
          "VpcEndpointId.1=vpce-0123456789abcdef0",
        ),
      });
    });
    await openAwsTool(page, aws, "vpc-endpoints");
    await page.getByPlaceholder("ID, name, service, VPC…").fill(name);
    const list = page.getByRole("table", { name: "VPC endpoints" });
    const row = list.getByRole("row").filter({ hasText: endpointId });
    await row.getByRole("button", { name: endpointId }).click();
    await expect(page.getByRole("alert")).toBeVisible();
    await expect(page.getByText("Loading endpoint details…")).toBeHidden();
    await expect(row).toBeVisible();
  });

  test("lookups that fail leave route tables and group rules out of the details", async ({
    page,
    aws,
  }) => {
    const name = `lookup-${unique()}`;
    const [groupId, gatewayId, interfaceId] = boto(
      aws,
      `
ec2 = client("ec2")
vpc = ec2.create_vpc(CidrBlock="10.7.0.0/16")["Vpc"]["VpcId"]
subnet = ec2.create_subnet(VpcId=vpc, CidrBlock="10.7.1.0/24")["Subnet"]["SubnetId"]
sg = ec2.create_security_group(GroupName="${name}-sg", Description="lookup sg", VpcId=vpc)["GroupId"]
rtb = ec2.create_route_table(VpcId=vpc)["RouteTable"]["RouteTableId"]
tags = [{"ResourceType": "vpc-endpoint", "Tags": [{"Key": "Name", "Value": "${name}"}]}]
gw = ec2.create_vpc_endpoint(VpcId=vpc, ServiceName="com.amazonaws.us-east-1.s3", VpcEndpointType="Gateway",
    RouteTableIds=[rtb], TagSpecifications=tags)["VpcEndpoint"]["VpcEndpointId"]
itf = ec2.create_vpc_endpoint(VpcId=vpc, ServiceName="com.amazonaws.us-east-1.ssm", VpcEndpointType="Interface",
    SubnetIds=[subnet], SecurityGroupIds=[sg], TagSpecifications=tags)["VpcEndpoint"]["VpcEndpointId"]
print(sg, gw, itf)
`,
    )
      .trim()
      .split(" ");
    // The route table and security group lookups ask moto for ids it has never heard of.
    const unknown: Record<string, string> = {
      DescribeRouteTables: "RouteTableId.1=rtb-0123456789abcdef0",
      DescribeSecurityGroups: "GroupId.1=sg-0123456789abcdef0",
    };
    // eslint-disable-next-line no-restricted-syntax
    await page.route("**/plugin/http/fetch", (route) => {
      const body = route.request().postData() ?? "";
      const broken = body.replace(
        /Action=(DescribeRouteTables|DescribeSecurityGroups)\b/,
        (action: string, name: string) => `${action}&${unknown[name]}`,
      );
      return route.continue(broken === body ? undefined : { postData: broken });
    });
    await openAwsTool(page, aws, "vpc-endpoints");
    await page.getByPlaceholder("ID, name, service, VPC…").fill(name);
    const list = page.getByRole("table", { name: "VPC endpoints" });

    await list.getByRole("button", { name: gatewayId }).click();
    const policy = page.getByRole("region", { name: "Policy document" });
    await expect(policy).toBeVisible();
    await expect(page.getByText("Loading route tables…")).toBeHidden();
    await expect(
      page.getByRole("region", { name: /^Route tables/ }),
    ).toHaveCount(0);
    await expect(
      page.getByText("No route table routes to this endpoint."),
    ).toHaveCount(0);

    await list.getByRole("button", { name: interfaceId }).click();
    const groups = page.getByRole("region", { name: "Security groups (1)" });
    await groups.getByText(groupId).click();
    await expect(groups).toContainText("Rules not available.");
    await expect(groups.getByText("No inbound rules.")).toHaveCount(0);
  });

  test("a tab keeps its region, selection and filters across a reload", async ({
    page,
    aws,
  }) => {
    const name = `kept-${unique()}`;
    const groupId = boto(
      aws,
      `
ec2 = client("ec2", region="eu-west-1")
vpc = ec2.create_vpc(CidrBlock="10.4.0.0/16")["Vpc"]["VpcId"]
print(ec2.create_security_group(GroupName="${name}", Description="kept", VpcId=vpc)["GroupId"])
`,
    ).trim();
    await openAwsTool(page, aws, "security-groups");
    await page.getByRole("combobox", { name: "Region" }).click();
    await page.getByRole("option", { name: /^eu-west-1/ }).click();
    await page.getByPlaceholder("ID, name, description, VPC…").fill(name);
    const table = page.getByRole("table", { name: "Security groups" });
    await table.getByRole("button", { name: groupId }).click();
    await expect(
      page.getByRole("table", { name: "Outbound rules" }),
    ).toBeVisible();
    await expect(page.getByText("No inbound rules.")).toBeVisible();

    await page.reload();
    await expect(
      page.getByRole("heading", { level: 1, name: "NEBRIX" }),
    ).toBeVisible();
    await page.evaluate(() => {
      window.dispatchEvent(
        new CustomEvent("stratodesk:open-tool", {
          detail: { id: "security-groups" },
        }),
      );
    });
    await expect(
      page.getByPlaceholder("ID, name, description, VPC…"),
    ).toHaveValue(name);
    await expect(page.getByRole("combobox", { name: "Region" })).toContainText(
      "eu-west-1",
    );
    await expect(table.getByRole("row")).toHaveCount(2);
    await expect(
      page.getByRole("table", { name: "Outbound rules" }),
    ).toBeVisible();
  });
});
