import type { Page } from "@playwright/test";
import { expect } from "./fixtures";

// Opens the fixture's cluster in the viewer and goes to one of its sections.
export async function openClusterSection(page: Page, section: string) {
  await page.getByRole("button", { name: "Add cluster" }).first().click();
  const dialog = page.getByRole("dialog", { name: "Add clusters" });
  await dialog.getByRole("checkbox").nth(0).check();
  await dialog.getByRole("button", { name: "Open cluster" }).click();
  await expect(dialog).toBeHidden();
  await page
    .getByRole("navigation", { name: "Sections" })
    .getByRole("button", { name: section })
    .click();
}
