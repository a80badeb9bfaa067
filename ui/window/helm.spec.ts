import { test } from "@playwright/test";
import { helmObjects } from "../e2e/helmObjects";
import type { KubeFixture } from "../e2e/kubeFixture";
import { startKubeFixture } from "../e2e/kubeFixture";
import type { WindowApp } from "./windowApp";
import { click, find, homeShown, openTool, waitText } from "./page";
import { screenshot, startWindow } from "./windowApp";

let fixture: KubeFixture;
let app: WindowApp | undefined;

test.beforeAll(async () => {
  fixture = await startKubeFixture(helmObjects());
});
test.afterEach(async () => {
  if (app && test.info().status !== test.info().expectedStatus) {
    await screenshot(app.browser, "helm-failed").catch(() => undefined);
    console.log(app.output());
  }
});
test.afterAll(async () => {
  await app?.stop();
  await fixture.stop();
});

test("the Helm section lists releases and reveals a manifest's Secret only on request", async () => {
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
  await click(b, { role: "button", name: "Helm", exact: true });
  await find(b, { role: "text", name: "web-1.3.0", exact: true }, 20_000);
  await waitText(
    b,
    "1 release could not be decoded and are shown with partial data.",
  );
  await click(b, { role: "text", name: "web-1.3.0", exact: true });
  await find(b, { role: "heading", name: "web" });
  await click(b, { role: "tab", name: "Manifest (YAML)" });
  await waitText(b, "password: <redacted — use Reveal>");
  await screenshot(b, "helm-redacted");
  await click(b, { role: "button", name: "Reveal Secret values" });
  await waitText(b, "hunter2-plain", 20_000);
  await screenshot(b, "helm-revealed");
});
