import { test } from "@playwright/test";
import { crdObjects } from "../e2e/crdObjects";
import { kubeWindowSuite } from "./kubeWindow";
import { click, find, waitText } from "./page";
import { screenshot } from "./windowApp";

const openSection = kubeWindowSuite("crds", crdObjects);

test("the Custom Resources section opens a CRD's objects with their printer columns", async () => {
  const b = await openSection("Custom Resources");
  await click(b, { role: "text", name: "widgets.example.com", exact: true });
  await find(b, { role: "tab", name: "Widget (2)" }, 30_000);
  await waitText(b, "Replicas");
  await click(b, { role: "text", name: "web", exact: true });
  await find(b, { role: "heading", name: "web" });
  await waitText(b, "replicas: 3");
  await screenshot(b, "crds-resource");
});
