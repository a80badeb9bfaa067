import { join } from "node:path";
import { expect, test } from "@playwright/test";
import type { ShownRow } from "../e2e/gridRows";
import { shownRowsInPage, writeIdLines } from "../e2e/gridRows";
import { seedBucket } from "../e2e/s3App";
import { openS3Preview } from "./aws";
import { inkPixels } from "./png";
import { click, find } from "./page";
import { windowSuite } from "./suite";
import type { Browser } from "./windowApp";
import { screenshot } from "./windowApp";

// A grid of more rows than the engine can give one element in height: every row must still be
// reachable, by keys and by the scroll bar, Issue69.

const LINES = 2_100_000;
// WebKit's cap on an element's height.
const ENGINE_CAP = 33_554_428;

const suite = windowSuite({ aws: true, dir: "big-grid" });

const shownRows = (b: Browser) =>
  b.execute(shownRowsInPage) as Promise<ShownRow[]>;

async function summary(b: Browser): Promise<string> {
  return (await find(b, { role: '[aria-label="Summary"]' })).getText();
}

// Waits until the rows in view are loaded and answers them: every one shows its id, ids
// follow row numbers, and rows are 28 px apart with no gap or repeat.
async function settledRows(b: Browser, what: string): Promise<ShownRow[]> {
  let rows: ShownRow[] = [];
  await b.waitUntil(
    async () => {
      rows = await shownRows(b);
      return (
        rows.length >= 5 && rows.every((r) => r.id === String(r.index - 1))
      );
    },
    {
      timeout: 30_000,
      interval: 250,
      timeoutMsg: `${what}: the rows in view did not load: ${JSON.stringify(rows.slice(0, 3))}`,
    },
  );
  for (let i = 1; i < rows.length; i++) {
    expect(rows[i].index - rows[i - 1].index).toBe(1);
    expect(rows[i].top - rows[i - 1].top).toBe(28);
  }
  return rows;
}

// Painted, not only in the DOM: the cell's box has ink in a screenshot of the window.
async function painted(b: Browser, row: ShownRow, name: string) {
  await screenshot(b, name);
  const shot = Buffer.from(await b.takeScreenshot(), "base64");
  expect(inkPixels(shot, row.box)).toBeGreaterThan(20);
}

test("every row of a 2,100,000-line JSON Lines preview is reached by Ctrl+End, Ctrl+Home, Page Down, the wheel and the scroll bar, Issue69", async () => {
  test.setTimeout(300_000);
  const bucket = `big-grid-${Date.now().toString(36)}`;
  const file = join(suite.dir, "ids.jsonl");
  await writeIdLines(file, LINES);
  seedBucket(suite.aws.peers, bucket, { "ids.jsonl": { path: file } });

  suite.app = await suite.aws.start();
  const b = suite.app.browser;
  await openS3Preview(b, bucket, "ids.jsonl");
  await b.waitUntil(
    async () => (await summary(b)).includes("preview — scroll for more"),
    { timeout: 60_000, timeoutMsg: "the preview did not open" },
  );
  await settledRows(b, "opened");
  // A click in the grid gives it the keys.
  await click(b, { role: "[role=rowheader]" });

  // Each Ctrl+End reaches the rows read so far, and the preview grows from there to the end.
  await b.waitUntil(
    async () => {
      await b.keys(["Control", "End"]);
      return !(await summary(b)).includes("+ rows");
    },
    {
      timeout: 180_000,
      interval: 1_000,
      timeoutMsg: "the preview did not grow to the end of the file",
    },
  );
  await b.keys(["Control", "End"]);
  await b.waitUntil(
    async () => {
      const rows = await shownRows(b);
      return rows.at(-1)?.index === LINES;
    },
    { timeout: 30_000, timeoutMsg: "Ctrl+End did not reach the last row" },
  );
  let rows = await settledRows(b, "Ctrl+End");
  expect(rows.at(-1)?.id).toBe(String(LINES - 1));
  await painted(b, rows.at(-1)!, "big-grid-end");

  const height = await b.execute(
    () =>
      document.querySelector('[role="table"][aria-label="Rows"]')!.scrollHeight,
  );
  expect(height).toBeLessThan(ENGINE_CAP);

  await b.keys(["Control", "Home"]);
  rows = await settledRows(b, "Ctrl+Home");
  expect(rows[0]).toMatchObject({ index: 1, id: "0", top: 0 });

  // Page Down moves a view less a row: the last row shown comes to the top.
  const before = rows;
  await b.keys(["PageDown"]);
  await b.waitUntil(async () => (await shownRows(b))[0]?.index !== 1, {
    timeout: 10_000,
    timeoutMsg: "Page Down did not move the grid",
  });
  rows = await settledRows(b, "Page Down");
  expect(rows[0].index).toBe(before.at(-1)!.index);

  // The scroll bar dragged to the middle and to its end.
  await b.execute(() => {
    const grid = document.querySelector('[role="table"][aria-label="Rows"]')!;
    grid.scrollTop = grid.scrollHeight / 2;
  });
  rows = await settledRows(b, "scroll bar to the middle");
  expect(rows[0].index).toBeGreaterThan(LINES * 0.4);
  expect(rows[0].index).toBeLessThan(LINES * 0.6);
  // There the wheel moves by rows, not by pixels of the scaled scroll bar.
  const middle = rows;
  const grid = await find(b, { role: '[role="table"][aria-label="Rows"]' });
  await b
    .action("wheel")
    .scroll({ origin: grid, deltaX: 0, deltaY: 3 * 28 })
    .perform();
  await b.waitUntil(
    async () => (await shownRows(b))[0]?.index === middle[0].index + 3,
    { timeout: 10_000, timeoutMsg: "the wheel did not move three rows" },
  );
  rows = await settledRows(b, "wheel in the middle");
  expect(rows[0].top).toBe(middle[0].top);
  await b.execute(() => {
    const grid = document.querySelector('[role="table"][aria-label="Rows"]')!;
    grid.scrollTop = grid.scrollHeight;
  });
  await b.waitUntil(async () => (await shownRows(b)).at(-1)?.index === LINES, {
    timeout: 30_000,
    timeoutMsg: "the scroll bar did not reach the last row",
  });
  rows = await settledRows(b, "scroll bar to the end");
  expect(rows.at(-1)?.id).toBe(String(LINES - 1));
  await painted(b, rows.at(-1)!, "big-grid-scrollbar-end");
});
