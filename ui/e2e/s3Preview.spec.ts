import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import type { AwsPeers } from "./s3App";
import {
  boto,
  expect,
  objects,
  objectText,
  openBucket,
  previewObject,
  seedBucket,
  test,
  uniqueName,
} from "./s3App";

// Puts objects into a fresh bucket, which it names.
function seed(
  aws: AwsPeers,
  objects: Record<string, string | { path: string }>,
): string {
  const bucket = uniqueName("preview");
  seedBucket(aws, bucket, objects);
  return bucket;
}

test("a text file is found in, edited and saved back with a backup", async ({
  page,
  aws,
}) => {
  const body = "first needle\nsecond line\nNEEDLE again\nlast Needle\n";
  const bucket = seed(aws, { "logs.v2/app.txt": body });
  const dialog = await previewObject(page, aws, bucket, "logs.v2/app.txt");
  await expect(dialog.getByText("text/plain • 0.05 KB")).toBeVisible();
  await expect(
    dialog.getByRole("region", { name: "File content" }),
  ).toContainText("second line");

  const find = dialog.getByRole("textbox", { name: "Find in file" });
  await find.fill("needle");
  const counter = dialog.getByLabel("Match counter");
  await expect(counter).toHaveText("1/3");
  await find.press("Shift+Enter");
  await expect(counter).toHaveText("3/3");
  await find.press("Enter");
  await expect(counter).toHaveText("1/3");
  // Escape clears the search and leaves the preview open.
  await find.press("Escape");
  await expect(find).toHaveValue("");
  await expect(dialog).toBeVisible();

  await dialog.getByRole("button", { name: "Edit" }).click();
  await expect(dialog.getByRole("button", { name: "Download" })).toHaveCount(0);
  await expect(dialog.getByRole("button", { name: "Wrap" })).toHaveCount(0);
  await dialog.getByRole("textbox", { name: "Editor" }).fill("rewritten\n");
  await dialog.getByRole("button", { name: "Save", exact: true }).click();
  const confirm = page.getByRole("dialog", { name: "Save Changes" });
  await expect(
    confirm.getByText("Are you sure you want to save changes to app.txt?"),
  ).toBeVisible();
  await expect(confirm.getByLabel("Create backup copy")).toBeChecked();
  await expect(confirm.getByLabel("Backup key")).toHaveText(
    /^logs\.v2\/app\.bak-\d{8}T\d{6}\.txt$/,
  );
  await confirm.getByRole("button", { name: "Confirm Save" }).click();
  await expect(page.getByText("File saved and backup created")).toBeVisible();
  await expect(confirm).toBeHidden();

  // The preview opens again on the saved text.
  await expect(
    dialog.getByRole("region", { name: "File content" }),
  ).toContainText("rewritten");
  expect(objectText(aws, bucket, "logs.v2/app.txt")).toBe("rewritten\n");
  const keys = JSON.parse(
    boto(
      aws,
      `print(json.dumps([o['Key'] for o in client('s3').list_objects_v2(Bucket=${JSON.stringify(bucket)})['Contents']]))`,
    ),
  ) as string[];
  const backup = keys.find((k) =>
    /^logs\.v2\/app\.bak-\d{8}T\d{6}\.txt$/.test(k),
  );
  expect(backup).toBeDefined();
  expect(objectText(aws, bucket, backup!)).toBe(body);
  await dialog.getByRole("button", { name: "Close preview" }).click();
  // The explorer's listing was dropped and reads the backup in.
  await expect(
    objects(page).getByRole("row", { name: /^app\.bak-\d{8}T\d{6}\.txt$/ }),
  ).toBeVisible();
});

test("the find counts a query that holds pattern characters literally_Issue56", async ({
  page,
  aws,
}) => {
  const body =
    "2024-01-05 start\n2024/01 slash\n2024-01-31 end\n" +
    "a.b axb (x) [1] c:\\tmp $5 ^up a|b s3://b/k\n";
  const bucket = seed(aws, { "notes.txt": body });
  const dialog = await previewObject(page, aws, bucket, "notes.txt");
  await expect(
    dialog.getByRole("region", { name: "File content" }),
  ).toContainText("slash");
  const find = dialog.getByRole("textbox", { name: "Find in file" });
  const counter = dialog.getByLabel("Match counter");
  for (const [query, count] of [
    ["2024-01", "1/2"],
    ["a.b", "1/1"],
    ["(x)", "1/1"],
    ["[", "1/1"],
    ["\\", "1/1"],
    ["$", "1/1"],
    ["^", "1/1"],
    ["|", "1/1"],
    ["/", "1/4"],
    ["01-3", "1/1"],
    ["-02", "0"],
  ]) {
    await find.fill(query);
    await expect(counter, query).toHaveText(count);
  }
  await expect(
    dialog.getByRole("region", { name: "File content" }),
  ).toContainText("2024/01 slash");
});

