import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { expect, test } from "@playwright/test";
import type { KubeFixture } from "../e2e/kubeFixture";
import { node, startKubeFixture } from "../e2e/kubeFixture";
import { click, find, gone, homeShown, openTool } from "./page";
import { windowSuite } from "./suite";
import { screenshot, startWindow } from "./windowApp";

// A cluster tab is as wide as its name while the tab row has room (Issue64): two long context
// names beside hundreds of free pixels read whole.

const suite = windowSuite({ dir: "cluster-tabs" });
let fixture: KubeFixture;
const NAMES = [
  "alpha-prod-eu-payments-cluster-admin-context",
  "beta-prod-eu-payments-cluster-admin-context",
];

test.beforeAll(async () => {
  fixture = await startKubeFixture([node("ip-10-0-0-5")]);
});
test.afterAll(async () => {
  await fixture?.stop();
});

type TabShown = { name: string; cut: boolean; title: string | null };

// Each cluster tab's name: whether its text is cut, and its tooltip.
function tabNames(): TabShown[] {
  const list = document.querySelector(
    '[role="tablist"][aria-label="Clusters"]',
  );
  return Array.from(list?.querySelectorAll('[role="tab"]') ?? []).map((tab) => {
    // The span that holds the tab's name (the tab itself when there is none).
    const name =
      Array.from(tab.querySelectorAll("span")).find((s) =>
        /-context$/.test(s.textContent ?? ""),
      ) ?? tab;
    return {
      name: name.textContent ?? "",
      cut: name.scrollWidth > name.clientWidth + 1,
      title: name.getAttribute("title"),
    };
  });
}

test("cluster tabs show whole names while the row has room", async () => {
  // The fixture's two contexts under long names.
  const kubeconfig = join(suite.dir, "kubeconfig");
  writeFileSync(
    kubeconfig,
    readFileSync(fixture.kubeconfig, "utf8")
      .replace("- name: fixture\n", `- name: ${NAMES[0]}\n`)
      .replace("- name: unreachable\n", `- name: ${NAMES[1]}\n`),
  );
  suite.app = await startWindow({ env: { KUBECONFIG: kubeconfig } });
  const b = suite.app.browser;
  await b.setWindowSize(1440, 900);
  await homeShown(b);
  await openTool(b, "eks-viewer");
  await click(b, { role: "button", name: "Add cluster" });
  const dialog = { role: "dialog", name: "Add clusters" } as const;
  await find(b, { role: "text", name: NAMES[1], exact: true, within: dialog });
  for (const name of NAMES)
    await click(b, { role: "checkbox", name, within: dialog });
  await click(b, { role: "button", name: "Open 2 clusters", within: dialog });
  await gone(b, dialog);
  for (const name of NAMES) await find(b, { role: "tab", name });
  let seen: TabShown[] = [];
  await b
    .waitUntil(
      async () => {
        seen = (await b.execute(tabNames)) as TabShown[];
        return seen.length === 2 && seen.every((t) => !t.cut);
      },
      { timeout: 10_000 },
    )
    .catch(() => undefined);
  await screenshot(b, "cluster-tabs");
  expect(seen.map((t) => t.name)).toEqual(NAMES);
  for (const t of seen) {
    expect.soft(t.cut, `${t.name} cut`).toBe(false);
    expect.soft(t.title, `${t.name} tooltip`).toBe(t.name);
  }
});
