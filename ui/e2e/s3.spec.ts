import {
  mkdirSync,
  mkdtempSync,
  readdirSync,
  readFileSync,
  rmSync,
  writeFileSync,
} from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "@playwright/test";
import { openAwsTool } from "./awsApp";
import type { AwsPeers } from "./s3App";
import {
  boto,
  expect,
  objects,
  objectText,
  openBucket,
  seedBucket,
  test,
  uniqueName,
} from "./s3App";

let dir = "";
test.beforeAll(() => {
  dir = mkdtempSync(join(tmpdir(), "nebrix-s3-e2e-"));
});
test.afterAll(() => rmSync(dir, { recursive: true, force: true }));

function keysOf(aws: AwsPeers, bucket: string): string[] {
  const out = boto(
    aws,
    [
      "s3 = client('s3')",
      `r = s3.list_objects_v2(Bucket=${JSON.stringify(bucket)})`,
      "print(json.dumps(sorted(o['Key'] for o in r.get('Contents', []))))",
    ].join("\n"),
  );
  return JSON.parse(out) as string[];
}

async function rowAction(page: Page, name: string, action: string) {
  await page
    .getByRole("button", { name: `Actions for ${name}`, exact: true })
    .click();
  await page.getByRole("menuitem", { name: action, exact: true }).click();
}

// Over the bridge the native confirmation is the page's own dialog.
async function confirm(page: Page, title: string, button: string) {
  const dialog = page.getByRole("dialog", { name: title, exact: true });
  await dialog.getByRole("button", { name: button, exact: true }).click();
  await expect(dialog).toBeHidden();
}

async function typePath(page: Page, path: string) {
  const dialog = page.getByRole("dialog").filter({
    has: page.getByRole("textbox", { name: /File path|Folder path/ }),
  });
  await dialog.getByRole("textbox").fill(path);
  await dialog.getByRole("button", { name: "Choose" }).click();
}

test("lists buckets, browses folders and shows keys with blanks, plus signs and non-ASCII", async ({
  page,
  aws,
}) => {
  const bucket = uniqueName("browse");
  seedBucket(aws, bucket, {
    "report 2024.txt": "blank",
    "a+b.csv": "x,y\n1,2\n",
    "café/ünï.json": '{"ok":true}',
    "docs/deep/one.txt": "one",
    "docs/two.txt": "two",
  });
  await openBucket(page, aws, bucket);
  const table = objects(page);
  for (const name of ["report 2024.txt", "a+b.csv", "café", "docs"]) {
    await expect(table.getByRole("row", { name, exact: true })).toBeVisible();
  }
  // Folders sit above the objects.
  const names = await table
    .getByRole("row")
    .evaluateAll((rows) =>
      rows.map((r) => r.getAttribute("aria-label")).filter(Boolean),
    );
  expect(names.slice(0, 2).sort()).toEqual(["café", "docs"]);

  await table.getByRole("button", { name: "docs", exact: true }).click();
  await expect(table.getByRole("row", { name: "two.txt" })).toBeVisible();
  await table.getByRole("button", { name: "deep", exact: true }).click();
  await expect(table.getByRole("row", { name: "one.txt" })).toBeVisible();
  const crumbs = page.getByRole("navigation", { name: "Folder path" });
  await expect(crumbs).toContainText("docs");
  await crumbs.getByRole("button", { name: "docs", exact: true }).click();
  await expect(table.getByRole("row", { name: "two.txt" })).toBeVisible();

  // Server-side search inside the folder appends to its prefix.
  await page.getByRole("textbox", { name: "Search objects..." }).fill("tw");
  await page.getByRole("textbox", { name: "Search objects..." }).press("Enter");
  await expect(table.getByRole("row", { name: "two.txt" })).toBeVisible();
  await expect(table.getByRole("row", { name: "deep" })).toHaveCount(0);

  await crumbs.getByRole("button", { name: bucket, exact: true }).click();
  await table.getByRole("button", { name: "café", exact: true }).click();
  await expect(table.getByRole("row", { name: "ünï.json" })).toBeVisible();

  await page.getByRole("button", { name: "Buckets" }).click();
  await expect(
    page
      .getByRole("table", { name: "Buckets" })
      .getByRole("button", { name: bucket, exact: true }),
  ).toBeVisible();

  // The bucket list as CSV, narrowed by the keyword filter.
  await page
    .getByRole("textbox", { name: "Filter buckets by name…" })
    .fill(bucket);
  await expect(page.getByText("1 buckets")).toBeVisible();
  // The CSV is written through the file plug-in, whose scope over the bridge holds Downloads.
  mkdirSync(join(aws.bridge.home, "Downloads"), { recursive: true });
  const csv = join(aws.bridge.home, "Downloads", "buckets.csv");
  await page.getByRole("button", { name: "Download CSV" }).click();
  await typePath(page, csv);
  await expect(page.getByText("Saved 1 bucket to CSV.")).toBeVisible();
  const lines = readFileSync(csv, "utf8").split("\n");
  expect(lines[0]).toBe(
    "name,region,creation_date,storage_bytes,object_count,avg_object_bytes,metrics_source,metrics_date",
  );
  expect(lines[1]).toMatch(
    new RegExp(`^"${bucket}","","\\d{4}-\\d\\d-\\d\\dT[^"]+Z",`),
  );
  expect(lines).toHaveLength(2);
});

