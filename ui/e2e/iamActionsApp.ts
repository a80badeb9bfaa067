import type { Locator, Page } from "@playwright/test";
import { expect, routeApp } from "./awsApp";

// Opens the shell and then the IAM actions tool through the open-tool event.
export async function openIamActions(
  page: Page,
  bridge: Parameters<typeof routeApp>[1],
) {
  await routeApp(page, bridge);
  await page.goto(bridge.url);
  await expect(
    page.getByRole("heading", { level: 1, name: "NEBRIX" }),
  ).toBeVisible();
  await page.evaluate(() => {
    window.dispatchEvent(
      new CustomEvent("stratodesk:open-tool", {
        detail: { id: "iam-actions" },
      }),
    );
  });
  await expect(
    page.getByRole("heading", { level: 1, name: "AWS IAM Actions" }),
  ).toBeVisible();
}

// The policy editor's document and selection, read from its code editor's view (the content
// element carries it).
interface CodeContent {
  cmTile: {
    root: {
      view: {
        state: {
          doc: { toString: () => string };
          selection: { main: { from: number; to: number } };
        };
      };
    };
  };
}

export const policyEditor = (page: Page) =>
  page.getByRole("textbox", { name: "Policy text" });

// The document of a code view (its content element is the locator's target or inside it).
export async function codeText(target: Locator): Promise<string> {
  return target.evaluate((el) => {
    const content = el.matches(".cm-content")
      ? el
      : (el.querySelector(".cm-content") as Element);
    return (
      content as unknown as CodeContent
    ).cmTile.root.view.state.doc.toString();
  });
}

export const policyText = (page: Page) => codeText(policyEditor(page));

export async function policySelection(page: Page): Promise<[number, number]> {
  return policyEditor(page).evaluate((el) => {
    const { from, to } = (el as unknown as CodeContent).cmTile.root.view.state
      .selection.main;
    return [from, to] as [number, number];
  });
}
