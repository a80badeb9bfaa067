import { createHash, randomBytes } from "node:crypto";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { expect, test } from "@playwright/test";
import { boto, seedBucket } from "../e2e/s3App";
import type { AwsWindow } from "./aws";
import { openAwsTool, startAwsPeers } from "./aws";
import { pressInDialog, saveInFileDialog, useDisplay } from "./native";
import { click, find, waitText } from "./page";
import type { WindowApp } from "./windowApp";
import { screenshot } from "./windowApp";

// Progress of a transfer, seen as the user sees it: it moves before the transfer ends.

const routes = JSON.parse(
  readFileSync(new URL("../lib/ipcRoutes.json", import.meta.url), "utf8"),
) as { windowChannel: string };

const SIZE = 20 * 1024 * 1024;

let aws: AwsWindow;
let app: WindowApp | undefined;
let dir = "";

test.beforeAll(async () => {
  aws = await startAwsPeers();
  dir = mkdtempSync(join(tmpdir(), "nebrix-window-s3t-"));
});
test.afterEach(async () => {
  if (app && test.info().status !== test.info().expectedStatus) {
    await screenshot(app.browser, "failed").catch(() => undefined);
  }
  await app?.stop();
  app = undefined;
});
test.afterAll(async () => {
  await aws.stop();
  rmSync(dir, { recursive: true, force: true });
});

test("an upload and a download of 20 MiB show their progress before they finish", async () => {
  const bucket = `window-t-${Date.now().toString(36)}`;
  seedBucket(aws.peers, bucket, { "readme.txt": "hello\n" });
  const body = randomBytes(SIZE);
  const local = join(dir, "blob.bin");
  writeFileSync(local, body);
  app = await aws.start();
  useDisplay(app.display);
  const b = app.browser;
  await openAwsTool(b, "s3-file-manager");
  await click(b, {
    role: "button",
    name: bucket,
    exact: true,
    within: { role: "table", name: "Buckets" },
  });
  const objects = { role: "table", name: "Objects" } as const;
  await find(b, { role: "row", name: "readme.txt", within: objects });

  // Every percentage the page shows, and every download message the window hands it.
  await b.execute((fn: string) => {
    const w = window as unknown as Record<string, unknown>;
    const percents = new Set<string>();
    const received: number[] = [];
    w.__percents = percents;
    w.__received = received;
    const deliver = w[fn] as (id: number, m: unknown) => void;
    w[fn] = (id: number, m: unknown) => {
      const r = (m as { receivedBytes?: unknown } | null)?.receivedBytes;
      if (typeof r === "number") received.push(r);
      deliver(id, m);
    };
    new MutationObserver(() => {
      for (const e of document.querySelectorAll(
        '[aria-label="Uploads"] li, [aria-label="Objects"] [role=cell]',
      )) {
        const m = /(\d+)%/.exec(e.textContent ?? "");
        if (m) percents.add(`${e.closest("li") ? "up" : "down"}:${m[1]}`);
      }
    }).observe(document.body, {
      subtree: true,
      childList: true,
      characterData: true,
    });
  }, routes.windowChannel);
  const seen = async () =>
    (await b.execute(() => {
      const w = window as unknown as Record<string, unknown>;
      return {
        percents: [...(w.__percents as Set<string>)],
        received: w.__received as number[],
      };
    })) as { percents: string[]; received: number[] };

  await click(b, { role: "button", name: "Upload" });
  const input = await b.$('input[aria-label="Files to upload"]');
  await input.waitForExist();
  await input.addValue(local);
  pressInDialog("Upload to S3", "Tab", "Return");
  await b.waitUntil(
    async () =>
      (
        await (await find(b, { role: "region", name: "Uploads" })).getText()
      ).includes("1 uploaded"),
    { timeout: 60_000, timeoutMsg: "the upload did not finish" },
  );
  const between = (shown: string[], kind: string) =>
    shown
      .filter((p) => p.startsWith(`${kind}:`))
      .map((p) => Number(p.slice(kind.length + 1)))
      .some((p) => p > 0 && p < 100);
  // Three parts of 8 MiB at most: the row shows the share sent after each.
  expect(between((await seen()).percents, "up")).toBe(true);
  expect(
    boto(
      aws.peers,
      `import hashlib; print(hashlib.sha256(client('s3').get_object(Bucket="${bucket}", Key="blob.bin")['Body'].read()).hexdigest())`,
    ).trim(),
  ).toBe(createHash("sha256").update(body).digest("hex"));
  await screenshot(b, "s3-uploaded-large");

  const target = join(dir, "blob copy.bin");
  await click(b, {
    role: "button",
    name: "Actions for blob.bin",
    exact: true,
  });
  await click(b, { role: "menuitem", name: "Download", exact: true });
  await saveInFileDialog("Save the object", target);
  await waitText(b, "Download successful", 60_000);
  expect(readFileSync(target).equals(body)).toBe(true);
  const { received, percents } = await seen();
  // The back end reports every 512 KiB; the page hears them before the call's answer.
  expect(received.filter((r) => r > 0 && r < SIZE).length).toBeGreaterThan(10);
  expect(received.at(-1)).toBe(SIZE);
  expect(between(percents, "down")).toBe(true);
  await screenshot(b, "s3-downloaded-large");
});
