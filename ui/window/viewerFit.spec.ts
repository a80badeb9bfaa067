import { execFileSync } from "node:child_process";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { expect, test } from "@playwright/test";
import { seedBucket } from "../e2e/s3App";
import type { GridFit } from "../e2e/gridFit";
import { gridFitIn, MAX_ROOM_BELOW } from "../e2e/gridFit";
import { openAwsTool } from "./aws";
import { click, find } from "./page";
import { openBucket } from "./s3";
import { windowSuite } from "./suite";
import type { Browser } from "./windowApp";
import { screenshot } from "./windowApp";

// In the window at 1440×900, the three data viewers' grids end inside the object preview,
// normal and expanded, and the grid's own scrollbar reaches the last row; the objects list
// shows its types and times whole beside free width.

const PEERS = fileURLToPath(new URL("../../tests/peers/node", import.meta.url));
const ROWS = 3000;

const suite = windowSuite({ aws: true, dir: "fit" });

function writeFiles(dir: string): Record<string, { path: string }> {
  const csv = ["id,city,amount"];
  const jsonl: string[] = [];
  for (let i = 0; i < ROWS; i++) {
    csv.push(`${i},Oslo,${i * 1.5}`);
    jsonl.push(JSON.stringify({ id: i, city: "Oslo", amount: i * 1.5 }));
  }
  writeFileSync(join(dir, "rows.csv"), csv.join("\n") + "\n");
  writeFileSync(join(dir, "rows.jsonl"), jsonl.join("\n") + "\n");
  const sql = join(dir, "write.sql");
  writeFileSync(
    sql,
    `COPY (SELECT i::BIGINT AS id, 'Oslo' AS city, i * 1.5 AS amount FROM range(0, ${ROWS}) ` +
      `t(i) ORDER BY i) TO '${join(dir, "rows.parquet")}' (FORMAT PARQUET)`,
  );
  execFileSync("node", [join(PEERS, "duckdb_query.mjs"), sql]);
  return Object.fromEntries(
    ["rows.csv", "rows.jsonl", "rows.parquet"].map((n) => [
      n,
      { path: join(dir, n) },
    ]),
  );
}

async function fitOf(b: Browser, name: string, last: string): Promise<GridFit> {
  const dialog = await find(b, { role: "dialog", name });
  return (await b.execute(
    gridFitIn,
    dialog as unknown as Element,
    last,
  )) as GridFit;
}

// Waits for the grid to settle to its box, then checks it reaches its last row by itself.
async function expectFitted(
  b: Browser,
  name: string,
  last: string,
  size: string,
) {
  const grid = '[role=dialog] [aria-label="Rows"]';
  await b.execute((sel: string) => {
    document.querySelector(sel)!.scrollTop = 0;
  }, grid);
  let fit: GridFit | undefined;
  await b
    .waitUntil(
      async () => {
        fit = await fitOf(b, name, last);
        return (
          fit.outerScrollers.length === 0 &&
          fit.below >= 0 &&
          fit.below <= MAX_ROOM_BELOW
        );
      },
      { timeout: 20_000 },
    )
    .catch(() => undefined);
  expect(fit, `${name}, ${size}`).toMatchObject({ outerScrollers: [] });
  expect(fit!.below, `${name}, ${size}: room below`).toBeGreaterThanOrEqual(0);
  expect(fit!.below, `${name}, ${size}: room below`).toBeLessThanOrEqual(
    MAX_ROOM_BELOW,
  );
  // Scrolled again on each try: a panel line that arrives later shrinks the grid under a
  // scroll made once.
  const scrollToEnd = () =>
    b.execute((sel: string) => {
      const el = document.querySelector(sel)!;
      el.scrollTop = el.scrollHeight;
    }, grid);
  await scrollToEnd();
  await find(b, { role: "[role=rowheader]", name: last, exact: true }, 30_000);
  let end = await fitOf(b, name, last);
  await b
    .waitUntil(
      async () => {
        await scrollToEnd();
        end = await fitOf(b, name, last);
        return (
          (end.lastRowBelow ?? -1) >= 0 && (end.lastRowInDialog ?? -1) >= 0
        );
      },
      { timeout: 20_000 },
    )
    .catch(() => undefined);
  expect(end.outerScrollers, `${name}, ${size}`).toEqual([]);
  expect(end.lastRowBelow, `${name}, ${size}: last row`).toBeGreaterThanOrEqual(
    0,
  );
  expect(
    end.lastRowInDialog,
    `${name}, ${size}: last row`,
  ).toBeGreaterThanOrEqual(0);
}

test("at 1440×900 the viewers' grids fit the preview and the objects list shows whole values", async () => {
  test.setTimeout(240_000);
  const bucket = `window-fit-${Date.now().toString(36)}`;
  seedBucket(suite.aws.peers, bucket, writeFiles(suite.dir));

  suite.app = await suite.aws.start();
  const b = suite.app.browser;
  await b.setWindowSize(1440, 900);
  await openAwsTool(b, "s3-file-manager");
  await openBucket(b, bucket);
  const objects = { role: "table", name: "Objects" } as const;
  await find(b, {
    role: "cell",
    name: "application/vnd.apache.parquet",
    within: objects,
  });
  const cut = (await b.execute(() =>
    Array.from(
      document.querySelectorAll(
        '[aria-label="Objects"] [role=cell], [aria-label="Objects"] [role=cell] *',
      ),
    )
      .filter((el) => el.scrollWidth > el.clientWidth)
      .map((el) => `${el.textContent} (${el.scrollWidth} > ${el.clientWidth})`),
  )) as string[];
  expect(cut).toEqual([]);

  const last = await b.execute((n: number) => n.toLocaleString(), ROWS - 1);
  for (const name of ["rows.csv", "rows.jsonl", "rows.parquet"]) {
    await click(b, { role: "button", name, exact: true, within: objects });
    await find(b, { role: "[role=rowheader]", name: "1", exact: true }, 30_000);
    await expectFitted(b, name, last, "normal");
    await click(b, { role: "button", name: "Expand to the whole window" });
    await expectFitted(b, name, last, "expanded");
    await screenshot(b, `fit-${name}`);
    await click(b, { role: "button", name: "Back to the normal size" });
    await click(b, { role: "button", name: "Close preview" });
  }
});
