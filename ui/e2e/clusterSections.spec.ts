import type { Page } from "@playwright/test";
import { parse } from "yaml";
import { expect } from "./fixtures";
import { kubeHarnessTest, openHarness } from "./kubeHarness";
import { b64, SECRET_TEXT, SECTION_OBJECTS } from "./sectionObjects";

const test = kubeHarnessTest("kube-sections", SECTION_OBJECTS);

test.describe("access, storage and configuration sections", () => {
  test.beforeEach(async ({ page, kube }) => {
    await openHarness(page, kube);
    await page.getByRole("button", { name: "Add cluster" }).first().click();
    const dialog = page.getByRole("dialog", { name: "Add clusters" });
    await dialog.getByRole("checkbox").nth(0).check();
    await dialog.getByRole("button", { name: "Open cluster" }).click();
    await expect(dialog).toBeHidden();
  });

  async function section(page: Page, name: string) {
    await page
      .getByRole("navigation", { name: "Sections" })
      .getByRole("button", { name, exact: true })
      .click();
  }

  test("storage lists claims, volumes with their source, and a class's parameters", async ({
    page,
  }) => {
    await section(page, "Storage");
    const claim = page.locator("[role=row]", { hasText: "data" });
    await expect(claim.getByText("Bound")).toBeVisible();
    await expect(claim.getByText("pv-nfs")).toBeVisible();
    await page.getByRole("button", { name: "Persistent Volumes" }).click();
    await expect(page.getByText("Cluster-scoped")).toBeVisible();
    await expect(page.getByText("· 10.0.0.2:/exports")).toBeVisible();
    await page.getByRole("button", { name: "Storage Classes" }).click();
    await expect(page.getByText("default", { exact: true })).toBeVisible();
    await page.getByText("gp3", { exact: true }).click();
    await expect(page.getByRole("heading", { name: "gp3" })).toBeVisible();
    await expect(page.getByText("Parameters (2)")).toBeVisible();
    await expect(page.getByText("encrypted=true")).toBeVisible();
    await page.getByRole("tab", { name: "YAML", exact: true }).click();
    await expect(page.getByLabel("yaml")).toContainText(
      "provisioner: ebs.csi.aws.com",
    );
    await page.getByRole("button", { name: "Back" }).click();
    await expect(page.getByText("ebs.csi.aws.com")).toBeVisible();
  });

  test("access hides built-ins, marks full access and cluster-admin, and shows a binding", async ({
    page,
  }) => {
    await section(page, "Access Control");
    const account = page.locator("[role=row]", { hasText: "builder" });
    await expect(
      account.getByText("arn:aws:iam::111122223333:role/builder"),
    ).toBeVisible();
    await expect(account.getByText("1", { exact: true })).toBeVisible();
    await page.getByRole("button", { name: "Cluster Roles" }).click();
    await expect(
      page.getByText(
        "1 built-in cluster roles shipped by Kubernetes are hidden.",
      ),
    ).toBeVisible();
    await expect(page.getByText("full access")).toBeVisible();
    await expect(page.getByText("system:basic")).toHaveCount(0);
    await page.getByRole("button", { name: "Show built-ins" }).click();
    await expect(page.getByText("system:basic")).toBeVisible();
    await page.getByRole("button", { name: "Cluster Role Bindings" }).click();
    await expect(page.getByText("broad")).toBeVisible();
    await page.getByText("admins", { exact: true }).click();
    await expect(
      page.getByText("cluster-admin — unrestricted access to the cluster"),
    ).toBeVisible();
    await expect(page.getByText("Subjects (2)")).toBeVisible();
    await page.getByRole("tab", { name: /Events/ }).click();
    await expect(
      page.getByText("No events recorded for this object."),
    ).toBeVisible();
  });

  test("a secret stays masked until revealed; config map values show in code views", async ({
    page,
  }) => {
    const calls: string[] = [];
    page.on("request", (r) => {
      const body = r.postData();
      if (body && r.url().includes("k8s_config_")) calls.push(body);
    });
    const details: string[] = [];
    page.on("request", (r) => {
      if (r.url().includes("k8s_config_detail")) details.push(r.url());
    });
    const answers: string[] = [];
    page.on("response", async (r) => {
      if (r.url().includes("k8s_config_"))
        answers.push(await r.text().catch(() => ""));
    });
    await section(page, "Configuration");
    await expect(
      page.getByText(
        "Secret values are not loaded here — open one and choose Reveal to see them.",
      ),
    ).toBeVisible();
    await page.getByText("db", { exact: true }).click();
    await expect(page.getByRole("heading", { name: "db" })).toBeVisible();
    await expect(page.getByText("******")).toBeVisible();
    await page.getByRole("tab", { name: "YAML", exact: true }).click();
    await expect(page.getByLabel("yaml")).toContainText(
      "<redacted — use Reveal>",
    );
    await page.getByRole("tab", { name: "KYAML" }).click();
    await expect(page.getByLabel("kyaml")).toContainText(
      "<redacted — use Reveal>",
    );
    await page.getByRole("tab", { name: "YAML", exact: true }).click();
    expect(answers.join("\n")).not.toContain(SECRET_TEXT);
    expect(answers.join("\n")).not.toContain(b64(SECRET_TEXT));

    await page.getByRole("button", { name: "Show" }).click();
    await expect(page.getByLabel("yaml")).toContainText(b64(SECRET_TEXT));
    await page.getByRole("tab", { name: "Overview" }).click();
    await expect(page.getByText(SECRET_TEXT)).toHaveCount(0);
    await page.getByRole("button", { name: "Reveal all values" }).click();
    await expect(page.getByText(SECRET_TEXT)).toBeVisible();
    await expect(
      page.getByRole("button", { name: "Hide all values" }),
    ).toBeVisible();
    expect(calls.some((c) => c.includes('"reveal":true'))).toBe(true);
    // The detail loads once per reveal setting (twice under StrictMode), never in a loop.
    expect(details.length).toBeLessThanOrEqual(4);

    await page.getByRole("button", { name: "Back" }).click();
    await page.getByRole("button", { name: "ConfigMaps" }).click();
    await page.getByText("app", { exact: true }).click();
    await expect(page.getByTestId("value-PORT")).toHaveText("8080");
    await expect(page.locator("[data-language=JSON]")).toBeVisible();
    await page.getByLabel("Filter keys...").fill("zzz");
    await expect(
      page.getByText("Nothing matches the current filter."),
    ).toBeVisible();
    await expect(page.getByText("0 of 2 Keys")).toBeVisible();
    // Its YAML reads back as its data: "8080" stays a string, the JSON text stays whole.
    await page.getByRole("tab", { name: "YAML", exact: true }).click();
    await expect(page.getByLabel("yaml")).toContainText("kind: ConfigMap");
    const yaml = (await page.getByLabel("yaml").textContent()) ?? "";
    expect((parse(yaml) as { data: unknown }).data).toEqual({
      PORT: "8080",
      "app.json": '{"a":1}',
    });

    await page.getByRole("button", { name: "Back" }).click();
    await page.getByRole("button", { name: "Resource Quotas" }).click();
    await expect(page.getByText("95%")).toBeVisible();
  });
});
