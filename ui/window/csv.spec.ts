import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { expect, test } from "@playwright/test";
import { seedBucket } from "../e2e/s3App";
import { openAwsTool } from "./aws";
import { channelMessages, tapChannel } from "./channel";
import { click, find, gone } from "./page";
import { openBucket } from "./s3";
import type { Box } from "./png";
import { inkPixels } from "./png";
import { windowSuite } from "./suite";
import type { Browser } from "./windowApp";
import { screenshot } from "./windowApp";

// The CSV viewer opens files the object preview hands it by link; a large object is read as a
// preview of its head first, then in full on request.

const ROWS = 1_000_000;

const suite = windowSuite({ aws: true, dir: "csv" });

async function textOf(b: Browser, label: string): Promise<string> {
  return (await find(b, { role: `[aria-label="${label}"]` })).getText();
}

// Records whether the filter's running count was shown.
async function watchProgress(b: Browser) {
  await b.execute(() => {
    const w = window as unknown as Record<string, unknown>;
    w.__progressShown = false;
    new MutationObserver(() => {
      const status = document.querySelector('[aria-label="Filter status"]');
      if (status?.textContent?.includes("matches so far"))
        w.__progressShown = true;
    }).observe(document.body, {
      subtree: true,
      childList: true,
      characterData: true,
    });
  });
}

test("a 1,000,000-row CSV object reads in full, pages to its last row and filters with progress", async () => {
  test.setTimeout(240_000);
  const bucket = `window-csv-${Date.now().toString(36)}`;
  const lines = ["id,city,amount"];
  for (let i = 0; i < ROWS; i++)
    lines.push(`${i},${i % 1000 === 7 ? "Lima" : "Oslo"},${i % 997}.25`);
  const file = join(suite.dir, "big.csv");
  writeFileSync(file, lines.join("\n") + "\n");
  seedBucket(suite.aws.peers, bucket, { "big.csv": { path: file } });

  suite.app = await suite.aws.start();
  const b = suite.app.browser;
  await openAwsTool(b, "s3-file-manager");
  await openBucket(b, bucket);
  await click(b, {
    role: "button",
    name: "big.csv",
    exact: true,
    within: { role: "table", name: "Objects" },
  });
  await find(b, { role: "dialog", name: "big.csv" });
  await b.waitUntil(
    async () =>
      (await textOf(b, "Summary")).includes(
        "preview — only the head of this file is here",
      ),
    { timeout: 30_000, timeoutMsg: "the head did not open as a preview" },
  );
  await screenshot(b, "csv-preview");

  // Counts as the page writes them, in the window's own locale.
  const count = (n: number) => b.execute((v: number) => v.toLocaleString(), n);
  const all = await count(ROWS);
  await click(b, { role: "button", name: "Read the rest", exact: true });
  await b.waitUntil(
    async () => {
      const summary = await textOf(b, "Summary");
      return summary.includes(`${all} rows`) && !summary.includes("preview");
    },
    { timeout: 90_000, timeoutMsg: "the rest of the file was not read" },
  );

  // To the end of the file, as the grid's scrollbar dragged to the bottom does.
  await b.execute(() => {
    const grid = document.querySelector('[aria-label="Rows"]') as HTMLElement;
    grid.scrollTop = grid.scrollHeight;
  });
  await find(
    b,
    { role: "[role=rowheader]", name: await count(ROWS - 1), exact: true },
    30_000,
  );
  const last = await find(b, { role: "cell", name: "999999", exact: true });
  await screenshot(b, "csv-last-row");
  // Painted, not only in the DOM: rows that far down a scroller need a layer of their own.
  const box = (await b.execute(
    (e: Element) => {
      e.scrollIntoView({ block: "nearest" });
      return e.getBoundingClientRect().toJSON();
    },
    last as unknown as Element,
  )) as Box;
  const shot = Buffer.from(await b.takeScreenshot(), "base64");
  expect(inkPixels(shot, box)).toBeGreaterThan(20);

  const matches = await count(ROWS / 1000);
  await tapChannel(b);
  await watchProgress(b);
  const search = await find(b, { role: "textbox", name: "Quick search" });
  await search.setValue("Lima");
  await b.keys("Enter");
  await b.waitUntil(
    async () =>
      (await textOf(b, "Filter status")).includes(`${matches} matches`),
    { timeout: 60_000, timeoutMsg: "the filter did not finish" },
  );
  await screenshot(b, "csv-filtered");
  const types = (await channelMessages<{ type: string }>(b)).map((m) => m.type);
  expect(types.at(-1)).toBe("done");
  // The back end reports every 100 ms while a run goes; a run long enough for that must have
  // delivered its progress before the answer.
  const status = await textOf(b, "Filter status");
  const ms = /scanned in ([\d.]+) (ms|s)/.exec(status);
  const elapsed = ms ? Number(ms[1]) * (ms[2] === "s" ? 1000 : 1) : 0;
  if (elapsed >= 250) {
    expect(types).toContain("progress");
    expect(
      await b.execute(
        () => (window as unknown as Record<string, unknown>).__progressShown,
      ),
    ).toBe(true);
  }
  expect(status).toContain(`${all} scanned`);
  await find(b, { role: "cell", name: "Lima", exact: true });
});

