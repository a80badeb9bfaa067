// Set-up the S3 explorer's specs share: the console check, opening the explorer and a bucket,
// unique bucket names and boto3 seeding against the worker's moto.
import type { Page } from "@playwright/test";
import type { AwsPeers } from "./awsApp";
import { boto, expect, openAwsTool, test as awsTest } from "./awsApp";
import { watchErrors } from "./pageErrors";

export { boto, expect };
export type { AwsPeers };

// Every test fails on an error in the page's console or an uncaught one in the page.
export const test = awsTest.extend<{ pageErrors: void }>({
  pageErrors: [
    async ({ page }, use) => {
      const errors = watchErrors(page);
      await use();
      expect(errors).toEqual([]);
    },
    { auto: true },
  ],
});

let counter = 0;
// Names unique per test: moto keeps its state for the whole worker.
export const uniqueName = (label: string) =>
  `${label}-${process.pid}-${Date.now().toString(36)}-${counter++}`;

export async function openExplorer(page: Page, aws: AwsPeers) {
  await openAwsTool(page, aws, "s3-file-manager");
  await expect(
    page.getByRole("heading", { name: "S3 Explorer", exact: true }),
  ).toBeVisible({
    timeout: 30_000,
  });
}

// Opens the explorer and the bucket's objects from the bucket list.
export async function openBucket(page: Page, aws: AwsPeers, bucket: string) {
  await openExplorer(page, aws);
  await page
    .getByRole("table", { name: "Buckets" })
    .getByRole("button", { name: bucket, exact: true })
    .click();
  await expect(
    page.getByRole("navigation", { name: "Folder path" }),
  ).toContainText(bucket);
}

export const objects = (page: Page) =>
  page.getByRole("table", { name: "Objects" });

// Walks from the open bucket to the key's folder and clicks the object's name; answers the
// preview dialog.
export async function openObject(page: Page, key: string) {
  const parts = key.split("/");
  for (const name of parts) {
    await objects(page)
      .getByRole("row", { name, exact: true })
      .getByRole("button", { name, exact: true })
      .click();
  }
  const dialog = page.getByRole("dialog", { name: parts[parts.length - 1] });
  await expect(dialog).toBeVisible();
  return dialog;
}

// Opens the explorer on the bucket and previews the object at `key`.
export async function previewObject(
  page: Page,
  aws: AwsPeers,
  bucket: string,
  key: string,
) {
  await openBucket(page, aws, bucket);
  return openObject(page, key);
}

// Makes the bucket and puts its objects (key -> text, or key -> path of a local file).
export function seedBucket(
  aws: AwsPeers,
  bucket: string,
  objects: Record<string, string | { path: string }>,
) {
  const lines = [
    "s3 = client('s3')",
    `s3.create_bucket(Bucket=${JSON.stringify(bucket)})`,
  ];
  for (const [key, body] of Object.entries(objects)) {
    const data =
      typeof body === "string"
        ? `${JSON.stringify(body)}.encode()`
        : `open(${JSON.stringify(body.path)}, 'rb').read()`;
    lines.push(
      `s3.put_object(Bucket=${JSON.stringify(bucket)}, Key=${JSON.stringify(key)}, Body=${data})`,
    );
  }
  boto(aws, lines.join("\n"));
}

// An object's body as text, exactly as stored.
export function objectText(aws: AwsPeers, bucket: string, key: string): string {
  return boto(
    aws,
    `print(client('s3').get_object(Bucket=${JSON.stringify(bucket)}, Key=${JSON.stringify(key)})['Body'].read().decode(), end='')`,
  );
}