test("pages through a listing with Previous and Next, and collapses a deep folder path", async ({
  page,
  aws,
}) => {
  const bucket = uniqueName("paging");
  const seed: Record<string, string> = { "a/b/c/d/e/f/deep.txt": "deep" };
  for (let i = 0; i < 35; i++) seed[`f${String(i).padStart(2, "0")}.txt`] = "x";
  seedBucket(aws, bucket, seed);
  await openBucket(page, aws, bucket);
  const table = objects(page);
  const listed = table.locator('[role="row"][aria-label]');
  const previous = page.getByRole("button", { name: "Previous", exact: true });
  const next = page.getByRole("button", { name: "Next", exact: true });
  const note = page.getByText(
    "Sorting orders the objects on this page. S3 returns keys in lexical order across pages.",
  );
  const pageSize = async (size: string) => {
    await page.getByRole("combobox", { name: "Page size" }).click();
    await page.getByRole("option", { name: size, exact: true }).click();
  };

  // 36 keys in lexical order: "a/" and f00..f28 on the first page, f29..f34 on the second.
  await expect(listed).toHaveCount(30);
  await expect(previous).toBeDisabled();
  await expect(next).toBeEnabled();
  await expect(note).toBeVisible();
  await next.click();
  await expect(listed).toHaveCount(6);
  await expect(table.getByRole("row", { name: "f34.txt" })).toBeVisible();
  await expect(next).toBeDisabled();
  await expect(note).toBeHidden();
  await previous.click();
  await expect(listed).toHaveCount(30);
  await expect(
    table.getByRole("row", { name: "a", exact: true }),
  ).toBeVisible();

  // Another page size starts again on the first page.
  await next.click();
  await expect(listed).toHaveCount(6);
  await pageSize("50");
  await expect(listed).toHaveCount(36);
  await expect(previous).toBeDisabled();
  await expect(next).toBeDisabled();
  await pageSize("30");
  await expect(listed).toHaveCount(30);

  // A selection made on two pages moves as a whole.
  await table.getByRole("checkbox", { name: "Select f00.txt" }).check();
  await next.click();
  await table.getByRole("checkbox", { name: "Select f34.txt" }).check();
  await page.getByRole("button", { name: "Bulk Actions (2)" }).click();
  await page.getByRole("menuitem", { name: "Move to…" }).click();
  const move = page.getByRole("dialog", { name: "Move File" });
  await expect(move).toContainText("2 selected objects");
  await move.getByRole("button", { name: "a", exact: true }).click();
  await move.getByRole("button", { name: "Move Here" }).click();
  await confirm(page, "Move objects", "Move");
  await expect
    .poll(() => keysOf(aws, bucket).filter((k) => /^a\/f\d/.test(k)))
    .toEqual(["a/f00.txt", "a/f34.txt"]);
  await previous.click();

  // Six folder levels: the first two go into the "…" menu.
  for (const folder of ["a", "b", "c", "d", "e", "f"])
    await table.getByRole("button", { name: folder, exact: true }).click();
  await expect(table.getByRole("row", { name: "deep.txt" })).toBeVisible();
  const crumbs = page.getByRole("navigation", { name: "Folder path" });
  await expect(
    crumbs.getByRole("button", { name: "b", exact: true }),
  ).toHaveCount(0);
  await crumbs.getByRole("button", { name: "2 more folders" }).click();
  await expect(
    page.getByRole("menuitem", { name: "a/", exact: true }),
  ).toBeVisible();
  await page.getByRole("menuitem", { name: "a/b/", exact: true }).click();
  await expect(
    table.getByRole("row", { name: "c", exact: true }),
  ).toBeVisible();
  await expect(
    crumbs.getByRole("button", { name: "2 more folders" }),
  ).toHaveCount(0);
  await expect(
    crumbs.getByRole("button", { name: "a", exact: true }),
  ).toBeVisible();
});

