import { clippedTexts } from "./clipped";
import { expect } from "./fixtures";
import { kubeHarnessTest, openHarness } from "./kubeHarness";

// The log viewer's target picker at 1440×900 names a workload of another namespace whole, in
// its list and on its button, also in the "Add target" popover.

const LABEL = "kube-system / Deployment / coredns-autoscaler (2/2)";

const test = kubeHarnessTest("logs-harness", [
  { kind: "Namespace", metadata: { name: "kube-system" } },
  {
    kind: "Deployment",
    metadata: { name: "coredns-autoscaler", namespace: "kube-system" },
    spec: { selector: { matchLabels: { k8s: "coredns" } } },
    status: { replicas: 2, readyReplicas: 2 },
  },
]);

test.use({ viewport: { width: 1440, height: 900 } });

test("a workload of another namespace is named whole in the picker and on its button", async ({
  page,
  kube,
}) => {
  await openHarness(page, kube);
  await page.getByRole("button", { name: "Add cluster" }).first().click();
  const dialog = page.getByRole("dialog", { name: "Add clusters" });
  await dialog.getByRole("checkbox").nth(0).check();
  await dialog.getByRole("button", { name: "Open cluster" }).click();
  await expect(dialog).toBeHidden();
  await page
    .getByRole("navigation", { name: "Sections" })
    .getByRole("button", { name: "Logs" })
    .click();

  await page.getByRole("button", { name: "Namespace", exact: true }).click();
  await page.getByRole("option", { name: "All namespaces" }).click();
  const picker = page.getByRole("button", {
    name: "Workload or pod",
    exact: true,
  });
  await picker.click();
  const option = page.getByRole("option", { name: LABEL });
  await expect(option).toBeVisible();
  expect(await clippedTexts(page.getByRole("option"))).toEqual([]);
  await option.click();
  await expect(picker).toContainText("Deployment / coredns-autoscaler (2/2)");
  expect(await clippedTexts(picker.locator("span"))).toEqual([]);

  // The "Add target" popover lists every namespace: its picker names the target with its own.
  await page.getByRole("button", { name: /^Add target/ }).click();
  const again = page
    .getByRole("button", { name: "Workload or pod", exact: true })
    .last();
  await expect(again).toContainText(LABEL);
  expect(await clippedTexts(again.locator("span"))).toEqual([]);
});
