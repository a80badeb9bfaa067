import { defineConfig } from "@playwright/test";

// The native window driven through WebKitWebDriver (under Xvfb); no Playwright browser.
export default defineConfig({
  testDir: "window",
  outputDir: "test-results/window",
  // Only a hung test reaches this; a healthy one can take minutes on a loaded machine.
  timeout: 180_000,
  expect: { timeout: 30_000 },
  // The window suite shares the machine with whatever else runs there; a test that fails
  // twice fails.
  retries: 1,
  fullyParallel: true,
  workers: 2,
  // Every retried test is named at the end of the run (a flake must be seen, not hidden).
  reporter: [["list"], ["./e2e/retryReporter.ts"]],
});
