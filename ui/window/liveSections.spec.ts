import { test } from "@playwright/test";
import type { KubeFixture } from "../e2e/kubeFixture";
import { startKubeFixture } from "../e2e/kubeFixture";
import type { WindowApp } from "./windowApp";
import { click, find, gone, homeShown, openTool, waitText } from "./page";
import { screenshot, startWindow } from "./windowApp";

let fixture: KubeFixture;
let app: WindowApp | undefined;

function pod(name: string, phase: string) {
  return {
    kind: "Pod",
    metadata: {
      name,
      namespace: "shop",
      creationTimestamp: "2024-01-01T00:00:00Z",
    },
    spec: { containers: [{ name: "app", image: "nginx:1.27" }] },
    status: { phase },
  };
}

test.beforeAll(async () => {
  fixture = await startKubeFixture([
    { kind: "Namespace", metadata: { name: "shop" } },
    pod("web-1", "Running"),
  ]);
});
test.afterEach(async () => {
  if (app && test.info().status !== test.info().expectedStatus) {
    await screenshot(app.browser, "live-failed").catch(() => undefined);
    console.log(app.output());
  }
});
test.afterAll(async () => {
  await app?.stop();
  await fixture.stop();
});

test("a pod list in the window follows the fixture live, and closing the window ends the watch", async () => {
  app = await startWindow({ env: { KUBECONFIG: fixture.kubeconfig } });
  const b = app.browser;
  await homeShown(b);
  await openTool(b, "eks-viewer");
  await click(b, { role: "button", name: "Add cluster" });
  const dialog = { role: "dialog", name: "Add clusters" } as const;
  await find(b, { role: "text", name: "fixture", exact: true, within: dialog });
  await click(b, { role: "checkbox", within: dialog });
  await click(b, { role: "button", name: "Open cluster", within: dialog });
  await find(b, { role: "tab", name: "fixture" });
  await click(b, { role: "button", name: "Workloads", exact: true });
  await click(b, { role: "button", name: "Pods" });
  await find(b, { role: "row", name: "web-1" }, 30_000);
  await find(b, { role: "status", name: "Live", exact: true }, 30_000);

  await fixture.apply([pod("web-2", "Pending")]);
  await find(b, { role: "row", name: "web-2" }, 30_000);
  await waitText(b, "Pending", 30_000);
  await screenshot(b, "live-pod-added");
  await fixture.control("delete", {
    kind: "Pod",
    namespace: "shop",
    name: "web-1",
  });
  await gone(b, { role: "row", name: "web-1" }, 30_000);

  // Closing the window stops the session and its watch threads: the process exits cleanly.
  const status = await app.close();
  test.expect(status).toBe(0);
  app = undefined;
});