test("a JSON file opens in the JSON view, laid out", async ({
  page,
  aws,
  scratch,
}) => {
  // An id past double precision must read as written, not rounded by a parse.
  const body = '{"name":"alpha","id":12345678901234567890,"items":[1,2,3]}';
  const bucket = seed(aws, { "conf/settings.json": body });
  const dialog = await previewObject(page, aws, bucket, "conf/settings.json");
  const view = dialog.getByRole("region", { name: "JSON" });
  await expect(view).toContainText('"name": "alpha"');
  await expect(view).toContainText('"id": 12345678901234567890');
  await expect(dialog.getByRole("button", { name: "Edit" })).toHaveCount(0);
  await dialog.getByRole("textbox", { name: "Find in file" }).fill("ALPHA");
  await expect(dialog.getByLabel("Match counter")).toHaveText("1/1");

  // Download from the preview to a local path.
  await dialog.getByRole("button", { name: "Download" }).click();
  const target = join(scratch("s3-preview-dl-"), "settings.json");
  const prompt = page.getByRole("dialog", { name: "Download object" });
  await prompt.getByLabel("File path").fill(target);
  await prompt.getByRole("button", { name: "Choose" }).click();
  await expect(page.getByText("Download complete")).toBeVisible();
  expect(readFileSync(target, "utf8")).toBe(body);
});

test("an object gone since the listing keeps the preview open on why", async ({
  page,
  aws,
}) => {
  const bucket = seed(aws, { "gone.txt": "soon gone", "stays.txt": "here" });
  await openBucket(page, aws, bucket);
  await expect(
    objects(page).getByRole("row", { name: "gone.txt" }),
  ).toBeVisible();
  boto(
    aws,
    `client('s3').delete_object(Bucket=${JSON.stringify(bucket)}, Key='gone.txt')`,
  );
  await objects(page)
    .getByRole("button", { name: "gone.txt", exact: true })
    .click();
  const dialog = page.getByRole("dialog", { name: "gone.txt" });
  await expect(dialog.getByText("Preview not available")).toBeVisible();
  await expect(
    dialog.getByText(/does not exist|NoSuchKey/).first(),
  ).toBeVisible();
  await expect(page.getByText("Not Found", { exact: true })).toBeVisible();
});

test("active content in an object never runs in the page", async ({
  page,
  aws,
}) => {
  const svg =
    '<svg xmlns="http://www.w3.org/2000/svg" width="40" height="40" onload="window.top.__ranSvg=1">' +
    "<script>window.top.__ranSvg = 1;</script>" +
    '<rect width="40" height="40" fill="red"/></svg>';
  const html =
    "<html><body><h1>Hello</h1><script>window.top.__ranHtml = 1;</script>" +
    '<img src="x" onerror="window.top.__ranHtml = 2"></body></html>';
  const bucket = seed(aws, { "logo.svg": svg, "index.html": html });

  const image = await previewObject(page, aws, bucket, "logo.svg");
  const picture = image.getByRole("img", { name: "logo.svg" });
  await expect(picture).toBeVisible();
  await expect(picture).toHaveAttribute("src", /^blob:/);
  await expect(image.locator("svg[onload], iframe, object, embed")).toHaveCount(
    0,
  );
  await image.getByRole("button", { name: "Close preview" }).click();

  await objects(page)
    .getByRole("button", { name: "index.html", exact: true })
    .click();
  const page2 = page.getByRole("dialog", { name: "index.html" });
  // HTML is shown as its text, never rendered.
  await expect(
    page2.getByRole("region", { name: "File content" }),
  ).toContainText("<script>window.top.__ranHtml = 1;</script>");
  await expect(page2.locator("iframe")).toHaveCount(0);
  const ran = await page.evaluate(() => {
    const w = window as unknown as Record<string, unknown>;
    return [w.__ranSvg ?? null, w.__ranHtml ?? null];
  });
  expect(ran).toEqual([null, null]);
  await page2.getByRole("button", { name: "Close preview" }).click();
  await expect(
    objects(page).getByRole("row", { name: "logo.svg" }),
  ).toBeVisible();
});

