import { expect } from "./fixtures";
import { kubeHarnessTest, openFixtureTab, openHarness } from "./kubeHarness";

const meta = (name: string, namespace: string, labels = {}) => ({
  name,
  namespace,
  labels,
  creationTimestamp: "2024-01-01T00:00:00Z",
});

function objects(): unknown[] {
  const web = { app: "web" };
  const out: unknown[] = [
    {
      kind: "Deployment",
      metadata: meta("web", "shop"),
      spec: {
        replicas: 2,
        selector: { matchLabels: web },
        strategy: { type: "RollingUpdate", rollingUpdate: { maxSurge: "25%" } },
        template: {
          metadata: { labels: web },
          spec: {
            containers: [
              {
                name: "app",
                image: "nginx:1.27",
                ports: [{ containerPort: 80 }],
              },
            ],
          },
        },
      },
      status: { readyReplicas: 2, updatedReplicas: 2, availableReplicas: 2 },
    },
    {
      kind: "ReplicaSet",
      metadata: {
        ...meta("web-7d9f", "shop", web),
        annotations: { "deployment.kubernetes.io/revision": "3" },
        ownerReferences: [
          { kind: "Deployment", name: "web", uid: "uid-deployments-shop-web" },
        ],
      },
      spec: {
        replicas: 2,
        template: {
          spec: { containers: [{ name: "app", image: "nginx:1.27" }] },
        },
      },
      status: { readyReplicas: 2 },
    },
    {
      kind: "Service",
      metadata: meta("web", "shop"),
      spec: {
        selector: web,
        clusterIP: "10.96.0.10",
        ports: [{ port: 80, targetPort: 8080 }],
      },
    },
    {
      kind: "Ingress",
      metadata: meta("web-ing", "shop"),
      spec: {
        rules: [
          {
            host: "shop.example",
            http: {
              paths: [
                {
                  path: "/",
                  pathType: "Prefix",
                  backend: { service: { name: "web", port: { number: 80 } } },
                },
              ],
            },
          },
        ],
      },
    },
  ];
  for (const p of ["web-1", "web-2"]) {
    out.push({
      kind: "Pod",
      metadata: meta(p, "shop", web),
      spec: { containers: [{ name: "app", image: "nginx:1.27" }] },
      status: {
        phase: "Running",
        conditions: [{ type: "Ready", status: "True" }],
        containerStatuses: [
          { name: "app", ready: true, restartCount: 0, state: { running: {} } },
        ],
      },
    });
  }
  // A namespace with 40 Services, so the flow graph has more than 40 cards.
  for (let i = 0; i < 40; i++) {
    out.push({
      kind: "Service",
      metadata: meta(`svc-${String(i).padStart(2, "0")}`, "big"),
      spec: { selector: { app: `a${i}` }, ports: [{ port: 8080 }] },
    });
  }
  out.push(
    { kind: "Namespace", metadata: { name: "shop" } },
    { kind: "Namespace", metadata: { name: "big" } },
  );
  return out;
}

const test = kubeHarnessTest("kube-sections-harness", objects());

