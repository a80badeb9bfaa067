import type { Page } from "@playwright/test";
import { clippedCellsIn, cutBesideRoom } from "./clipped";
import { expect } from "./fixtures";
import { kubeHarnessTest, openHarness } from "./kubeHarness";
import {
  LB_HOST,
  LONG_CLAIM_MODE,
  LONG_NODE,
  LONG_REASON,
  listFitObjects,
  RESTARTED_POD,
  SHORT_POD,
  UNESTABLISHED_CRD,
} from "./listFitObjects";
import { openClusterSection } from "./openCluster";

// At 1440×900, the Kubernetes lists show their values whole where the row has room: a pod's
// node, the nodes' names, a warning's reason and a CRD's status (the window suite measures
// the same in the native window).
const test = kubeHarnessTest("list-fit-harness", listFitObjects());
test.use({ viewport: { width: 1440, height: 900 } });

const section = (page: Page, name: string) =>
  page
    .getByRole("navigation", { name: "Sections" })
    .getByRole("button", { name, exact: true })
    .click();

// The cut cells of the table, once its fitted widths have settled.
async function expectWhole(page: Page, label: string) {
  await expect
    .poll(() => page.evaluate(clippedCellsIn, label).then((r) => r.cut))
    .toEqual([]);
}

test("the pods, nodes, warnings and CRD lists show whole values beside free width", async ({
  page,
  kube,
}) => {
  await openHarness(page, kube);
  await openClusterSection(page, "Workloads");
  const warnings = page.getByRole("table", { name: "warnings" });
  await expect(warnings.getByRole("cell", { name: LONG_REASON })).toBeVisible();
  await expectWhole(page, "warnings");

  await page.getByRole("button", { name: "Pods", exact: true }).click();
  const pods = page.getByRole("table", { name: "Pods" });
  await expect(
    pods
      .getByRole("row", { name: SHORT_POD })
      .getByRole("cell", { name: LONG_NODE }),
  ).toBeVisible();
  await expectWhole(page, "Pods");

  await section(page, "Nodes");
  await expect(
    page
      .getByRole("table", { name: "Nodes" })
      .getByRole("cell", { name: LONG_NODE }),
  ).toBeVisible();
  await expectWhole(page, "Nodes");

  await section(page, "Custom Resources");
  const crds = page.getByRole("table", { name: "Custom Resource Definitions" });
  await expect(
    crds.getByRole("row", { name: UNESTABLISHED_CRD }),
  ).toContainText("Not established");
  await expectWhole(page, "Custom Resource Definitions");
});

test("a late restart, a claim's access mode and a load balancer's host show whole beside free room", async ({
  page,
  kube,
}) => {
  const noCut = () =>
    expect.poll(() => page.evaluate(cutBesideRoom)).toEqual([]);
  await openHarness(page, kube);
  await openClusterSection(page, "Workloads");
  await page.getByRole("button", { name: "Pods", exact: true }).click();
  const pods = page.getByRole("table", { name: "Pods" });
  await expect(
    pods.getByRole("row", { name: RESTARTED_POD }).getByRole("cell", {
      name: /2026/,
    }),
  ).toBeVisible();
  await noCut();

  await section(page, "Networking");
  await page.getByRole("button", { name: "Ingresses", exact: true }).click();
  await expect(page.getByRole("cell", { name: LB_HOST })).toBeVisible();
  await noCut();

  await section(page, "Storage");
  await expect(
    page
      .getByRole("table", { name: "Persistent Volume Claims" })
      .getByRole("cell", { name: LONG_CLAIM_MODE }),
  ).toBeVisible();
  await noCut();
});
