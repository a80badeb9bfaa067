import type { Page } from "@playwright/test";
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
