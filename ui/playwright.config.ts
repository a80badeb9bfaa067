import { defineConfig } from "@playwright/test";

// Debian's chromium, never a downloaded browser.
export default defineConfig({
  testDir: "e2e",
  outputDir: "test-results/playwright",
  globalSetup: "./e2e/globalSetup.ts",
  // Budgets for a machine busy with other work (CI shares it): only a hung test reaches them
  // (at a load of 70 a healthy upload spec took over 90 s). A test that fails twice fails.
  timeout: 180_000,
  expect: { timeout: 30_000 },
  retries: 1,
  fullyParallel: true,
  workers: 4,
  // Every retried test is named at the end of the run (a flake must be seen, not hidden).
  reporter: [["list"], ["./e2e/retryReporter.ts"]],
  use: {
    headless: true,
    viewport: { width: 1280, height: 900 },
    launchOptions: {
      executablePath: process.env.CHROMIUM_BIN ?? "/usr/bin/chromium",
      args: ["--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage"],
    },
    trace: "off",
  },
});
