import { expect } from "./fixtures";
import { helmObjects } from "./helmObjects";
import { kubeHarnessTest, openHarness } from "./kubeHarness";
import { openClusterSection } from "./openCluster";

const test = kubeHarnessTest("helm-harness", helmObjects());

test.describe("the Helm section against the fixture API server", () => {
  test.describe.configure({ mode: "serial" });

  test.beforeEach(async ({ page, kube }) => {
    await openHarness(page, kube);
    await openClusterSection(page, "Helm");
  });

  test("the release list: revisions, storage, statuses and the degraded notice", async ({
    page,
  }) => {
    const webRow = page.locator("[role=row]", { hasText: "web-1.3.0" });
    await expect(webRow).toContainText("3/3");
    await expect(webRow).toContainText("Deployed");
    await expect(webRow).toContainText("secret");
    const api = page.locator("[role=row]", { hasText: "api-0.1.0" });
    await expect(api).toContainText("Pending Rollback");
    await expect(api).toContainText("1/1");
    await expect(api.getByTitle(/HELM_DRIVER=configmap/)).toBeVisible();
    await expect(
      page.getByText(
        "1 release could not be decoded and are shown with partial data.",
      ),
    ).toBeVisible();
    await expect(
      page.locator("[role=row]", { hasText: "broken" }),
    ).toContainText("Failed");
  });

  test("a release: redacted manifest, reveal, values, another revision and back", async ({
    page,
  }) => {
    await page.locator("[role=row]", { hasText: "web-1.3.0" }).click();
    await expect(page.getByRole("heading", { name: "web" })).toBeVisible();
    await expect(page.getByText("web-1.3.0")).toBeVisible();
    await expect(page.getByRole("tab", { name: "History (3)" })).toBeVisible();

    await page.getByRole("tab", { name: "Manifest (YAML)" }).click();
    const editor = page.getByRole("textbox", { name: "Manifest" });
    await expect(editor).toContainText("password: <redacted — use Reveal>");
    await expect(editor).not.toContainText("hunter2");
    await expect(page.getByText("2 objects")).toBeVisible();
    await page.getByRole("button", { name: "Reveal Secret values" }).click();
    await expect(editor).toContainText("hunter2-plain");
    await expect(
      page.getByRole("button", { name: "Reveal Secret values" }),
    ).toBeHidden();

    await page.getByRole("tab", { name: "Values" }).click();
    await expect(page.getByRole("textbox", { name: "Values" })).toContainText(
      "replicas: 3",
    );
    await page.getByRole("button", { name: "Chart defaults" }).click();
    await expect(page.getByRole("textbox", { name: "Values" })).toContainText(
      "tag: stable",
    );

    await page.getByRole("tab", { name: "Resources (2)" }).click();
    await expect(page.getByText("web/templates/deploy.yaml")).toBeVisible();

    await page.getByRole("tab", { name: "History (3)" }).click();
    await page.locator("tr", { hasText: "web-1.1.0" }).click();
    await expect(
      page.getByText(
        "Showing revision 1, which is not the current one. Values, resources and the manifest below are all from that revision.",
      ),
    ).toBeVisible();
    await expect(page.getByText("web-1.1.0")).toBeVisible();
    // Revision 1 has no values of its own, but the view stays where the user left it.
    await page.getByRole("button", { name: "Back to current" }).click();
    await expect(page.getByText("web-1.3.0")).toBeVisible();
    await expect(page.getByText(/which is not the current one/)).toBeHidden();

    await page.getByRole("tab", { name: "Notes" }).click();
    await expect(page.getByText("Open http://web.shop")).toBeVisible();
    await page.getByRole("tab", { name: "CLI" }).click();
    await expect(page.getByText(/helm history web/).first()).toBeVisible();
    await page.getByRole("button", { name: "Back" }).first().click();
    await expect(
      page.locator("[role=row]", { hasText: "api-0.1.0" }),
    ).toBeVisible();
  });
});
