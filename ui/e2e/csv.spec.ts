import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import type { AddressInfo } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import type { Page } from "@playwright/test";
import { build } from "vite";
import type { Bridge } from "./bridge";
import { clippedTexts, cutBesideRoom } from "./clipped";
import { expectFits } from "./dialogFit";
import { expect, test } from "./fixtures";

const HARNESS = fileURLToPath(new URL("./.harness-dist/csv", import.meta.url));
const TYPES: Record<string, string> = {
  html: "text/html",
  js: "text/javascript",
  css: "text/css",
};
const ROWS = 20_000;

// One worker runs this file, so the harness is built once.
test.describe.configure({ mode: "serial" });

let dir = "";
let csvPath = "";

test.beforeAll(async () => {
  await build({
    configFile: fileURLToPath(
      new URL("./csv-harness/vite.config.ts", import.meta.url),
    ),
    logLevel: "warn",
  });
  dir = mkdtempSync(join(tmpdir(), "nebrix-csv-e2e-"));
});

test.afterAll(() => rmSync(dir, { recursive: true, force: true }));

// A file big enough for several windows and a filter that reports progress.
function writeFixture(name: string): string {
  const lines = ["id,name,city,amount"];
  for (let i = 0; i < ROWS; i++) {
    const city = i % 1000 === 7 ? "Zürich" : i % 2 ? "Oslo" : "Lima";
    lines.push(`${i},"name ${i}",${city},${(i * 1.5).toFixed(1)}`);
  }
  const path = join(dir, name);
  writeFileSync(path, lines.join("\n") + "\n");
  return path;
}

