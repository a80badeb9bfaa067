import { readFileSync } from "node:fs";
import { join } from "node:path";
import { expect, test } from "@playwright/test";
import type { KubeFixture } from "../e2e/kubeFixture";
import { logPod, startKubeFixture } from "../e2e/kubeFixture";
import { openFixtureCluster, openSection } from "./kube";
import { saveInFileDialog, useDisplay } from "./native";
import { windowSuite } from "./suite";
import type { Browser } from "./windowApp";
import type { Target } from "./page";
import { click, fill, find, findAll, gone, invoke, openTool } from "./page";
import { screenshot, startWindow } from "./windowApp";

const PODS = ["web-1", "web-2"];

const suite = windowSuite({ dir: "logs" });
let fixture: KubeFixture;

test.beforeAll(async () => {
  fixture = await startKubeFixture(
    [
      { kind: "Namespace", metadata: { name: "shop" } },
      ...PODS.map(logPod),
      {
        kind: "Deployment",
        metadata: { name: "web", namespace: "shop" },
        spec: { selector: { matchLabels: { app: "web" } } },
        status: { replicas: 2, readyReplicas: 2 },
      },
    ],
    Object.fromEntries(
      PODS.map((p) => [
        `shop/${p}/app`,
        [1, 2, 3].map((i) => `hello from ${p} line ${i}`),
      ]),
    ),
  );
});
test.afterAll(async () => {
  await fixture.stop();
});

// The last picker of that name: the "Add target" popover's while it is open.
// Leaves the cluster viewer for another tool, which destroys its screen, and opens it again.
async function toAnotherToolAndBack(b: Browser) {
  await openTool(b, "iam-actions");
  await find(b, { role: "heading", name: "AWS IAM Actions", exact: true });
  await openTool(b, "eks-viewer");
}

async function pick(b: Browser, picker: string, option: string) {
  const all = await findAll(b, { role: "button", name: picker, exact: true });
  await b.$(all[all.length - 1] as never).click();
  await click(b, { role: "option", name: option });
}

// The setting is kept between runs of the window: set it, never toggle it blindly.
async function setParsedFields(b: Browser, on: boolean) {
  const box = { role: "checkbox", name: "Parsed Fields" } as const;
  await b.waitUntil(
    async () => {
      if ((await (await find(b, box)).isSelected()) === on) return true;
      await click(b, box);
      return false;
    },
    {
      timeout: 20_000,
      interval: 500,
      timeoutMsg: "Parsed Fields did not change",
    },
  );
}

const line = (text: string) =>
  ({
    role: "text",
    name: text,
    within: { role: "[role=log]", name: "Log lines" },
  }) as const;

test("a workload's logs stream history then a live line, search, and export through the native dialog", async () => {
  suite.app = await startWindow({ env: { KUBECONFIG: fixture.kubeconfig } });
  useDisplay(suite.app.display);
  const b = suite.app.browser;
  await openFixtureCluster(b);
  await openSection(b, "Logs");
  await pick(b, "Namespace", "shop");
  await pick(b, "Workload or pod", "Deployment / web (2/2)");
  await find(b, line("hello from web-1 line 1"), 30_000);
  await find(b, line("hello from web-2 line 3"));
  const state = await find(b, { role: '[data-testid="log-state"]' });
  await b.waitUntil(async () => (await state.getText()) === "Live", {
    timeoutMsg: "the streams did not go live",
  });

  await fixture.control("log", {
    key: "shop/web-2/app",
    lines: ["a live line arrives"],
  });
  await find(b, line("a live line arrives"), 30_000);

  // A JSON line's numbers, in its one-line summary, as written.
  await fixture.control("log", {
    key: "shop/web-2/app",
    lines: [
      '{"level":"warn","trace":12345678901234567890,"ratio":1.10,"zero":-0,"msg":"as written"}',
    ],
  });
  await setParsedFields(b, true);
  await find(
    b,
    line("as written trace=12345678901234567890 ratio=1.10 zero=-0"),
    30_000,
  );
  await setParsedFields(b, false);
  await screenshot(b, "kube-logs-live");

  await fill(b, { role: "textbox", name: "Search messages" }, "LINE 2");
  await find(b, line("hello from web-2 line 2"));
  await gone(b, line("hello from web-2 line 1"));
  await click(b, { role: "button", name: "Clear search" });
  await find(b, line("hello from web-2 line 1"));

  await click(b, { role: "button", name: "Export", exact: true });
  const exportDialog = { role: "dialog", name: "Export logs" } as const;
  await click(b, {
    role: "text",
    name: "JSONL — one object per line",
    within: exportDialog,
  });
  await click(b, {
    role: "button",
    name: "Export",
    exact: true,
    within: exportDialog,
  });
  const target = join(suite.dir, "web logs.jsonl");
  await saveInFileDialog("Export logs", target);
  await find(b, { role: "text", name: "Logs exported" }, 30_000);
  const rows = readFileSync(target, "utf8").trim().split("\n");
  expect(rows).toHaveLength(8);
  expect(
    rows.map((r) => (JSON.parse(r) as { message: string }).message),
  ).toEqual(
    expect.arrayContaining(["a live line arrives", "hello from web-1 line 3"]),
  );
});