test("a zip's folders are walked and its encrypted entries open with the password", async ({
  page,
  aws,
  scratch,
}) => {
  const dir = scratch("s3-preview-zip-");
  mkdirSync(join(dir, "docs", "sub"), { recursive: true });
  writeFileSync(join(dir, "docs", "readme.txt"), "read me first\n");
  writeFileSync(join(dir, "docs", "sub", "deep.txt"), "deep inside\n");
  writeFileSync(join(dir, "secret.txt"), "the secret text\n");
  writeFileSync(join(dir, "secret2.txt"), "another secret\n");
  const zip = join(dir, "bundle.zip");
  execFileSync("zip", ["-q", "-r", zip, "docs"], { cwd: dir });
  execFileSync(
    "zip",
    ["-q", "-P", "hunter2", zip, "secret.txt", "secret2.txt"],
    {
      cwd: dir,
    },
  );
  const bucket = seed(aws, { "archives/bundle.zip": { path: zip } });

  const dialog = await previewObject(page, aws, bucket, "archives/bundle.zip");
  await expect(dialog.getByText("Archive Preview")).toBeVisible();
  await expect(dialog.getByText("ZIP Archive")).toBeVisible();
  const rows = dialog.getByRole("row");
  await expect(rows.nth(1)).toContainText("docs");
  await expect(dialog.getByRole("img", { name: "Encrypted" })).toHaveCount(2);

  await dialog
    .getByRole("button", { name: "docs", exact: true })
    .first()
    .click();
  await expect(rows.nth(2)).toContainText("sub");
  await expect(rows.nth(3)).toContainText("readme.txt");
  await dialog.getByRole("button", { name: "readme.txt" }).click();
  await expect(
    dialog.getByRole("region", { name: "Entry content" }),
  ).toContainText("read me first");
  await dialog.getByRole("button", { name: "Entries" }).click();
  // Back at the same folder.
  await expect(
    dialog.getByRole("button", { name: "readme.txt" }),
  ).toBeVisible();

  await dialog
    .getByRole("textbox", { name: "Find in the whole archive" })
    .fill("SECRET");
  await expect(dialog.getByRole("status")).toHaveText("2 matches");
  await dialog.getByRole("button", { name: "secret.txt" }).click();
  await expect(dialog.getByText("This entry is encrypted")).toBeVisible();
  const unlock = dialog.getByRole("button", { name: "Unlock" });
  await expect(unlock).toBeDisabled();
  await dialog.getByLabel("Password").fill("wrong");
  await unlock.click();
  await expect(
    dialog.getByText("That password is not right for this entry."),
  ).toBeVisible();
  await dialog.getByLabel("Password").fill("hunter2");
  await unlock.click();
  await expect(
    dialog.getByRole("region", { name: "Entry content" }),
  ).toContainText("the secret text");
  await dialog.getByRole("button", { name: "Entries" }).click();
  await dialog.getByRole("button", { name: "secret2.txt" }).click();
  await expect(
    dialog.getByRole("region", { name: "Entry content" }),
  ).toContainText("another secret");
});

test("an object without extension is sniffed and offered as what it looks like", async ({
  page,
  aws,
}) => {
  const bucket = seed(aws, { "exports/part-0000": "PAR1\u0000\u0000fake" });
  const dialog = await previewObject(page, aws, bucket, "exports/part-0000");
  await expect(dialog.getByText("Preview not available")).toBeVisible();
  await expect(
    dialog.getByText(
      "This file type (application/octet-stream) cannot be previewed directly.",
    ),
  ).toBeVisible();
  await expect(dialog.getByText("Looks like Parquet file.")).toBeVisible();
  await dialog.getByRole("button", { name: "Open as…" }).click();
  await expect(
    page.getByRole("menuitem", { name: /Parquet.*suggested/ }),
  ).toBeVisible();
  await page.keyboard.press("Escape");
  await dialog.getByRole("button", { name: "Open as Parquet" }).click();
  // Opened as Parquet it is read as Parquet, and its few bytes are no such file.
  await expect(dialog.getByText("This file could not be opened")).toBeVisible();
  await expect(dialog.getByText(/Not a readable Parquet file: /)).toBeVisible();
});

