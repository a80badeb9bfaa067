import { createHash, randomBytes } from "node:crypto";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { expect, test } from "@playwright/test";
import { boto, seedBucket } from "../e2e/s3App";
import { openAwsTool } from "./aws";
import { channelMessages, tapChannel } from "./channel";
import { saveInFileDialog, useDisplay } from "./native";
import { openBucket, uploadFile } from "./s3";
import { click, find, waitText } from "./page";
import { windowSuite } from "./suite";
import { screenshot } from "./windowApp";

// Progress of a transfer, seen as the user sees it: it moves before the transfer ends.

const SIZE = 20 * 1024 * 1024;

const suite = windowSuite({ aws: true, dir: "s3t" });

test("an upload and a download of 20 MiB show their progress before they finish", async () => {
  const bucket = `window-t-${Date.now().toString(36)}`;
  seedBucket(suite.aws.peers, bucket, { "readme.txt": "hello\n" });
  const body = randomBytes(SIZE);
  const local = join(suite.dir, "blob.bin");
  writeFileSync(local, body);
  suite.app = await suite.aws.start();
  useDisplay(suite.app.display);
  const b = suite.app.browser;
  await openAwsTool(b, "s3-file-manager");
  await openBucket(b, bucket);
  const objects = { role: "table", name: "Objects" } as const;
  await find(b, { role: "row", name: "readme.txt", within: objects });

  // Every percentage the page shows, and every message the window hands it.
  await tapChannel(b);
  await b.execute(() => {
    const percents = new Set<string>();
    (window as unknown as Record<string, unknown>).__percents = percents;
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
  });
  const seen = async () => ({
    percents: (await b.execute(() => [
      ...((window as unknown as Record<string, unknown>)
        .__percents as Set<string>),
    ])) as string[],
    received: (await channelMessages<{ receivedBytes?: number }>(b))
      .map((m) => m.receivedBytes)
      .filter((r) => typeof r === "number"),
  });

  await uploadFile(b, local, 60_000);
  const between = (shown: string[], kind: string) =>
    shown
      .filter((p) => p.startsWith(`${kind}:`))
      .map((p) => Number(p.slice(kind.length + 1)))
      .some((p) => p > 0 && p < 100);
  // Three parts of 8 MiB at most: the row shows the share sent after each.
  expect(between((await seen()).percents, "up")).toBe(true);
  expect(
    boto(
      suite.aws.peers,
      `import hashlib; print(hashlib.sha256(client('s3').get_object(Bucket="${bucket}", Key="blob.bin")['Body'].read()).hexdigest())`,
    ).trim(),
  ).toBe(createHash("sha256").update(body).digest("hex"));
  await screenshot(b, "s3-uploaded-large");

  const target = join(suite.dir, "blob copy.bin");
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
