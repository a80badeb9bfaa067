import type { Page } from "@playwright/test";
import { clippedTexts } from "./clipped";
import { openAwsTool } from "./awsApp";
import {
  boto,
  expect,
  objects,
  openBucket,
  seedBucket,
  test,
  uniqueName,
} from "./s3App";

// At 1440×900, lists with room to spare show their values whole: the S3 objects' type and
// modified time, the polled messages' id and body.

// The zone where the clock now reads 11 PM: the widest time of day in en-US
// ("12/27/2026, 11:57:31 PM"), whatever hour the test runs at.
function lateEveningZone(): string {
  const behind = (new Date().getUTCHours() - 23 + 24) % 24;
  return behind <= 12 ? `Etc/GMT+${behind}` : `Etc/GMT-${24 - behind}`;
}

test.use({
  viewport: { width: 1440, height: 900 },
  locale: "en-US",
  timezoneId: lateEveningZone(),
});

// Every cell of the table, and everything in them.
const cellsOf = (page: Page, role: "table" | "grid", name: string) =>
  page
    .getByRole(role, { name })
    .locator("[role=cell], [role=cell] *, [role=gridcell], [role=gridcell] *");

test("the objects list shows whole types and times beside free width", async ({
  page,
  aws,
}) => {
  const bucket = uniqueName("widths");
  seedBucket(aws, bucket, {
    "data/part-0001.parquet": "PAR1",
    "notes.txt": "hello",
  });
  await openBucket(page, aws, bucket);
  await objects(page)
    .getByRole("row", { name: "data", exact: true })
    .getByRole("button", { name: "data", exact: true })
    .click();
  const row = objects(page).getByRole("row", { name: "part-0001.parquet" });
  await expect(row).toContainText("application/vnd.apache.parquet");
  await expect(row).toContainText(/\d{1,2}:\d{2}:\d{2} [AP]M/);
  await expect
    .poll(() => clippedTexts(cellsOf(page, "table", "Objects")))
    .toEqual([]);
  // Whole values and still no sideways scrolling: the room was there.
  expect(
    await objects(page).evaluate((el) => el.scrollWidth <= el.clientWidth),
  ).toBe(true);
});

test("polled messages show their whole id and body beside free width", async ({
  page,
  aws,
}) => {
  const queue = uniqueName("fit").slice(0, 70);
  const body = "order 1042 shipped to Lima, two parcels";
  boto(
    aws,
    `
sqs = client("sqs")
url = sqs.create_queue(QueueName=${JSON.stringify(queue)})["QueueUrl"]
sqs.send_message(QueueUrl=url, MessageBody=${JSON.stringify(body)})
`,
  );
  await openAwsTool(page, aws, "sqs");
  const search = page.getByRole("textbox", {
    name: "Queue names, DLQs, functions",
  });
  await search.fill(queue);
  await search.press("Enter");
  await page
    .getByRole("button", { name: `Open ${queue}`, exact: true })
    .click({ timeout: 30_000 });
  await page.getByRole("tab", { name: /^Messages/ }).click();
  await page.getByRole("textbox", { name: /Poll for/ }).fill("1");
  await page.getByRole("button", { name: "Poll", exact: true }).click();
  const grid = page.getByRole("grid", { name: "Polled messages" });
  await expect(grid.getByText(body)).toBeVisible({ timeout: 30_000 });
  await expect
    .poll(() => clippedTexts(cellsOf(page, "grid", "Polled messages")))
    .toEqual([]);
});