test.describe("workloads and networking sections against the fixture API server", () => {
  test.describe.configure({ mode: "serial" });

  test.beforeEach(async ({ page, kube }) => {
    await openHarness(page, kube);
    await openFixtureTab(page);
  });

  test("the workloads overview, a kind list and a Deployment's detail", async ({
    page,
  }) => {
    await page
      .getByRole("navigation", { name: "Sections" })
      .getByRole("button", { name: "Workloads" })
      .click();
    const deployments = page
      .getByRole("button", { name: /Deployments/ })
      .last();
    await expect(deployments).toContainText("1 / 1 ready");
    await expect(
      page.getByRole("button", { name: /^Pods/ }).last(),
    ).toContainText("2 / 2 ready");
    await expect(
      page.getByRole("button", { name: /CronJobs/ }).last(),
    ).toContainText("None");
    await deployments.click();
    const row = page.locator("[role=row]", { hasText: "web" });
    await expect(row).toContainText("2/2");
    await row.click();
    await expect(page.getByRole("heading", { name: "web" })).toBeVisible();
    await expect(page.getByText("Max Surge")).toBeVisible();
    await expect(page.getByText("Pods (2)")).toBeVisible();
    await page.getByRole("tab", { name: "Revisions" }).click();
    await expect(page.getByText("web-7d9f")).toBeVisible();
    await expect(page.getByText("current")).toBeVisible();
    await page.getByRole("tab", { name: "YAML", exact: true }).click();
    await expect(page.getByLabel("yaml")).toContainText("kind: Deployment");
    await page.getByRole("button", { name: "Back" }).click();
    await expect(row).toBeVisible();
  });

  test("the networking flow of more than 40 cards, a Service list and its detail", async ({
    page,
  }) => {
    await page
      .getByRole("navigation", { name: "Sections" })
      .getByRole("button", { name: "Networking" })
      .click();
    const graph = page.getByRole("figure", { name: "Traffic flow" });
    await expect(graph).toBeVisible();
    await expect(
      graph.getByRole("button", { name: "INGRESS web-ing" }),
    ).toBeVisible();
    await expect(page.getByText("44 resources")).toBeVisible();
    // Only the cards near the view are drawn; the filter fits the view to what it keeps.
    const far = graph.getByRole("button", { name: "SERVICE svc-39" });
    await expect(far).toHaveCount(0);
    await page.getByLabel("Filter cards").fill("svc-39");
    await expect(far).toBeInViewport();
    await page.getByLabel("Filter cards").fill("web-ing");
    await expect(page.getByText("4 resources")).toBeVisible();
    await expect(
      graph.getByRole("button", { name: "SERVICE svc-00" }),
    ).toHaveCount(0);
    await page.getByLabel("Filter cards").fill("");

    // The wheel zooms around the pointer and a card can be dragged; the view is kept when
    // the graph is left and shown again.
    const box = (await graph.boundingBox())!;
    await page.mouse.move(box.x + 200, box.y + 150);
    await page.mouse.wheel(0, 300);
    await expect(graph).not.toHaveAttribute("data-zoom", "1.00");
    const zoom = await graph.getAttribute("data-zoom");
    const card = graph.getByRole("button", { name: "INGRESS web-ing" });
    // Pointing at the card first, so another card's hover card is gone.
    await card.hover({ position: { x: 20, y: 20 } });
    await expect(page.getByRole("tooltip")).toContainText("web-ing");
    const before = (await card.boundingBox())!;
    await page.mouse.move(before.x + 20, before.y + 20);
    await page.mouse.down();
    await page.mouse.move(before.x + 80, before.y + 120, { steps: 5 });
    await page.mouse.up();
    const after = (await card.boundingBox())!;
    expect(after.x - before.x).toBeCloseTo(60, 0);
    expect(after.y - before.y).toBeCloseTo(100, 0);
    await page
      .getByRole("button", { name: "Services", exact: true })
      .first()
      .click();
    await page.getByRole("button", { name: "Overview", exact: true }).click();
    await expect(graph).toHaveAttribute("data-zoom", zoom!);
    // No EndpointSlice is ready, and every Service has a selector.
    await expect(
      page.getByRole("button", { name: "Services 0 / 41 ready" }),
    ).toBeVisible();
    await page
      .getByRole("button", { name: "Services", exact: true })
      .first()
      .click();
    const row = page.locator("[role=row]", { hasText: "10.96.0.10" });
    await expect(row).toContainText("80/TCP → 8080");
    await row.click();
    await expect(page.getByRole("heading", { name: "web" })).toBeVisible();
    await expect(page.getByText("Cluster IP")).toBeVisible();
    await expect(page.getByText("app=web")).toBeVisible();
  });

  test("an Ingress's rules table keeps its dragged column widths", async ({
    page,
  }) => {
    await page
      .getByRole("navigation", { name: "Sections" })
      .getByRole("button", { name: "Networking" })
      .click();
    await page.getByRole("button", { name: "Ingresses", exact: true }).click();
    const row = page.locator("[role=row]", { hasText: "web-ing" });
    await row.click();
    await expect(page.getByText("Rules (1)")).toBeVisible();
    const host = page.getByRole("columnheader", { name: "Host" });
    const before = (await host.boundingBox())!.width;
    const handle = page.getByRole("separator", { name: "Resize Host" });
    const at = (await handle.boundingBox())!;
    await page.mouse.move(at.x + at.width / 2, at.y + at.height / 2);
    await page.mouse.down();
    await page.mouse.move(at.x + 120, at.y + at.height / 2, { steps: 4 });
    await page.mouse.up();
    await expect
      .poll(async () => (await host.boundingBox())!.width)
      .toBeGreaterThan(before + 100);
    const wide = (await host.boundingBox())!.width;
    await page.getByRole("button", { name: "Back" }).click();
    await row.click();
    await expect
      .poll(async () => (await host.boundingBox())!.width)
      .toBeCloseTo(wide, 0);
  });
});
