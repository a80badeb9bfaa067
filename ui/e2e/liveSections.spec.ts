import type { Page } from "@playwright/test";
import { expect } from "./fixtures";
import { kubeHarnessTest, openHarness } from "./kubeHarness";

const meta = (name: string, namespace: string) => ({
  name,
  namespace,
  creationTimestamp: "2024-01-01T00:00:00Z",
});

function pod(name: string, phase = "Running", image = "nginx:1.27") {
  return {
    kind: "Pod",
    metadata: meta(name, "shop"),
    spec: { containers: [{ name: "app", image }] },
    status: {
      phase,
      containerStatuses: [
        { name: "app", ready: phase === "Running", restartCount: 0 },
      ],
    },
  };
}

function objects(): unknown[] {
  return [
    { kind: "Namespace", metadata: { name: "shop" } },
    pod("web-1"),
    pod("web-2"),
    {
      kind: "PodMetrics",
      metadata: meta("web-1", "shop"),
      containers: [{ name: "app", usage: { cpu: "250m", memory: "64Mi" } }],
    },
    {
      kind: "ConfigMap",
      metadata: meta("settings", "shop"),
      data: { mode: "blue" },
    },
  ];
}

const test = kubeHarnessTest("live-sections-harness", objects());

async function openFixture(page: Page) {
  await page.getByRole("button", { name: "Add cluster" }).first().click();
  const dialog = page.getByRole("dialog", { name: "Add clusters" });
  await dialog.getByRole("checkbox").nth(0).check();
  await dialog.getByRole("button", { name: "Open cluster" }).click();
  await expect(dialog).toBeHidden();
}

async function openSection(page: Page, name: string) {
  await page
    .getByRole("navigation", { name: "Sections" })
    .getByRole("button", { name })
    .click();
}

test.describe("live sections follow the fixture API server", () => {
  test.describe.configure({ mode: "serial" });

  test.beforeEach(async ({ page, kube }) => {
    await openHarness(page, kube);
    await openFixture(page);
  });

  test("the workloads overview counts and a pod list change in place", async ({
    page,
    kube,
  }) => {
    await openSection(page, "Workloads");
    const pods = page.getByRole("button", { name: /^Pods/ }).last();
    await expect(pods).toContainText("2 / 2 ready");
    await expect(
      page.getByRole("status").filter({ hasText: "Live" }),
    ).toBeVisible();

    // A new pod counts at once on the overview, before any list of pods was opened.
    await kube.fixture.apply([pod("web-3", "Pending")]);
    await expect(pods).toContainText("2 / 3 ready");

    await pods.click();
    const live = page.getByRole("status").filter({ hasText: "Live" });
    await expect(live).toBeVisible();
    const row = (name: string) => page.locator("[role=row]", { hasText: name });
    await expect(row("web-3")).toContainText("Pending");
    // web-1's usage came with the list; a live change keeps it.
    await expect(row("web-1")).toContainText("250m");
    await kube.fixture.apply([pod("web-1", "Running", "nginx:1.28")]);
    await kube.fixture.apply([pod("web-3", "Running")]);
    await expect(row("web-3")).toContainText("Running");
    await expect(row("web-1")).toContainText("250m");

    await kube.fixture.control("delete", {
      kind: "Pod",
      namespace: "shop",
      name: "web-2",
    });
    await expect(row("web-2")).toHaveCount(0);
    await expect(row("web-1")).toBeVisible();
  });

  test("deleting the open object returns to the list with a notice", async ({
    page,
    kube,
  }) => {
    await openSection(page, "Configuration");
    await page.getByRole("button", { name: "ConfigMaps" }).first().click();
    const row = page.locator("[role=row]", { hasText: "settings" });
    await expect(row).toBeVisible();
    await kube.fixture.apply([
      {
        kind: "ConfigMap",
        metadata: meta("flags", "shop"),
        data: { a: "1", b: "2" },
      },
    ]);
    await expect(
      page.locator("[role=row]", { hasText: "flags" }),
    ).toBeVisible();
    await row.click();
    await expect(page.getByRole("heading", { name: "settings" })).toBeVisible();
    await expect(
      page.getByRole("status").filter({ hasText: "Live" }),
    ).toBeVisible();
    await kube.fixture.control("delete", {
      kind: "ConfigMap",
      namespace: "shop",
      name: "settings",
    });
    await expect(page.getByText("settings was deleted")).toBeVisible();
    await expect(page.getByText("Returned to the list.")).toBeVisible();
    await expect(
      page.locator("[role=row]", { hasText: "flags" }),
    ).toBeVisible();
    await expect(
      page.locator("[role=row]", { hasText: "settings" }),
    ).toHaveCount(0);
  });
});
