import { join } from "node:path";
import type { Locator, Page } from "@playwright/test";
import type { ShownRow } from "./gridRows";
import { shownRowsInPage, writeIdLines } from "./gridRows";
import { expect, previewObject, seedBucket, test, uniqueName } from "./s3App";

// A grid of more rows than a browser gives one element in height: every row is reached by the
// keys, the scroll bar and the wheel, and the wheel moves it by rows, Issue69.

const LINES = 2_100_000;

const shownRows = (page: Page) =>
  page.evaluate(shownRowsInPage) as Promise<ShownRow[]>;

// The rows in view once loaded: each shows its id, ids follow row numbers, 28 px apart.
async function settledRows(page: Page): Promise<ShownRow[]> {
  let rows: ShownRow[] = [];
  await expect(async () => {
    rows = await shownRows(page);
    expect(rows.length).toBeGreaterThanOrEqual(5);
    for (const r of rows) expect(r.id).toBe(String(r.index - 1));
  }).toPass({ timeout: 30_000 });
  for (let i = 1; i < rows.length; i++) {
    expect(rows[i].index - rows[i - 1].index).toBe(1);
    expect(rows[i].top - rows[i - 1].top).toBe(28);
  }
  return rows;
}

const setScrollTop = (grid: Locator, at: "middle" | "end") =>
  grid.evaluate((el, where) => {
    el.scrollTop = where === "end" ? el.scrollHeight : el.scrollHeight / 2;
  }, at);

test("every row of a 2,100,000-line JSON Lines preview is reached, and the wheel moves by rows, Issue69", async ({
  page,
  aws,
  scratch,
}) => {
  test.setTimeout(240_000);
  const dir = scratch("big-grid-e2e-");
  const source = join(dir, "ids.jsonl");
  await writeIdLines(source, LINES);
  const bucket = uniqueName("big-grid");
  seedBucket(aws, bucket, { "ids.jsonl": { path: source } });
  const dialog = await previewObject(page, aws, bucket, "ids.jsonl");
  const summary = dialog.getByLabel("Summary");
  await expect(summary).toContainText("preview — scroll for more", {
    timeout: 30_000,
  });
  const grid = dialog.getByRole("table", { name: "Rows" });
  await settledRows(page);
  await grid.getByRole("rowheader").first().click();

  // Each Ctrl+End reaches the rows read so far; the preview grows from there to the end.
  await expect(async () => {
    await page.keyboard.press("Control+End");
    await expect(summary).not.toContainText("+ rows", { timeout: 2_000 });
  }).toPass({ timeout: 180_000 });
  await expect(summary).toContainText(`${LINES.toLocaleString()} rows`);
  await page.keyboard.press("Control+End");
  await expect
    .poll(async () => (await shownRows(page)).at(-1)?.index)
    .toBe(LINES);
  expect((await settledRows(page)).at(-1)?.id).toBe(String(LINES - 1));
  expect(await grid.evaluate((el) => el.scrollHeight)).toBeLessThan(33_554_428);

  // In the scaled middle, the wheel and the arrows move by rows, not by scaled pixels.
  await setScrollTop(grid, "middle");
  const middle = await settledRows(page);
  expect(middle[0].index).toBeGreaterThan(LINES * 0.4);
  const box = (await grid.boundingBox())!;
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.wheel(0, 3 * 28);
  await expect
    .poll(async () => (await shownRows(page))[0]?.index)
    .toBe(middle[0].index + 3);
  await page.keyboard.press("ArrowUp");
  await expect
    .poll(async () => (await shownRows(page))[0]?.index)
    .toBe(middle[0].index + 2);
  const stepped = await settledRows(page);
  expect(stepped[0].top).toBe(middle[0].top);

  await page.keyboard.press("Control+Home");
  expect((await settledRows(page))[0]).toMatchObject({
    index: 1,
    id: "0",
    top: 0,
  });

  // The scroll bar to its end.
  await setScrollTop(grid, "end");
  await expect
    .poll(async () => (await shownRows(page)).at(-1)?.index)
    .toBe(LINES);
  expect((await settledRows(page)).at(-1)?.id).toBe(String(LINES - 1));
  await expect(
    grid.getByRole("cell", { name: String(LINES - 1), exact: true }),
  ).toBeInViewport();
});
