import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { test as base } from "@playwright/test";
import type { Bridge } from "./bridge";
import { startBridge } from "./bridge";

// One back end per worker; every test gets a fresh browser context, so storage starts empty.
// `scratch(prefix)` makes a folder under the system's temporary folder that goes with the test.
export const test = base.extend<
  { scratch: (prefix: string) => string },
  { bridge: Bridge }
>({
  bridge: [
    // eslint-disable-next-line no-empty-pattern
    async ({}, use) => {
      const bridge = await startBridge();
      await use(bridge);
      await bridge.stop();
    },
    { scope: "worker" },
  ],
  // eslint-disable-next-line no-empty-pattern
  scratch: async ({}, provide) => {
    const made: string[] = [];
    await provide((prefix) => {
      const dir = mkdtempSync(join(tmpdir(), prefix));
      made.push(dir);
      return dir;
    });
    for (const dir of made) rmSync(dir, { recursive: true, force: true });
  },
});

export { expect } from "@playwright/test";