test("uploads a file, downloads it to a local path, renames, moves and deletes objects", async ({
  page,
  aws,
}) => {
  const bucket = uniqueName("actions");
  seedBucket(aws, bucket, {
    "keep/.placeholder": "",
    "old name.txt": "rename me",
    "move+me.txt": "moving",
  });
  await openBucket(page, aws, bucket);
  const table = objects(page);

  // Upload: a text file and an empty one (sent as one empty part).
  const local = join(dir, "hello wörld.txt");
  const empty = join(dir, "empty.bin");
  writeFileSync(local, "uploaded body\n");
  writeFileSync(empty, "");
  await page.getByRole("button", { name: /^Upload/ }).click();
  await page.getByLabel("Files to upload").setInputFiles([local, empty]);
  await expect(
    page.getByRole("dialog", { name: "Upload to S3" }),
  ).toContainText(`Upload 2 files (14 Bytes) to s3://${bucket}/?`);
  await confirm(page, "Upload to S3", "Upload");
  await expect(page.getByRole("region", { name: "Uploads" })).toContainText(
    "· 2 uploaded",
  );
  await expect(
    table.getByRole("row", { name: "hello wörld.txt" }),
  ).toBeVisible();
  await expect(table.getByRole("row", { name: "empty.bin" })).toBeVisible();
  expect(objectText(aws, bucket, "hello wörld.txt")).toBe("uploaded body\n");
  expect(objectText(aws, bucket, "empty.bin")).toBe("");

  // Download to a typed path.
  const target = join(dir, "downloaded.txt");
  await rowAction(page, "hello wörld.txt", "Download");
  await typePath(page, target);
  await expect(page.getByText("Download successful")).toBeVisible();
  expect(readFileSync(target, "utf8")).toBe("uploaded body\n");

  // Rename.
  await rowAction(page, "old name.txt", "Rename");
  const rename = page.getByRole("dialog", { name: "Rename File" });
  await rename
    .getByRole("textbox", { name: "New Filename" })
    .fill("new name.txt");
  await rename.getByRole("button", { name: "Rename" }).click();
  await confirm(page, "Rename object", "Rename");
  await expect(page.getByText("File renamed successfully")).toBeVisible();
  await expect(table.getByRole("row", { name: "new name.txt" })).toBeVisible();

  // Move into a folder.
  await rowAction(page, "move+me.txt", "Move to…");
  const move = page.getByRole("dialog", { name: "Move File" });
  await move.getByRole("button", { name: "keep", exact: true }).click();
  await move.getByRole("button", { name: "Move Here" }).click();
  await confirm(page, "Move objects", "Move");
  await expect(
    page.getByText("File moved from move+me.txt to keep/move+me.txt"),
  ).toBeVisible();
  await expect(table.getByRole("row", { name: "move+me.txt" })).toHaveCount(0);

  // Delete through the confirmation; a deleted object leaves the selection with it.
  await table.getByRole("checkbox", { name: "Select new name.txt" }).check();
  await expect(
    page.getByRole("button", { name: "Bulk Actions (1)" }),
  ).toBeVisible();
  await rowAction(page, "new name.txt", "Delete");
  const del = page.getByRole("dialog", { name: "Delete File" });
  await expect(del).toContainText(
    'Are you sure you want to delete "new name.txt"?',
  );
  await del.getByRole("button", { name: "Delete" }).click();
  await expect(page.getByText("Deleted 1 item(s)")).toBeVisible();
  await expect(table.getByRole("row", { name: "new name.txt" })).toHaveCount(0);
  await expect(page.getByRole("button", { name: /^Bulk Actions/ })).toHaveCount(
    0,
  );

  expect(keysOf(aws, bucket)).toEqual([
    "empty.bin",
    "hello wörld.txt",
    "keep/.placeholder",
    "keep/move+me.txt",
  ]);
  expect(objectText(aws, bucket, "keep/move+me.txt")).toBe("moving");
});

