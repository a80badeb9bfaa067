import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "@playwright/test";
import type { AwsPeers } from "./s3App";
import {
  expect,
  objects,
  openBucket,
  seedBucket,
  test,
  uniqueName,
} from "./s3App";

// JSON Lines objects in moto, previewed from the S3 explorer through a presigned link: the
// viewer pages, grows its preview on scroll, filters, inspects a line and exports; a JSON
// object opens in the inspector.

async function preview(page: Page, aws: AwsPeers, bucket: string, key: string) {
  await openBucket(page, aws, bucket);
  for (const name of key.split("/")) {
    await objects(page)
      .getByRole("row", { name, exact: true })
      .getByRole("button", { name, exact: true })
      .click();
  }
  const dialog = page.getByRole("dialog", { name: key.split("/").pop() });
  await expect(dialog).toBeVisible();
  return dialog;
}

// About 10 MB: more than the 8 MiB head the back end downloads first.
function bigJsonl(lines: number): string {
  const out: string[] = [];
  const pad = "x".repeat(150);
  for (let i = 0; i < lines; i++) {
    out.push(
      JSON.stringify({
        id: i,
        user: { name: `user ${i}`, city: i % 10 === 0 ? "Lima" : "Oslo" },
        amount: i + 0.25,
        note: i % 1000 === 7 ? null : `${pad} é`,
      }),
    );
  }
  return out.join("\n") + "\n";
}

test("a JSON Lines object pages, grows on scroll, filters, inspects and exports", async ({
  page,
  aws,
  scratch,
}) => {
  const lines = 50_000;
  const dir = scratch("jsonl-e2e-");
  const source = join(dir, "events.jsonl");
  writeFileSync(source, bigJsonl(lines));
  const bucket = uniqueName("jsonl");
  seedBucket(aws, bucket, { "logs/events.jsonl": { path: source } });
  const dialog = await preview(page, aws, bucket, "logs/events.jsonl");

  const summary = dialog.getByLabel("Summary");
  await expect(summary).toContainText("read-only", { timeout: 30_000 });
  await expect(summary).toContainText("rows");
  await expect(summary).toContainText("+ rows");
  await expect(summary).toContainText("preview — scroll for more");
  await expect(summary).toContainText("5 columns");
  const grid = dialog.getByRole("table", { name: "Rows" });
  await expect(
    grid.getByRole("columnheader", { name: "user.city" }),
  ).toBeVisible();
  await expect(
    grid.getByRole("cell", { name: "user 3", exact: true }),
  ).toBeVisible();

  // Scrolling to the end grows the preview until the whole object is read.
  await expect(async () => {
    await grid.evaluate((el) => (el.scrollTop = el.scrollHeight));
    await expect(summary).not.toContainText("+ rows", { timeout: 2_000 });
  }).toPass({ timeout: 60_000 });
  await expect(summary).toContainText(`${lines.toLocaleString()} rows`);
  await grid.evaluate((el) => (el.scrollTop = el.scrollHeight));
  await expect(
    grid.getByRole("cell", { name: `user ${lines - 1}`, exact: true }),
  ).toBeVisible();
  await grid.evaluate((el) => (el.scrollTop = 0));

  // A quick search, then a field filter on a nested number.
  const quick = dialog.getByRole("textbox", { name: "Quick search" });
  await quick.fill("Lima");
  await quick.press("Enter");
  const status = dialog.getByLabel("Filter status");
  await expect(status).toContainText(
    `${(lines / 10).toLocaleString()} matches of ${lines.toLocaleString()} lines`,
    { timeout: 30_000 },
  );
  await dialog.getByRole("button", { name: "Field filter" }).click();
  await page.getByRole("menuitem", { name: /^amount/ }).click();
  const chip = dialog.getByRole("group", { name: "Filter on amount" });
  await chip.getByLabel("Comparison").selectOption("gte");
  await chip.getByRole("textbox", { name: "Value" }).fill("40000");
  await expect(status).toContainText("Filter changed — will scan");
  await dialog.getByRole("button", { name: "Apply" }).click();
  // id ≥ 40000 and a multiple of ten.
  await expect(status).toContainText("1,000 matches of", { timeout: 30_000 });

  // The line inspector, focused on the clicked field.
  const cell = grid.getByRole("cell").filter({ hasText: /^user 40000$/ });
  await cell.hover();
  await cell.getByRole("button", { name: /^Inspect this value/ }).click();
  const inspector = page.getByRole("dialog", { name: /^Line 40,000/ });
  await expect(inspector).toContainText("read-only");
  await expect(inspector.getByRole("region", { name: "JSON" })).toBeVisible();
  await expect(inspector.getByLabel("Selected value")).toHaveText(
    '"user 40000"',
  );
  await expect(inspector.getByLabel("Line check")).toHaveText(
    "Remote files are read-only — save a local copy to edit.",
  );
  await inspector.getByText("Close", { exact: true }).click();
  await expect(inspector).toBeHidden();

  // File status from the preview's toolbar.
  await dialog.getByRole("button", { name: "File status" }).click();
  const statusDialog = page.getByRole("dialog", {
    name: "File status — events.jsonl",
  });
  await expect(statusDialog.getByRole("row", { name: /^lines/ })).toContainText(
    lines.toLocaleString(),
  );
  await expect(statusDialog).toContainText("no — read-only");
  await page.keyboard.press("Escape");

  // Export the matches as JSON Lines.
  await dialog.getByRole("button", { name: "Export", exact: true }).click();
  const exporter = page.getByRole("dialog", { name: "Export rows" });
  await expect(exporter.getByLabel("Format")).toHaveValue("jsonl");
  await expect(exporter).toContainText("Only the 1,000 filtered rows");
  await exporter.getByRole("button", { name: "Export", exact: true }).click();
  const target = join(dir, "lima.jsonl");
  const prompt = page.getByRole("dialog", { name: "Save file" });
  await prompt.getByLabel("File path").fill(target);
  await prompt.getByRole("button", { name: "Choose" }).click();
  await expect(exporter.getByRole("status")).toContainText("Wrote 1,000 rows");
  const written = readFileSync(target, "utf8").trim().split("\n");
  expect(written).toHaveLength(1000);
  expect(JSON.parse(written[0])).toMatchObject({
    id: 40000,
    user: { city: "Lima" },
  });
});

