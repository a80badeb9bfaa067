import { test } from "@playwright/test";
import { helmObjects } from "../e2e/helmObjects";
import { kubeWindowSuite } from "./kubeWindow";
import { click, find, waitText } from "./page";
import { screenshot } from "./windowApp";

const openSection = kubeWindowSuite("helm", helmObjects);

test("the Helm section lists releases and reveals a manifest's Secret only on request", async () => {
  const b = await openSection("Helm");
  await find(b, { role: "text", name: "web-1.3.0", exact: true }, 30_000);
  await waitText(
    b,
    "1 release could not be decoded and are shown with partial data.",
  );
  await click(b, { role: "text", name: "web-1.3.0", exact: true });
  await find(b, { role: "heading", name: "web" });
  await click(b, { role: "tab", name: "Manifest (YAML)" });
  await waitText(b, "password: <redacted — use Reveal>");
  await screenshot(b, "helm-redacted");
  await click(b, { role: "button", name: "Reveal Secret values" });
  await waitText(b, "hunter2-plain", 30_000);
  await screenshot(b, "helm-revealed");
});