// Waits for an element of `t` whose text passes `ok`; looked up afresh each time, as coming
// back to the viewer renders its controls anew.
async function waitForText(
  b: Browser,
  t: Target,
  ok: (text: string) => boolean,
  what: string,
) {
  await b.waitUntil(
    async () => {
      const [el] = await findAll(b, t);
      if (!el) return false;
      const text = await b.execute(
        (e: Element) => e.textContent ?? "",
        el as unknown as Element,
      );
      return ok(text);
    },
    { timeout: 30_000, timeoutMsg: what },
  );
}

const waitLive = (b: Browser) =>
  waitForText(
    b,
    { role: '[data-testid="log-state"]' },
    (t) => t === "Live",
    "the streams did not go live",
  );

test("the picked target streams again after another section and after another tool (Issue56)", async () => {
  suite.app = await startWindow({ env: { KUBECONFIG: fixture.kubeconfig } });
  const b = suite.app.browser;
  await openFixtureCluster(b);
  await openSection(b, "Logs");
  await pick(b, "Namespace", "shop");
  await pick(b, "Workload or pod", "Deployment / web (2/2)");
  await find(b, line("hello from web-1 line 1"), 30_000);
  await waitLive(b);

  const lines = { role: "[role=log]", name: "Log lines" } as const;
  const leave: [string, () => Promise<void>][] = [
    [
      "Nodes",
      async () => {
        await openSection(b, "Nodes");
        await gone(b, lines);
        await openSection(b, "Logs");
      },
    ],
    ["another tool", () => toAnotherToolAndBack(b)],
  ];
  for (const [away, goAndComeBack] of leave) {
    await test.step(`back from ${away}`, async () => {
      await goAndComeBack();
      await waitForText(
        b,
        { role: "button", name: "Workload or pod", exact: true },
        (t) => t.includes("Deployment / web"),
        "the picker lost the target",
      );
      await find(b, {
        role: '[role=tab][aria-selected="true"]',
        name: "shop / web",
        within: { role: "[role=tablist]", name: "Log targets" },
      });
      await waitLive(b);
      await find(b, line("hello from web-2 line 3"), 30_000);
      await fixture.control("log", {
        key: "shop/web-1/app",
        lines: [`streaming after ${away}`],
      });
      await find(b, line(`streaming after ${away}`), 30_000);
    });
  }
  await screenshot(b, "kube-logs-kept");
});

// The full viewer's session of the web deployment in the active cluster tab.
async function webSession(b: Browser): Promise<string> {
  const tab = await b.execute(
    () =>
      JSON.parse(
        window.localStorage.getItem("stratodesk-eks-viewer-active-tab") ?? '""',
      ) as string,
  );
  return `eks-logs:${tab}::shop::workload::deployment::shop::web`;
}

