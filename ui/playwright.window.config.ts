import { defineConfig } from "@playwright/test";

// The native window driven through WebKitWebDriver (under Xvfb); no Playwright browser.
export default defineConfig({
  testDir: "window",
  outputDir: "test-results/window",
  timeout: 90_000,
  expect: { timeout: 15_000 },
  // The window suite shares the machine with whatever else runs there; a test that fails
  // twice fails.
  retries: 1,
  fullyParallel: true,
  workers: 2,
  reporter: [["list"]],
});
