import { execFileSync } from "node:child_process";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import type { Locator, Page } from "@playwright/test";
import { gridFitIn, MAX_ROOM_BELOW } from "./gridFit";
import type { AwsPeers } from "./s3App";
import {
  expect,
  objects,
  openBucket,
  seedBucket,
  test,
  uniqueName,
} from "./s3App";

// The three data viewers in the object preview, in the window size users have and in the
// expanded dialog: the grid ends inside the dialog with no room wasted below it, and its own
// scrollbar alone reaches the last row.

test.use({ viewport: { width: 1440, height: 900 } });

const PEERS = fileURLToPath(new URL("../../tests/peers/node", import.meta.url));
const ROWS = 5000;
const LAST = (ROWS - 1).toLocaleString("en-US");

type Format = {
  name: string;
  // Writes the object's file into `dir` and answers its path.
  write: (dir: string) => string;
};

const FORMATS: Format[] = [
  {
    name: "rows.csv",
    write: (dir) => {
      const lines = ["id,city,amount"];
      for (let i = 0; i < ROWS; i++) lines.push(`${i},Oslo,${i * 1.5}`);
      const file = join(dir, "rows.csv");
      writeFileSync(file, lines.join("\n") + "\n");
      return file;
    },
  },
  {
    name: "rows.jsonl",
    write: (dir) => {
      const lines: string[] = [];
      for (let i = 0; i < ROWS; i++)
        lines.push(JSON.stringify({ id: i, city: "Oslo", amount: i * 1.5 }));
      const file = join(dir, "rows.jsonl");
      writeFileSync(file, lines.join("\n") + "\n");
      return file;
    },
  },
  {
    name: "rows.parquet",
    // Written by DuckDB, the test peer.
    write: (dir) => {
      const file = join(dir, "rows.parquet");
      const sql = join(dir, "write.sql");
      writeFileSync(
        sql,
        `COPY (SELECT i::BIGINT AS id, 'Oslo' AS city, i * 1.5 AS amount ` +
          `FROM range(0, ${ROWS}) t(i) ORDER BY i) TO '${file}' (FORMAT PARQUET)`,
      );
      execFileSync("node", [join(PEERS, "duckdb_query.mjs"), sql]);
      return file;
    },
  },
];

// What does not fit, as sentences; empty when the grid fits.
async function misfits(dialog: Locator, atEnd: boolean): Promise<string[]> {
  const fit = await dialog.evaluate(gridFitIn, LAST);
  const found = fit.outerScrollers.map((s) => `a second scrollbar: ${s}`);
  if (fit.below < 0)
    found.push(`the grid runs ${-fit.below} px past the dialog`);
  if (fit.below > MAX_ROOM_BELOW)
    found.push(`${fit.below} px left empty below the grid`);
  if (atEnd && (fit.lastRowBelow === null || fit.lastRowBelow < 0))
    found.push(`the last row is hidden below the grid (${fit.lastRowBelow})`);
  if (atEnd && (fit.lastRowInDialog === null || fit.lastRowInDialog < 0))
    found.push(`the last row is outside the dialog (${fit.lastRowInDialog})`);
  return found;
}

// The grid settles to its box after a layout change; a misfit that stays fails.
async function expectFitted(dialog: Locator, size: string) {
  const grid = dialog.getByRole("table", { name: "Rows" });
  await grid.evaluate((el) => (el.scrollTop = 0));
  await expect
    .poll(() => misfits(dialog, false), { message: size })
    .toEqual([]);

  // The grid's own scrollbar to its end shows the last row inside the dialog. The scroll is
  // made again on each try: a panel line that arrives later (the filter's estimate) shrinks
  // the grid under a scroll made once, as a browser keeps scrollTop.
  await expect
    .poll(
      async () => {
        await grid.evaluate((el) => (el.scrollTop = el.scrollHeight));
        return misfits(dialog, true);
      },
      { message: size },
    )
    .toEqual([]);
}

async function preview(
  page: Page,
  aws: AwsPeers,
  bucket: string,
  name: string,
) {
  await openBucket(page, aws, bucket);
  await objects(page)
    .getByRole("row", { name, exact: true })
    .getByRole("button", { name, exact: true })
    .click();
  const dialog = page.getByRole("dialog", { name });
  await expect(dialog).toBeVisible();
  return dialog;
}

for (const format of FORMATS) {
  test(`the ${format.name.split(".")[1]} grid fits the preview, normal and expanded`, async ({
    page,
    aws,
    scratch,
  }) => {
    const bucket = uniqueName("fit");
    seedBucket(aws, bucket, {
      [format.name]: { path: format.write(scratch("viewer-fit-")) },
    });
    const dialog = await preview(page, aws, bucket, format.name);
    await expect(
      dialog
        .getByRole("table", { name: "Rows" })
        .getByRole("rowheader", { name: "1", exact: true }),
    ).toBeVisible({ timeout: 30_000 });
    await expectFitted(dialog, "normal");

    // A predicate row in the filter panel takes room from the grid, not from the dialog.
    await dialog
      .getByRole("button", { name: /^(Column|Field) filter$/ })
      .click();
    await page.getByRole("menuitem", { name: /^id/ }).click();
    await expect(
      dialog.getByRole("group", { name: "Filter on id" }),
    ).toBeVisible();
    await expectFitted(dialog, "normal, with a predicate");

    await dialog
      .getByRole("button", { name: "Expand to the whole window" })
      .click();
    await expect(
      dialog.getByRole("button", { name: "Back to the normal size" }),
    ).toBeVisible();
    await expectFitted(dialog, "expanded");

    await dialog
      .getByRole("button", { name: "Back to the normal size" })
      .click();
    await expect(
      dialog.getByRole("button", { name: "Expand to the whole window" }),
    ).toBeVisible();
    await expectFitted(dialog, "normal again");
  });
}