test("the search text, a hidden level and a pin stay after another section and after another tool (Issue60)", async () => {
  suite.app = await startWindow({ env: { KUBECONFIG: fixture.kubeconfig } });
  const b = suite.app.browser;
  await openFixtureCluster(b);
  await openSection(b, "Logs");
  await pick(b, "Namespace", "shop");
  await pick(b, "Workload or pod", "Deployment / web (2/2)");
  await find(b, line("hello from web-1 line 1"), 30_000);
  await waitLive(b);
  // A second target, so the stored target list is more than the one on screen.
  const targets = { role: "[role=tablist]", name: "Log targets" } as const;
  await click(b, { role: "button", name: "Add target" });
  await pick(b, "Workload or pod", "shop / web-2 · Running");
  await b.keys("Escape");
  await find(b, { role: "tab", name: "shop / web-2", within: targets });
  await click(b, { role: "tab", name: "shop / web", within: targets });
  await find(b, {
    role: '[role=tab][aria-selected="true"]',
    name: "shop / web",
    within: targets,
  });
  await find(b, line("hello from web-1 line 1"), 30_000);
  await waitLive(b);
  await setParsedFields(b, true);
  await fixture.control("log", {
    key: "shop/web-1/app",
    lines: [
      '{"level":"warn","msg":"web-1 warns"}',
      '{"level":"info","msg":"web-1 informs"}',
    ],
  });
  await find(b, line("web-1 informs"), 30_000);

  const search = { role: "textbox", name: "Search messages" } as const;
  await fill(b, search, "web-1");
  await gone(b, line("hello from web-2 line 3"));
  await click(b, { role: '[title="Hide Info"]' });
  await gone(b, line("web-1 informs"));
  await click(b, {
    role: "button",
    name: "Pin to top",
    within: { role: "row", name: "web-1 warns" },
  });
  const pinned = {
    role: "button",
    name: "web-1 warns",
    within: { role: '[aria-label="Pinned lines"]' },
  } as const;
  await find(b, pinned);

  const leave: [string, () => Promise<void>][] = [
    [
      "Nodes",
      async () => {
        const running = async () => {
          const r = await invoke(b, "k8s_logs_running", {
            sessionId: await webSession(b),
          });
          return "ok" in r ? r.ok : r.err;
        };
        expect(await running()).not.toBeNull();
        await openSection(b, "Nodes");
        await gone(b, search);
        // Hidden, the viewer keeps what the user set up but streams nothing.
        await b.waitUntil(async () => (await running()) === null, {
          timeout: 30_000,
          timeoutMsg: "the hidden viewer's session still runs",
        });
        await openSection(b, "Logs");
      },
    ],
    ["another tool", () => toAnotherToolAndBack(b)],
  ];
  for (const [away, goAndComeBack] of leave) {
    await test.step(`back from ${away}`, async () => {
      await goAndComeBack();
      await waitLive(b);
      await find(b, { role: "tab", name: "shop / web-2", within: targets });
      await find(b, {
        role: '[role=tab][aria-selected="true"]',
        name: "shop / web",
        within: targets,
      });
      expect(await (await find(b, search)).getValue()).toBe("web-1");
      await find(b, { role: '[title="Show Info"]' });
      await find(b, pinned);
      // The history read afresh, filtered as before.
      await find(b, line("web-1 warns"), 30_000);
      await find(b, line("hello from web-1 line 2"));
      await gone(b, line("web-1 informs"));
      await gone(b, line("hello from web-2 line 3"));
    });
  }
  await screenshot(b, "kube-logs-view-kept");

  // Still streaming: with the search cleared a new line shows.
  await click(b, { role: "button", name: "Clear search" });
  await fixture.control("log", {
    key: "shop/web-2/app",
    lines: ["web-2 after coming back"],
  });
  await find(b, line("web-2 after coming back"), 30_000);
});

// Last in the file: its live line would change what the tests above count in this worker's
// fixture.
test("a picked target starts afresh, without the pins, hidden pods and search mode that coming back keeps (Issue64)", async () => {
  suite.app = await startWindow({ env: { KUBECONFIG: fixture.kubeconfig } });
  const b = suite.app.browser;
  await openFixtureCluster(b);
  await openSection(b, "Logs");
  await pick(b, "Namespace", "shop");
  await pick(b, "Workload or pod", "Deployment / web (2/2)");
  await find(b, line("hello from web-2 line 1"), 30_000);
  await waitLive(b);

  const web2Hidden = {
    role: 'aside[aria-label="Filters"] button[title="web-2"][aria-pressed="false"]',
  } as const;
  await click(b, {
    role: 'aside[aria-label="Filters"] button[title="web-2"]',
  });
  await find(b, web2Hidden);
  await gone(b, line("hello from web-2 line 1"));
  await click(b, {
    role: "button",
    name: "Pin to top",
    within: { role: "row", name: "hello from web-1 line 1" },
  });
  const pinned = {
    role: "button",
    name: "hello from web-1 line 1",
    within: { role: '[aria-label="Pinned lines"]' },
  } as const;
  await find(b, pinned);
  const search = { role: "textbox", name: "Search messages" } as const;
  await fill(b, search, "line 1");
  // The back end's matches are both pods' first lines; web-2's stays hidden.
  const searchMode = (what: string) =>
    waitForText(
      b,
      { role: '[data-testid="log-footer"]' },
      (t) => t.includes("1 shown of 2 matches"),
      what,
    );
  await searchMode("the search did not run");

  const leave: [string, () => Promise<void>][] = [
    [
      "Nodes",
      async () => {
        await openSection(b, "Nodes");
        await gone(b, search);
        await openSection(b, "Logs");
      },
    ],
    ["another tool", () => toAnotherToolAndBack(b)],
  ];
  for (const [away, goAndComeBack] of leave) {
    await test.step(`back from ${away}, all kept`, async () => {
      await goAndComeBack();
      await waitLive(b);
      await searchMode(`search mode was left after ${away}`);
      await find(b, pinned);
      expect(await (await find(b, search)).getValue()).toBe("line 1");
    });
  }

  await test.step("another target picked", async () => {
    await pick(b, "Workload or pod", "web-2 · Running");
    // web-2 is no longer hidden, and the text filters the lines held, not the search's.
    await find(b, line("hello from web-2 line 1"), 30_000);
    await waitLive(b);
    await gone(b, pinned);
    await fixture.control("log", {
      key: "shop/web-2/app",
      lines: ["line 1 of what streams now"],
    });
    await find(b, line("line 1 of what streams now"), 30_000);
    await waitForText(
      b,
      { role: '[data-testid="log-footer"]' },
      (t) => t.includes(" shown") && !t.includes("matches"),
      "the view is still in search mode",
    );
  });
  await screenshot(b, "kube-logs-fresh-target");
});
