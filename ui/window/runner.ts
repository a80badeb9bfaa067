// The runner and browser for suites kept outside ui/ (the window benchmark), resolved here.
export { chromium, expect, test } from "@playwright/test";