test("a CSV object opens in the data viewer on a link, filters and exports", async ({
  page,
  aws,
  scratch,
}) => {
  const rows = 3000;
  const lines = ["id,city,amount"];
  for (let i = 0; i < rows; i++)
    lines.push(`${i},${i % 10 === 0 ? "Lima" : "Oslo"},${i * 1.5}`);
  const body = lines.join("\n") + "\n";
  const bucket = seed(aws, { "data/sales.csv": body });
  const dialog = await previewObject(page, aws, bucket, "data/sales.csv");
  const summary = dialog.getByLabel("Summary");
  await expect(summary).toContainText("read-only", { timeout: 30_000 });
  await expect(summary).toContainText("3 columns");
  const grid = dialog.getByRole("table", { name: "Rows" });
  await expect(
    grid.getByRole("cell", { name: "Lima", exact: true }).first(),
  ).toBeVisible();
  // Paging: far rows are read when scrolled to.
  await grid.evaluate((el) => (el.scrollTop = 28 * 2500));
  await expect(
    grid.getByRole("cell", { name: "2505", exact: true }),
  ).toBeVisible();
  // A remote file takes no edits.
  await grid.getByRole("cell", { name: "2505", exact: true }).dblclick();
  await expect(dialog.getByRole("textbox", { name: /^Edit / })).toHaveCount(0);

  await dialog.getByRole("textbox", { name: "Quick search" }).fill("Lima");
  await dialog.getByRole("textbox", { name: "Quick search" }).press("Enter");
  await expect(dialog.getByLabel("Filter status")).toContainText(
    "300 matches",
    {
      timeout: 30_000,
    },
  );

  await dialog.getByRole("button", { name: "Export", exact: true }).click();
  const exporter = page.getByRole("dialog", { name: "Export rows" });
  await exporter.getByLabel("Format").selectOption("jsonl");
  await exporter.getByRole("button", { name: "Export", exact: true }).click();
  const target = join(scratch("s3-preview-csv-"), "lima.jsonl");
  const prompt = page.getByRole("dialog", { name: "Save file" });
  await prompt.getByLabel("File path").fill(target);
  await prompt.getByRole("button", { name: "Choose" }).click();
  await expect(exporter.getByRole("status")).toContainText("Wrote 300 rows");
  const written = readFileSync(target, "utf8").trim().split("\n");
  expect(written).toHaveLength(300);
  expect(JSON.parse(written[1])).toEqual({ id: 10, city: "Lima", amount: 15 });
});

test("an EPUB book reads chapter by chapter in a frame that runs nothing", async ({
  page,
  aws,
  scratch,
}) => {
  const dir = scratch("s3-preview-epub-");
  const files: Record<string, string> = {
    mimetype: "application/epub+zip",
    "META-INF/container.xml":
      '<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container">' +
      '<rootfiles><rootfile full-path="book.opf" media-type="application/oebps-package+xml"/></rootfiles></container>',
    "book.opf":
      '<?xml version="1.0"?><package xmlns="http://www.idpf.org/2007/opf" version="3.0">' +
      '<metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:title>Tides</dc:title></metadata><manifest>' +
      '<item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/>' +
      '<item id="a" href="a.xhtml" media-type="application/xhtml+xml"/>' +
      '<item id="b" href="b.xhtml" media-type="application/xhtml+xml"/>' +
      '</manifest><spine><itemref idref="a"/><itemref idref="b"/></spine></package>',
    "nav.xhtml":
      '<?xml version="1.0"?><html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops"><body>' +
      '<nav epub:type="toc"><ol><li><a href="a.xhtml">Morning</a></li><li><a href="b.xhtml">Evening</a></li></ol></nav></body></html>',
    "a.xhtml":
      '<?xml version="1.0"?><html xmlns="http://www.w3.org/1999/xhtml"><body><h1>High water</h1>' +
      "<script>top.__ranBook = 1</script></body></html>",
    "b.xhtml":
      '<?xml version="1.0"?><html xmlns="http://www.w3.org/1999/xhtml"><body><h1>Low water</h1></body></html>',
  };
  for (const [path, body] of Object.entries(files)) {
    mkdirSync(join(dir, path, ".."), { recursive: true });
    writeFileSync(join(dir, path), body);
  }
  const epub = join(dir, "tides.epub");
  execFileSync("zip", ["-q", "-X", "-0", epub, "mimetype"], { cwd: dir });
  execFileSync(
    "zip",
    [
      "-q",
      "-X",
      "-r",
      epub,
      "META-INF",
      "book.opf",
      "nav.xhtml",
      "a.xhtml",
      "b.xhtml",
    ],
    {
      cwd: dir,
    },
  );
  const bucket = seed(aws, { "books/tides.epub": { path: epub } });
  const dialog = await previewObject(page, aws, bucket, "books/tides.epub");
  const toc = dialog.getByRole("complementary", { name: "Table of Contents" });
  await expect(toc.getByRole("button", { name: "Evening" })).toBeVisible();
  const chapter = dialog.getByLabel("Chapter");
  await expect(chapter).toHaveText("Morning");
  const frame = dialog.locator('iframe[title="Book page"]');
  await expect(frame).toHaveAttribute("sandbox", "");
  await expect(
    page.frameLocator('iframe[title="Book page"]').getByRole("heading"),
  ).toHaveText("High water");
  await dialog.getByRole("button", { name: "Next" }).click();
  await expect(chapter).toHaveText("Evening");
  await page.keyboard.press("ArrowLeft");
  await expect(chapter).toHaveText("Morning");
  for (let i = 0; i < 10; i++)
    await dialog.getByRole("button", { name: "Zoom In" }).click();
  await expect(dialog.getByLabel("Zoom", { exact: true })).toHaveText("200%");
  await expect(dialog.getByRole("button", { name: "Zoom In" })).toBeDisabled();
  expect(
    await page.evaluate(
      () => (window as unknown as Record<string, unknown>).__ranBook ?? null,
    ),
  ).toBeNull();
});

