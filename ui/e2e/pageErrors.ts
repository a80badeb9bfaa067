import type { Page } from "@playwright/test";

// Page errors and console errors, less the browser's own line for a load that answered an error
// status: the bridge answers the updater check and the native save dialog with 400 on purpose,
// and the screens show their commands' failures themselves.
export function watchErrors(page: Page): string[] {
  const errors: string[] = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  page.on("console", (m) => {
    if (m.type() === "error" && !m.text().startsWith("Failed to load resource"))
      errors.push(m.text());
  });
  return errors;
}
