import type { Page } from "@playwright/test";
import { clippedCellsIn } from "./clipped";
import { expect } from "./fixtures";
import { kubeHarnessTest, openHarness } from "./kubeHarness";
import {
  LONG_NODE,
  LONG_REASON,
  listFitObjects,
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
  await expect(pods.getByRole("cell", { name: LONG_NODE })).toBeVisible();
  await expect(pods.getByRole("cell", { name: SHORT_POD })).toBeVisible();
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
