import { expect, test } from "@playwright/test";
import {
  heldReads,
  holdStoreReads,
  releaseStoreReads,
  storedWithSuffix,
} from "./heldStore";
import { kubeWindowSuite } from "./kubeWindow";
import { openSection } from "./kube";
import type { Browser } from "./windowApp";
import { find, openTool } from "./page";

const openClusterSection = kubeWindowSuite("slow-store", () => [
  { kind: "Namespace", metadata: { name: "shop" } },
  {
    kind: "Pod",
    metadata: {
      name: "web-1",
      namespace: "shop",
      creationTimestamp: "2024-01-01T00:00:00Z",
    },
    spec: { containers: [{ name: "app", image: "nginx:1.27" }] },
    status: { phase: "Running" },
  },
]);

const pods = { role: "button", name: "Pods", exact: true } as const;
const pressed = async (b: Browser) =>
  (await (await find(b, pods)).getAttribute("aria-pressed")) === "true";

test("Workloads then Pods, clicked while the store holds its reads, stays on Pods (Issue56)", async () => {
  const b = await openClusterSection("Nodes");
  await holdStoreReads(b);
  await openSection(b, "Workloads");
  await (await find(b, pods)).click();
  // The section's stored item is still being read when the click lands.
  await b.waitUntil(async () => (await heldReads(b)) > 0, {
    timeoutMsg: "no store read was held",
  });
  expect(await pressed(b)).toBe(true);

  await releaseStoreReads(b);
  // The click is written only once the stored item has answered: the load is over.
  await b.waitUntil(
    async () => (await storedWithSuffix(b, "-workload-item")) === '"pod"',
    { timeout: 30_000, timeoutMsg: "the Pods click was not kept" },
  );
  expect(await pressed(b)).toBe(true);
  await find(b, { role: "row", name: "web-1" }, 30_000);
});

test("Jobs, clicked while the store holds its read, is kept when the tool closes before the store answers (Issue60)", async () => {
  const b = await openClusterSection("Workloads");
  await (await find(b, pods)).click();
  await b.waitUntil(
    async () => (await storedWithSuffix(b, "-workload-item")) === '"pod"',
    { timeout: 30_000, timeoutMsg: "the Pods click was not kept" },
  );
  await openSection(b, "Nodes");
  await holdStoreReads(b);
  await openSection(b, "Workloads");
  const jobs = { role: "button", name: "Jobs", exact: true } as const;
  await (await find(b, jobs)).click();
  await b.waitUntil(async () => (await heldReads(b)) > 0, {
    timeoutMsg: "no store read was held",
  });
  // The viewer goes away while its read of the item still waits.
  await openTool(b, "iam-actions");
  await find(b, { role: "heading", name: "AWS IAM Actions", exact: true });
  await releaseStoreReads(b);
  await b.waitUntil(
    async () => (await storedWithSuffix(b, "-workload-item")) === '"job"',
    { timeout: 30_000, timeoutMsg: "the Jobs click was lost with the view" },
  );
  await openTool(b, "eks-viewer");
  await b.waitUntil(
    async () =>
      (await (await find(b, jobs)).getAttribute("aria-pressed")) === "true",
    { timeout: 30_000, timeoutMsg: "Jobs is not the item shown" },
  );
});