test("at 1440×900 a timestamp column is as wide as its values", async () => {
  const bucket = `window-stamps-${Date.now().toString(36)}`;
  const lines = ["id,created_at,city"];
  for (let i = 0; i < 50; i++)
    lines.push(
      `${i},${new Date(Date.UTC(2026, 0, 10, 10, 0, i)).toISOString()},Oslo`,
    );
  const file = join(suite.dir, "stamps.csv");
  writeFileSync(file, lines.join("\n") + "\n");
  seedBucket(suite.aws.peers, bucket, { "stamps.csv": { path: file } });

  suite.app = await suite.aws.start();
  const b = suite.app.browser;
  await b.setWindowSize(1440, 900);
  await openAwsTool(b, "s3-file-manager");
  await openBucket(b, bucket);
  await click(b, {
    role: "button",
    name: "stamps.csv",
    exact: true,
    within: { role: "table", name: "Objects" },
  });
  await find(b, { role: "dialog", name: "stamps.csv" });
  const cell = await find(
    b,
    { role: "cell", name: "2026-01-10T10:00:07.000Z", exact: true },
    30_000,
  );
  await screenshot(b, "csv-stamps");
  const size = (await b.execute(
    (e: Element) => ({
      scroll: e.scrollWidth,
      client: e.clientWidth,
      window: window.innerWidth,
    }),
    cell as unknown as Element,
  )) as { scroll: number; client: number; window: number };
  expect(size.window).toBe(1440);
  expect(size.scroll).toBeLessThanOrEqual(size.client);
});

test("Escape closes the viewer while its quick search has the focus", async () => {
  const bucket = `window-csv-esc-${Date.now().toString(36)}`;
  const file = join(suite.dir, "small.csv");
  writeFileSync(file, "id,city\n1,Lima\n2,Oslo\n");
  seedBucket(suite.aws.peers, bucket, { "small.csv": { path: file } });

  suite.app = await suite.aws.start();
  const b = suite.app.browser;
  await openAwsTool(b, "s3-file-manager");
  await openBucket(b, bucket);
  const objects = { role: "table", name: "Objects" };
  await click(b, {
    role: "button",
    name: "small.csv",
    exact: true,
    within: objects,
  });
  const dialog = { role: "dialog", name: "small.csv" };
  await find(b, dialog);
  await find(b, { role: "cell", name: "Oslo", exact: true });
  const search = await find(b, { role: "textbox", name: "Quick search" });
  await search.click();
  await search.setValue("Lima");
  expect(
    await b.execute(
      () => document.activeElement?.getAttribute("aria-label") ?? "",
    ),
  ).toBe("Quick search");
  await b.keys("Escape");
  await gone(b, dialog);
  // Nothing modal is left over the window: the list takes clicks again.
  await click(b, {
    role: "button",
    name: "small.csv",
    exact: true,
    within: objects,
  });
  await find(b, dialog);
});