async function openScreen(page: Page, bridge: Bridge) {
  await page.route(`${bridge.origin}/__csv/**`, (route) => {
    const path =
      new URL(route.request().url()).pathname.replace(/^\/__csv\//, "") ||
      "index.html";
    route.fulfill({
      body: readFileSync(join(HARNESS, path)),
      contentType:
        TYPES[path.split(".").pop() ?? ""] ?? "application/octet-stream",
    });
  });
  await page.goto(`${bridge.origin}/__csv/index.html#token=${bridge.token}`);
}

async function openLocal(page: Page, path: string) {
  // Over the bridge there is no native picker: the typed path opens the file.
  await page.getByRole("button", { name: "Open file…" }).click();
  await expect(
    page.getByText("No file picker here — type the file's full path instead."),
  ).toBeVisible();
  await page.getByLabel("File path").fill(path);
  await page.getByRole("button", { name: "Open", exact: true }).click();
  await expect(page.getByLabel("Summary")).toContainText(
    `${ROWS.toLocaleString("en-US")} rows`,
  );
}

const grid = (page: Page) => page.getByRole("table", { name: "Rows" });

test("opens a local file, pages through it and filters it", async ({
  page,
  bridge,
}) => {
  csvPath = writeFixture("people.csv");
  await openScreen(page, bridge);
  await openLocal(page, csvPath);
  await expect(page.getByLabel("Summary")).toContainText("4 columns");
  await expect(
    grid(page).getByRole("cell", { name: "name 3", exact: true }),
  ).toBeVisible();
  await expect(page.getByLabel("Grid status")).toContainText("held");

  // Jump far down: only the windows around the new place are read.
  await grid(page).evaluate((el) => (el.scrollTop = 28 * 15_000));
  await expect(
    grid(page).getByRole("cell", { name: "name 15005", exact: true }),
  ).toBeVisible();

  const column = page.getByRole("button", { name: "Column filter" });
  await column.click();
  await page.getByRole("menuitem", { name: /city/ }).click();
  const chip = page.getByRole("group", { name: "Filter on city" });
  await chip.getByLabel("Text test").selectOption("equals");
  await chip.getByRole("textbox", { name: "Text" }).fill("Zürich");
  await expect(page.getByLabel("Filter status")).toContainText(
    "Will scan 20,000 rows",
  );
  await page.getByRole("button", { name: "Apply" }).click();
  await expect(page.getByLabel("Filter status")).toContainText(
    "20 matches of 20,000 rows",
  );
  await expect(page.getByLabel("Summary")).toContainText("20 rows");
  // A filtered view numbers its rows by file row.
  await expect(
    grid(page).getByRole("rowheader", { name: "1,007", exact: true }),
  ).toBeVisible();

  await chip.getByRole("textbox", { name: "Text" }).fill("Oslo");
  await expect(page.getByLabel("Filter status")).toContainText(
    "Filter changed — will scan",
  );
  await page.getByRole("button", { name: "Clear" }).click();
  await expect(page.getByLabel("Summary")).toContainText("20,000 rows");

  await page.getByRole("button", { name: "File status" }).click();
  const status = page.getByRole("dialog", { name: /File status — people.csv/ });
  // Two blanks before the sign, kept as they are.
  expect(
    await status
      .getByRole("row", { name: /^delimiter/ })
      .getByRole("cell")
      .textContent(),
  ).toBe("comma  ,");
  await expect(
    status.getByRole("row", {
      name: /physical records 20,001 — including the header row/,
    }),
  ).toBeVisible();
  await page.keyboard.press("Escape");
});

test("emptying the quick search box shows the whole file again", async ({
  page,
  bridge,
}) => {
  await openScreen(page, bridge);
  await openLocal(page, writeFixture("quick.csv"));
  const box = page.getByRole("textbox", { name: "Quick search" });
  await box.fill("Zürich");
  await box.press("Enter");
  await expect(page.getByLabel("Summary")).toContainText("20 rows");
  // Typed away: the rows come back without Clear.
  await box.fill("");
  await expect(page.getByLabel("Summary")).toContainText(
    `${ROWS.toLocaleString("en-US")} rows`,
  );
  await expect(page.getByRole("button", { name: "Clear" })).toBeHidden();
  // The box's own clear button does the same, and a column filter stays applied.
  await page.getByRole("button", { name: "Column filter" }).click();
  await page.getByRole("menuitem", { name: /city/ }).click();
  const chip = page.getByRole("group", { name: "Filter on city" });
  await chip.getByLabel("Text test").selectOption("equals");
  await chip.getByRole("textbox", { name: "Text" }).fill("Lima");
  await box.fill("name 1");
  await box.press("Enter");
  await expect(page.getByLabel("Filter status")).toContainText(
    "5,555 matches of 20,000 rows",
  );
  await page.getByRole("button", { name: "Clear quick search" }).click();
  await expect(page.getByLabel("Summary")).toContainText(
    `${(ROWS / 2).toLocaleString("en-US")} rows`,
  );
});

test("the viewer's dialogs fit a 1280×800 window", async ({ page, bridge }) => {
  await page.setViewportSize({ width: 1280, height: 800 });
  const header = Array.from({ length: 30 }, (_, i) => `column_${i}`);
  const path = join(dir, "wide.csv");
  writeFileSync(
    path,
    `${header.join(",")}\n${header.map((_, i) => `value ${i} `.repeat(6)).join(",")}\n`,
  );
  await openScreen(page, bridge);
  await page.getByRole("button", { name: "Open file…" }).click();
  await page.getByLabel("File path").fill(path);
  await page.getByRole("button", { name: "Open", exact: true }).click();
  await expect(page.getByLabel("Summary")).toContainText("30 columns");
  await page.getByRole("button", { name: "File status" }).click();
  await expectFits(page.getByRole("dialog", { name: /File status/ }));
  await page.keyboard.press("Escape");
  await page.getByRole("button", { name: "Export", exact: true }).click();
  const exportDialog = page.getByRole("dialog", { name: "Export rows" });
  await expectFits(exportDialog);
  // With both boxes filled (each gains its clear button) the range still reads "From row […]
  // to To row […]": no label breaks, and "to" stays on the line of the box it leads to.
  await exportDialog.getByLabel("From row").fill("1234567");
  await exportDialog.getByLabel("To row").fill("7654321");
  const range = exportDialog.getByRole("group", { name: /Row range/ });
  const lines = await range.evaluate((fieldset) => {
    const linesOf = (el: Element) => {
      const r = document.createRange();
      r.selectNodeContents(el);
      return new Set(
        Array.from(r.getClientRects())
          .filter((b) => b.width > 0)
          .map((b) => Math.round(b.top)),
      ).size;
    };
    const texts = Array.from(fieldset.querySelectorAll("span")).filter((s) =>
      ["From row", "to", "To row"].includes(s.textContent ?? ""),
    );
    const middle = (el: Element | undefined) => {
      const b = el?.getBoundingClientRect();
      return b ? Math.round((b.top + b.bottom) / 2) : -1;
    };
    const to = texts.find((s) => s.textContent === "to");
    const box =
      fieldset.querySelector('input[aria-label="To row"]') ?? undefined;
    return {
      texts: texts.map((s) => `${s.textContent}: ${linesOf(s)}`),
      toBesideItsBox: Math.abs(middle(to) - middle(box)) <= 2,
    };
  });
  expect(lines).toEqual({
    texts: ["From row: 1", "to: 1", "To row: 1"],
    toBesideItsBox: true,
  });
  await page.keyboard.press("Escape");
  const cell = grid(page).getByRole("cell").first();
  await cell.hover();
  await cell
    .getByRole("button", { name: "Open the whole row, focused on this value" })
    .click();
  await expectFits(page.getByRole("dialog", { name: /wide\.csv/ }));
});

test("columns are as wide as their values while the grid has room", async ({
  page,
  bridge,
}) => {
  await page.setViewportSize({ width: 1440, height: 900 });
  const path = join(dir, "stamps.csv");
  const lines = ["id,created_at,city,payload,amount"];
  for (let i = 0; i < 300; i++) {
    const stamp = new Date(Date.UTC(2026, 0, 10, 10, 0, i)).toISOString();
    // One value far wider than any window: its column is bounded, not the grid.
    const payload = i === 3 ? "x".repeat(3000) : `p${i}`;
    lines.push(`${i},${stamp},Oslo,${payload},${i * 1.25}`);
  }
  writeFileSync(path, lines.join("\n") + "\n");
  await openScreen(page, bridge);
  await page.getByRole("button", { name: "Open file…" }).click();
  await page.getByLabel("File path").fill(path);
  await page.getByRole("button", { name: "Open", exact: true }).click();
  await expect(
    grid(page).getByRole("cell", { name: "2026-01-10T10:00:05.000Z" }),
  ).toBeVisible();
  await expect
    .poll(() => clippedTexts(grid(page).getByRole("columnheader")))
    .toEqual([]);
  const stamps = grid(page).getByRole("cell", { name: /^2026-01-10T/ });
  await expect.poll(() => clippedTexts(stamps)).toEqual([]);
  expect(await stamps.count()).toBeGreaterThan(10);
  // The spare room went to the long value's column; nothing scrolls sideways.
  const sizes = await grid(page).evaluate((el) => ({
    scroll: el.scrollWidth,
    client: el.clientWidth,
  }));
  expect(sizes.scroll).toBeLessThanOrEqual(sizes.client);
  const payload = await grid(page)
    .getByRole("cell", { name: /^xxxx/ })
    .evaluate((el) => el.clientWidth);
  expect(payload).toBeGreaterThan(480);
});

test("later rows widen their columns as they are drawn, and scrolling back keeps the widths, Issue56", async ({
  page,
  bridge,
}) => {
  await page.setViewportSize({ width: 1440, height: 900 });
  // Short values for the first 200 rows; a long note at row 300 and 20-digit ids on the
  // last page, which a sizing from the first rows cut beside free room.
  const note =
    "refund pending: carrier lost parcel at the depot and the customer was told twice";
  const lines = ["id,note,city,amount"];
  for (let i = 0; i < 1500; i++) {
    const id = i >= 1400 ? `990000000000000${String(i).padStart(5, "0")}` : i;
    lines.push(`${id},${i === 300 ? note : "ok"},Oslo,${i * 1.5}`);
  }
  const path = join(dir, "later.csv");
  writeFileSync(path, lines.join("\n") + "\n");
  await openScreen(page, bridge);
  await page.getByRole("button", { name: "Open file…" }).click();
  await page.getByLabel("File path").fill(path);
  await page.getByRole("button", { name: "Open", exact: true }).click();
  await expect(
    grid(page).getByRole("cell", { name: "ok" }).first(),
  ).toBeVisible();
  const noteWidth = () =>
    grid(page)
      .getByRole("columnheader", { name: "note" })
      .evaluate((el) => el.getBoundingClientRect().width);
  const early = await noteWidth();

  await grid(page).evaluate((el) => (el.scrollTop = 28 * 295));
  const long = grid(page).getByRole("cell", { name: note });
  await expect(long).toBeVisible();
  await expect.poll(() => clippedTexts(long)).toEqual([]);
  await expect.poll(() => page.evaluate(cutBesideRoom)).toEqual([]);
  const widened = await noteWidth();
  expect(widened).toBeGreaterThan(early);

  await grid(page).evaluate((el) => (el.scrollTop = el.scrollHeight));
  const ids = grid(page).getByRole("cell", { name: /^99000000000000001/ });
  await expect(ids.last()).toBeVisible();
  await expect.poll(() => clippedTexts(ids)).toEqual([]);
  await expect.poll(() => page.evaluate(cutBesideRoom)).toEqual([]);

  // Back at the top the columns hold still: no jump back and forth while scrolling.
  await grid(page).evaluate((el) => (el.scrollTop = 0));
  await expect(
    grid(page).getByRole("cell", { name: "ok" }).first(),
  ).toBeVisible();
  expect(await noteWidth()).toBe(widened);
});

test("edits a cell, saves the file and exports the filtered rows", async ({
  page,
  bridge,
}) => {
  const path = writeFixture("edit.csv");
  await openScreen(page, bridge);
  await openLocal(page, path);

  const cell = grid(page).getByRole("cell", { name: "name 2", exact: true });
  await cell.dblclick();
  const editor = page.getByLabel("Edit name");
  await editor.fill('renamed, "two"');
  await editor.press("Enter");
  await expect(page.getByLabel("Edit status")).toHaveText("1 unsaved edit");
  await expect(
    grid(page).getByRole("cell", { name: /^renamed, "two"/ }),
  ).toBeVisible();

  // With an edit, the whole file is no direct copy: the edit is written, the file stays as it is
  // (Issue69).
  await page.getByRole("button", { name: "Export", exact: true }).click();
  const withEdits = page.getByRole("dialog", { name: "Export rows" });
  await expect(
    withEdits.getByText("The file on disk is still unchanged."),
  ).toBeVisible();
  await expect(withEdits.getByText(/direct copy/)).toHaveCount(0);
  await withEdits
    .getByRole("button", { name: "Close", exact: true })
    .first()
    .click();
  await expect(withEdits).toHaveCount(0);

  await page.getByRole("button", { name: "Save" }).click();
  await expect(page.getByLabel("Edit status")).toHaveText(
    "Double-click a cell to edit it",
  );
  const saved = readFileSync(path, "utf8").split("\n");
  expect(saved[3]).toBe('2,"renamed, ""two""",Lima,3.0');
  expect(saved[4]).toBe('3,"name 3",Oslo,4.5');
  expect(saved.length).toBe(ROWS + 2);

  // The record dialog reads the saved row back field by field.
  // After the save the grid reads its windows again, which may replace the hovered cell.
  const edited = grid(page).getByRole("cell", { name: /^renamed, "two"/ });
  await expect(async () => {
    await edited.hover();
    await edited
      .getByRole("button", {
        name: "Open the whole row, focused on this value",
      })
      .click({ timeout: 2000 });
  }).toPass();
  const record = page.getByRole("dialog", { name: /edit.csv row 2/ });
  await expect(record.getByText('renamed, "two"').first()).toBeVisible();
  await record
    .getByRole("button", { name: "Close", exact: true })
    .first()
    .click();

  await page.getByRole("textbox", { name: "Quick search" }).fill("Zürich");
  await page.getByRole("textbox", { name: "Quick search" }).press("Enter");
  await expect(page.getByLabel("Filter status")).toContainText("20 matches");

  await page.getByRole("button", { name: "Export", exact: true }).click();
  const dialog = page.getByRole("dialog", { name: "Export rows" });
  await expect(dialog.getByLabel("Export summary")).toHaveText(
    "Rows 0–19 (filtered) · up to 20 rows × 4 columns",
  );
  await dialog.getByLabel("Format").selectOption("jsonl");
  await dialog.getByRole("button", { name: "Export", exact: true }).click();
  // The bridge has no native save dialog: the path prompt stands in.
  const target = join(dir, "zurich.jsonl");
  const prompt = page.getByRole("dialog", { name: "Save file" });
  await prompt.getByLabel("File path").fill(target);
  await prompt.getByRole("button", { name: "Choose" }).click();
  await expect(dialog.getByRole("status")).toContainText("Wrote 20 rows");
  const lines = readFileSync(target, "utf8").trim().split("\n");
  expect(lines).toHaveLength(20);
  expect(JSON.parse(lines[0])).toEqual({
    id: 7,
    name: "name 7",
    city: "Zürich",
    amount: 10.5,
  });
});

test("discarding edits keeps the filtered rows", async ({ page, bridge }) => {
  await openScreen(page, bridge);
  await openLocal(page, writeFixture("discard.csv"));
  const box = page.getByRole("textbox", { name: "Quick search" });
  await box.fill("Zürich");
  await box.press("Enter");
  await expect(page.getByLabel("Filter status")).toContainText("20 matches");

  await grid(page)
    .getByRole("cell", { name: "name 7", exact: true })
    .dblclick();
  const editor = page.getByLabel("Edit name");
  await editor.fill("changed");
  await editor.press("Enter");
  await expect(page.getByLabel("Edit status")).toHaveText("1 unsaved edit");
  await page.getByRole("button", { name: "Discard edits" }).click();
  await expect(page.getByLabel("Edit status")).toHaveText(
    "Double-click a cell to edit it",
  );
  // The back end keeps its match set: so do the summary and the grid.
  await expect(page.getByLabel("Summary")).toContainText("20 rows");
  await expect(page.getByLabel("Filter status")).toContainText("20 matches");
  await expect(
    grid(page).getByRole("cell", { name: "name 7", exact: true }),
  ).toBeVisible();
  await expect(
    grid(page).getByRole("cell", { name: "name 1007", exact: true }),
  ).toBeVisible();
});

test("a file that cannot be opened shows why", async ({ page, bridge }) => {
  const gz = join(dir, "packed.csv");
  writeFileSync(gz, Buffer.from([0x1f, 0x8b, 8, 0, 0, 0]));
  await openScreen(page, bridge);
  await page.getByLabel("File path").fill(gz);
  await page.getByRole("button", { name: "Open", exact: true }).click();
  await expect(page.getByRole("alert")).toContainText(
    "This file could not be opened",
  );
  await expect(page.getByRole("alert")).toContainText("This file is gzipped.");
});

// Serves one body with byte ranges, as an object store does.
async function rangeServer(body: Buffer) {
  const server = createServer((req, res) => {
    const range = /^bytes=(\d+)-(\d*)$/.exec(req.headers.range ?? "");
    res.setHeader("Accept-Ranges", "bytes");
    res.setHeader("ETag", '"fixture-1"');
    if (!range) {
      res.writeHead(200, { "Content-Length": body.length });
      res.end(req.method === "HEAD" ? undefined : body);
      return;
    }
    const start = Number(range[1]);
    const end = range[2]
      ? Math.min(Number(range[2]), body.length - 1)
      : body.length - 1;
    res.writeHead(206, {
      "Content-Range": `bytes ${start}-${end}/${body.length}`,
      "Content-Length": end - start + 1,
    });
    res.end(req.method === "HEAD" ? undefined : body.subarray(start, end + 1));
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address() as AddressInfo;
  return {
    url: `http://127.0.0.1:${port}/exports/big.csv?sig=abc`,
    close: () => server.close(),
  };
}

test("a link opens read-only as a preview and reads the rest on request", async ({
  page,
  bridge,
}) => {
  const rows = 250_000;
  const lines = ["id,label"];
  for (let i = 0; i < rows; i++)
    lines.push(`${i},row number ${i} of the remote file`);
  const server = await rangeServer(Buffer.from(lines.join("\n") + "\n"));
  try {
    await openScreen(page, bridge);
    await page.getByLabel("Address (http or https)").fill(server.url);
    await page.getByRole("button", { name: "Open link" }).click();
    const summary = page.getByLabel("Summary");
    await expect(summary).toContainText("read-only");
    await expect(summary).toContainText(
      "preview — only the head of this file is here",
    );
    await expect(summary).toContainText(/\d+\+ rows/);
    await expect(page.getByRole("heading", { name: "big.csv" })).toBeVisible();
    await expect(page.getByRole("button", { name: "Save" })).toHaveCount(0);

    // Nothing of the rest is read until asked for, and the status says so (Issue69).
    await page.getByRole("button", { name: "File status" }).click();
    const status = page.getByRole("dialog", { name: /File status — big.csv/ });
    await expect(
      status.getByText("The rest is read when “Read the rest” is pressed.", {
        exact: false,
      }),
    ).toBeVisible();
    await expect(status.getByText(/downloading/)).toHaveCount(0);
    await page.keyboard.press("Escape");
    await expect(status).toHaveCount(0);

    await page.getByRole("button", { name: "Read the rest" }).click();
    await expect(summary).toContainText(
      `${rows.toLocaleString("en-US")} rows`,
      { timeout: 30_000 },
    );
    await expect(summary).not.toContainText("preview");

    const cell = grid(page).getByRole("cell", { name: /^row number 1 of/ });
    await cell.hover();
    await cell
      .getByRole("button", {
        name: "Open the whole row, focused on this value",
      })
      .click();
    const record = page.getByRole("dialog", { name: /big.csv row 1/ });
    await expect(
      record.getByText(
        "Remote files are read-only — save a local copy to edit.",
      ),
    ).toBeVisible();
  } finally {
    server.close();
  }
});

test("changing the delimiter and the header row re-reads the file", async ({
  page,
  bridge,
}) => {
  const path = join(dir, "semi.csv");
  writeFileSync(path, "a;b,c\n1;2,3\n4;5,6\n");
  await openScreen(page, bridge);
  await page.getByLabel("File path").fill(path);
  await page.getByRole("button", { name: "Open", exact: true }).click();
  const summary = page.getByLabel("Summary");
  await expect(summary).toContainText("2 rows");
  await page.getByLabel("Delimiter").selectOption("Comma");
  await expect(summary).toContainText("2 columns");
  await expect(
    grid(page).getByRole("columnheader", { name: "a;b" }),
  ).toBeVisible();
  await page.getByLabel("Delimiter").selectOption("Semicolon");
  await expect(
    grid(page).getByRole("cell", { name: "2,3", exact: true }),
  ).toBeVisible();
  await page.getByLabel("Header row").click();
  await expect(page.getByLabel("Header row")).not.toBeChecked();
  await expect(summary).toContainText("3 rows");
  await expect(
    grid(page).getByRole("cell", { name: "a", exact: true }),
  ).toBeVisible();
});
