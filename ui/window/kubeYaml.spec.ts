import { expect, test } from "@playwright/test";
import { parse } from "yaml";
import type { KubeFixture } from "../e2e/kubeFixture";
import { startKubeFixture } from "../e2e/kubeFixture";
import { YAML_STRINGS } from "../kubernetes/yamlStrings.fixture";
import { openFixtureCluster, openSection } from "./kube";
import { click, find } from "./page";
import type { Browser, WindowApp } from "./windowApp";
import { screenshot, startWindow } from "./windowApp";

// The raw YAML views in the window, of objects holding strings a YAML writer easily gets wrong:
// the text shown, and the text copied, read back as the object's own values.
test.describe.configure({ mode: "serial" });

const DATA = Object.fromEntries(YAML_STRINGS.map((s, i) => [`k${i}`, s]));
const ANNOTATIONS = Object.fromEntries(
  YAML_STRINGS.map((s, i) => [`example.com/a${i}`, s]),
);
const labels = { app: "hard" };
const OBJECTS = [
  { kind: "Namespace", metadata: { name: "yaml" } },
  {
    kind: "ConfigMap",
    metadata: { name: "hard-strings", namespace: "yaml" },
    data: DATA,
  },
  {
    kind: "Deployment",
    metadata: {
      name: "hard",
      namespace: "yaml",
      labels,
      annotations: ANNOTATIONS,
    },
    spec: {
      replicas: 1,
      selector: { matchLabels: labels },
      template: {
        metadata: { labels },
        spec: { containers: [{ name: "app", image: "nginx:1.27" }] },
      },
    },
    status: { readyReplicas: 1 },
  },
];

let fixture: KubeFixture;
let app: WindowApp;
let b: Browser;

test.beforeAll(async () => {
  fixture = await startKubeFixture(OBJECTS);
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

test("a config map's YAML tab shows its data as text that reads back whole", async () => {
  await openSection(b, "Configuration");
  await click(b, { role: "button", name: "ConfigMaps" });
  await click(b, { role: "text", name: "hard-strings", exact: true });
  await find(b, { role: "heading", name: "hard-strings", exact: true });
  await click(b, { role: "tab", name: "YAML", exact: true });
  // The panel is there before the object's text arrives.
  let text = "";
  await expect
    .poll(
      async () =>
        (text = await b.execute(
          () =>
            document.querySelector("pre[aria-label=yaml]")?.textContent ?? "",
        )),
      { timeout: 30_000 },
    )
    .toContain("kind: ConfigMap");
  const read = parse(text) as { kind: string; data: unknown };
  expect(read.kind).toBe("ConfigMap");
  expect(read.data).toEqual(DATA);
  await screenshot(b, "kube-yaml-config-map");
  await click(b, { role: "button", name: "Back", exact: true });
});

test("a deployment's copied YAML pastes back as its annotations", async () => {
  await openSection(b, "Workloads");
  await click(b, { role: "button", name: "Deployments", exact: true });
  // The live watch replaces the list's rows once it starts; a click that lands on a row being
  // replaced is lost, so it is made again until the detail opens.
  for (let attempt = 0; ; attempt += 1) {
    await click(b, { role: "row", name: "hard" });
    try {
      await find(b, { role: "heading", name: "hard", exact: true }, 5_000);
      break;
    } catch (error) {
      if (attempt === 2) throw error;
    }
  }
  await click(b, { role: "tab", name: "YAML", exact: true });
  await find(
    b,
    { role: "text", name: "kind: Deployment", exact: false },
    30_000,
  );
  await click(b, { role: "button", name: "Copy", exact: true });
  await find(b, { role: "button", name: "Copied", exact: true });
  // A real paste from the window's clipboard, into a box of the test's own.
  await b.execute(() => {
    const box = document.createElement("textarea");
    box.setAttribute("aria-label", "Paste probe");
    document.body.append(box);
    box.focus();
  });
  await b.keys(["Control", "v"]);
  let pasted = "";
  await expect
    .poll(
      async () =>
        (pasted = await b.execute(
          () =>
            document.querySelector<HTMLTextAreaElement>(
              "textarea[aria-label='Paste probe']",
            )?.value ?? "",
        )),
      { timeout: 30_000 },
    )
    .toContain("kind: Deployment");
  const read = parse(pasted) as {
    metadata: { annotations: unknown };
    spec: { replicas: unknown };
  };
  expect(read.metadata.annotations).toEqual(ANNOTATIONS);
  expect(read.spec.replicas).toBe(1);
  await b.execute(() =>
    document.querySelector("textarea[aria-label='Paste probe']")?.remove(),
  );
});
