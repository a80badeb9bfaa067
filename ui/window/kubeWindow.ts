import { test } from "@playwright/test";
import type { KubeFixture } from "../e2e/kubeFixture";
import { startKubeFixture } from "../e2e/kubeFixture";
import type { Browser, WindowApp } from "./windowApp";
import { openFixtureCluster, openSection } from "./kube";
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
  return async function openClusterSection(section: string): Promise<Browser> {
    // One window at a time: a later test of the file starts its own.
    await app?.stop();
    app = await startWindow({ env: { KUBECONFIG: fixture.kubeconfig } });
    const b = app.browser;
    await openFixtureCluster(b);
    await openSection(b, section);
    return b;
  };
}
