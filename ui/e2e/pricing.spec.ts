import { existsSync, mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "@playwright/test";
import {
  E2E_KEY,
  expect,
  openAwsTool,
  routeApp,
  test as awsTest,
} from "./awsApp";
import { watchErrors } from "./pageErrors";
import type { PricingCall } from "./pricingPeer";
import { filterValue, startPricingPeer } from "./pricingPeer";

// Price List products as GetProducts sends them: each entry JSON text.
const hrs = (usd: string) => ({
  "OD.1": {
    priceDimensions: { "OD.1.D": { unit: "Hrs", pricePerUnit: { USD: usd } } },
  },
});
const product = (
  attributes: Record<string, string>,
  usd: string,
  productFamily = "Compute Instance",
  reserved?: object,
) =>
  JSON.stringify({
    product: { productFamily, attributes },
    terms: { OnDemand: hrs(usd), ...(reserved ? { Reserved: reserved } : {}) },
  });
const noUpfront1yr = {
  "R.1": {
    termAttributes: {
      LeaseContractLength: "1yr",
      OfferingClass: "standard",
      PurchaseOption: "No Upfront",
    },
    priceDimensions: { d: { unit: "Hrs", pricePerUnit: { USD: "0.06" } } },
  },
};

// m5.large comes in two pages (the client follows NextToken); m9z.large is newer than the
// catalogue; broken.large answers an HTTP error.
function answer(call: PricingCall, calls: PricingCall[]) {
  calls.push(call);
  const { input } = call;
  const type = filterValue(input, "instanceType");
  const page = (PriceList: string[], NextToken?: string) => ({
    status: 200,
    body: {
      FormatVersion: "aws_v1",
      PriceList,
      ...(NextToken ? { NextToken } : {}),
    },
  });
  if (input.ServiceCode === "AmazonEC2" && type === "m5.large") {
    if (!input.NextToken)
      return page(
        [
          product(
            {
              operatingSystem: "Linux",
              licenseModel: "No License required",
              vcpu: "2",
              memory: "8 GiB",
            },
            "0.096",
            "Compute Instance",
            noUpfront1yr,
          ),
        ],
        "page-2",
      );
    return page([
      product(
        { operatingSystem: "Windows", licenseModel: "No License required" },
        "0.188",
      ),
    ]);
  }
  if (input.ServiceCode === "AmazonEC2" && type === "m9z.large") {
    return page([
      product(
        {
          operatingSystem: "Linux",
          licenseModel: "No License required",
          vcpu: "2",
          memory: "16 GiB",
          physicalProcessor: "Intel Xeon 9",
          processorArchitecture: "64-bit",
        },
        "0.12",
      ),
    ]);
  }
  if (type === "broken.large")
    return { status: 500, body: { message: "Price List is down" } };
  if (input.ServiceCode === "AmazonRDS") {
    return page([
      product(
        { deploymentOption: "Single-AZ", licenseModel: "No license required" },
        "0.2",
        "Database Instance",
      ),
    ]);
  }
  return page([]);
}

const test = awsTest.extend<
  object,
  { priceList: { endpoint: string; calls: PricingCall[] } }
>({
  priceList: [
    // eslint-disable-next-line no-empty-pattern
    async ({}, use) => {
      const calls: PricingCall[] = [];
      // Signatures are checked with botocore's signer: a badly signed call is refused.
      const peer = await startPricingPeer((call) => answer(call, calls), {
        secret: E2E_KEY.secret,
      });
      await use({ endpoint: peer.endpoint, calls });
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

async function openPricing(page: Page) {
  await page.evaluate(() =>
    window.dispatchEvent(
      new CustomEvent("stratodesk:open-tool", {
        detail: { id: "aws-pricing" },
      }),
    ),
  );
  await expect(
    page.getByRole("heading", { level: 1, name: "AWS EC2 Instances Info" }),
  ).toBeVisible();
}

const catalog = (page: Page, name: string) => page.getByRole("grid", { name });
const compared = (page: Page) =>
  page.getByRole("grid", { name: "Compared types" });

test("browses the six catalogues offline and opens a detail panel", async ({
  page,
  aws,
}) => {
  const errors = watchErrors(page);
  await routeApp(page, aws.bridge);
  await page.goto(aws.bridge.url);
  await expect(
    page.getByRole("heading", { level: 1, name: "NEBRIX" }),
  ).toBeVisible();
  await openPricing(page);
  await expect(page.getByText(/^Catalog \d{4}-\d{2}-\d{2}$/)).toBeVisible();

  // The whole catalogue, drawn only near the view; one chip narrows it to one type.
  const ec2 = catalog(page, "EC2 instance types");
  await expect(ec2.getByRole("row").nth(1)).toBeVisible({ timeout: 30_000 });
  expect(await ec2.getByRole("row").count()).toBeLessThan(100);
  await page.getByLabel("m7i, *.metal, g5 p5 - Enter adds").fill("m7i.large");
  await page.getByLabel("m7i, *.metal, g5 p5 - Enter adds").press("Enter");
  await expect(ec2.getByRole("row")).toHaveCount(2);
  await expect(
    page.getByRole("button", { name: "Clear 1 filter" }),
  ).toBeVisible();

  await ec2.getByRole("button", { name: "m7i.large", exact: true }).click();
  const panel = page.getByRole("dialog", { name: "m7i.large" });
  await expect(panel).toContainText("2 vCPU · 8 GiB");
  await expect(panel).toContainText("Compute");
  await expect(panel).toContainText(
    /Offered in \d+ of the \d+ regions the catalog scanned\./,
  );
  // No credentials: no Pricing tab.
  await expect(panel.getByRole("tab", { name: "Pricing" })).toHaveCount(0);
  await panel.getByRole("tab", { name: "Raw JSON" }).click();
  await expect(panel).toContainText('"InstanceType": "m7i.large"');
  await panel.getByRole("button", { name: "Close" }).click();

  // Compared without credentials: specs only.
  await ec2
    .getByRole("row")
    .filter({ hasText: "m7i.large" })
    .getByRole("button", { name: "Compare" })
    .click();
  await expect(compared(page)).toContainText("Sign in for prices");
  await expect(ec2.getByRole("button", { name: "Added" })).toBeDisabled();

  for (const [tab, title] of [
    ["RDS", "RDS instance classes"],
    ["ElastiCache", "ElastiCache node types"],
    ["OpenSearch", "OpenSearch instance types"],
    ["Redshift", "Redshift node types"],
    ["MSK", "MSK broker types"],
  ]) {
    await page.getByRole("tab", { name: tab, exact: true }).click();
    await expect(catalog(page, title).getByRole("row").nth(1)).toBeVisible({
      timeout: 30_000,
    });
  }
  await expect(catalog(page, "MSK broker types")).toContainText(
    "kafka.m7g.large",
  );
  expect(errors).toEqual([]);
});

test("prices compared types live from the Price List and exports them", async ({
  page,
  aws,
  priceList,
}) => {
  const errors = watchErrors(page);
  // A credential set made in another AWS tool; being the only one, prices use it unasked.
  await openAwsTool(page, aws, "ebs-viewer");
  await openPricing(page);
  await expect(
    page.getByText("Live prices - AWS Pricing API (free):"),
  ).toBeVisible({ timeout: 30_000 });
  // The list the offline test left behind (state lives with the back end).
  await page.getByRole("button", { name: "Clear", exact: true }).click();

  await page.getByLabel("Quick add: any type, e.g. m8i.large").fill("M5.LARGE");
  await page.getByRole("button", { name: "Add", exact: true }).click();
  const row = compared(page).getByRole("row").filter({ hasText: "m5.large" });
  await expect(row).toContainText("$0.0960/hr", { timeout: 30_000 });
  await expect(row).toContainText("$0.1880/hr");
  await expect(row).toContainText("−38%");
  await page.getByRole("button", { name: "Monthly" }).click();
  await expect(row).toContainText("$70.08/mo");
  await page.getByRole("button", { name: "Hourly" }).click();

  // Twice is refused; a type newer than the catalogue comes from the Price List.
  await page.getByLabel("Quick add: any type, e.g. m8i.large").fill("m5.large");
  await page.getByLabel("Quick add: any type, e.g. m8i.large").press("Enter");
  await expect(page.getByText("Already in the list")).toBeVisible();
  await page
    .getByLabel("Quick add: any type, e.g. m8i.large")
    .fill("m9z.large");
  await page.getByLabel("Quick add: any type, e.g. m8i.large").press("Enter");
  const newer = compared(page)
    .getByRole("row")
    .filter({ hasText: "m9z.large" });
  await expect(newer).toContainText("not in catalog");
  await expect(newer).toContainText("16 GiB");
  // The cheaper Linux price of the two is the best one.
  await expect(row.locator(".text-emerald-600")).toContainText("$0.0960/hr");

  await page
    .getByLabel("Quick add: any type, e.g. m8i.large")
    .fill("broken.large");
  await page.getByLabel("Quick add: any type, e.g. m8i.large").press("Enter");
  await expect(page.getByText("Pricing API lookup failed")).toBeVisible();
  await expect(page.getByText(/AWS Pricing API error 500/)).toBeVisible();

  // The detail panel reuses the compare list's prices.
  const before = priceList.calls.length;
  await row.getByRole("button", { name: "m5.large", exact: true }).click();
  const panel = page.getByRole("dialog", { name: "m5.large" });
  await panel.getByRole("tab", { name: "Pricing" }).click();
  await expect(panel.getByRole("table", { name: "Prices" })).toContainText(
    "Windows",
  );
  expect(priceList.calls.length).toBe(before);
  await panel.getByRole("button", { name: "Close" }).click();

  const downloads = join(aws.bridge.home, "Downloads");
  mkdirSync(downloads, { recursive: true });
  const target = join(downloads, "compare.csv");
  await page.getByRole("button", { name: "CSV", exact: true }).click();
  const prompt = page.getByRole("dialog", { name: "Save file" });
  await expect(prompt.getByLabel("File path")).toHaveValue(
    /^ec2-instances-compare-\d{8}-\d{6}\.csv$/,
  );
  await prompt.getByLabel("File path").fill(target);
  await prompt.getByRole("button", { name: "Choose" }).click();
  await expect
    .poll(() =>
      existsSync(target) ? readFileSync(target, "utf8").split("\n").length : 0,
    )
    .toBe(4);
  const lines = readFileSync(target, "utf8").split("\n");
  expect(lines[0]).toMatch(/^Instance type,Region,Source,vCPU,Memory GiB,/);
  expect(lines[1]).toMatch(
    /^m5\.large,us-east-1,catalog,2,8,x86_64,.*,0\.096,0\.188,,,,0\.06,,\d{4}-/,
  );
  expect(lines[2]).toMatch(/^m9z\.large,us-east-1,pricing,2,16,x86_64,/);

  // Every call carried the GetProducts target, signed for the pricing service in us-east-1.
  expect(new Set(priceList.calls.map((c) => `${c.target} ${c.scope}`))).toEqual(
    new Set(["AWSPriceListService.GetProducts us-east-1/pricing/aws4_request"]),
  );
  expect(
    priceList.calls.find((c) => c.input.NextToken === "page-2"),
  ).toBeTruthy();

  // Signing out drops the prices' sign-in chip back to its start.
  await page.getByRole("button", { name: "Sign out of live prices" }).click();
  await expect(
    page.getByText("Live prices with AWS Pricing API (free):"),
  ).toBeVisible();
  expect(errors.filter((e) => !e.includes("500"))).toEqual([]);
});
