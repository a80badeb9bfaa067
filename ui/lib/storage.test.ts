import { beforeEach, describe, expect, it, vi } from "vitest";
import { persistentStorage, storageKey } from "./storage";

const KEY = "stratodesk-test-value";

beforeEach(async () => {
  window.localStorage.clear();
  await persistentStorage.removeFromIndexedDB(KEY);
  vi.restoreAllMocks();
});

describe("persistentStorage placement", () => {
  it.each([
    [2560, "localStorage"],
    [2561, "indexedDB"],
  ] as const)("a text of %i characters goes to %s", async (length, where) => {
    await persistentStorage.setItem(KEY, "x".repeat(length));
    expect(await persistentStorage.getStorageLocation(KEY)).toBe(where);
    expect(await persistentStorage.getItem(KEY)).toHaveLength(length);
  });

  it("moving a value between stores leaves exactly one copy", async () => {
    await persistentStorage.setItem(KEY, "small");
    await persistentStorage.setItem(KEY, "y".repeat(4000));
    expect(window.localStorage.getItem(KEY)).toBeNull();
    expect(await persistentStorage.getStorageLocation(KEY)).toBe("indexedDB");
    await persistentStorage.setItem(KEY, "small again");
    expect(await persistentStorage.getStorageLocation(KEY)).toBe(
      "localStorage",
    );
    expect(await persistentStorage.getItemIndexedDB(KEY)).toBeNull();
  });

  it("falls back to IndexedDB when local storage refuses", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("quota", "QuotaExceededError");
    });
    await persistentStorage.setItem(KEY, "tiny");
    expect(await persistentStorage.getItemIndexedDB(KEY)).toBe("tiny");
    expect(console.warn).toHaveBeenCalledWith(
      expect.stringMatching(
        /^localStorage failed for stratodesk-test-value \(0\.0KB\), falling back to IndexedDB:$/,
      ),
      expect.anything(),
    );
  });
});

describe("persistentStorage reading", () => {
  it.each([
    ["the longer local copy", "longer text", "short", "localStorage"],
    ["the IndexedDB copy on a tie", "same", "SAME", "indexedDB"],
    ["the longer IndexedDB copy", "a", "longer text", "indexedDB"],
  ] as const)(
    "a key in both stores keeps %s and drops the other",
    async (_name, local, indexed, kept) => {
      vi.spyOn(console, "warn").mockImplementation(() => undefined);
      window.localStorage.setItem(KEY, local);
      await persistentStorage.setItemIndexedDB(KEY, indexed);
      const expected = kept === "localStorage" ? local : indexed;
      expect(await persistentStorage.getItem(KEY)).toBe(expected);
      expect(await persistentStorage.getStorageLocation(KEY)).toBe(kept);
    },
  );

  it("removeItem clears both stores", async () => {
    window.localStorage.setItem(KEY, "a");
    await persistentStorage.setItemIndexedDB(KEY, "b");
    await persistentStorage.removeItem(KEY);
    expect(await persistentStorage.getStorageLocation(KEY)).toBe("none");
    expect(await persistentStorage.getItem(KEY)).toBeNull();
  });
});

it("storage keys carry the product word and the namespace", () => {
  expect(storageKey("column-widths", "eks-workloads")).toBe(
    "stratodesk-eks-workloads-column-widths",
  );
  expect(storageKey("pinned")).toBe("stratodesk-pinned");
});

describe("persistentStorage order (Issue60)", () => {
  const big = "x".repeat(4000);
  it.each<[string, (key: string) => Promise<unknown>[], string | null]>([
    [
      "a small write after a large one",
      (k) => [
        persistentStorage.setItem(k, big),
        persistentStorage.setItem(k, "small"),
      ],
      "small",
    ],
    [
      "a large write after a small one",
      (k) => [
        persistentStorage.setItem(k, "small"),
        persistentStorage.setItem(k, big),
      ],
      big,
    ],
    [
      "a removal after a large write",
      (k) => [
        persistentStorage.setItem(k, big),
        persistentStorage.removeItem(k),
      ],
      null,
    ],
  ])("%s, both under way at once, leaves the later", async (_, ops, want) => {
    await Promise.all(ops(KEY));
    expect(await persistentStorage.getItem(KEY)).toBe(want);
  });

  it("a read asked for after a write answers what was written", async () => {
    await persistentStorage.setItem(KEY, big);
    const write = persistentStorage.setItem(KEY, "small");
    expect(await persistentStorage.getItem(KEY)).toBe("small");
    await write;
  });
});
