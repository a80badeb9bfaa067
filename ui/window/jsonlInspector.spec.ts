import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { expect, test } from "@playwright/test";
import { seedBucket } from "../e2e/s3App";
import type { AwsWindow } from "./aws";
import { openS3Preview, startAwsPeers } from "./aws";
import { useDisplay } from "./native";
import { click, find } from "./page";
import type { WindowApp } from "./windowApp";
import { screenshot } from "./windowApp";

let aws: AwsWindow;
let app: WindowApp | undefined;
let dir = "";

test.beforeAll(async () => {
  aws = await startAwsPeers();
  dir = mkdtempSync(join(tmpdir(), "nebrix-window-jsonl-inspector-"));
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

// The footer gives our scanner's error and where it is, not the web view's own parse message.
test("the line inspector names where a broken line stops being JSON", async () => {
  const bucket = `window-jsonl-inspector-${Date.now().toString(36)}`;
  const source = join(dir, "broken.jsonl");
  writeFileSync(
    source,
    [
      '{"id":0,"name":"whole"}',
      '{"id":1,"name":"cut" "x":2}',
      '{"id":2,"name":"also whole",}',
    ].join("\n") + "\n",
  );
  seedBucket(aws.peers, bucket, { "broken.jsonl": { path: source } });
  app = await aws.start();
  useDisplay(app.display);
  const b = app.browser;
  await openS3Preview(b, bucket, "broken.jsonl");

  const inspect = async (row: number) => {
    const cell = await find(
      b,
      {
        role: "cell",
        within: { role: `[role=row][aria-rowindex="${row + 1}"]` },
      },
      30_000,
    );
    // The cell's buttons show while the pointer is over it.
    await cell.moveTo();
    await click(b, { role: "button", name: "Inspect this value" });
    await find(b, { role: "dialog", name: `Line ${row}` }, 30_000);
    const footer = await find(b, { role: '[aria-label="Line check"]' });
    await b.waitUntil(async () => (await footer.getText()) !== "", {
      timeout: 30_000,
      timeoutMsg: "the footer stayed empty",
    });
    return footer.getText();
  };

  expect(await inspect(1)).toBe(
    "Invalid JSON: CommaExpected at offset 21 — line 1, col 22",
  );
  await screenshot(b, "jsonl-inspector-broken-line");
  await click(b, { role: "button", name: "Close", exact: true });
  // A trailing comma is tolerated.
  expect(await inspect(2)).toBe(
    "Remote files are read-only — save a local copy to edit.",
  );
});
