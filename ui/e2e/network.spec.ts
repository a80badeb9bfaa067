import { mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import type { Locator, Page } from "@playwright/test";
import type { AwsPeers } from "./awsApp";
import { boto, expect, openAwsTool, test } from "./awsApp";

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
  consoleErrors = [];
  page.on("console", (m) => {
    if (m.type() === "error" && !m.text().startsWith("Failed to load resource"))
      consoleErrors.push(m.text());
  });
  page.on("pageerror", (e) => consoleErrors.push(e.message));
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
