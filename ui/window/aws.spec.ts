import { expect, test } from "@playwright/test";
import { launchInstances } from "../e2e/ec2Peer";
import type { AwsWindow } from "./aws";
import { boto, openAwsTool, startAwsPeers } from "./aws";
import {
  bodyText,
  click,
  fill,
  find,
  gone,
  homeShown,
  openTool,
  waitText,
} from "./page";
import type { WindowApp } from "./windowApp";
import { screenshot } from "./windowApp";

// One moto for the file; each test starts its own window on the same home.
test.describe.configure({ mode: "serial" });

let aws: AwsWindow;
let app: WindowApp | undefined;

test.beforeAll(async () => {
  aws = await startAwsPeers();
});
test.afterEach(async () => {
  await app?.stop();
  app = undefined;
});
test.afterAll(async () => {
  await aws.stop();
});

function stateOf(id: string): string {
  return boto(
    aws.peers,
    `print(client("ec2").describe_instances(InstanceIds=["${id}"])["Reservations"][0]["Instances"][0]["State"]["Name"])`,
  ).trim();
}

test("the credential picker signs an account in; EC2 lists it and stops the confirmed instance", async () => {
  const uid = `w${Date.now().toString(36)}`;
  const [a, c] = [`a-${uid}`, `c-${uid}`];
  const ids = launchInstances(aws.peers, [a, c], [c]);
  app = await aws.start();
  const b = app.browser;
  await openAwsTool(b, "ec2");
  await screenshot(b, "ec2-signed-in");

  const box = await find(b, {
    role: "textbox",
    name: "Names, IDs, IPs or DNS names",
  });
  await box.setValue(uid);
  await b.keys("Enter");
  const row = (name: string) => ({ role: "row", name }) as const;
  await find(b, row(a));
  await find(b, { role: "text", name: "running", exact: true, within: row(a) });
  await find(b, { role: "text", name: "stopped", exact: true, within: row(c) });
  await screenshot(b, "ec2-list");

  await click(b, { role: "checkbox", name: `Select ${a}` });
  await click(b, { role: "checkbox", name: `Select ${c}` });
  await waitText(b, "2 selected");
  await click(b, { role: "button", name: "Stop", exact: true });
  const dialog = { role: "dialog", name: "Stop 1 instance?" } as const;
  await find(b, { role: "text", name: `${ids[a]} · running`, within: dialog });
  await find(b, {
    role: "text",
    name: `Skipped (wrong state): ${c} (stopped)`,
    within: dialog,
  });
  await screenshot(b, "ec2-stop-dialog");
  await click(b, { role: "button", name: "Stop 1", within: dialog });
  await gone(b, dialog);
  await expect.poll(() => stateOf(ids[a])).toMatch(/^(stopping|stopped)$/);
  await find(b, {
    role: "text",
    name: "stopp",
    within: row(a),
  });
  await screenshot(b, "ec2-stopped");
});

test("the playground's STS call validates typed keys, and the sealed keys survive a restart", async () => {
  const home = aws.newHome();
  app = await aws.start({ home });
  let b = app.browser;
  await homeShown(b);
  await openTool(b, "aws-credentials-playground");
  await click(b, { role: "tab", name: "Enter AWS Key/Secret/SessionToken" });
  await fill(b, { role: "textbox", name: "Access Key ID" }, aws.peers.key.id);
  await fill(
    b,
    { role: "textbox", name: "Secret Access Key" },
    aws.peers.key.secret,
  );
  await click(b, { role: "button", name: "Validate Credentials" });
  await find(b, { role: "region", name: "Validated Credentials" }, 30_000);
  const sealed = await b.execute(
    () => localStorage.getItem("stratodesk-aws-playground-credentials") ?? "",
  );
  expect(JSON.parse(sealed)).toMatchObject({ v: 2 });
  expect(sealed).not.toContain(aws.peers.key.secret);
  await screenshot(b, "playground-validated");

  // The sealed copy opens again in a new process: the store's key is the same one.
  expect(await app.close()).toBe(0);
  await app.stop();
  app = await aws.start({ home });
  b = app.browser;
  await homeShown(b);
  await openTool(b, "aws-credentials-playground");
  await find(b, { role: "region", name: "Caller Identity" }, 30_000);
  await screenshot(b, "playground-after-restart");
  await click(b, { role: "button", name: "Sign out" });
  await find(b, { role: "heading", name: "AWS Credentials for Checking" });
  expect(
    await b.execute(() =>
      localStorage.getItem("stratodesk-aws-playground-credentials"),
    ),
  ).toBeNull();
  expect(await bodyText(b)).not.toMatch(/not found/i);
});

