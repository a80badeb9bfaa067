import { gzipSync } from "node:zlib";
import { expect } from "./fixtures";
import { kubeHarnessTest, openHarness } from "./kubeHarness";

const b64 = (bytes: Buffer | string) => Buffer.from(bytes).toString("base64");

// One stored revision as Helm writes it: the release JSON, gzip, Base64, and for a Secret the
// API's own Base64 around that.
function stored(
  release: Record<string, unknown>,
  storage: "secret" | "configMap",
  payload?: string,
) {
  const name = String(release.name);
  const version = Number(release.version);
  const info = release.info as { status: string };
  const helm = payload ?? b64(gzipSync(JSON.stringify(release)));
  return {
    apiVersion: "v1",
    kind: storage === "secret" ? "Secret" : "ConfigMap",
    metadata: {
      name: `sh.helm.release.v1.${name}.v${version}`,
      namespace: String(release.namespace),
      labels: {
        owner: "helm",
        name,
        status: info.status,
        version: String(version),
      },
    },
    data: { release: storage === "secret" ? b64(helm) : helm },
  };
}

const manifest = [
  "---",
  "# Source: web/templates/secret.yaml",
  "apiVersion: v1",
  "kind: 'Secret'",
  "metadata:",
  "  name: web-creds",
  "stringData:",
  "  password: hunter2-plain",
  "---",
  "# Source: web/templates/deploy.yaml",
  "apiVersion: apps/v1",
  "kind: Deployment",
  "metadata:",
  "  name: web",
  "",
].join("\n");

function web(version: number, status: string) {
  return {
    name: "web",
    namespace: "shop",
    version,
    info: {
      status,
      description: `Upgrade ${version} complete`,
      first_deployed: "2024-01-01T00:00:00Z",
      last_deployed: `2024-01-0${version}T00:00:00Z`,
      notes: "Open http://web.shop",
    },
    chart: {
      metadata: { name: "web", version: `1.${version}.0`, appVersion: "2.0" },
      values: { replicas: 1, image: { tag: "stable" } },
    },
    config: version === 3 ? { replicas: 3 } : {},
    manifest,
  };
}

function objects(): unknown[] {
  return [
    stored(web(1, "superseded"), "secret"),
    stored(web(2, "superseded"), "secret"),
    stored(web(3, "deployed"), "secret"),
    stored(
      {
        name: "api",
        namespace: "edge",
        version: 1,
        info: { status: "pending-rollback" },
        chart: { metadata: { name: "api", version: "0.1.0" } },
        manifest: "",
      },
      "configMap",
    ),
    stored(
      {
        name: "broken",
        namespace: "edge",
        version: 2,
        info: { status: "failed" },
      },
      "secret",
      b64(gzipSync("{not json")),
    ),
  ];
}

const test = kubeHarnessTest("helm-harness", objects());

test.describe("the Helm section against the fixture API server", () => {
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
      .getByRole("button", { name: "Helm" })
      .click();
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