test("renames a folder with everything under it and refuses a name inside itself", async ({
  page,
  aws,
}) => {
  const bucket = uniqueName("folder");
  seedBucket(aws, bucket, {
    "src/a.txt": "a",
    "src/sub/b.txt": "b",
    "src/": "",
  });
  await openBucket(page, aws, bucket);
  const table = objects(page);

  await rowAction(page, "src", "Rename");
  const dialog = page.getByRole("dialog", { name: "Rename Folder" });
  const field = dialog.getByRole("textbox", { name: "New folder name" });
  await field.fill("src/inner");
  await expect(dialog).toContainText(
    'Cannot move the folder "src/" into itself ("src/inner/").',
  );
  await expect(dialog.getByRole("button", { name: "Rename" })).toBeDisabled();

  await field.fill("dst");
  await dialog.getByRole("button", { name: "Rename" }).click();
  await confirm(page, "Rename folder", "Rename");
  await expect(dialog.getByRole("status")).toHaveText("Renamed 2 files");
  await dialog.getByRole("button", { name: "Close" }).first().click();
  await expect(table.getByRole("row", { name: "dst" })).toBeVisible();
  await expect(table.getByRole("row", { name: "src" })).toHaveCount(0);
  expect(keysOf(aws, bucket)).toEqual(["dst/a.txt", "dst/sub/b.txt"]);

  // A folder deletion takes everything under it.
  await rowAction(page, "dst", "Delete");
  const del = page.getByRole("dialog", { name: "Delete Folder" });
  await del.getByRole("button", { name: "Delete" }).click();
  await expect(page.getByText("Deleted 2 item(s)")).toBeVisible();
  expect(keysOf(aws, bucket)).toEqual([]);
});

test("shows the version history of a versioned object and restores an older version", async ({
  page,
  aws,
}) => {
  const bucket = uniqueName("versions");
  boto(
    aws,
    [
      "s3 = client('s3')",
      `s3.create_bucket(Bucket=${JSON.stringify(bucket)})`,
      `s3.put_bucket_versioning(Bucket=${JSON.stringify(bucket)}, VersioningConfiguration={'Status': 'Enabled'})`,
      `s3.put_object(Bucket=${JSON.stringify(bucket)}, Key='notes.txt', Body=b'first')`,
      `s3.put_object(Bucket=${JSON.stringify(bucket)}, Key='notes.txt', Body=b'second')`,
    ].join("\n"),
  );
  await openBucket(page, aws, bucket);
  await expect(page.getByText("Versioned", { exact: true })).toBeVisible();
  const row = objects(page).getByRole("row", { name: "notes.txt" });
  await row.getByRole("button", { name: "Version history" }).click();
  const dialog = page.getByRole("dialog", { name: "Versions", exact: true });
  const history = dialog.getByRole("table", { name: "Versions" });
  await expect(history.getByRole("row")).toHaveCount(3);
  await expect(history.getByText("current")).toHaveCount(1);
  await history
    .getByRole("button", { name: "Make this version current again" })
    .click();
  await confirm(page, "Restore version", "Restore");
  await expect(dialog.getByRole("status")).toContainText(
    "Restored — this version is current again",
  );
  await expect(history.getByRole("row")).toHaveCount(4);
  expect(objectText(aws, bucket, "notes.txt")).toBe("first");
});

test("bulk-downloads the selection into a typed folder and refuses a key that names no plain file", async ({
  page,
  aws,
}) => {
  const bucket = uniqueName("bulk");
  seedBucket(aws, bucket, {
    "dl/a.txt": "alpha",
    "dl/b c.txt": "beta",
    "dl/..": "escape",
  });
  await openBucket(page, aws, bucket);
  const table = objects(page);
  await table.getByRole("button", { name: "dl", exact: true }).click();
  await expect(table.getByRole("row", { name: "a.txt" })).toBeVisible();
  await table.getByRole("checkbox", { name: "Select all files" }).check();
  await page.getByRole("button", { name: "Bulk Actions (3)" }).click();
  await page.getByRole("menuitem", { name: "Download…" }).click();
  const target = mkdtempSync(join(dir, "bulk-"));
  await typePath(page, target);
  await expect(page.getByText("Download finished with errors")).toBeVisible();
  await expect(page.getByText("2 saved, 1 failed.")).toBeVisible();
  await expect(
    page.getByText('Cannot save "dl/..": ".." is not a file name.'),
  ).toBeVisible();
  expect(readFileSync(join(target, "a.txt"), "utf8")).toBe("alpha");
  expect(readFileSync(join(target, "b c.txt"), "utf8")).toBe("beta");
  expect(readdirSync(target).sort()).toEqual(["a.txt", "b c.txt"]);
});

