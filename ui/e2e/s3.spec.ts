import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "@playwright/test";
import type { AwsPeers } from "./awsApp";
import { boto, expect, openAwsTool, test } from "./awsApp";

let dir = "";
test.beforeAll(() => {
  dir = mkdtempSync(join(tmpdir(), "nebrix-s3-e2e-"));
});
test.afterAll(() => rmSync(dir, { recursive: true, force: true }));

let counter = 0;
// Bucket names unique per test: moto keeps its state for the whole worker.
function bucketName(label: string): string {
  counter += 1;
  return `e2e-${label}-${process.pid}-${counter}-${Date.now() % 100000}`;
}

// Makes the bucket and its objects (key -> text) with boto3.
function seed(aws: AwsPeers, bucket: string, objects: Record<string, string>) {
  boto(
    aws,
    [
      "s3 = client('s3')",
      `s3.create_bucket(Bucket=${JSON.stringify(bucket)})`,
      `for k, v in json.loads(${JSON.stringify(JSON.stringify(objects))}).items():`,
      "    s3.put_object(Bucket=" +
        JSON.stringify(bucket) +
        ", Key=k, Body=v.encode())",
    ].join("\n"),
  );
}

async function openBucket(page: Page, aws: AwsPeers, bucket: string) {
  await openAwsTool(page, aws, "s3-file-manager");
  await expect(page.getByRole("heading", { name: "S3 Explorer" })).toBeVisible({
    timeout: 20_000,
  });
  const buckets = page.getByRole("table", { name: "Buckets" });
  await buckets.getByRole("button", { name: bucket, exact: true }).click();
  await expect(
    page.getByRole("navigation", { name: "Folder path" }),
  ).toContainText(bucket);
}

const objects = (page: Page) => page.getByRole("table", { name: "Objects" });

test("lists buckets, browses folders and shows keys with blanks, plus signs and non-ASCII", async ({
  page,
  aws,
}) => {
  const bucket = bucketName("browse");
  seed(aws, bucket, {
    "report 2024.txt": "blank",
    "a+b.csv": "x,y\n1,2\n",
    "café/ünï.json": '{"ok":true}',
    "docs/deep/one.txt": "one",
    "docs/two.txt": "two",
  });
  await openBucket(page, aws, bucket);
  const table = objects(page);
  for (const name of ["report 2024.txt", "a+b.csv", "café", "docs"]) {
    await expect(table.getByRole("row", { name, exact: true })).toBeVisible();
  }
  // Folders sit above the objects.
  const names = await table
    .getByRole("row")
    .evaluateAll((rows) =>
      rows.map((r) => r.getAttribute("aria-label")).filter(Boolean),
    );
  expect(names.slice(0, 2).sort()).toEqual(["café", "docs"]);

  await table.getByRole("button", { name: "docs", exact: true }).click();
  await expect(table.getByRole("row", { name: "two.txt" })).toBeVisible();
  await table.getByRole("button", { name: "deep", exact: true }).click();
  await expect(table.getByRole("row", { name: "one.txt" })).toBeVisible();
  const crumbs = page.getByRole("navigation", { name: "Folder path" });
  await expect(crumbs).toContainText("docs");
  await crumbs.getByRole("button", { name: "docs", exact: true }).click();
  await expect(table.getByRole("row", { name: "two.txt" })).toBeVisible();

  // Server-side search inside the folder appends to its prefix.
  await page.getByRole("textbox", { name: "Search objects..." }).fill("tw");
  await page.getByRole("textbox", { name: "Search objects..." }).press("Enter");
  await expect(table.getByRole("row", { name: "two.txt" })).toBeVisible();
  await expect(table.getByRole("row", { name: "deep" })).toHaveCount(0);

  await crumbs.getByRole("button", { name: bucket, exact: true }).click();
  await table.getByRole("button", { name: "café", exact: true }).click();
  await expect(table.getByRole("row", { name: "ünï.json" })).toBeVisible();

  await page.getByRole("button", { name: "Buckets" }).click();
  await expect(
    page
      .getByRole("table", { name: "Buckets" })
      .getByRole("button", { name: bucket, exact: true }),
  ).toBeVisible();
});
