import type { Page } from "@playwright/test";
import { spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { expect, test } from "./fixtures";
import type { KubeFixture } from "./kubeFixture";
import { startKubeFixture } from "./kubeFixture";

let fixture: KubeFixture;
test.beforeAll(async () => {
  fixture = await startKubeFixture([]);
});
test.afterAll(async () => {
  await fixture?.stop();
});

async function openTool(page: Page, url: string, title: string) {
  await page.goto(url);
  await page
    .getByRole("group", { name: title })
    .getByRole("button")
    .first()
    .click();
}

// The YAML card's editor: its whole text comes through its Copy button, since the editor
// draws only the lines in view.
function yamlEditor(page: Page) {
  const text = async () => {
    try {
      await page
        .getByRole("button", { name: "Copy", exact: true })
        .click({ timeout: 1_000 });
      return await page.evaluate(() => navigator.clipboard.readText());
    } catch {
      return "";
    }
  };
  return {
    text,
    shows: (re: RegExp) => expect.poll(text, { timeout: 30_000 }).toMatch(re),
    fill: async (value: string) => {
      await page
        .getByRole("region", { name: "YAML", exact: true })
        .locator(".cm-content")
        .click();
      await page.keyboard.press("ControlOrMeta+A");
      await page.keyboard.insertText(value);
    },
  };
}

function kubectlAccepts(yaml: string): string {
  const r = spawnSync(
    "kubectl",
    ["create", "--dry-run=client", "--validate=false", "-o", "json", "-f", "-"],
    {
      input: yaml,
      encoding: "utf8",
      env: { ...process.env, KUBECONFIG: fixture.kubeconfig },
    },
  );
  expect(r.status, `${yaml}\n${r.stderr}`).toBe(0);
  return (JSON.parse(r.stdout) as { kind: string }).kind;
}

test.describe("manifest generators", () => {
  test.beforeEach(async ({ page }) => {
    await page
      .context()
      .grantPermissions(["clipboard-read", "clipboard-write"]);
  });

  for (const [title, kind] of [
    ["K8s Deployment", "Deployment"],
    ["K8s Pod", "Pod"],
    ["K8s CronJob", "CronJob"],
    ["K8s Service", "Service"],
    ["K8s Ingress", "Ingress"],
  ]) {
    test(`${kind}: the manifest shown is one kubectl accepts`, async ({
      page,
      bridge,
    }) => {
      await openTool(page, bridge.url, title);
      const yaml = yamlEditor(page);
      await yaml.shows(new RegExp(`kind: ${kind}`));
      expect(kubectlAccepts(await yaml.text())).toBe(kind);
    });
  }

  for (const [title, button, shows, kind] of [
    ["K8s Deployment", "Multi-Containers", /name: log-collector/, "Deployment"],
    [
      "K8s Deployment",
      "Complex Example",
      /secretKeyRef:\n\s+name: app-secrets/,
      "Deployment",
    ],
    ["K8s Pod", "Multi-Containers", /name: shared-secret/, "Pod"],
    ["K8s CronJob", "Cleanup Job", /name: configmap-cleanup-config/, "CronJob"],
    [
      "K8s Ingress",
      "ALB Sample",
      /alb.ingress.kubernetes.io\/scheme: internal/,
      "Ingress",
    ],
  ] as const) {
    test(`${kind}: the example "${button}" writes a manifest kubectl accepts`, async ({
      page,
      bridge,
    }) => {
      await openTool(page, bridge.url, title);
      const yaml = yamlEditor(page);
      await page.getByRole("button", { name: button }).click();
      await yaml.shows(shows);
      expect(kubectlAccepts(await yaml.text())).toBe(kind);
    });
  }

  test("the form and the YAML stay in step, and the fields persist", async ({
    page,
    bridge,
  }) => {
    await openTool(page, bridge.url, "K8s Service");
    const yaml = yamlEditor(page);
    await yaml.shows(/name: example-service/);
    await page.getByLabel("Service Name").fill("shop-api");
    await yaml.shows(/name: shop-api/);
    // Edits in the editor fill the form after the parse delay; another kind is named.
    const text = (await yaml.text())
      .replace("kind: Service", "kind: Pod")
      .replace("shop-api", "from-yaml");
    await yaml.fill(text);
    await expect(page.getByRole("alert")).toHaveText(
      "The YAML must define a Kubernetes Service resource (kind: Service)",
    );
    await expect(page.getByLabel("Service Name")).toHaveValue("from-yaml");
    await yaml.fill("spec: [unclosed");
    await expect(page.getByRole("alert")).toContainText(
      "Invalid YAML format: ",
    );
    await page.reload();
    await page
      .getByRole("group", { name: "K8s Service" })
      .getByRole("button")
      .first()
      .click();
    await expect(page.getByLabel("Service Name")).toHaveValue("from-yaml");
  });

  test("bindings: a ConfigMap reaches only its target container, and pasted references come back", async ({
    page,
    bridge,
  }) => {
    await openTool(page, bridge.url, "K8s Deployment");
    const yaml = yamlEditor(page);
    await page.getByLabel("Multi-container mode").check();
    await page.getByRole("button", { name: "Add Container" }).click();
    await page.getByRole("switch", { name: "ConfigMaps" }).check();
    await page.getByRole("button", { name: "Add ConfigMap" }).click();
    const card = page.getByRole("group", { name: "ConfigMap 1" });
    await card.getByLabel("Name").fill("App Config");
    await card.getByRole("switch", { name: "Mount as Volume" }).check();
    await card.getByRole("checkbox", { name: "container-2" }).uncheck();
    await yaml.shows(/name: configmap-app-config/);
    const doc = await yaml.text();
    expect(doc.match(/mountPath: \/etc\/config-App Config/g)).toHaveLength(1);
    expect(kubectlAccepts(doc)).toBe("Deployment");

    // A pasted Secret reference becomes a Secret binding of the form.
    await yaml.fill(
      doc.replace(
        "imagePullPolicy: IfNotPresent",
        "imagePullPolicy: IfNotPresent\n          envFrom:\n            - secretRef:\n                name: pasted-secret",
      ),
    );
    const secret = page.getByRole("group", { name: "Secret 1" });
    await expect(secret.getByLabel("Name")).toHaveValue("pasted-secret");
    await expect(
      secret.getByRole("switch", {
        name: "Use all keys as environment variables",
      }),
    ).toBeChecked();
  });

  test("hostile values: the copied save command writes only its named file, holding the YAML shown", async ({
    page,
    bridge,
  }) => {
    await page
      .context()
      .grantPermissions(["clipboard-read", "clipboard-write"]);
    await openTool(page, bridge.url, "K8s CronJob");
    const yaml = yamlEditor(page);
    await page.getByLabel("Job Name").fill("job; touch pwned");
    await page
      .getByLabel("Command", { exact: true })
      .fill("echo $(touch pwned2) $HOME `touch pwned3`");
    await yaml.shows(/job; touch pwned/);
    const shown = await yaml.text();
    await page.getByRole("button", { name: "Copy Command" }).nth(1).click();
    const copied = await page.evaluate(() => navigator.clipboard.readText());
    const dir = mkdtempSync(join(tmpdir(), "nebrix-gen-"));
    try {
      expect(spawnSync("bash", ["-n"], { input: copied }).status).toBe(0);
      const r = spawnSync("bash", ["-c", copied], {
        cwd: dir,
        encoding: "utf8",
      });
      expect(r.status, r.stderr).toBe(0);
      expect(readdirSync(dir)).toEqual(["job; touch pwned.yaml"]);
      expect(readFileSync(join(dir, "job; touch pwned.yaml"), "utf8")).toBe(
        `${shown}\n`,
      );
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });
});
