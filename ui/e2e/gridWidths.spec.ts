import { writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Locator, Page } from "@playwright/test";
import { duck } from "./duck";
import {
  COLUMNS,
  idOf,
  laterWideCsv,
  laterWideParquetSql,
  ROWS,
} from "./laterWide";
import {
  expect,
  openBucket,
  openObject,
  seedBucket,
  test,
  uniqueName,
} from "./s3App";
import type { Widths } from "./widthLog";
import {
  LOG_GRID_WIDTHS,
  loggedGridWidths,
  shownGridWidths,
  shrinks,
} from "./widthLog";

function csvFile(path: string, longFrom: number): { path: string } {
  writeFileSync(path, laterWideCsv(longFrom));
  return { path };
}

function parquetFile(path: string, longFrom: number): { path: string } {
  duck(laterWideParquetSql(path, longFrom));
  return { path };
}

// Scrolls the grid so that row `first` is the top one, waits until its id is drawn, and
// answers the widths shown then.
async function widthsAtRow(
  page: Page,
  grid: Locator,
  first: number,
): Promise<Widths> {
  await grid.evaluate((el, top) => (el.scrollTop = top), first * 28);
  await expect(
    grid
      .locator(`[role="row"][aria-rowindex="${first + 1}"]`)
      .getByRole("cell", { name: String(idOf(first)), exact: true }),
  ).toBeVisible();
  return page.evaluate(shownGridWidths);
}

// A long note from row 350: later rows want the room the first ones shared out. From row 0:
// the first rows differ from the placeholders drawn while they load.
for (const { format, longFrom } of [
  { format: "csv", longFrom: 350 },
  { format: "parquet", longFrom: 350 },
  { format: "csv", longFrom: 0 },
] as const) {
  test(`the columns of a ${format} preview, long notes from row ${longFrom}, never get narrower from the first frame to the end, Issue60`, async ({
    page,
    aws,
    scratch,
  }) => {
    const key = `data/sales.${format}`;
    const bucket = uniqueName("widths");
    const local = join(scratch("grid-widths-"), `sales.${format}`);
    seedBucket(aws, bucket, {
      [key]:
        format === "csv"
          ? csvFile(local, longFrom)
          : parquetFile(local, longFrom),
    });
    await openBucket(page, aws, bucket);
    // Every frame from here on: the grid's first paint included.
    await page.evaluate(LOG_GRID_WIDTHS);
    const dialog = await openObject(page, key);
    const grid = dialog.getByRole("table", { name: "Rows" });
    await expect(
      grid.getByRole("cell", { name: "Lima", exact: true }).first(),
    ).toBeVisible({ timeout: 30_000 });
    const open = await page.evaluate(shownGridWidths);
    expect(Object.keys(open).sort()).toEqual([...COLUMNS].sort());

    const screen = await grid.evaluate((el) => Math.ceil(el.clientHeight / 28));
    const seen = [
      open,
      await widthsAtRow(page, grid, screen),
      await widthsAtRow(page, grid, 400),
      await widthsAtRow(page, grid, ROWS - 20),
    ];
    // The long note was drawn wide.
    expect(seen[3].note).toBeGreaterThan(600);
    expect(shrinks(seen)).toEqual([]);
    const frames = await page.evaluate(loggedGridWidths);
    expect(frames.length).toBeGreaterThan(0);
    expect(shrinks(frames)).toEqual([]);
  });
}