test("a JSON object opens in the inspector on demand", async ({
  page,
  aws,
}) => {
  // Written by hand: JSON.stringify would have rounded the serial and dropped the zero.
  const body =
    '{"service":{"name":"alpha","ports":[80,443]},"enabled":true,"serial":12345678901234567890,"ratio":1.10}';
  const bucket = uniqueName("jsondoc");
  seedBucket(aws, bucket, { "conf/service.json": body });
  const dialog = await preview(page, aws, bucket, "conf/service.json");
  await dialog.getByRole("button", { name: "Inspect values" }).click();
  const tree = dialog.getByRole("tree", { name: "Document" });
  await expect(tree).toContainText("service");
  await expect(dialog.getByLabel("Value", { exact: true })).toHaveText(
    "Click any value to inspect it",
  );
  await tree.getByRole("button", { name: /^name/ }).click();
  await expect(dialog.getByLabel("Selected value")).toHaveText('"alpha"');
  await dialog
    .getByRole("textbox", { name: "Search keys and values" })
    .fill("443");
  await dialog
    .getByRole("list", { name: "Search results" })
    .getByRole("button", { name: "$.service.ports[1]" })
    .click();
  await expect(dialog.getByLabel("Selected value")).toHaveText("443");
  for (const [key, written] of [
    ["serial", "12345678901234567890"],
    ["ratio", "1.10"],
  ]) {
    const row = tree.getByRole("button", { name: new RegExp(`^${key}`) });
    await expect(row).toHaveText(`${key}${written}`);
    await row.click();
    await expect(dialog.getByLabel("Selected value")).toHaveText(written);
  }
  await dialog.getByRole("button", { name: "Show as text" }).click();
  await expect(dialog.getByRole("region", { name: "JSON" })).toContainText(
    '"name": "alpha"',
  );
});

test("the line inspector names where a broken line stops being JSON", async ({
  page,
  aws,
}) => {
  const body = [
    '{"id":0,"name":"whole"}',
    '{"id":1,"name":"cut" "x":2}',
    '{"id":2,"name":"also whole",}',
  ].join("\n");
  const bucket = uniqueName("jsonlbroken");
  seedBucket(aws, bucket, { "broken.jsonl": `${body}\n` });
  const dialog = await preview(page, aws, bucket, "broken.jsonl");
  const grid = dialog.getByRole("table", { name: "Rows" });
  const inspect = async (row: number) => {
    const cell = grid
      .locator(`[role=row][aria-rowindex="${row + 1}"]`)
      .getByRole("cell")
      .first();
    await cell.hover();
    await cell.getByRole("button", { name: /^Inspect this value/ }).click();
    const inspector = page.getByRole("dialog", { name: `Line ${row}` });
    return inspector;
  };
  let inspector = await inspect(1);
  await expect(inspector.getByLabel("Line check")).toHaveText(
    "Invalid JSON: CommaExpected at offset 21 — line 1, col 22",
  );
  await inspector.getByText("Close", { exact: true }).click();
  await expect(inspector).toBeHidden();
  // A trailing comma is tolerated.
  inspector = await inspect(2);
  await expect(inspector.getByLabel("Line check")).toHaveText(
    "Remote files are read-only — save a local copy to edit.",
  );
});
