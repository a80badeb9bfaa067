import { click, find, gone, homeShown, openTool } from "./page";
import type { Browser } from "./windowApp";

// Opens the cluster viewer and the fixture's cluster in a tab, as a user adds it.
export async function openFixtureCluster(b: Browser): Promise<void> {
  await homeShown(b);
  await openTool(b, "eks-viewer");
  await click(b, { role: "button", name: "Add cluster" });
  const dialog = { role: "dialog", name: "Add clusters" } as const;
  await find(b, { role: "text", name: "fixture", exact: true, within: dialog });
  await click(b, { role: "checkbox", within: dialog });
  await click(b, { role: "button", name: "Open cluster", within: dialog });
  await gone(b, dialog);
  await find(b, { role: "tab", name: "fixture" });
}

// Shows one section of the open cluster tab.
export async function openSection(b: Browser, name: string): Promise<void> {
  await click(b, {
    role: "button",
    name,
    exact: true,
    within: { role: "nav", name: "Sections" },
  });
}