test("gzip, tar.gz and PDF objects open by their own roads", async ({
  page,
  aws,
  scratch,
}) => {
  const dir = scratch("s3-preview-packed-");
  writeFileSync(
    join(dir, "rows.json"),
    JSON.stringify({ rows: [1, 2, 3], label: "packed" }),
  );
  execFileSync("gzip", ["-k", "rows.json"], { cwd: dir });
  mkdirSync(join(dir, "tree", "inner"), { recursive: true });
  writeFileSync(join(dir, "tree", "inner", "leaf.txt"), "leaf");
  writeFileSync(join(dir, "tree", "top.txt"), "top");
  execFileSync("tar", ["czf", "tree.tar.gz", "tree"], { cwd: dir });
  writeFileSync(join(dir, "doc.pdf"), "%PDF-1.4\n%%EOF\n");
  const bucket = seed(aws, {
    "rows.json.gz": { path: join(dir, "rows.json.gz") },
    "tree.tar.gz": { path: join(dir, "tree.tar.gz") },
    "doc.pdf": { path: join(dir, "doc.pdf") },
  });

  const gz = await previewObject(page, aws, bucket, "rows.json.gz");
  await expect(gz.getByRole("region", { name: "JSON" })).toContainText(
    '"label": "packed"',
  );
  await expect(gz.getByRole("note")).toHaveText(
    /^Decompressed from \d+ Bytes to \d+ Bytes\.$/,
  );
  await gz.getByRole("button", { name: "Close preview" }).click();

  await objects(page)
    .getByRole("button", { name: "tree.tar.gz", exact: true })
    .click();
  const tar = page.getByRole("dialog", { name: "tree.tar.gz" });
  await expect(tar.getByText("Tar Archive")).toBeVisible();
  await tar.getByRole("button", { name: "tree", exact: true }).click();
  // TAR entries are listed, not opened.
  await expect(tar.getByText("top.txt")).toBeVisible();
  await expect(tar.getByRole("button", { name: "top.txt" })).toHaveCount(0);
  await tar.getByRole("button", { name: "Close preview" }).click();

  await objects(page)
    .getByRole("button", { name: "doc.pdf", exact: true })
    .click();
  const pdf = page.getByRole("dialog", { name: "doc.pdf" });
  await expect(pdf.locator('iframe[title="PDF Preview"]')).toHaveAttribute(
    "src",
    new RegExp(
      `/${bucket}/doc\\.pdf\\?.*X-Amz-Expires=3600.*#toolbar=1&view=FitH&pagemode=bookmarks$`,
    ),
  );
});

test("a previewed object's file status names it without the link's signature, Issue64", async ({
  page,
  aws,
}) => {
  const logged: string[] = [];
  page.on("console", (m) => logged.push(m.text()));
  const bucket = seed(aws, { "data/signed.csv": "id,city\n1,Lima\n2,Oslo\n" });
  const dialog = await previewObject(page, aws, bucket, "data/signed.csv");
  await expect(dialog.getByLabel("Summary")).toContainText("read-only", {
    timeout: 30_000,
  });
  await dialog.getByRole("button", { name: "File status" }).click();
  const status = page.getByRole("dialog", { name: /^File status/ });
  const source = status.getByRole("row", { name: /^source/ });
  await expect(source).toContainText(`/${bucket}/data/signed.csv`);
  await expect(source).not.toContainText("?");
  // Nowhere in the page, its titles included, nor in its console.
  const html = await page.evaluate(() => document.documentElement.outerHTML);
  expect(html).not.toContain("X-Amz-Signature");
  expect(logged.filter((t) => t.includes("X-Amz-Signature"))).toEqual([]);
});