test("cancel all stops the running upload, aborts it on S3 and starts no further files", async ({
  page,
  aws,
}) => {
  const bucket = uniqueName("cancel");
  seedBucket(aws, bucket, {});
  await openBucket(page, aws, bucket);
  const files = ["one.bin", "two.bin", "three.bin"].map((name) => {
    const path = join(dir, name);
    writeFileSync(path, Buffer.alloc(40 * 1024 * 1024, 7));
    return path;
  });
  await page.getByRole("button", { name: /^Upload/ }).click();
  await page.getByLabel("Files to upload").setInputFiles(files);
  await confirm(page, "Upload to S3", "Upload");
  const panel = page.getByRole("region", { name: "Uploads" });
  await panel.getByRole("button", { name: "Cancel all" }).click();
  await expect(panel).toContainText("cancelled");
  await expect(panel.getByRole("button", { name: "Cancel all" })).toHaveCount(
    0,
  );
  const left = JSON.parse(
    boto(
      aws,
      [
        "s3 = client('s3')",
        `u = s3.list_multipart_uploads(Bucket=${JSON.stringify(bucket)}).get('Uploads', [])`,
        `o = s3.list_objects_v2(Bucket=${JSON.stringify(bucket)}).get('Contents', [])`,
        "print(json.dumps({'uploads': len(u), 'objects': len(o)}))",
      ].join("\n"),
    ),
  ) as { uploads: number; objects: number };
  expect(left.uploads).toBe(0);
  expect(left.objects).toBeLessThan(3);
  await expect(
    panel.getByRole("button", { name: "Upload this file again" }).first(),
  ).toBeVisible();
});

// Reads one per-tab setting of the explorer's active tabs from web storage (written within 250 ms).
async function tabSetting(page: Page, name: string): Promise<unknown[]> {
  return page.evaluate((suffix) => {
    const values: unknown[] = [];
    for (let i = 0; i < window.localStorage.length; i += 1) {
      const key = window.localStorage.key(i) ?? "";
      if (
        key.startsWith("stratodesk-s3-file-manager@") &&
        key.endsWith(`-${suffix}`)
      )
        values.push(JSON.parse(window.localStorage.getItem(key) ?? "null"));
    }
    return values;
  }, name);
}

test("opening a bucket in another region reconnects the tab there before listing", async ({
  page,
  aws,
}) => {
  const bucket = uniqueName("region");
  boto(
    aws,
    [
      "s3 = client('s3', region='eu-west-1')",
      `s3.create_bucket(Bucket=${JSON.stringify(bucket)}, CreateBucketConfiguration={'LocationConstraint': 'eu-west-1'})`,
      `s3.put_bucket_versioning(Bucket=${JSON.stringify(bucket)}, VersioningConfiguration={'Status': 'Enabled'})`,
      `s3.put_object(Bucket=${JSON.stringify(bucket)}, Key='far away.txt', Body=b'x')`,
    ].join("\n"),
  );
  const sent: string[] = [];
  page.on("request", (request) => {
    const command = /\/ipc\/(s3_connect|s3_bucket_versioning)$/.exec(
      new URL(request.url()).pathname,
    );
    if (command) sent.push(command[1]);
  });
  await openBucket(page, aws, bucket);
  await expect(
    objects(page).getByRole("row", { name: "far away.txt" }),
  ).toBeVisible();
  await expect
    .poll(() => tabSetting(page, "s3-current-region"))
    .toEqual(["eu-west-1"]);
  // The versioning check is made on the bucket's own region's connection.
  await expect(page.getByText("Versioned", { exact: true })).toBeVisible();
  expect(sent.lastIndexOf("s3_bucket_versioning")).toBeGreaterThan(
    sent.lastIndexOf("s3_connect"),
  );
});

