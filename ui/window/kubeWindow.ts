import { test } from "@playwright/test";
import type { KubeFixture } from "../e2e/kubeFixture";
import { startKubeFixture } from "../e2e/kubeFixture";
import type { Browser, WindowApp } from "./windowApp";
import { click, find, homeShown, openTool } from "./page";
import { screenshot, startWindow } from "./windowApp";

// A spec file's fixture API server holding `objects`, and the window started against it; a
// failing test leaves a screenshot named after `name` and the window's output.
export function kubeWindowSuite(name: string, objects: () => unknown[]) {
  let fixture: KubeFixture;
  let app: WindowApp | undefined;
  test.beforeAll(async () => {
    fixture = await startKubeFixture(objects());
  });
  test.afterEach(async () => {
    if (app && test.info().status !== test.info().expectedStatus) {
      await screenshot(app.browser, `${name}-failed`).catch(() => undefined);
      console.log(app.output());
    }
  });
  test.afterAll(async () => {
    await app?.stop();
    await fixture.stop();
  });
  // Starts the window, opens the fixture's cluster in the viewer and goes to `section`.
  return async function openSection(section: string): Promise<Browser> {
    app = await startWindow({ env: { KUBECONFIG: fixture.kubeconfig } });
    const b = app.browser;
    await homeShown(b);
    await openTool(b, "eks-viewer");
    await click(b, { role: "button", name: "Add cluster" });
    const dialog = { role: "dialog", name: "Add clusters" } as const;
    await find(b, {
      role: "text",
      name: "fixture",
      exact: true,
      within: dialog,
    });
    await click(b, { role: "checkbox", within: dialog });
    await click(b, { role: "button", name: "Open cluster", within: dialog });
    await find(b, { role: "tab", name: "fixture" });
    await click(b, { role: "button", name: section, exact: true });
    return b;
  };
}
