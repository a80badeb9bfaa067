import { test } from "@playwright/test";
import { crdObjects } from "../e2e/crdObjects";
import type { KubeFixture } from "../e2e/kubeFixture";
import { startKubeFixture } from "../e2e/kubeFixture";
import type { WindowApp } from "./windowApp";
import { click, find, homeShown, openTool, waitText } from "./page";
import { screenshot, startWindow } from "./windowApp";

let fixture: KubeFixture;
let app: WindowApp | undefined;

test.beforeAll(async () => {
  fixture = await startKubeFixture(crdObjects());
});
test.afterEach(async () => {
  if (app && test.info().status !== test.info().expectedStatus) {
    await screenshot(app.browser, "crds-failed").catch(() => undefined);
    console.log(app.output());
  }
});
test.afterAll(async () => {
  await app?.stop();
  await fixture.stop();
});

test("the Custom Resources section opens a CRD's objects with their printer columns", async () => {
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
  await click(b, { role: "button", name: "Custom Resources", exact: true });
  await click(b, { role: "text", name: "widgets.example.com", exact: true });
  await find(b, { role: "tab", name: "Widget (2)" }, 20_000);
  await waitText(b, "Replicas");
  await click(b, { role: "text", name: "web", exact: true });
  await find(b, { role: "heading", name: "web" });
  await waitText(b, "replicas: 3");
  await screenshot(b, "crds-resource");
});
