import { expect } from "./fixtures";
import { crdObjects } from "./crdObjects";
import { kubeHarnessTest, openHarness } from "./kubeHarness";
import { openClusterSection } from "./openCluster";

const test = kubeHarnessTest("crds-harness", crdObjects());

test.describe("the Custom Resources section against the fixture API server", () => {
  test.describe.configure({ mode: "serial" });

  test.beforeEach(async ({ page, kube }) => {
    await openHarness(page, kube);
    await openClusterSection(page, "Custom Resources");
  });

  test("the CRD list with its group picker, a CRD's resources with printer columns", async ({
    page,
  }) => {
    const widgets = page.locator("[role=row]", {
      hasText: "widgets.example.com",
    });
    await expect(widgets).toContainText("Widget");
    await expect(widgets).toContainText("Established");
    await expect(
      page.locator("[role=row]", { hasText: "gadgets.tools.io" }),
    ).toContainText("Cluster");
    // Two groups: the picker narrows the list to one.
    await page.getByRole("button", { name: "API group" }).click();
    await page.getByLabel("Filter groups").fill("tools");
    await expect(
      page.getByRole("option", { name: "example.com" }),
    ).toBeHidden();
    await page.getByRole("option", { name: "tools.io" }).click();
    await expect(widgets).toBeHidden();
    await page.getByRole("button", { name: "API group" }).click();
    await page.getByRole("option", { name: "All groups" }).click();

    // Without a live watch on the back end the lists stay snapshots, and no error shows.
    await expect(page.getByText(/not found/i)).toHaveCount(0);
    await widgets.click();
    await expect(
      page.getByRole("heading", { name: "widgets.example.com" }),
    ).toBeVisible();
    await expect(page.getByRole("tab", { name: "Widget (2)" })).toBeVisible();
    const web = page.locator("[role=row]", { hasText: "web" });
    await expect(web).toContainText("3");
    await expect(web).toContainText("True");
    const api = page.locator("[role=row]", { hasText: "api" });
    await expect(api).toContainText("False");
    // The priority-1 column starts hidden.
    await expect(page.getByRole("columnheader", { name: "Image" })).toHaveCount(
      0,
    );

    await page.getByRole("tab", { name: "Schema" }).click();
    await expect(page.getByText(/of \d+ fields · v1/)).toBeVisible();
    await expect(page.getByText("how many copies")).toBeVisible();
    await expect(page.getByText("one of: fast, safe")).toBeVisible();
    await page.getByLabel("Filter fields").fill("nothing-matches");
    await expect(page.getByText(/^0 of \d+ fields · v1$/)).toBeVisible();

    await page.getByRole("tab", { name: "Overview" }).click();
    await expect(page.getByText("Versions (2)")).toBeVisible();

    await page.getByRole("combobox", { name: "Version" }).click();
    await page.getByRole("option", { name: /v1beta1/ }).click();
    await expect(
      page.getByText("example.com/v1beta1 Widget is deprecated."),
    ).toBeVisible();
  });

  test("a custom resource: overview, YAML and events, then back", async ({
    page,
  }) => {
    await page
      .locator("[role=row]", { hasText: "widgets.example.com" })
      .click();
    await page.locator("[role=row]", { hasText: "web" }).click();
    await expect(page.getByRole("heading", { name: "web" })).toBeVisible();
    await expect(page.getByText("example.com/v1")).toBeVisible();
    await expect(page.getByRole("region", { name: "Spec" })).toContainText(
      "replicas: 3",
    );
    await expect(page.getByRole("tab", { name: "Events (1)" })).toBeVisible();
    await page.getByRole("tab", { name: "Events (1)" }).click();
    await expect(page.getByText("scaled to 3")).toBeVisible();
    await page.getByRole("tab", { name: "YAML", exact: true }).click();
    await expect(page.getByLabel("yaml")).toContainText("kind: Widget");
    await page.getByRole("button", { name: "Back" }).first().click();
    await expect(page.getByRole("tab", { name: "Widget (2)" })).toBeVisible();
    await page.getByRole("button", { name: "Back" }).first().click();
    await expect(
      page.locator("[role=row]", { hasText: "gadgets.tools.io" }),
    ).toBeVisible();
  });
});
