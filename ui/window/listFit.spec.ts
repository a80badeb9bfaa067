import { expect, test } from "@playwright/test";
import { clippedCellsIn } from "../e2e/clipped";
import type { KubeFixture } from "../e2e/kubeFixture";
import { startKubeFixture } from "../e2e/kubeFixture";
import {
  LONG_NODE,
  LONG_REASON,
  listFitObjects,
  SHORT_POD,
  UNESTABLISHED_CRD,
} from "../e2e/listFitObjects";
import { boto, openAwsTool } from "./aws";
import { openFixtureCluster, openSection } from "./kube";
import { click, find, waitText } from "./page";
import { windowSuite } from "./suite";
import type { Browser } from "./windowApp";
import { screenshot, startWindow } from "./windowApp";

// In the window at 1440×900, the Kubernetes lists and the polled messages show their values
// whole where the row has room: a pod's node, the nodes' names, a warning's reason, a CRD's
// status and a message's id.

const suite = windowSuite({ aws: true });
let fixture: KubeFixture;

test.beforeAll(async () => {
  fixture = await startKubeFixture(listFitObjects());
});
test.afterAll(async () => {
  await fixture?.stop();
});

// The cut cells of a table once its fitted widths settle (they are measured after a render),
// less those holding `longer` (a text no row has room for).
async function cutIn(b: Browser, label: string, longer?: string) {
  let seen = { cut: [] as string[], scrolls: false };
  await b
    .waitUntil(
      async () => {
        seen = (await b.execute(clippedCellsIn, label)) as typeof seen;
        if (longer !== undefined)
          seen.cut = seen.cut.filter((t) => !t.startsWith(`"${longer}`));
        return seen.cut.length === 0;
      },
      { timeout: 15_000 },
    )
    .catch(() => undefined);
  return seen;
}

test("at 1440×900 the pods, nodes, warnings and CRD lists show whole values beside free width", async () => {
  suite.app = await startWindow({ env: { KUBECONFIG: fixture.kubeconfig } });
  const b = suite.app.browser;
  await b.setWindowSize(1440, 900);
  await openFixtureCluster(b);

  await openSection(b, "Workloads");
  const warnings = { role: "table", name: "warnings" } as const;
  await find(b, { role: "cell", name: LONG_REASON, within: warnings });
  expect.soft((await cutIn(b, "warnings")).cut, "warnings").toEqual([]);

  await click(b, { role: "button", name: "Pods" });
  const pods = { role: "table", name: "Pods" } as const;
  await find(b, { role: "cell", name: LONG_NODE, within: pods });
  await find(b, { role: "cell", name: SHORT_POD, within: pods });
  expect.soft((await cutIn(b, "Pods")).cut, "pods").toEqual([]);
  await screenshot(b, "list-fit-pods");

  await openSection(b, "Nodes");
  await find(b, {
    role: "cell",
    name: LONG_NODE,
    within: { role: "table", name: "Nodes" },
  });
  expect.soft((await cutIn(b, "Nodes")).cut, "nodes").toEqual([]);
  await screenshot(b, "list-fit-nodes");

  await openSection(b, "Custom Resources");
  const crds = { role: "table", name: "Custom Resource Definitions" } as const;
  await find(b, { role: "cell", name: UNESTABLISHED_CRD, within: crds });
  await find(b, { role: "cell", name: "Not established", within: crds });
  expect
    .soft((await cutIn(b, "Custom Resource Definitions")).cut, "CRDs")
    .toEqual([]);
  await screenshot(b, "list-fit-crds");
});

test("at 1440×900 polled messages show their whole id beside free width", async () => {
  const queue = `fit-${Date.now().toString(36)}`;
  // A body longer than any row: it is cut whatever happens, and must not take the id's room.
  const body = JSON.stringify({
    order: 1042,
    status: "shipped",
    to: "Lima",
    parcels: [{ weight: "2.5kg" }, { weight: "0.8kg" }],
    note: "leave at the front desk of the building, ask for the concierge",
  });
  boto(
    suite.aws.peers,
    `
sqs = client("sqs")
url = sqs.create_queue(QueueName=${JSON.stringify(queue)})["QueueUrl"]
sqs.send_message(QueueUrl=url, MessageBody=${JSON.stringify(body)})
`,
  );
  suite.app = await suite.aws.start();
  const b = suite.app.browser;
  await b.setWindowSize(1440, 900);
  await openAwsTool(b, "sqs");
  const box = await find(b, {
    role: "textbox",
    name: "Queue names, DLQs, functions",
  });
  await box.setValue(queue);
  await b.keys("Enter");
  await click(b, { role: "button", name: `Open ${queue}`, exact: true });
  await click(b, { role: "tab", name: "Messages" });
  await click(b, { role: "button", name: "Poll", exact: true });
  await waitText(b, "Last poll: 1 message(s).", 30_000);
  // A message id is a UUID: 36 characters.
  const id = (await b.execute(() =>
    Array.from(
      document.querySelectorAll('[aria-label="Polled messages"] button'),
      (el) => el.textContent ?? "",
    ).find((t) => /^[0-9a-f]{8}-[0-9a-f]{4}-/.test(t)),
  )) as string | undefined;
  expect(id).toHaveLength(36);
  const { cut } = await cutIn(b, "Polled messages", body);
  expect(cut).toEqual([]);
  await screenshot(b, "list-fit-sqs");
});
