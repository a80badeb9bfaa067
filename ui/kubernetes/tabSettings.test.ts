import { beforeEach, expect, it, vi } from "vitest";
import { persistentStorage } from "../lib/storage";
import { dropTabSettings } from "./tabSettings";

const big = "x".repeat(4000);
const keys = {
  small: "stratodesk-eks-viewer@t1-section",
  large: "stratodesk-eks-logs@t1-targets",
  // Written just before the tab closes; its IndexedDB write is still under way.
  late: "stratodesk-eks-helm@t1-columns",
  otherTab: "stratodesk-eks-viewer@t10-section",
  otherLarge: "stratodesk-eks-logs@t10-targets",
  shared: "stratodesk-eks-viewer-tabs",
};

beforeEach(async () => {
  vi.restoreAllMocks();
  window.localStorage.clear();
  for (const key of Object.values(keys))
    await persistentStorage.removeItem(key);
});

it("a closed tab's settings go from both stores, the other tabs' stay (Issue64)", async () => {
  await persistentStorage.setItem(keys.small, '"pods"');
  await persistentStorage.setItem(keys.large, big);
  await persistentStorage.setItem(keys.otherTab, '"nodes"');
  await persistentStorage.setItem(keys.otherLarge, big);
  await persistentStorage.setItem(keys.shared, "[]");
  expect(await persistentStorage.getStorageLocation(keys.large)).toBe(
    "indexedDB",
  );
  const late = persistentStorage.setItem(keys.late, big);
  await dropTabSettings("t1");
  await late;
  for (const key of [keys.small, keys.large, keys.late])
    expect(await persistentStorage.getStorageLocation(key)).toBe("none");
  expect(await persistentStorage.getItem(keys.otherTab)).toBe('"nodes"');
  expect(await persistentStorage.getItem(keys.otherLarge)).toBe(big);
  expect(await persistentStorage.getItem(keys.shared)).toBe("[]");
});

it("the default tab's settings are never dropped", async () => {
  const key = "stratodesk-eks-viewer@default-section";
  await persistentStorage.setItem(key, big);
  await dropTabSettings("default");
  expect(await persistentStorage.getItem(key)).toBe(big);
  await persistentStorage.removeItem(key);
});
