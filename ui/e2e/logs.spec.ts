import type { Page } from "@playwright/test";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { expect } from "./fixtures";
import { logPod } from "./kubeFixture";
import { kubeHarnessTest, openHarness } from "./kubeHarness";

const PODS = ["web-1", "web-2", "api-1", "api-2", "db-1", "db-2"];

const LOGS: Record<string, string[]> = Object.fromEntries(
  PODS.map((p) => [
    `shop/${p}/app`,
    [1, 2, 3].map((i) => `hello from ${p} line ${i}`),
  ]),
);

const test = kubeHarnessTest(
  "logs-harness",
  [
    { kind: "Namespace", metadata: { name: "shop" } },
    ...PODS.map(logPod),
    {
      kind: "Deployment",
      metadata: { name: "web", namespace: "shop" },
      spec: { selector: { matchLabels: { app: "web" } } },
      status: { replicas: 6, readyReplicas: 6 },
    },
  ],
  LOGS,
);

test.describe("log viewer against the fixture API server", () => {
  test.describe.configure({ mode: "serial" });

  test.beforeEach(async ({ page, kube }) => {
    await openHarness(page, kube);
    await page.getByRole("button", { name: "Add cluster" }).first().click();
    const dialog = page.getByRole("dialog", { name: "Add clusters" });
    await dialog.getByRole("checkbox").nth(0).check();
    await dialog.getByRole("button", { name: "Open cluster" }).click();
    await expect(dialog).toBeHidden();
    await page
      .getByRole("navigation", { name: "Sections" })
      .getByRole("button", { name: "Logs" })
      .click();
  });

  // The last picker of that name: the "Add target" popover's while it is open.
  async function pick(page: Page, picker: string, option: string) {
    await page
      .getByRole("button", { name: picker, exact: true })
      .last()
      .click();
    await page.getByRole("option", { name: option }).click();
  }

  const log = (page: Page) => page.getByRole("log", { name: "Log lines" });

  test("a workload streams history then live lines; pause, resume, search and export", async ({
    page,
    kube,
  }) => {
    await pick(page, "Namespace", "shop");
    await pick(page, "Workload or pod", "Deployment / web (6/6)");
    await expect(log(page).getByText("hello from web-1 line 1")).toBeVisible();
    await expect(log(page).getByText("hello from db-2 line 3")).toBeVisible();
    await expect(page.getByTestId("log-state")).toHaveText("Live");
    await expect(page.getByTestId("log-footer")).toContainText("18 shown");
    await expect(page.getByTestId("log-footer")).toContainText(
      "6 streams attached",
    );

    await kube.fixture.control("log", {
      key: "shop/api-1/app",
      lines: ["a live line arrives"],
    });
    await expect(log(page).getByText("a live line arrives")).toBeVisible();

    // A JSON line's numbers, in its one-line summary and its parsed fields, as written.
    await kube.fixture.control("log", {
      key: "shop/api-1/app",
      lines: [
        '{"level":"warn","trace":12345678901234567890,"ratio":1.10,"zero":-0,"msg":"as written"}',
      ],
    });
    await page.getByLabel("Parsed Fields").check();
    const summary = log(page).getByText(
      "as written trace=12345678901234567890 ratio=1.10 zero=-0",
      { exact: true },
    );
    await expect(summary).toBeVisible();
    await summary.click();
    const detail = page.getByRole("complementary", { name: "Log line" });
    await expect(detail).toContainText("Parsed fields (5)");
    await expect(detail).toContainText("ratio1.10");
    await detail.getByRole("button", { name: "Close" }).click();
    await page.getByLabel("Parsed Fields").uncheck();

    await page.getByRole("button", { name: "Pause" }).click();
    await expect(page.getByTestId("log-state")).toHaveText("Paused");
    await kube.fixture.control("log", {
      key: "shop/web-2/app",
      lines: ["written while paused"],
    });
    await page.waitForTimeout(1000);
    await expect(log(page).getByText("written while paused")).toHaveCount(0);
    await page.getByRole("button", { name: "Stream" }).click();
    await expect(log(page).getByText("written while paused")).toBeVisible();
    await expect(page.getByTestId("log-state")).toHaveText("Live");

    await page.getByLabel("Search messages").fill("LINE 2");
    await expect(log(page).getByText("hello from api-2 line 2")).toBeVisible();
    await expect(log(page).getByText("hello from api-2 line 1")).toHaveCount(0);
    await expect(page.getByTestId("log-footer")).toContainText("6 shown");
    await page.getByRole("button", { name: "Clear search" }).click();
    await expect(log(page).getByText("hello from api-2 line 1")).toBeVisible();

    await page.getByRole("button", { name: "Export" }).click();
    const dialog = page.getByRole("dialog", { name: "Export logs" });
    await dialog.getByText("JSONL — one object per line").click();
    await dialog.getByRole("button", { name: "Export" }).click();
    const prompt = page.getByRole("dialog").last();
    const target = join(kube.bridge.home, "export.jsonl");
    await prompt.getByRole("textbox").fill(target);
    await prompt.getByRole("button", { name: "Choose" }).click();
    await expect(page.getByText("Logs exported")).toBeVisible();
    const rows = readFileSync(target, "utf8").trim().split("\n");
    expect(rows.length).toBe(21);
    expect(JSON.parse(rows[0])).toMatchObject({ seq: 0, container: "app" });
  });

  test("six targets stream side by side in the grid", async ({ page }) => {
    for (const p of PODS) {
      await page.getByRole("button", { name: /Add target/ }).click();
      await pick(page, "Workload or pod", `shop / ${p} · Running`);
      await page.keyboard.press("Escape");
    }
    const tabs = page.getByRole("tablist", { name: "Log targets" });
    await expect(tabs.getByRole("tab")).toHaveCount(6);
    await expect(
      page.getByRole("button", { name: /Add target 6\/6/ }),
    ).toBeDisabled();
    await page.getByRole("button", { name: "All", exact: true }).click();
    const grid = page.getByTestId("log-grid");
    for (const p of PODS)
      await expect(grid.getByText(`hello from ${p} line 3`)).toBeVisible();
    await grid.getByRole("button", { name: "Expand" }).first().click();
    await expect(page.getByTestId("log-grid")).toHaveCount(0);
  });
});
