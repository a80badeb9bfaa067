import type { Page } from "@playwright/test";
import { expect } from "./fixtures";
import { kubeHarnessTest, openHarness } from "./kubeHarness";

const meta = (name: string, labels = {}) => ({
  name,
  namespace: "shop",
  labels,
  creationTimestamp: "2024-01-01T00:00:00Z",
});

// A Deployment that reads a ConfigMap, a database pod behind a Service with one ready
// endpoint, and a warning about that Service.
function objects(): unknown[] {
  const web = { app: "web" };
  return [
    { kind: "Namespace", metadata: { name: "shop" } },
    {
      kind: "Deployment",
      metadata: meta("web"),
      spec: {
        replicas: 1,
        selector: { matchLabels: web },
        template: {
          metadata: { labels: web },
          spec: {
            containers: [
              {
                name: "app",
                image: "nginx:1.27",
                envFrom: [{ configMapRef: { name: "web-config" } }],
              },
            ],
          },
        },
      },
      status: { readyReplicas: 1 },
    },
    { kind: "ConfigMap", metadata: meta("web-config"), data: { MODE: "prod" } },
    {
      kind: "Pod",
      metadata: meta("db-0", { app: "db" }),
      spec: { containers: [{ name: "pg", image: "postgres:16" }] },
      status: {
        phase: "Running",
        conditions: [{ type: "Ready", status: "True" }],
        containerStatuses: [
          { name: "pg", ready: true, restartCount: 0, state: { running: {} } },
        ],
      },
    },
    {
      kind: "Service",
      metadata: meta("db"),
      spec: {
        selector: { app: "db" },
        clusterIP: "10.96.0.20",
        ports: [{ port: 5432 }],
      },
    },
    {
      kind: "EndpointSlice",
      metadata: meta("db-x1", { "kubernetes.io/service-name": "db" }),
      addressType: "IPv4",
      endpoints: [
        {
          addresses: ["10.0.0.9"],
          conditions: { ready: true },
          targetRef: { kind: "Pod", name: "db-0", namespace: "shop" },
        },
      ],
      ports: [{ port: 5432 }],
    },
    {
      kind: "Event",
      metadata: meta("db.warn"),
      involvedObject: {
        kind: "Service",
        name: "db",
        namespace: "shop",
        uid: "uid-services-shop-db",
      },
      type: "Warning",
      reason: "SyncLoadBalancerFailed",
      message: "no load balancer for db",
      count: 2,
      firstTimestamp: new Date(Date.now() - 120_000).toISOString(),
      lastTimestamp: new Date(Date.now() - 60_000).toISOString(),
      source: { component: "service-controller" },
    },
  ];
}

const test = kubeHarnessTest("kube-jumps-harness", objects());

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
    await page.getByRole("button", { name: "Add cluster" }).first().click();
    const dialog = page.getByRole("dialog", { name: "Add clusters" });
    await dialog.getByRole("checkbox").nth(0).check();
    await dialog.getByRole("button", { name: "Open cluster" }).click();
    await expect(dialog).toBeHidden();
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
