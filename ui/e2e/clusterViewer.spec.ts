import type { Page } from "@playwright/test";
import { clippedTexts } from "./clipped";
import { expect } from "./fixtures";
import { node, pod } from "./kubeFixture";
import { kubeHarnessTest, openHarness } from "./kubeHarness";

const test = kubeHarnessTest("kube-harness", [
  node("ip-10-0-0-5"),
  pod("web-1", "ip-10-0-0-5", "500m"),
]);

test.describe("cluster viewer against the fixture API server", () => {
  test.describe.configure({ mode: "serial" });

  test.beforeEach(async ({ page, kube }) => {
    await openHarness(page, kube);
  });

  async function openContext(page: Page, context: string) {
    await expect(page.getByText("No clusters open.")).toBeVisible();
    await page.getByRole("button", { name: "Add cluster" }).first().click();
    const dialog = page.getByRole("dialog", { name: "Add clusters" });
    await expect(dialog.getByText("fixture", { exact: true })).toBeVisible();
    await expect(dialog.getByText("current")).toBeVisible();
    await dialog
      .getByRole("checkbox")
      .nth(context === "fixture" ? 0 : 1)
      .check();
    await expect(dialog.getByText("1 selected")).toBeVisible();
    await dialog.getByRole("button", { name: "Open cluster" }).click();
    await expect(dialog).toBeHidden();
    await expect(
      page.getByRole("tab", { name: new RegExp(context) }),
    ).toBeVisible();
  }

  test("a kubeconfig tab streams nodes and pods, and a change on the server appears live", async ({
    page,
    kube,
  }) => {
    await openContext(page, "fixture");
    await expect(page.getByTestId("viewer-state")).toHaveText("Live");
    await expect(page.getByText("ip-10-0-0-5", { exact: true })).toBeVisible();
    await expect(page.getByTestId("summary-Nodes")).toContainText(
      "1 / 1 ready",
    );
    await expect(page.getByTestId("summary-CPU")).toContainText(
      "0.5 / 2 cores",
    );

    await kube.fixture.apply([
      node("ip-10-0-0-6"),
      pod("web-2", "ip-10-0-0-6", "1"),
    ]);
    await expect(page.getByText("ip-10-0-0-6", { exact: true })).toBeVisible();
    await expect(page.getByTestId("summary-Nodes")).toContainText(
      "2 / 2 ready",
    );
    await expect(page.getByTestId("summary-CPU")).toContainText(
      "1.5 / 4 cores",
    );

    // A cordoned node that is being deleted reads DRAINING and Deleting only.
    const leaving = node("ip-10-0-0-7", { spec: { unschedulable: true } }) as {
      metadata: Record<string, unknown>;
    };
    leaving.metadata.deletionTimestamp = "2024-01-02T00:00:00Z";
    await kube.fixture.apply([leaving]);
    const row = page.locator("[role=row]", { hasText: "ip-10-0-0-7" });
    await expect(row.getByText("DRAINING")).toBeVisible();
    await expect(row.getByText("Deleting")).toBeVisible();
    await expect(row.getByText("CORDONED")).toHaveCount(0);

    // The node's detail lists its pods and offers its commands.
    await page.getByText("ip-10-0-0-5", { exact: true }).click();
    await expect(
      page.getByRole("heading", { name: "ip-10-0-0-5" }),
    ).toBeVisible();
    await expect(page.getByText("Non-terminated pods (1)")).toBeVisible();
    await expect(page.getByText("web-1", { exact: true })).toBeVisible();
    await page.getByRole("tab", { name: "CLI" }).click();
    await expect(
      page.getByText("kubectl config use-context fixture"),
    ).toBeVisible();
    await expect(
      page.getByText("kubectl cordon ip-10-0-0-5", { exact: true }),
    ).toBeVisible();
    await page.getByRole("tab", { name: "YAML", exact: true }).click();
    await expect(page.getByLabel("yaml", { exact: true })).toContainText(
      "name: ip-10-0-0-5",
    );
    // The fixture reports a version that renders KYAML.
    await page.getByRole("tab", { name: "KYAML" }).click();
    await expect(page.getByLabel("kyaml", { exact: true })).toContainText(
      "ip-10-0-0-5",
    );
    await page.getByRole("button", { name: "Back" }).click();
    await expect(page.getByText("ip-10-0-0-6", { exact: true })).toBeVisible();

    // A context already open is offered checked, disabled and marked "open".
    await page.getByRole("button", { name: "Add cluster" }).first().click();
    const dialog = page.getByRole("dialog", { name: "Add clusters" });
    await expect(dialog.getByText("open", { exact: true })).toBeVisible();
    await expect(dialog.getByRole("checkbox").first()).toBeChecked();
    await expect(dialog.getByRole("checkbox").first()).toBeDisabled();
    await dialog.getByRole("button", { name: "Cancel" }).click();

    // The tab comes back after a reload.
    await page.reload();
    await expect(page.getByText("ip-10-0-0-6", { exact: true })).toBeVisible();
    await page.getByRole("button", { name: "Disconnect and close" }).click();
    await expect(page.getByText("No clusters open.")).toBeVisible();
  });

  test("at the Extra Large text size a NotReady node status is not cut", async ({
    page,
    kube,
  }) => {
    await page.setViewportSize({ width: 1440, height: 900 });
    const down = node("ip-10-0-0-9") as { status: { conditions: unknown[] } };
    down.status.conditions = [{ type: "Ready", status: "False" }];
    await kube.fixture.apply([down]);
    // What the Extra Large setting does to the page: a root font 1.3 times the standard.
    await page.evaluate(() => {
      document.documentElement.style.fontSize = `${16 * 1.3}px`;
    });
    await openContext(page, "fixture");
    const status = page
      .locator("[role=row]", { hasText: "ip-10-0-0-9" })
      .getByRole("cell")
      .filter({ hasText: /^NotReady$/ });
    await expect(status).toBeVisible();
    expect(await clippedTexts(status)).toEqual([]);
  });

  test("an unreachable cluster shows the error banner, which opens the connection log", async ({
    page,
  }) => {
    await openContext(page, "unreachable");
    const banner = page
      .getByRole("alert")
      .filter({ hasText: "Could not load nodes" });
    await expect(banner).toBeVisible({ timeout: 30_000 });
    await banner.getByRole("button", { name: "Details" }).click();
    await expect(
      banner.getByRole("button", { name: "Hide details" }),
    ).toBeVisible();
    await banner.getByRole("button", { name: "View Connection Log" }).click();
    const sheet = page.getByRole("dialog", { name: "Connection log" });
    await expect(sheet).toBeVisible();
    await expect(sheet.getByTestId("connection-log")).not.toBeEmpty();
    await expect(sheet.getByText(/\d+ lines/)).toBeVisible();
  });
});
