import { readFileSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import type { Page } from "@playwright/test";
import type { Bridge } from "./bridge";
import { expect, test } from "./fixtures";

const HARNESS = fileURLToPath(new URL("./.harness-dist", import.meta.url));
const TYPES: Record<string, string> = {
  html: "text/html",
  js: "text/javascript",
  css: "text/css",
};

// The harness is served from the bridge's own origin, so its calls reach the real back end.
async function openHarness(page: Page, bridge: Bridge) {
  await page.route(`${bridge.origin}/__harness/**`, (route) => {
    const path =
      new URL(route.request().url()).pathname.replace(/^\/__harness\//, "") ||
      "index.html";
    route.fulfill({
      body: readFileSync(join(HARNESS, path)),
      contentType:
        TYPES[path.split(".").pop() ?? ""] ?? "application/octet-stream",
    });
  });
  await page.goto(
    `${bridge.origin}/__harness/index.html#token=${bridge.token}`,
  );
  await expect(page.getByRole("table", { name: "Pods" })).toBeVisible();
}

const names = (page: Page) =>
  page
    .getByRole("table", { name: "Pods" })
    .getByRole("row")
    .locator("[role=cell]:first-child")
    .allTextContents();

test.describe("resource table", () => {
  test.beforeEach(async ({ page, bridge }) => openHarness(page, bridge));

  test("sorts by name, then numerically by a number column", async ({
    page,
  }) => {
    expect(await names(page)).toEqual(["api", "pod-1", "pod-9", "pod-10"]);
    await page.getByRole("button", { name: "Name", exact: true }).click();
    expect(await names(page)).toEqual(["pod-10", "pod-9", "pod-1", "api"]);
    await page.getByRole("button", { name: "Restarts", exact: true }).click();
    expect(await names(page)).toEqual(["pod-1", "api", "pod-9", "pod-10"]);
  });

  test("filters by name or namespace and clears an empty filter", async ({
    page,
  }) => {
    const filter = page.getByRole("textbox", { name: "Filter pods..." });
    await filter.fill("PROD");
    expect(await names(page)).toEqual(["pod-1", "pod-9"]);
    await expect(page.getByLabel("Count")).toHaveText("2 of 4 Pods");
    await filter.fill("zzz");
    await expect(
      page.getByText("Nothing matches the current filter."),
    ).toBeVisible();
    await page.getByRole("button", { name: "Remove filter" }).click();
    await expect(filter).toHaveValue("");
    await expect(page.getByLabel("Count")).toHaveText("4 Pods");
  });

  test("a hidden column is shown through the Columns menu and the choice survives a reload", async ({
    page,
  }) => {
    await expect(page.getByRole("columnheader", { name: "Note" })).toHaveCount(
      0,
    );
    await page.getByRole("button", { name: "Columns" }).click();
    await page.getByRole("menuitemcheckbox", { name: "Note" }).click();
    await page.keyboard.press("Escape");
    await expect(
      page.getByRole("columnheader", { name: "Note" }),
    ).toBeVisible();
    await page.reload();
    await expect(
      page.getByRole("columnheader", { name: "Note" }),
    ).toBeVisible();
  });

  test("a header edge drag stops at 640 pixels and is remembered", async ({
    page,
  }) => {
    const handle = page.getByRole("separator", { name: "Resize Restarts" });
    const box = (await handle.boundingBox())!;
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    // Far enough right to pass the limit, still inside the viewport so the pointer events arrive.
    await page.mouse.move(box.x + 700, box.y + box.height / 2, { steps: 5 });
    await page.mouse.up();
    const stored = await page.evaluate(() =>
      JSON.parse(
        window.localStorage.getItem("stratodesk-harness-column-widths") ?? "{}",
      ),
    );
    expect(stored).toEqual({ "pods:restarts": 640 });
    expect(await names(page)).toEqual(["api", "pod-1", "pod-9", "pod-10"]);
  });

  test("exports the visible columns and rows through the back end", async ({
    page,
    bridge,
    context,
  }) => {
    await context.grantPermissions(["clipboard-read", "clipboard-write"], {
      origin: bridge.origin,
    });
    await page.getByRole("textbox", { name: "Filter pods..." }).fill("pod");
    await page.getByRole("button", { name: "Export" }).click();
    await expect(page.getByText("3 rows · 3 visible columns")).toBeVisible();
    await page.getByRole("menuitem", { name: "Copy CSV (Comma)" }).click();
    await expect(
      page.getByRole("status").getByText("Copied 3 rows as CSV"),
    ).toBeVisible();
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(
      "Name,Namespace,Restarts\npod-1,prod,\npod-9,prod,9\npod-10,dev,10\n",
    );

    await page.getByRole("button", { name: "Export" }).click();
    await page.getByRole("menuitem", { name: "Save to file…" }).click();
    const dialog = page.getByRole("dialog", { name: "Export Pods" });
    await expect(
      dialog.getByText(
        "3 rows and the 3 columns currently shown, in the order shown.",
      ),
    ).toBeVisible();
    await dialog.getByRole("radio", { name: /JSONL/ }).click();
    await dialog.getByRole("button", { name: "Save" }).click();
    const target = join(bridge.home, "exports", "pods.jsonl");
    const prompt = page
      .getByRole("dialog", { name: "Export Pods" })
      .filter({ has: page.getByLabel("File path") });
    await prompt.getByLabel("File path").fill(target);
    await prompt.getByRole("button", { name: "Choose" }).click();
    await expect(
      page.getByRole("status").getByText("Table exported"),
    ).toBeVisible();
    expect(readFileSync(target, "utf8")).toBe(
      '{"Name":"pod-1","Namespace":"prod","Restarts":""}\n{"Name":"pod-9","Namespace":"prod","Restarts":"9"}\n{"Name":"pod-10","Namespace":"dev","Restarts":"10"}\n',
    );
  });
});
