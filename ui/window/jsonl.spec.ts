import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { expect, test } from "@playwright/test";
import { seedBucket } from "../e2e/s3App";
import type { AwsWindow } from "./aws";
import { openS3Preview, startAwsPeers } from "./aws";
import { useDisplay } from "./native";
import { find } from "./page";
import type { Browser, WindowApp } from "./windowApp";
import { screenshot } from "./windowApp";

let aws: AwsWindow;
let app: WindowApp | undefined;
let dir = "";

test.beforeAll(async () => {
  aws = await startAwsPeers();
  dir = mkdtempSync(join(tmpdir(), "nebrix-window-jsonl-"));
});
test.afterEach(async () => {
  if (app && test.info().status !== test.info().expectedStatus) {
    await screenshot(app.browser, "failed").catch(() => undefined);
  }
});
test.afterAll(async () => {
  await app?.stop();
  await aws.stop();
  rmSync(dir, { recursive: true, force: true });
});

// The text of a labelled part, counts without digit grouping (the window's locale may have
// none).
async function textOf(b: Browser, label: string): Promise<string> {
  const text = await (
    await find(b, { role: `[aria-label="${label}"]` })
  ).getText();
  return text.replace(/(\d)[,.\u00a0\u202f ](?=\d{3}\b)/g, "$1");
}

test("a JSON Lines object opens from the S3 explorer, grows on scroll and filters", async () => {
  const bucket = `window-jsonl-${Date.now().toString(36)}`;
  const lines = 50_000;
  const pad = "x".repeat(150);
  const body: string[] = [];
  for (let i = 0; i < lines; i++)
    body.push(
      JSON.stringify({
        id: i,
        user: { city: i % 10 === 0 ? "Lima" : "Oslo" },
        note: pad,
      }),
    );
  const source = join(dir, "events.jsonl");
  writeFileSync(source, body.join("\n") + "\n");
  seedBucket(aws.peers, bucket, { "events.jsonl": { path: source } });
  app = await aws.start();
  useDisplay(app.display);
  const b = app.browser;
  await openS3Preview(b, bucket, "events.jsonl");
  await b.waitUntil(
    async () =>
      (await textOf(b, "Summary")).includes("preview — scroll for more"),
    { timeout: 30_000, timeoutMsg: "the preview did not open" },
  );
  await find(b, { role: "cell", name: "Lima", exact: true }, 30_000);
  await screenshot(b, "jsonl-opened");

  // Scrolling to the end fetches the rest, range by range.
  await b.waitUntil(
    async () => {
      await b.execute(() => {
        const grid = document.querySelector(
          '[role="table"][aria-label="Rows"]',
        );
        if (grid) grid.scrollTop = grid.scrollHeight;
      });
      return !(await textOf(b, "Summary")).includes("+ rows");
    },
    { timeout: 60_000, interval: 500, timeoutMsg: "the preview did not grow" },
  );
  expect(await textOf(b, "Summary")).toContain(`${lines} rows`);
  await screenshot(b, "jsonl-grown");

  const search = await find(b, { role: "textbox", name: "Quick search" });
  await search.setValue("Lima");
  await b.keys("Enter");
  await b.waitUntil(
    async () =>
      (await textOf(b, "Filter status")).includes(`${lines / 10} matches`),
    { timeout: 30_000, timeoutMsg: "the filter did not finish" },
  );
  await screenshot(b, "jsonl-filtered");
});
