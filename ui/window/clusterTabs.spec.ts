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

// Each cluster tab's name as shown (the text not hidden from assistive tools), whether it is
// cut, and its tooltip.
function tabNames(): TabShown[] {
  const list = document.querySelector(
    '[role="tablist"][aria-label="Clusters"]',
  );
  return Array.from(list?.querySelectorAll('[role="tab"]') ?? []).map((tab) => {
    const holder = tab.querySelector("span[title]");
    const shown = Array.from(holder?.children ?? []).find(
      (c) => !c.hasAttribute("aria-hidden"),
    );
    const name = shown?.textContent ?? "";
    return {
      name,
      cut:
        name.startsWith("…") ||
        !shown ||
        shown.scrollWidth > shown.clientWidth + 1,
      title: holder?.getAttribute("title") ?? null,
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

// Context names as EKS gives them: ARNs that differ only in the cluster's name at their end.
const ARNS = ["blue", "green", "amber", "teal", "coral", "slate"].map(
  (c) => `arn:aws:eks:ap-southeast-2:123456789012:cluster/payments-prod-${c}`,
);

type TabInView = {
  name: string;
  selected: boolean;
  shown: string;
  title: string | null;
  // The tab lies whole inside the strip, drawn where it is (nothing covers its name).
  inStrip: boolean;
  hit: boolean;
  // The shown text is not clipped further by its box.
  clipped: boolean;
};

// Each tab as drawn: its name's shown text (the part not hidden from assistive tools), where it
// lies against the strip, and what the window draws at its name's middle.
function tabsInView(): TabInView[] {
  const strip = document.querySelector<HTMLElement>(
    '[role="tablist"][aria-label="Clusters"]',
  );
  if (!strip) return [];
  const box = strip.getBoundingClientRect();
  return Array.from(strip.querySelectorAll<HTMLElement>('[role="tab"]')).map(
    (tab) => {
      const holder = tab.querySelector<HTMLElement>("span[title]");
      const shown = Array.from(holder?.children ?? []).find(
        (c) => !c.hasAttribute("aria-hidden"),
      );
      const r = tab.getBoundingClientRect();
      const t = shown?.getBoundingClientRect();
      const at = t
        ? document.elementFromPoint(t.left + t.width / 2, t.top + t.height / 2)
        : null;
      return {
        name: tab.getAttribute("aria-label") ?? "",
        selected: tab.getAttribute("aria-selected") === "true",
        shown: shown?.textContent ?? "",
        title: holder?.getAttribute("title") ?? null,
        inStrip:
          r.width > 0 && r.left >= box.left - 0.5 && r.right <= box.right + 0.5,
        hit: !!at && !!shown && shown.contains(at),
        clipped: !shown || shown.scrollWidth > shown.clientWidth + 1,
      };
    },
  );
}

test("the selected cluster tab stays in view with its cluster's name, when picked and when the window narrows", async () => {
  // Six contexts of the fixture's cluster under ARN names, more than a 1024 px strip holds.
  const kubeconfig = join(suite.dir, "kubeconfig-arns");
  writeFileSync(
    kubeconfig,
    readFileSync(fixture.kubeconfig, "utf8") +
      ARNS.map(
        (name) =>
          `- name: ${name}\n  context: {cluster: fixture-cluster, user: viewer}\n`,
      ).join(""),
  );
  suite.app = await startWindow({ env: { KUBECONFIG: kubeconfig } });
  const b = suite.app.browser;
  await b.setWindowSize(1440, 900);
  await homeShown(b);
  await openTool(b, "eks-viewer");
  await click(b, { role: "button", name: "Add cluster" });
  const dialog = { role: "dialog", name: "Add clusters" } as const;
  await find(b, { role: "checkbox", name: ARNS[5], within: dialog });
  for (const name of ARNS)
    await click(b, { role: "checkbox", name, within: dialog });
  await click(b, { role: "button", name: "Open 6 clusters", within: dialog });
  await gone(b, dialog);
  for (const name of ARNS) await find(b, { role: "tab", name, exact: true });

  // Picks a tab as a click does, without the driver scrolling it into view first; the strip
  // is scrolled to its other end before, so that only the page can bring the tab back.
  const pick = async (name: string) => {
    await b.execute((arn: string) => {
      const strip = document.querySelector<HTMLElement>(
        '[role="tablist"][aria-label="Clusters"]',
      );
      const tabs = Array.from(
        strip?.querySelectorAll<HTMLElement>('[role="tab"]') ?? [],
      );
      const tab = tabs.find((t) => t.getAttribute("aria-label") === arn);
      if (!strip || !tab) return;
      strip.scrollLeft =
        tabs.indexOf(tab) < tabs.length / 2 ? strip.scrollWidth : 0;
      tab.click();
    }, name);
  };
  const expectSelectedInView = async (name: string, step: string) => {
    const cluster = name.slice(name.lastIndexOf("/") + 1);
    let seen: TabInView | undefined;
    await b
      .waitUntil(
        async () => {
          seen = ((await b.execute(tabsInView)) as TabInView[]).find(
            (t) => t.selected,
          );
          return (
            seen?.name === name &&
            seen.inStrip &&
            seen.hit &&
            seen.shown.endsWith(cluster)
          );
        },
        { timeout: 10_000 },
      )
      .catch(() => undefined);
    await screenshot(b, `cluster-tabs-${step}`);
    expect(seen?.name, `${step}: the selected tab`).toBe(name);
    expect.soft(seen?.inStrip, `${step}: whole in the strip`).toBe(true);
    expect.soft(seen?.hit, `${step}: its name drawn`).toBe(true);
    // Cut from its start, so the cluster's name at the end reads whole.
    expect.soft(seen?.shown, `${step}: shown name`).toMatch(/^…./);
    expect
      .soft(seen?.shown.endsWith(cluster), `${step}: ${cluster}`)
      .toBe(true);
    expect.soft(name.endsWith(seen?.shown.slice(1) ?? "-")).toBe(true);
    expect.soft(seen?.clipped, `${step}: shown text clipped`).toBe(false);
    expect.soft(seen?.title, `${step}: tooltip`).toBe(name);
  };

  await b.setWindowSize(1024, 700);
  for (const at of [5, 0, 3]) {
    await pick(ARNS[at]);
    await expectSelectedInView(ARNS[at], `1024-pick-${at}`);
  }
  // Picked in a wide window, kept in view when it narrows.
  await b.setWindowSize(1440, 900);
  await pick(ARNS[5]);
  await expectSelectedInView(ARNS[5], "1440-pick-5");
  await b.setWindowSize(1024, 700);
  await expectSelectedInView(ARNS[5], "1024-narrowed");
});
