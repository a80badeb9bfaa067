import type { Page } from "@playwright/test";
import type { AwsPeers } from "./awsApp";
import { boto, openAwsTool, routeApp, test as awsTest } from "./awsApp";
import type { Bridge } from "./bridge";
import { cutHeaders, expectFits } from "./dialogFit";
import { expect, test } from "./fixtures";

// Every dialog a first session meets, opened in the smallest window we promise (1280×800):
// nothing in it may stick out, scroll sideways or be cut short.
test.use({ viewport: { width: 1280, height: 800 } });

async function openTool(page: Page, bridge: Bridge, id: string) {
  await routeApp(page, bridge);
  await page.goto(bridge.url);
  await expect(
    page.getByRole("heading", { level: 1, name: "NEBRIX" }),
  ).toBeVisible();
  await page.evaluate(
    (tool) =>
      window.dispatchEvent(
        new CustomEvent("stratodesk:open-tool", { detail: { id: tool } }),
      ),
    id,
  );
}

for (const theme of ["light", "dark"]) {
  test(`the account dialogs fit, ${theme}`, async ({ page, bridge }) => {
    await page.addInitScript(
      (t) => window.localStorage.setItem("stratodesk-theme", t),
      theme,
    );
    await openTool(page, bridge, "ec2");
    await page.getByRole("button", { name: "Add account" }).first().click();
    const add = page.getByRole("dialog", { name: "Add AWS account" });
    await expectFits(add);
    for (const tab of [
      "SSO Credentials",
      "Access Keys",
      "Local Credentials File",
    ]) {
      await add.getByRole("tab", { name: tab }).click();
      await expectFits(add);
    }
    await expect(add.getByRole("button", { name: "Sign in" })).toBeInViewport({
      ratio: 1,
    });
    await page.keyboard.press("Escape");
    await page
      .getByRole("button", { name: "Manage", exact: true })
      .first()
      .click();
    await expectFits(page.getByRole("dialog", { name: "Manage AWS accounts" }));
  });
}

test("the update dialog fits, long notes and all", async ({ page, bridge }) => {
  const notes = [
    "## What changed",
    ...Array.from(
      { length: 40 },
      (_, i) => `- change ${i} ${"word ".repeat(12)}`,
    ),
    `See https://example.com/${"a-very-long-path-segment/".repeat(6)}`,
    "```",
    `${"x".repeat(300)}`,
    "```",
  ].join("\n");
  await page.route(`${bridge.origin}/plugin/updater/check`, (route) =>
    route.fulfill({
      contentType: "application/json",
      body: JSON.stringify({
        rid: 1,
        version: "99.0.0",
        date: "2026-12-01T00:00:00Z",
        body: notes,
      }),
    }),
  );
  await openTool(page, bridge, "ec2");
  await page.getByRole("button", { name: "(99.0.0 Available)" }).click();
  await expectFits(page.getByRole("dialog", { name: /Update Available/ }));
});

test("the cluster dialogs fit", async ({ page, bridge }) => {
  await openTool(page, bridge, "eks-viewer");
  await page.getByRole("button", { name: "Add cluster" }).first().click();
  await expectFits(page.getByRole("dialog", { name: "Add clusters" }));
});

const row = (page: Page, grid: string, text: string) =>
  page
    .getByRole("grid", { name: grid })
    .getByRole("row")
    .filter({ hasText: text });

function seedVolume(aws: AwsPeers, name: string): void {
  boto(
    aws,
    `client("ec2").create_volume(AvailabilityZone="us-east-1a", Size=8, VolumeType="gp2",
    TagSpecifications=[{"ResourceType": "volume", "Tags": [{"Key": "Name", "Value": "${name}"}]}])`,
  );
}

awsTest.describe("with an AWS account", () => {
  awsTest.use({ viewport: { width: 1280, height: 800 } });
  awsTest("the EBS action dialog fits", async ({ page, aws }) => {
    const tag = `fit${Date.now().toString(36)}`;
    seedVolume(aws, tag);
    await openAwsTool(page, aws, "ebs-viewer");
    await row(page, "Volumes", tag)
      .getByRole("checkbox")
      .check({ timeout: 30_000 });
    await page.getByRole("button", { name: "Delete", exact: true }).click();
    const dialog = page.getByRole("dialog", { name: "Delete 1 volume?" });
    await expectFits(dialog);
    await page.keyboard.press("Escape");
    // The grids' column headers are whole in every view.
    expect(await cutHeaders(page)).toEqual([]);
    for (const view of [/^Snapshots/, /^AMIs/]) {
      await page.getByRole("tab", { name: view }).click();
      expect(await cutHeaders(page)).toEqual([]);
    }
  });

  awsTest("the favourite and save dialogs fit", async ({ page, aws }) => {
    const tag = `fit${Date.now().toString(36)}`;
    const vpcId = boto(
      aws,
      `print(client("ec2").create_vpc(CidrBlock="10.42.0.0/16",
    TagSpecifications=[{"ResourceType": "vpc", "Tags": [{"Key": "Name", "Value": "${tag}"}]}])["Vpc"]["VpcId"])`,
    ).trim();
    await openAwsTool(page, aws, "vpc");
    await page
      .getByRole("searchbox", { name: "Name, VPC ID, CIDR, owner…" })
      .fill(tag);
    await page.getByRole("button", { name: "Edit tab" }).click();
    await expectFits(page.getByRole("dialog", { name: "Edit tab" }));
    await page.keyboard.press("Escape");
    await expect(page.getByRole("table", { name: "VPCs" })).toContainText(tag);
    expect(await cutHeaders(page)).toEqual([]);
    await page.getByRole("button", { name: "Bulk favorites" }).click();
    await expectFits(page.getByRole("dialog", { name: /favorites/i }));
    await page.keyboard.press("Escape");
    await page
      .getByRole("button", {
        name: "Add this VPC and its subnets to favorites",
      })
      .click();
    await page.getByRole("button", { name: "Edit favorite" }).click();
    await expectFits(page.getByRole("dialog", { name: "Edit favorite" }));
    await page.keyboard.press("Escape");
    await page.getByRole("button", { name: "CSV" }).first().click();
    await expectFits(page.getByRole("dialog", { name: "Save file" }));
    await page.keyboard.press("Escape");
    // The saved favourite's details sheet on the favourites page.
    await page.evaluate(() =>
      window.dispatchEvent(
        new CustomEvent("stratodesk:open-tool", {
          detail: { id: "aws-favorites" },
        }),
      ),
    );
    await page
      .getByRole("table", { name: "VPC & Subnets favorites" })
      .getByRole("button", { name: vpcId })
      .click();
    await expectFits(page.getByRole("dialog", { name: `Details of ${tag}` }));
  });
});

