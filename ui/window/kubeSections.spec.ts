import { test } from "@playwright/test";
import type { KubeFixture } from "../e2e/kubeFixture";
import { startKubeFixture } from "../e2e/kubeFixture";
import { SECRET_TEXT, SECTION_OBJECTS } from "../e2e/sectionObjects";
import { openFixtureCluster, openSection } from "./kube";
import { click, find } from "./page";
import type { Browser, WindowApp } from "./windowApp";
import { screenshot, startWindow } from "./windowApp";

// The cluster tab's access, storage and configuration sections against the fixture API server;
// one window, each test opening its section.
test.describe.configure({ mode: "serial" });

let fixture: KubeFixture;
let app: WindowApp;
let b: Browser;

test.beforeAll(async () => {
  fixture = await startKubeFixture(SECTION_OBJECTS);
  app = await startWindow({ env: { KUBECONFIG: fixture.kubeconfig } });
  b = app.browser;
  await openFixtureCluster(b);
});
test.afterEach(async () => {
  if (test.info().status !== test.info().expectedStatus) {
    await screenshot(b, "failed").catch(() => undefined);
  }
});
test.afterAll(async () => {
  await app?.stop();
  await fixture?.stop();
});

const section = (name: string) => openSection(b, name);
const text = (name: string, exact = true) =>
  find(b, { role: "text", name, exact }, 30_000);

test("storage lists a claim with its volume, and opens a class's parameters", async () => {
  await section("Storage");
  const claim = { role: "row", name: "data" } as const;
  await find(b, { role: "text", name: "Bound", exact: true, within: claim });
  await find(b, { role: "text", name: "pv-nfs", exact: true, within: claim });
  await click(b, { role: "button", name: "Persistent Volumes" });
  await text("· 10.0.0.2:/exports");
  await click(b, { role: "button", name: "Storage Classes" });
  await click(b, { role: "text", name: "gp3", exact: true });
  await find(b, { role: "heading", name: "gp3", exact: true });
  await text("Parameters (2)");
  await text("encrypted=true");
  await screenshot(b, "kube-storage-class");
  await click(b, { role: "button", name: "Back", exact: true });
});

test("access shows a service account's IAM role and a binding to cluster-admin", async () => {
  await section("Access Control");
  await find(
    b,
    {
      role: "text",
      name: "arn:aws:iam::111122223333:role/builder",
      exact: true,
      within: { role: "row", name: "builder" },
    },
    20_000,
  );
  await click(b, { role: "button", name: "Cluster Roles" });
  await text("full access");
  await click(b, { role: "button", name: "Cluster Role Bindings" });
  await click(b, { role: "text", name: "admins", exact: true });
  await text("cluster-admin — unrestricted access to the cluster");
  await text("Subjects (2)");
  await screenshot(b, "kube-access-binding");
  await click(b, { role: "button", name: "Back", exact: true });
});

test("configuration keeps a secret masked until revealed and shows a config map's values", async () => {
  await section("Configuration");
  await click(b, { role: "text", name: "db", exact: true });
  await find(b, { role: "heading", name: "db", exact: true });
  await text("******");
  await click(b, { role: "button", name: "Reveal all values" });
  await text(SECRET_TEXT);
  await screenshot(b, "kube-config-revealed");
  await click(b, { role: "button", name: "Back", exact: true });
  await click(b, { role: "button", name: "ConfigMaps" });
  await click(b, { role: "text", name: "app", exact: true });
  await find(b, {
    role: '[data-testid="value-PORT"]',
    name: "8080",
    exact: true,
  });
  await click(b, { role: "button", name: "Back", exact: true });
});