test("the VPC screen lists a VPC and opens its subnets", async () => {
  const name = `net-${Date.now().toString(36)}`;
  const [vpcId, subnetA, subnetB] = boto(
    aws.peers,
    `
ec2 = client("ec2")
vpc = ec2.create_vpc(CidrBlock="10.7.0.0/16")["Vpc"]["VpcId"]
ec2.create_tags(Resources=[vpc], Tags=[{"Key": "Name", "Value": "${name}"}])
a = ec2.create_subnet(VpcId=vpc, CidrBlock="10.7.1.0/24", AvailabilityZone="us-east-1a")["Subnet"]["SubnetId"]
b = ec2.create_subnet(VpcId=vpc, CidrBlock="10.7.2.0/28", AvailabilityZone="us-east-1b")["Subnet"]["SubnetId"]
print(vpc, a, b)
`,
  )
    .trim()
    .split(" ");
  app = await aws.start();
  const b = app.browser;
  await openAwsTool(b, "vpc");
  const vpcs = { role: "table", name: "VPCs" } as const;
  await fill(b, { role: "textbox", name: "Name, VPC ID, CIDR, owner…" }, name);
  await find(b, { role: "row", name: vpcId, within: vpcs });
  await screenshot(b, "vpc-listed");
  await click(b, { role: "button", name: vpcId, exact: true, within: vpcs });
  const subnets = { role: "table", name: "Subnets" } as const;
  await find(b, {
    role: "row",
    name: "10.7.1.0 – 10.7.1.255",
    within: subnets,
  });
  await find(b, { role: "row", name: subnetA, within: subnets });
  await find(b, { role: "row", name: subnetB, within: subnets });
  await find(b, { role: "text", name: "16 addresses", within: subnets });
  await screenshot(b, "vpc-subnets");
});

test("the EBS clean-up screen classifies volumes and orphaned snapshots", async () => {
  const tag = `w${Date.now().toString(36)}`;
  const out = boto(
    aws.peers,
    `
ec2 = client("ec2")
def named(kind, name):
    return [{"ResourceType": kind, "Tags": [{"Key": "Name", "Value": name}]}]
image = ec2.describe_images()["Images"][0]["ImageId"]
inst = ec2.run_instances(ImageId=image, MinCount=1, MaxCount=1, InstanceType="t3.micro",
    Placement={"AvailabilityZone": "us-east-1a"}, TagSpecifications=named("instance", "${tag}-host"))["Instances"][0]["InstanceId"]
ec2.create_volume(AvailabilityZone="us-east-1a", Size=8, VolumeType="gp2", TagSpecifications=named("volume", "${tag}-free"))
att = ec2.create_volume(AvailabilityZone="us-east-1a", Size=20, VolumeType="gp3", TagSpecifications=named("volume", "${tag}-busy"))["VolumeId"]
ec2.attach_volume(VolumeId=att, InstanceId=inst, Device="/dev/sdf")
gone = ec2.create_volume(AvailabilityZone="us-east-1a", Size=4, VolumeType="gp2")["VolumeId"]
snap = ec2.create_snapshot(VolumeId=gone, Description="${tag} orphan", TagSpecifications=named("snapshot", "${tag}-orphan"))["SnapshotId"]
ec2.delete_volume(VolumeId=gone)
print(snap)
`,
  );
  const orphan = out.trim().split("\n").pop()!;
  app = await aws.start();
  const b = app.browser;
  await openAwsTool(b, "ebs-viewer");
  const volumes = { role: "[role=grid][aria-label=Volumes]" } as const;
  await find(b, { role: "row", name: `${tag}-free`, within: volumes }, 30_000);
  const rowText = async (grid: string, name: string) =>
    (
      await find(b, {
        role: "row",
        name,
        within: { role: `[role=grid][aria-label=${grid}]` },
      })
    ).getText();
  expect(await rowText("Volumes", `${tag}-free`)).toContain("Unattached");
  expect(await rowText("Volumes", `${tag}-busy`)).toContain("In use");
  await screenshot(b, "ebs-volumes");
  await click(b, { role: "tab", name: "Snapshots" });
  await fill(b, { role: "textbox", name: "Keywords" }, tag);
  await b.waitUntil(
    async () => (await rowText("Snapshots", orphan)).includes("Orphaned"),
    { timeout: 30_000, timeoutMsg: "the orphaned snapshot was not shown" },
  );
  await screenshot(b, "ebs-snapshots");
});
