import type { Page } from "@playwright/test";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { build } from "vite";
import type { Bridge } from "./bridge";
import { startBridge } from "./bridge";
import { test as base, expect } from "./fixtures";
import type { KubeFixture } from "./kubeFixture";
import { startKubeFixture } from "./kubeFixture";

export interface KubeHarness {
  bridge: Bridge;
  fixture: KubeFixture;
  harness: string;
}

// A test with a worker-wide fixture API server holding `objects` (and container `logs`), a
// browser bridge whose KUBECONFIG reaches it, and the cluster-viewer page built into `folder`.
export function kubeHarnessTest(
  folder: string,
  objects: unknown[],
  logs: Record<string, string[]> = {},
) {
  return base.extend<object, { kube: KubeHarness }>({
    kube: [
      // eslint-disable-next-line no-empty-pattern
      async ({}, use, workerInfo) => {
        const fixture = await startKubeFixture(objects, logs);
        const previous = process.env.KUBECONFIG;
        process.env.KUBECONFIG = fixture.kubeconfig;
        const bridge = await startBridge();
        if (previous === undefined) delete process.env.KUBECONFIG;
        else process.env.KUBECONFIG = previous;
        const harness = fileURLToPath(
          new URL(
            `../test-results/${folder}-${workerInfo.workerIndex}`,
            import.meta.url,
          ),
        );
        process.env.KUBE_HARNESS_OUT = harness;
        await build({
          configFile: fileURLToPath(
            new URL("./kube-harness/vite.config.ts", import.meta.url),
          ),
          logLevel: "warn",
        });
        await use({ bridge, fixture, harness });
        await bridge.stop();
        await fixture.stop();
      },
      { scope: "worker", timeout: 120_000 },
    ],
  });
}

const TYPES: Record<string, string> = {
  html: "text/html",
  js: "text/javascript",
  css: "text/css",
};

// Serves the built harness under /__kube/ of the bridge's origin and opens it.
export async function openHarness(page: Page, kube: KubeHarness) {
  const { bridge, harness } = kube;
  await page.route(`${bridge.origin}/__kube/**`, (route) => {
    const path =
      new URL(route.request().url()).pathname.replace(/^\/__kube\//, "") ||
      "index.html";
    const ext = path.split(".").pop() ?? "";
    void route.fulfill({
      body: readFileSync(join(harness, path)),
      contentType: TYPES[ext] ?? "application/octet-stream",
    });
  });
  await page.goto(`${bridge.origin}/__kube/index.html#token=${bridge.token}`);
}

// Opens the fixture's "fixture" context as a cluster tab through the add dialog.
export async function openFixtureTab(page: Page) {
  await page.getByRole("button", { name: "Add cluster" }).first().click();
  const dialog = page.getByRole("dialog", { name: "Add clusters" });
  await dialog.getByRole("checkbox").nth(0).check();
  await dialog.getByRole("button", { name: "Open cluster" }).click();
  await expect(dialog).toBeHidden();
}
