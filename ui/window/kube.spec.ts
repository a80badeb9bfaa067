import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "@playwright/test";
import type { KubeFixture } from "../e2e/kubeFixture";
import { node, pod, startKubeFixture } from "../e2e/kubeFixture";
import type { Browser, WindowApp } from "./windowApp";
import { click, find, homeShown, openTool, waitText } from "./page";
import { screenshot, startWindow } from "./windowApp";

let fixture: KubeFixture;
let app: WindowApp | undefined;

test.beforeAll(async () => {
  fixture = await startKubeFixture([
    node("ip-10-0-0-5"),
    pod("web-1", "ip-10-0-0-5", "500m"),
  ]);
});
test.afterEach(async () => {
  if (app && test.info().status !== test.info().expectedStatus) {
    await screenshot(app.browser, "failed").catch(() => undefined);
    console.log(app.output());
    console.log(
      "status:",
      existsSync(join(app.state, "status"))
        ? readFileSync(join(app.state, "status"), "utf8")
        : "running",
    );
  }
});
test.afterAll(async () => {
  await app?.stop();
  await fixture.stop();
});

async function testIdText(b: Browser, id: string): Promise<string> {
  return (await find(b, { role: `[data-testid="${id}"]` }, 30_000)).getText();
}

async function untilTestId(b: Browser, id: string, text: string) {
  await b.waitUntil(async () => (await testIdText(b, id)).includes(text), {
    timeout: 30_000,
    timeoutMsg: `${id} never read ${text}`,
  });
}

test("a cluster tab streams the fixture's nodes, and the node viewer follows a change", async () => {
  app = await startWindow({ env: { KUBECONFIG: fixture.kubeconfig } });
  const b = app.browser;
  await homeShown(b);
  await openTool(b, "eks-viewer");
  await waitText(b, "No clusters open.");
  await click(b, { role: "button", name: "Add cluster" });
  const dialog = { role: "dialog", name: "Add clusters" } as const;
  await find(b, { role: "text", name: "fixture", exact: true, within: dialog });
  await click(b, { role: "checkbox", within: dialog });
  await waitText(b, "1 selected");
  await click(b, { role: "button", name: "Open cluster", within: dialog });
  await find(b, { role: "tab", name: "fixture" });
  await untilTestId(b, "viewer-state", "Live");
  await untilTestId(b, "summary-Nodes", "1 / 1 ready");
  await untilTestId(b, "summary-CPU", "0.5 / 2 cores");
  await screenshot(b, "kube-live");

  // A change on the server reaches the open tab through its watch.
  await fixture.apply([node("ip-10-0-0-6"), pod("web-2", "ip-10-0-0-6", "1")]);
  await find(b, { role: "text", name: "ip-10-0-0-6", exact: true }, 30_000);
  await untilTestId(b, "summary-Nodes", "2 / 2 ready");
  await untilTestId(b, "summary-CPU", "1.5 / 4 cores");

  // The node viewer lists the node's pods and takes a new one as it is scheduled.
  await click(b, { role: "text", name: "ip-10-0-0-5", exact: true });
  await find(b, { role: "heading", name: "ip-10-0-0-5" });
  await waitText(b, "Non-terminated pods (1)");
  await fixture.apply([pod("web-3", "ip-10-0-0-5", "250m")]);
  await waitText(b, "Non-terminated pods (2)", 30_000);
  await find(b, { role: "text", name: "web-3", exact: true });
  await screenshot(b, "kube-node-followed");
  await click(b, { role: "button", name: "Back", exact: true });
  await untilTestId(b, "viewer-state", "Live");
  await untilTestId(b, "summary-CPU", "1.75 / 4 cores");
});
