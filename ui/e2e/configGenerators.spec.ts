import type { Page } from "@playwright/test";
import { expect, test } from "./fixtures";

async function openTool(page: Page, id: string, heading: string) {
  await page.evaluate(
    (tool) =>
      window.dispatchEvent(
        new CustomEvent("stratodesk:open-tool", { detail: { id: tool } }),
      ),
    id,
  );
  await expect(
    page.getByRole("heading", { level: 1, name: heading }),
  ).toBeVisible();
}

test.describe("secret and config map generators", () => {
  test.beforeEach(async ({ page, bridge }) => {
    await page.goto(bridge.url);
    await expect(
      page.getByRole("heading", { level: 1, name: "NEBRIX" }),
    ).toBeVisible();
  });

  test("the secret tool decodes a sample, quotes its commands and stores the input sealed", async ({
    page,
  }) => {
    await openTool(page, "secrets", "Kubernetes Secrets");
    await page.getByRole("button", { name: "Secret Sample" }).click();
    const output = page.getByLabel("Secret output", { exact: true });
    await expect(output).toContainText("stringData:");
    await expect(output).toContainText("username: demo-user");
    await page.getByRole("tab", { name: "Create Secret" }).click();
    await expect(
      page.getByLabel("kubectl create secret command", { exact: true }),
    ).toContainText(
      "kubectl create secret generic 'example-secret' -n 'default' --from-literal='username=demo-user'",
    );
    await page.getByRole("tab", { name: "Apply/Save" }).click();
    await expect(
      page.getByLabel("Apply with kubectl (Base64 encoded)", { exact: true }),
    ).toContainText("cat <<'EOF' | kubectl apply -f -");

    // Nothing of the input stands in web storage in the clear.
    await expect
      .poll(() =>
        page.evaluate(() =>
          Object.keys(localStorage).some((k) =>
            k.includes("stratodesk-encrypted-k8s-secrets"),
          ),
        ),
      )
      .toBe(true);
    const stored = await page.evaluate(() =>
      Object.keys(localStorage)
        .map((k) => `${k}=${localStorage.getItem(k)}`)
        .join("\n"),
    );
    expect(stored).not.toContain("ZGVtby11c2Vy");
    expect(stored).not.toContain("demo-user");

    await page.getByRole("button", { name: "Use as Input" }).click();
    await expect(output).toContainText("data:");
    await expect(output).toContainText("ZGVtby11c2Vy");
  });

  test("the config map tool builds YAML from the form and its create command", async ({
    page,
  }) => {
    await openTool(page, "configmap", "Kubernetes ConfigMap");
    await page.getByRole("button", { name: "Simple Config" }).click();
    await expect(page.getByTestId("configmap-yaml")).toContainText(
      "NGINX_PORT",
    );
    await page.getByRole("tab", { name: "Create ConfigMap" }).click();
    await expect(
      page.getByLabel("kubectl create configmap command", { exact: true }),
    ).toContainText(
      "kubectl create configmap 'simple-config' -n 'default' --from-literal='NGINX_PORT=80'",
    );
    await page.getByRole("tab", { name: "Environment Variables" }).click();
    await expect(
      page.getByLabel("Environment variables", { exact: true }),
    ).toContainText("WORKER_PROCESSES='auto'");
    await expect(
      page.getByText(
        "Environment variables formatted from ConfigMap data. 4 variables available.",
      ),
    ).toBeVisible();
  });
});