awsTest.describe("with an EC2 instance", () => {
  awsTest.use({ viewport: { width: 1280, height: 800 } });

  awsTest("the instance action dialog fits", async ({ page, aws }) => {
    const tag = `fit${Date.now().toString(36)}`;
    boto(
      aws,
      `ec2 = client("ec2")
image = ec2.describe_images()["Images"][0]["ImageId"]
ec2.run_instances(ImageId=image, MinCount=1, MaxCount=1, InstanceType="t3.micro",
    TagSpecifications=[{"ResourceType": "instance", "Tags": [{"Key": "Name", "Value": "${tag}"}]}])`,
    );
    await openAwsTool(page, aws, "ec2");
    const box = page.getByRole("textbox", {
      name: "Names, IDs, IPs or DNS names (ip-10-0-1-5 works)",
    });
    await box.fill(tag);
    await box.press("Enter");
    await page.getByRole("checkbox", { name: `Select ${tag}` }).check();
    expect(await cutHeaders(page)).toEqual([]);
    await page
      .getByRole("button", { name: "Stop", exact: true })
      .first()
      .click();
    await expectFits(page.getByRole("dialog", { name: "Stop 1 instance?" }));
  });
});

awsTest.describe("in an S3 bucket", () => {
  awsTest.use({ viewport: { width: 1280, height: 800 } });

  awsTest("the object dialogs fit", async ({ page, aws }) => {
    const bucket = `fit-${Date.now().toString(36)}`;
    const name = "a rather long object name for the dialogs to show.txt";
    boto(
      aws,
      `s3 = client("s3")
s3.create_bucket(Bucket="${bucket}")
s3.put_bucket_versioning(Bucket="${bucket}", VersioningConfiguration={"Status": "Enabled"})
s3.put_object(Bucket="${bucket}", Key="${name}", Body=b"one")
s3.put_object(Bucket="${bucket}", Key="${name}", Body=b"two")
s3.put_object(Bucket="${bucket}", Key="keep/x.txt", Body=b"x")`,
    );
    await openAwsTool(page, aws, "s3-file-manager");
    await page
      .getByRole("table", { name: "Buckets" })
      .getByRole("button", { name: bucket, exact: true })
      .click({ timeout: 30_000 });
    const table = page.getByRole("table", { name: "Objects" });
    await expect(table.getByRole("row", { name: name })).toBeVisible();
    expect(await cutHeaders(page)).toEqual([]);
    const dialogs: [string, string][] = [
      ["Rename", "Rename File"],
      ["Move to…", "Move File"],
      ["Delete", "Delete File"],
      ["Presigned URL…", "Generate Presigned URL"],
    ];
    for (const [action, title] of dialogs) {
      await page
        .getByRole("button", { name: `Actions for ${name}`, exact: true })
        .click();
      await page.getByRole("menuitem", { name: action, exact: true }).click();
      await expectFits(page.getByRole("dialog", { name: title }));
      await page.keyboard.press("Escape");
    }
    await table
      .getByRole("row", { name: name })
      .getByRole("button", { name: "Version history" })
      .click();
    await expectFits(
      page.getByRole("dialog", { name: "Versions", exact: true }),
    );
    await page.keyboard.press("Escape");
    await page.getByRole("button", { name: "New folder" }).click();
    await expectFits(page.getByRole("dialog", { name: "Create Folder" }));
  });
});

awsTest.describe("with an AMI of our own", () => {
  awsTest.use({ viewport: { width: 1280, height: 800 } });

  awsTest("the AMI details sheet fits", async ({ page, aws }) => {
    const name = `fit-${Date.now().toString(36)}-an-image-with-a-long-name`;
    const image = boto(
      aws,
      `print(client("ec2").register_image(Name="${name}", Description="made by the e2e run")["ImageId"])`,
    ).trim();
    await openAwsTool(page, aws, "ami-finder");
    await page.getByRole("combobox", { name: "Owner" }).click();
    await page.getByRole("option", { name: "My AMIs", exact: true }).click();
    await page.getByRole("textbox", { name: "Name" }).fill(name);
    await page.getByRole("textbox", { name: "Name" }).press("Enter");
    const grid = page.getByRole("table", { name: "AMIs" });
    await grid.getByRole("button", { name: image, exact: true }).click();
    expect(await cutHeaders(page)).toEqual([]);
    const sheet = page.getByRole("dialog", { name: image });
    await expectFits(sheet);
    await sheet.getByRole("tab", { name: "Raw JSON" }).click();
    await expectFits(sheet);
  });
});
