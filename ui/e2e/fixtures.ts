import { test as base } from "@playwright/test";
import type { Bridge } from "./bridge";
import { startBridge } from "./bridge";

// One back end per worker; every test gets a fresh browser context, so storage starts empty.
export const test = base.extend<object, { bridge: Bridge }>({
  bridge: [
    // eslint-disable-next-line no-empty-pattern
    async ({}, use) => {
      const bridge = await startBridge();
      await use(bridge);
      await bridge.stop();
    },
    { scope: "worker" },
  ],
});

export { expect } from "@playwright/test";
