import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "@playwright/test";
import type { WindowApp } from "./windowApp";
import { screenshot } from "./windowApp";

// After a failed test: a screenshot, what the driver and the application wrote, and how the
// application ended.
export async function reportFailure(app: WindowApp | undefined) {
  if (!app || test.info().status === test.info().expectedStatus) return;
  await screenshot(app.browser, "failed").catch(() => undefined);
  console.log(app.output());
  console.log(
    "status:",
    existsSync(join(app.state, "status"))
      ? readFileSync(join(app.state, "status"), "utf8")
      : "running",
  );
}