test("two account tabs browse apart, each on its own connection and folder", async ({
  page,
  aws,
}) => {
  const first = uniqueName("tab-one");
  const second = uniqueName("tab-two");
  seedBucket(aws, first, { "left/one.txt": "1" });
  seedBucket(aws, second, { "right/two.txt": "2" });
  await openBucket(page, aws, first);
  await objects(page)
    .getByRole("button", { name: "left", exact: true })
    .click();
  await expect(
    objects(page).getByRole("row", { name: "one.txt" }),
  ).toBeVisible();

  // A second tab on the same credentials, from the manager.
  await page.getByRole("button", { name: "Manage", exact: true }).click();
  await page.getByRole("button", { name: "Open another tab" }).click();
  await expect(page.getByRole("tab")).toHaveCount(2);
  await page
    .getByRole("table", { name: "Buckets" })
    .getByRole("button", { name: second, exact: true })
    .click();
  await objects(page)
    .getByRole("button", { name: "right", exact: true })
    .click();
  await expect(
    objects(page).getByRole("row", { name: "two.txt" }),
  ).toBeVisible();

  await page.getByRole("tab").first().click();
  await expect(
    objects(page).getByRole("row", { name: "one.txt" }),
  ).toBeVisible();
  await expect(
    page.getByRole("navigation", { name: "Folder path" }),
  ).toContainText(first);
  await page.getByRole("tab").nth(1).click();
  await expect(
    objects(page).getByRole("row", { name: "two.txt" }),
  ).toBeVisible();
  await expect
    .poll(async () => (await tabSetting(page, "s3-current-prefix")).sort())
    .toEqual(["left/", "right/"]);
});

test("creates a folder only under a valid name and hands out a presigned link that reads the object", async ({
  page,
  aws,
}) => {
  const bucket = uniqueName("folder-link");
  seedBucket(aws, bucket, { "shared/read me.txt": "linked body" });
  await openBucket(page, aws, bucket);
  const table = objects(page);
  await table.getByRole("button", { name: "shared", exact: true }).click();

  await page.getByRole("button", { name: "New folder" }).click();
  const create = page.getByRole("dialog", { name: "Create Folder" });
  await expect(create).toContainText("Create a new folder in shared/");
  const field = create.getByRole("textbox", { name: "Folder name" });
  await field.fill("bad:name");
  await expect(create.getByRole("button", { name: "Create" })).toBeDisabled();
  await field.fill("made here");
  await field.press("Enter");
  await expect(
    page.getByRole("dialog", { name: "Create folder", exact: true }),
  ).toContainText(`Create the folder "made here/" in s3://${bucket}/shared/?`);
  await confirm(page, "Create folder", "Create");
  await expect(page.getByText("Folder created successfully")).toBeVisible();
  await expect(table.getByRole("row", { name: "made here" })).toBeVisible();
  expect(keysOf(aws, bucket)).toEqual([
    "shared/made here/",
    "shared/read me.txt",
  ]);

  await rowAction(page, "read me.txt", "Presigned URL…");
  const presign = page.getByRole("dialog", { name: "Generate Presigned URL" });
  await expect(presign).toContainText("Link will expire after 10 minutes.");
  await presign
    .getByRole("spinbutton", { name: "Expiration (minutes)" })
    .fill("10080");
  await presign.getByRole("button", { name: "Generate URL" }).click();
  await expect(presign).toContainText("This URL is valid for 10080 minutes.");
  const link =
    (await presign
      .getByLabel("Presigned URL", { exact: true })
      .textContent()) ?? "";
  expect(link).toContain("X-Amz-Expires=604800");
  const answer = await fetch(link);
  expect(await answer.text()).toBe("linked body");
});

test("a failed connect shows its error with Retry, and Retry connects", async ({
  page,
  aws,
}) => {
  // The first connect is refused on its way to the back end, as an unreachable endpoint would be.
  let refused = 0;
  await page.route(
    (url) => /^\/ipc\/s3_connect$/.test(url.pathname),
    (route) => {
      if (refused++ > 0) return route.fallback();
      return route.fulfill({
        status: 400,
        contentType: "application/json",
        body: JSON.stringify("dispatch failure"),
      });
    },
  );
  await openAwsTool(page, aws, "s3-file-manager");
  const box = page
    .getByRole("alert")
    .filter({ hasText: "Could not connect to S3" });
  await expect(box).toContainText("dispatch failure");
  await expect(page.getByText("Failed to connect to S3")).toBeVisible();
  await box.getByRole("button", { name: "Retry" }).click();
  await expect(
    page.getByRole("heading", { name: "S3 Explorer", exact: true }),
  ).toBeVisible();
});
