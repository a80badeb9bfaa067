import type { Bridge } from "./bridge";
import { favoriteRow as row } from "./favoriteRows";
import { expect, test } from "./fixtures";

// Rows go in through the back end's own command, as the AWS screens store them.
async function upsert(bridge: Bridge, row: Record<string, unknown>): Promise<void> {
  const response = await fetch(`${bridge.origin}/ipc/fav_upsert`, {
    method: "POST",
    headers: { Authorization: `Bearer ${bridge.token}`, "Content-Type": "application/json" },
    body: JSON.stringify({ options: row }),
  });
  if (!response.ok) throw new Error(`fav_upsert: ${response.status} ${await response.text()}`);
}

test.describe("favourites screen", () => {
  test.describe.configure({ mode: "serial" });
  const account = String(100000000000 + Math.floor(Math.random() * 1e9));

  test.beforeAll(async ({ bridge }) => {
    const tags = JSON.stringify([{ key: "team", value: "core" }]);
    await upsert(bridge, row(account, `${account}-vpc-e2e1-vpc`, "VPC", "vpc-e2e1", "core-net", { vpcId: "vpc-e2e1", cidrBlock: "10.0.0.0/16", tags }, 1000));
    await upsert(bridge, row(account, `${account}-vpc-e2e1-subnet-web`, "Subnet", "subnet-web", "web", { vpcId: "vpc-e2e1", cidrBlock: "10.0.1.0/24", availabilityZone: "eu-west-1a" }, 1001));
    await upsert(bridge, row(account, `${account}-vpc-e2e1-subnet-db`, "Subnet", "subnet-db", "db", { vpcId: "vpc-e2e1", cidrBlock: "10.0.2.0/24", availabilityZone: "eu-west-1b" }, 1002));
    await upsert(bridge, row(account, `${account}-ec2-i-e2e`, "EC2", "i-e2e", "api-server", { instanceType: "t3.micro", state: "running", privateIpAddress: "10.0.1.9" }, 1003));
  });

  test.beforeEach(async ({ page, bridge }) => {
    await page.goto(bridge.url);
    await page.getByRole("group", { name: "NEBRIX Favorite Items" }).getByRole("button").first().click();
    await expect(page.getByRole("heading", { level: 1, name: "NEBRIX Favorite Items" })).toBeVisible();
  });

  test("lists a VPC with its subnets, narrows by search and by an address lookup", async ({ page }) => {
    const table = page.getByRole("table", { name: "VPC & Subnets favorites" });
    await expect(table.getByRole("row").filter({ hasText: "core-net" })).toBeVisible();
    await expect(table.getByRole("row").filter({ hasText: "subnet-web" })).toBeVisible();
    await expect(table.getByRole("row").filter({ hasText: "subnet-db" })).toBeVisible();

    await page.getByRole("textbox", { name: "Search favorites" }).fill("10.0.2.0/24");
    await expect(table.getByRole("row").filter({ hasText: "subnet-web" })).toHaveCount(0);
    await expect(table.getByRole("row").filter({ hasText: "subnet-db" })).toBeVisible();
    await page.getByRole("button", { name: "Clear 1 filter" }).click();

    await page.getByRole("textbox", { name: "IPv4 lookup" }).fill(`ip-10-0-1-5.eu-west-1.compute.internal`);
    await page.getByRole("button", { name: "Lookup Subnet" }).click();
    await expect(table.getByRole("row").filter({ hasText: "subnet-web" })).toBeVisible();
    await expect(table.getByRole("row").filter({ hasText: "subnet-db" })).toHaveCount(0);
    await page.getByRole("button", { name: "Clear the lookup and its filter" }).click();
  });

  test("keeps a note on a favourite and shows its saved details", async ({ page }) => {
    await page.getByRole("tab", { name: /EC2/ }).click();
    await page.getByRole("button", { name: "i-e2e" }).click();
    const sheet = page.getByRole("dialog", { name: "Details of api-server" });
    await expect(sheet.getByRole("region", { name: "Instance" })).toContainText("t3.micro");
    await sheet.getByRole("textbox", { name: "Note text" }).fill("owned by the API team");
    await sheet.getByRole("button", { name: "Save note" }).click();
    await expect(sheet.getByRole("button", { name: "Save note" })).toBeDisabled();
    await page.reload();
    await page.getByRole("group", { name: "NEBRIX Favorite Items" }).getByRole("button").first().click();
    await page.getByRole("button", { name: "i-e2e" }).click();
    await expect(page.getByRole("textbox", { name: "Note text" })).toHaveValue("owned by the API team");
  });

  test("removing a VPC takes its saved subnets along", async ({ page }) => {
    const table = page.getByRole("table", { name: "VPC & Subnets favorites" });
    await table.getByRole("checkbox", { name: "Select core-net" }).check();
    await page.getByRole("button", { name: "Remove", exact: true }).click();
    const dialog = page.getByRole("dialog", { name: "Remove 1 favorite?" });
    await expect(dialog).toContainText("Their saved details and 2 saved subnets are deleted from this app. Nothing changes in AWS.");
    await dialog.getByRole("button", { name: "Remove 1" }).click();
    await expect(dialog).toBeHidden();
    await expect(table.getByRole("row").filter({ hasText: "core-net" })).toHaveCount(0);
    await expect(page.getByText("No VPCs in favorites yet.")).toBeVisible();
  });
});
