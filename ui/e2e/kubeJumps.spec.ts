import type { Page } from "@playwright/test";
import { expect } from "./fixtures";
import { kubeHarnessTest, openFixtureTab, openHarness } from "./kubeHarness";
import { sectionObjects } from "./kubeSectionObjects";

const test = kubeHarnessTest("kube-jumps-harness", sectionObjects());

async function openSection(page: Page, name: string) {
  await page
    .getByRole("navigation", { name: "Sections" })
    .getByRole("button", { name })
    .click();
}

const current = (page: Page) =>
  page
    .getByRole("navigation", { name: "Sections" })
    .locator("[aria-current=page]");

test.describe("jumps between the cluster viewer's sections", () => {
  test.describe.configure({ mode: "serial" });

  test.beforeEach(async ({ page, kube }) => {
    await openHarness(page, kube);
    await openFixtureTab(page);
  });

  test("a warning about a Service opens its events in the networking section", async ({
    page,
  }) => {
    await openSection(page, "Workloads");
    const row = page.locator("[role=row]", {
      hasText: "SyncLoadBalancerFailed",
    });
    await row.click();
    await expect(current(page)).toHaveText("Networking");
    await expect(page.getByRole("heading", { name: "db" })).toBeVisible();
    await expect(
      page.getByRole("tab", { name: /Events/, selected: true }),
    ).toBeVisible();
    await expect(page.getByText("no load balancer for db")).toBeVisible();
    // The item bar follows: Back returns to the Services list.
    await page.getByRole("button", { name: "Back" }).click();
    await expect(
      page.locator("[role=row]", { hasText: "10.96.0.20" }),
    ).toBeVisible();
  });

  test("a pod card of the flow opens the pod in the workloads section", async ({
    page,
  }) => {
    await openSection(page, "Networking");
    const graph = page.getByRole("figure", { name: "Traffic flow" });
    // The service selector keeps the Service, what routes to it and what it exposes.
    await page.getByRole("button", { name: "Service", exact: true }).click();
    await page.getByPlaceholder("Filter services...").fill("db");
    await page.getByRole("option", { name: "shop / db" }).click();
    await expect(page.getByText("2 resources")).toBeVisible();
    await graph.getByRole("button", { name: "POD db-0" }).hover();
    await page
      .getByRole("tooltip")
      .getByRole("button", { name: "Detail" })
      .click();
    await expect(current(page)).toHaveText("Workloads");
    await expect(page.getByRole("heading", { name: "db-0" })).toBeVisible();
    await expect(
      page.getByRole("button", { name: "Pods", exact: true, pressed: true }),
    ).toBeVisible();
  });

  test("a pod's logs open in the full log viewer", async ({ page }) => {
    await openSection(page, "Workloads");
    await page.getByRole("button", { name: "Pods", exact: true }).click();
    await page.locator("[role=row]", { hasText: "db-0" }).click();
    await page.getByRole("tab", { name: "Logs" }).click();
    await page.getByRole("button", { name: "Open in Log Viewer" }).click();
    await expect(current(page)).toHaveText("Logs");
    await expect(page.getByText("Pod db-0").first()).toBeVisible();
  });

  test("a related ConfigMap opens in the configuration section", async ({
    page,
  }) => {
    await openSection(page, "Workloads");
    await page
      .getByRole("button", { name: "Deployments", exact: true })
      .click();
    await page.locator("[role=row]", { hasText: "web" }).first().click();
    await page.getByRole("tab", { name: "Related" }).click();
    await page.locator("[role=row]", { hasText: "web-config" }).click();
    await page.getByRole("button", { name: "Open", exact: true }).click();
    await expect(current(page)).toHaveText("Configuration");
    await expect(
      page.getByRole("heading", { name: "web-config" }),
    ).toBeVisible();
    await expect(
      page.getByRole("button", {
        name: "ConfigMaps",
        exact: true,
        pressed: true,
      }),
    ).toBeVisible();
  });
});
