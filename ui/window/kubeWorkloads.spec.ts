import { test } from "@playwright/test";
import type { KubeFixture } from "../e2e/kubeFixture";
import { startKubeFixture } from "../e2e/kubeFixture";
import { sectionObjects } from "../e2e/kubeSectionObjects";
import type { Browser, WindowApp } from "./windowApp";
import { click, find, homeShown, openTool, waitText } from "./page";
import { reportFailure } from "./report";
import { screenshot, startWindow } from "./windowApp";

let fixture: KubeFixture;
let app: WindowApp | undefined;

test.beforeAll(async () => {
  fixture = await startKubeFixture(sectionObjects());
});
test.afterEach(() => reportFailure(app));
test.afterAll(async () => {
  await app?.stop();
  await fixture.stop();
});

const sections = { role: "nav", name: "Sections" } as const;

async function section(b: Browser, name: string) {
  await click(b, { role: "button", name, exact: true, within: sections });
}

async function currentSection(b: Browser): Promise<string> {
  return b.execute(
    () =>
      document
        .querySelector("nav[aria-label=Sections] [aria-current=page]")
        ?.textContent?.trim() ?? "",
  );
}

async function untilSection(b: Browser, name: string) {
  await b.waitUntil(async () => (await currentSection(b)) === name, {
    timeout: 30_000,
    timeoutMsg: `the ${name} section never opened`,
  });
}

test("workloads and networking: lists, a detail, and jumps between the sections", async () => {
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

  // The workloads overview counts the kinds; a kind list opens a Deployment's detail.
  await section(b, "Workloads");
  await waitText(b, "1 / 1 ready", 30_000);
  await click(b, { role: "button", name: "Deployments", exact: true });
  // The live watch replaces the list's rows once it starts; a click that lands on a row being
  // replaced is lost, so it is made again until the detail opens.
  const detail = { role: "heading", name: "web", exact: true } as const;
  for (let attempt = 0; ; attempt += 1) {
    await click(b, { role: "row", name: "web" });
    try {
      await find(b, detail, 5_000);
      break;
    } catch (error) {
      if (attempt === 2) throw error;
    }
  }
  await click(b, { role: "tab", name: "YAML", exact: true });
  await waitText(b, "kind: Deployment");
  await screenshot(b, "kube-workload-detail");
  await click(b, { role: "button", name: "Back", exact: true });

  // A warning about a Service opens it, on its events, in the networking section.
  await click(b, { role: "button", name: "Overview", exact: true });
  await click(b, { role: "row", name: "SyncLoadBalancerFailed" });
  await untilSection(b, "Networking");
  await find(b, { role: "heading", name: "db", exact: true });
  await waitText(b, "no load balancer for db");
  await screenshot(b, "kube-network-events");

  // The Services list, then the flow: the database pod's card opens it in the workloads section.
  await click(b, { role: "button", name: "Back", exact: true });
  await find(b, { role: "row", name: "10.96.0.20" });
  await click(b, { role: "button", name: "Overview", exact: true });
  const card = await find(
    b,
    {
      role: "button",
      name: "POD db-0",
      within: { role: "[role=figure]", name: "Traffic flow" },
    },
    20_000,
  );
  await card.moveTo();
  await click(b, {
    role: "button",
    name: "Detail",
    within: { role: "[role=tooltip]" },
  });
  await untilSection(b, "Workloads");
  await find(b, { role: "heading", name: "db-0", exact: true });
  await screenshot(b, "kube-flow-to-pod");
});
