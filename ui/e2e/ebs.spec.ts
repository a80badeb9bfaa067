import { existsSync, mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "@playwright/test";
import { boto, E2E_KEY, expect, openAwsTool, test as awsTest } from "./awsApp";
import { clippedTexts } from "./clipped";
import { watchErrors } from "./pageErrors";
import { filterValue, startPricingPeer } from "./pricingPeer";

// moto has no Price List: the GetProducts peer answers the four EC2 product families the screen
// asks for, and records each request's family.
const product = (usagetype: string, usd: string, volumeApiName?: string) =>
  JSON.stringify({
    product: {
      attributes: { usagetype, ...(volumeApiName ? { volumeApiName } : {}) },
    },
    terms: {
      OnDemand: {
        "S.T": { priceDimensions: { "S.T.D": { pricePerUnit: { USD: usd } } } },
      },
    },
  });
const FAMILIES: Record<string, string[]> = {
  Storage: [
    product("EBS:VolumeUsage.gp2", "0.10", "gp2"),
    product("EBS:VolumeUsage.gp3", "0.08", "gp3"),
  ],
  "Storage Snapshot": [product("EBS:SnapshotUsage", "0.05")],
  "System Operation": [product("EBS:VolumeP-IOPS.gp3", "0.005")],
  "Provisioned Throughput": [product("EBS:VolumeP-Throughput.gp3", "40.96")],
};

const test = awsTest.extend<
  object,
  { priceList: { endpoint: string; families: string[] } }
>({
  priceList: [
    // eslint-disable-next-line no-empty-pattern
    async ({}, use) => {
      const state = { endpoint: "", families: [] as string[] };
      const peer = await startPricingPeer(
        ({ target, input }) => {
          const family = filterValue(input, "productFamily") ?? "";
          state.families.push(family);
          const ok =
            target === "AWSPriceListService.GetProducts" &&
            input.ServiceCode === "AmazonEC2" &&
            filterValue(input, "regionCode") === "us-east-1";
          return ok
            ? {
                status: 200,
                body: {
                  FormatVersion: "aws_v1",
                  PriceList: FAMILIES[family] ?? [],
                },
              }
            : { status: 400, body: { __type: "ValidationException" } };
        },
        { secret: E2E_KEY.secret },
      );
      state.endpoint = peer.endpoint;
      await use(state);
      await peer.close();
    },
    { scope: "worker" },
  ],
  awsEnv: [
    async ({ priceList }, use) =>
      use({ AWS_ENDPOINT_URL_PRICING: priceList.endpoint }),
    { scope: "worker" },
  ],
});

interface Fixture {
  free: string;
  attached: string;
  orphan: string;
}

// Three resources in us-east-1: a volume attached to nothing, one attached to a running
// instance, and a snapshot whose source volume is gone.
function seed(aws: Parameters<typeof boto>[0], tag: string): Fixture {
  const out = boto(
    aws,
    `
ec2 = client("ec2")
def named(kind, name):
    return [{"ResourceType": kind, "Tags": [{"Key": "Name", "Value": name}]}]
image = ec2.describe_images()["Images"][0]["ImageId"]
inst = ec2.run_instances(ImageId=image, MinCount=1, MaxCount=1, InstanceType="t3.micro",
    Placement={"AvailabilityZone": "us-east-1a"}, TagSpecifications=named("instance", "${tag}-host"))["Instances"][0]["InstanceId"]
free = ec2.create_volume(AvailabilityZone="us-east-1a", Size=8, VolumeType="gp2", TagSpecifications=named("volume", "${tag}-free"))["VolumeId"]
att = ec2.create_volume(AvailabilityZone="us-east-1a", Size=20, VolumeType="gp3", TagSpecifications=named("volume", "${tag}-busy"))["VolumeId"]
ec2.attach_volume(VolumeId=att, InstanceId=inst, Device="/dev/sdf")
gone = ec2.create_volume(AvailabilityZone="us-east-1a", Size=4, VolumeType="gp2")["VolumeId"]
snap = ec2.create_snapshot(VolumeId=gone, Description="${tag} orphan", TagSpecifications=named("snapshot", "${tag}-orphan"))["SnapshotId"]
ec2.delete_volume(VolumeId=gone)
print(json.dumps({"free": free, "attached": att, "orphan": snap}))
`,
  );
  return JSON.parse(out.trim().split("\n").pop()!) as Fixture;
}

const row = (page: Page, grid: string, text: string) =>
  page
    .getByRole("grid", { name: grid })
    .getByRole("row")
    .filter({ hasText: text });

test("lists, classifies, filters, exports and deletes through the typed confirmation", async ({
  page,
  aws,
  priceList,
}) => {
  const tag = `e2e${Date.now().toString(36)}`;
  const ids = seed(aws, tag);
  const errors = watchErrors(page);
  await openAwsTool(page, aws, "ebs-viewer");

  await expect(row(page, "Volumes", `${tag}-free`)).toContainText(
    "Unattached",
    { timeout: 30_000 },
  );
  await expect(row(page, "Volumes", `${tag}-busy`)).toContainText("In use");
  // 8 GiB of gp2 at $0.10 per GB-month.
  await expect(row(page, "Volumes", `${tag}-free`)).toContainText("$0.80");
  await expect(row(page, "Volumes", `${tag}-busy`)).toContainText(
    `${tag}-host`,
  );

  // A keyword narrows the list to what matches.
  await page.getByLabel("Keywords").fill(`${tag}-free`);
  await expect(row(page, "Volumes", `${tag}-busy`)).toHaveCount(0);
  await expect(row(page, "Volumes", `${tag}-free`)).toHaveCount(1);
  await expect(
    page.getByRole("button", { name: "Clear 1 filter" }),
  ).toBeVisible();

  await page.getByRole("tab", { name: /^Snapshots/ }).click();
  await page.getByLabel("Keywords").fill(tag);
  await expect(row(page, "Snapshots", ids.orphan)).toContainText("Orphaned");
  await expect(row(page, "Snapshots", ids.orphan)).toContainText("(deleted)");

  // The shown list goes out as CSV through the path prompt (the window may write to Downloads).
  const downloads = join(aws.bridge.home, "Downloads");
  mkdirSync(downloads, { recursive: true });
  const target = join(downloads, `${tag}-snapshots.csv`);
  await page.getByRole("button", { name: "CSV", exact: true }).click();
  const prompt = page.getByRole("dialog", { name: "Save file" });
  await expect(prompt.getByLabel("File path")).toHaveValue(
    /^ebs-snapshots-.*-us-east-1-\d{8}-\d{6}\.csv$/,
  );
  await prompt.getByLabel("File path").fill(target);
  await prompt.getByRole("button", { name: "Choose" }).click();
  await expect(prompt).toBeHidden();
  await expect
    .poll(() =>
      existsSync(target) ? readFileSync(target, "utf8").split("\n")[0] : "",
    )
    .toBe(
      "Name,Snapshot ID,Description,Usage,AMI usage,Source volume,Volume exists,AMIs,Size GiB,Tier,Managed by,Encrypted,Created",
    );
  const lines = readFileSync(target, "utf8").trim().split("\n");
  expect(lines).toHaveLength(2);
  expect(lines[1]).toContain(
    `${tag}-orphan,${ids.orphan},${tag} orphan,orphaned,`,
  );

  // The raw tab shows the snapshot as listed, without the page's derived AMI usage.
  const details = page.getByRole("region", { name: "Details" });
  await row(page, "Snapshots", ids.orphan)
    .getByRole("button", { name: ids.orphan })
    .click();
  await details.getByRole("tab", { name: "Raw JSON" }).click();
  await expect(details).toContainText(`"snapshotId": "${ids.orphan}"`);
  await expect(details).not.toContainText("amiUsage");
  await details.getByRole("tab", { name: "Overview" }).click();

  await page.getByRole("tab", { name: /^Volumes/ }).click();
  await page.getByLabel("Keywords").fill(tag);
  // An id opens the details below the list.
  await row(page, "Volumes", `${tag}-busy`)
    .getByRole("button", { name: ids.attached })
    .click();
  await expect(details).toContainText(`Volume ${tag}-busy`);
  await expect(details).toContainText("Attachments (1)");
  await expect(details.getByRole("button", { name: "Delete" })).toHaveCount(0);

  // Delete: both volumes selected, only the unattached one is acted on.
  await row(page, "Volumes", `${tag}-free`).getByRole("checkbox").check();
  await row(page, "Volumes", `${tag}-busy`).getByRole("checkbox").check();
  await expect(page.getByText("2 selected")).toBeVisible();
  await page.getByRole("button", { name: "Delete", exact: true }).click();
  const dialog = page.getByRole("dialog", { name: "Delete 1 volume?" });
  await expect(dialog).toContainText(`Skipped: ${tag}-busy (in-use)`);
  await expect(dialog).toContainText("$0.80/mo saved");
  await expect(dialog).toContainText("A snapshot costs $0.05/GB-month.");
  await dialog
    .getByRole("checkbox", { name: /Snapshot each volume first/ })
    .uncheck();
  const confirm = dialog.getByRole("button", { name: "Delete 1" });
  await expect(confirm).toBeDisabled();
  const typed = dialog.getByPlaceholder("CnicacDx");
  await typed.fill("cnicacdx");
  await expect(confirm).toBeDisabled();
  await typed.fill("  CnicacDx ");
  await expect(confirm).toBeEnabled();
  await confirm.click();

  const results = page.getByRole("dialog", { name: "Delete volumes" });
  await expect(results).toContainText("1 succeeded, 0 failed.");
  await expect(results).toContainText(ids.free);
  await results.getByRole("button", { name: "Close" }).click();
  await expect(row(page, "Volumes", `${tag}-free`)).toHaveCount(0);
  await expect(row(page, "Volumes", `${tag}-busy`)).toHaveCount(1);

  const left = boto(
    aws,
    `
ec2 = client("ec2")
ids = {v["VolumeId"] for v in ec2.describe_volumes()["Volumes"]}
print(json.dumps({"free": "${ids.free}" in ids, "attached": "${ids.attached}" in ids}))
`,
  );
  expect(JSON.parse(left.trim())).toEqual({ free: false, attached: true });
  expect([...new Set(priceList.families)].sort()).toEqual(
    Object.keys(FAMILIES).sort(),
  );
  expect(errors).toEqual([]);
});

test("a snapshot that fails to delete shows its error while the other goes", async ({
  page,
  aws,
}) => {
  const tag = `e2e${Date.now().toString(36)}`;
  const [keep, gone] = JSON.parse(
    boto(
      aws,
      `
ec2 = client("ec2")
vol = ec2.create_volume(AvailabilityZone="us-east-1a", Size=1)["VolumeId"]
ids = [ec2.create_snapshot(VolumeId=vol, Description="${tag} " + n)["SnapshotId"] for n in ("one", "two")]
print(json.dumps(ids))
`,
    )
      .trim()
      .split("\n")
      .pop()!,
  ) as string[];
  await openAwsTool(page, aws, "ebs-viewer");
  await page.getByRole("tab", { name: /^Snapshots/ }).click();
  await page.getByLabel("Keywords").fill(tag);
  await expect(row(page, "Snapshots", tag)).toHaveCount(2, { timeout: 30_000 });
  await page.getByRole("checkbox", { name: "Select all shown" }).check();
  await page.getByRole("button", { name: "Delete", exact: true }).click();
  const dialog = page.getByRole("dialog", { name: "Delete 2 snapshots?" });
  await expect(dialog).toBeVisible();

  // The second one disappears behind the page's back before the user confirms.
  boto(aws, `client("ec2").delete_snapshot(SnapshotId="${gone}")`);
  await dialog.getByPlaceholder("CnicacDx").fill("CnicacDx");
  await dialog.getByRole("button", { name: "Delete 2" }).click();

  const results = page.getByRole("dialog", { name: "Delete snapshots" });
  await expect(results).toContainText("1 succeeded, 1 failed.");
  await expect(
    results.getByRole("definition").filter({ hasText: "DeleteSnapshot:" }),
  ).toHaveCount(1);
  await expect(results.locator("div", { hasText: gone }).last()).toContainText(
    "DeleteSnapshot: InvalidSnapshot.NotFound",
  );
  await expect(results.locator("div", { hasText: keep }).last()).toContainText(
    "ok",
  );
  const left = boto(
    aws,
    `print(json.dumps([s["SnapshotId"] for s in client("ec2").describe_snapshots(OwnerIds=["self"])["Snapshots"] if "${tag}" in s.get("Description", "")]))`,
  );
  expect(JSON.parse(left.trim())).toEqual([]);
});

test("at 1440×900 the volume list's headers and usage badges are not cut", async ({
  page,
  aws,
}) => {
  await page.setViewportSize({ width: 1440, height: 900 });
  const tag = `fit${Date.now().toString(36)}`;
  boto(
    aws,
    `
ec2 = client("ec2")
image = ec2.describe_images()["Images"][0]["ImageId"]
inst = ec2.run_instances(ImageId=image, MinCount=1, MaxCount=1, InstanceType="t3.micro",
    Placement={"AvailabilityZone": "us-east-1a"})["Instances"][0]["InstanceId"]
vol = ec2.create_volume(AvailabilityZone="us-east-1a", Size=8, VolumeType="gp2",
    TagSpecifications=[{"ResourceType": "volume", "Tags": [{"Key": "Name", "Value": "${tag}-parked"}]}])["VolumeId"]
ec2.attach_volume(VolumeId=vol, InstanceId=inst, Device="/dev/sdf")
ec2.stop_instances(InstanceIds=[inst])
`,
  );
  await openAwsTool(page, aws, "ebs-viewer");
  const parked = row(page, "Volumes", `${tag}-parked`);
  await expect(parked).toContainText("Stopped instance", { timeout: 20_000 });
  expect(
    await clippedTexts(
      parked.getByRole("gridcell").filter({ hasText: "Stopped instance" }),
    ),
  ).toEqual([]);
  expect(
    await clippedTexts(
      page
        .getByRole("grid", { name: "Volumes" })
        .locator("[role=columnheader] button > span"),
    ),
  ).toEqual([]);
});
