import { join } from "node:path";
import { duck } from "./duck";
import { expect, previewObject, seedBucket, test, uniqueName } from "./s3App";

test("a Parquet object opens on a link, pages, filters, shows a row and exports", async ({
  page,
  aws,
  scratch,
}) => {
  const dir = scratch("parquet-e2e-");
  const source = join(dir, "sales.parquet");
  duck(
    `COPY (SELECT i::BIGINT AS id, CASE WHEN i % 10 = 0 THEN 'Lima' ELSE 'Oslo' END AS city, ` +
      `i * 1.5 AS amount FROM range(0, 5000) t(i) ORDER BY i) TO '${source}' ` +
      `(FORMAT PARQUET, ROW_GROUP_SIZE 2048)`,
  );
  const bucket = uniqueName("parquet");
  seedBucket(aws, bucket, { "data/sales.parquet": { path: source } });
  const dialog = await previewObject(page, aws, bucket, "data/sales.parquet");

  const summary = dialog.getByLabel("Summary");
  await expect(summary).toContainText("5,000 rows", { timeout: 30_000 });
  await expect(summary).toContainText("3 columns");
  await expect(summary).toContainText("read-only");
  const grid = dialog.getByRole("table", { name: "Rows" });
  await expect(
    grid.getByRole("cell", { name: "Lima", exact: true }).first(),
  ).toBeVisible();
  // Paging: far rows are read by range when scrolled to.
  await grid.evaluate((el) => (el.scrollTop = 28 * 4000));
  await expect(
    grid.getByRole("cell", { name: "4005", exact: true }),
  ).toBeVisible();

  // A field filter on the id, pruned by the footer, then applied.
  await dialog.getByRole("button", { name: "Field filter" }).click();
  await page.getByRole("menuitem", { name: /^id/ }).click();
  const chip = dialog.getByRole("group", { name: "Filter on id" });
  await chip.getByLabel("Comparison").selectOption("gt");
  await chip.getByLabel("Value").fill("4500");
  await expect(dialog.getByLabel("Filter status")).toContainText("row groups");
  await dialog.getByRole("button", { name: "Apply" }).click();
  await expect(dialog.getByLabel("Filter status")).toContainText(
    "499 matches of 5,000 rows",
    { timeout: 30_000 },
  );
  await expect(summary).toContainText("499 rows");

  // The row inspector reads the whole row.
  // Hovering shows the cell's buttons, which join the cell's name.
  const cell = grid.getByRole("cell", { name: /^4501/ });
  await expect(async () => {
    await cell.hover();
    await cell
      .getByRole("button", {
        name: "Open the whole row, focused on this value",
      })
      .click({ timeout: 2000 });
  }).toPass();
  const inspector = page.getByRole("dialog", { name: /Row 4501/ });
  await expect(inspector.getByText("Oslo")).toBeVisible();
  await inspector.getByRole("tab", { name: "Inspector" }).click();
  await expect(inspector.getByLabel("JSON — read-only")).toContainText(
    '"city": "Oslo"',
  );
  await inspector.getByRole("button", { name: "Close" }).first().click();

  await dialog.getByRole("button", { name: "File status" }).click();
  const status = page.getByRole("dialog", {
    name: "File status — sales.parquet",
  });
  await expect(status.getByRole("row", { name: /rows/ }).first()).toContainText(
    "5,000",
  );
  await page.keyboard.press("Escape");

  await dialog.getByRole("button", { name: "Export", exact: true }).click();
  const exporter = page.getByRole("dialog", { name: "Export rows" });
  await exporter.getByLabel("Format").selectOption("parquet");
  await expect(exporter.getByText("Only the 499 filtered rows")).toBeVisible();
  await exporter.getByRole("button", { name: "Export", exact: true }).click();
  const target = join(dir, "late.parquet");
  const prompt = page.getByRole("dialog", { name: "Save file" });
  await prompt.getByLabel("File path").fill(target);
  await prompt.getByRole("button", { name: "Choose" }).click();
  await expect(exporter.getByRole("status")).toContainText("Wrote 499 rows", {
    timeout: 30_000,
  });
  expect(
    duck(
      `SELECT count(*)::INTEGER AS n, min(id)::INTEGER AS lo FROM '${target}'`,
    ),
  ).toEqual([{ n: 499, lo: 4501 }]);
});
