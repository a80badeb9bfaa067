import { expect } from "./fixtures";
import { kubeHarnessTest, openFixtureTab, openHarness } from "./kubeHarness";

// A pod's card in the networking flow is as wide as its name needs, so that a long name shows
// whole beside the free room rather than cut (Issue69).

const LONG = "prometheus-node-exporter-longname-7d9f8b6c5-x2k4q";
const labels = { app: "exporter" };
const meta = (name: string, extra = {}) => ({
  name,
  namespace: "monitoring",
  creationTimestamp: "2024-01-01T00:00:00Z",
  ...extra,
});

const test = kubeHarnessTest("kube-flow-names-harness", [
  {
    kind: "Service",
    metadata: meta("exporter"),
    spec: { selector: labels, ports: [{ port: 9100 }] },
  },
  {
    kind: "Pod",
    metadata: meta(LONG, { labels }),
    spec: { containers: [{ name: "exporter", image: "exporter:1" }] },
    status: {
      phase: "Running",
      conditions: [{ type: "Ready", status: "True" }],
      containerStatuses: [
        {
          name: "exporter",
          ready: true,
          restartCount: 0,
          state: { running: {} },
        },
      ],
    },
  },
  { kind: "Namespace", metadata: { name: "monitoring" } },
]);

test.use({ viewport: { width: 1024, height: 700 } });

test("a pod's long name shows whole on its card in the flow, Issue69", async ({
  page,
  kube,
}) => {
  await openHarness(page, kube);
  await openFixtureTab(page);
  await page
    .getByRole("navigation", { name: "Sections" })
    .getByRole("button", { name: "Networking" })
    .click();
  const graph = page.getByRole("figure", { name: "Traffic flow" });
  const card = graph.getByRole("button", { name: `POD ${LONG}` });
  await expect(card).toBeVisible();
  await page.screenshot({ path: test.info().outputPath("flow.png") });
  // The name's line holds all of its text: nothing cut off at its end.
  const name = card.getByText(LONG, { exact: true });
  await expect(name).toBeVisible();
  const cut = await name.evaluate(
    (el) => el.scrollWidth > el.clientWidth + 0.5,
  );
  expect(cut, "the pod's name is cut").toBe(false);
});
