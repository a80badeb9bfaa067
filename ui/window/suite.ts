import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { test } from "@playwright/test";
import type { AwsWindow } from "./aws";
import { startAwsPeers } from "./aws";
import type { WindowApp } from "./windowApp";
import { screenshot } from "./windowApp";

export interface WindowSuite {
  // moto for the whole file, when asked for.
  aws: AwsWindow;
  // A scratch folder for the whole file, when asked for.
  dir: string;
  // The test's window: kept as a screenshot when the test fails, then stopped.
  app: WindowApp | undefined;
}

// The set-up a spec file shares: call once at the top of the file.
export function windowSuite(
  options: { aws?: boolean; dir?: string } = {},
): WindowSuite {
  const suite: WindowSuite = {
    aws: undefined as unknown as AwsWindow,
    dir: "",
    app: undefined,
  };
  test.beforeAll(async () => {
    if (options.aws) suite.aws = await startAwsPeers();
    if (options.dir)
      suite.dir = mkdtempSync(join(tmpdir(), `nebrix-window-${options.dir}-`));
  });
  test.afterEach(async () => {
    if (suite.app && test.info().status !== test.info().expectedStatus) {
      await screenshot(suite.app.browser, "failed").catch(() => undefined);
    }
    await suite.app?.stop();
    suite.app = undefined;
  });
  test.afterAll(async () => {
    await suite.aws?.stop();
    if (suite.dir) rmSync(suite.dir, { recursive: true, force: true });
  });
  return suite;
}
