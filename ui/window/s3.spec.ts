import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { expect, test } from "@playwright/test";
import { objectText, seedBucket } from "../e2e/s3App";
import type { AwsWindow } from "./aws";
import { openAwsTool, startAwsPeers } from "./aws";
import { channelMessages, tapChannel } from "./channel";
import { saveInFileDialog, useDisplay } from "./native";
import { openBucket, uploadFile } from "./s3";
import { click, fill, find, gone, waitText } from "./page";
import type { Browser, WindowApp } from "./windowApp";
import { screenshot } from "./windowApp";

let aws: AwsWindow;
let app: WindowApp | undefined;
let dir = "";

test.beforeAll(async () => {
  aws = await startAwsPeers();
  dir = mkdtempSync(join(tmpdir(), "nebrix-window-s3-"));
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

// A 2x2 PNG, red and blue.
const PNG = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAFklEQVR4nGP4z8DAwMDAxMDAwMDAAAANHQEDasKb6QAAAABJRU5ErkJggg==",
  "base64",
);

const objectsTable = { role: "table", name: "Objects" } as const;

// A real pointer click on the name, as a mouse user opens an object.
async function openObject(b: Browser, name: string) {
  await click(b, {
    role: "button",
    name,
    exact: true,
    within: { role: "row", name, exact: false },
  });
  return find(b, { role: "dialog", name });
}

test("the S3 explorer lists, uploads, previews text and an image, downloads and hands a CSV to the viewer", async () => {
  const bucket = `window-${Date.now().toString(36)}`;
  const png = join(dir, "pic.png");
  writeFileSync(png, PNG);
  const lines = ["id,city,amount"];
  for (let i = 0; i < 3000; i++)
    lines.push(`${i},${i % 10 === 0 ? "Lima" : "Oslo"},${i * 1.5}`);
  seedBucket(aws.peers, bucket, {
    "notes.txt": "first line\nsecond line\n2024-01-05 dated, 2024-01-31 too\n",
    "pic.png": { path: png },
    "data/sales.csv": lines.join("\n") + "\n",
  });
  app = await aws.start();
  useDisplay(app.display);
  const b = app.browser;
  await openAwsTool(b, "s3-file-manager");
  await find(b, { role: "heading", name: "S3 Explorer" }, 30_000);
  await openBucket(b, bucket);
  await find(b, { role: "row", name: "notes.txt", within: objectsTable });
  await screenshot(b, "s3-listed");

  // Upload through the page's file input, confirmed in the native dialog.
  const local = join(dir, "hello wörld.txt");
  writeFileSync(local, "uploaded body\n");
  await uploadFile(b, local);
  await find(b, { role: "row", name: "hello wörld.txt", within: objectsTable });
  expect(objectText(aws.peers, bucket, "hello wörld.txt")).toBe(
    "uploaded body\n",
  );
  await screenshot(b, "s3-uploaded");

  // Previews: text, then the image decoded in the page.
  await openObject(b, "notes.txt");
  await waitText(b, "second line");
  // A query with "-" is counted as typed, and the page stays (it once threw and blanked).
  await fill(b, { role: "textbox", name: "Find in file" }, "2024-01");
  const counter = await find(b, { role: '[aria-label="Match counter"]' });
  await b.waitUntil(async () => (await counter.getText()) === "1/2", {
    timeout: 30_000,
    timeoutMsg: "the find did not count 2024-01 twice",
  });
  await waitText(b, "second line");
  await screenshot(b, "s3-text-preview");
  // The first Escape clears the find, the second closes the preview.
  await b.keys("Escape");
  await gone(b, { role: '[aria-label="Match counter"]' });
  await b.keys("Escape");
  await openObject(b, "pic.png");
  await b.waitUntil(
    () =>
      b.execute(() =>
        [...document.querySelectorAll('[role="dialog"] img')].some(
          (i) => (i as HTMLImageElement).naturalWidth === 2,
        ),
      ),
    { timeout: 30_000, timeoutMsg: "the image did not show" },
  );
  await screenshot(b, "s3-image-preview");
  await b.keys("Escape");

  // Download to a path typed into the native save dialog.
  const target = join(dir, "downloaded.txt");
  await click(b, {
    role: "button",
    name: "Actions for hello wörld.txt",
    exact: true,
  });
  await click(b, { role: "menuitem", name: "Download", exact: true });
  await saveInFileDialog("Save the object", target);
  await waitText(b, "Download successful", 30_000);
  expect(readFileSync(target, "utf8")).toBe("uploaded body\n");
  await screenshot(b, "s3-downloaded");

  // A CSV object opens in the data viewer, and its filter's progress comes by channel.
  await click(b, {
    role: "button",
    name: "data",
    exact: true,
    within: objectsTable,
  });
  await openObject(b, "sales.csv");
  const summary = await find(b, { role: '[aria-label="Summary"]' }, 30_000);
  await b.waitUntil(
    async () => (await summary.getText()).includes("read-only"),
    {
      timeout: 30_000,
    },
  );
  await find(b, { role: "cell", name: "Lima", exact: true }, 30_000);
  await screenshot(b, "s3-csv-opened");
  // Keeps what the window delivers to the page's channel entry point.
  await tapChannel(b);
  const search = await find(b, { role: "textbox", name: "Quick search" });
  await search.setValue("Lima");
  await b.keys("Enter");
  await b.waitUntil(
    async () =>
      (
        await (
          await find(b, { role: '[aria-label="Filter status"]' })
        ).getText()
      ).includes("300 matches"),
    { timeout: 30_000, timeoutMsg: "the filter did not finish" },
  );
  expect((await channelMessages(b)).length).toBeGreaterThan(0);
  await screenshot(b, "s3-csv-filtered");
});
