import { act, renderHook, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("./PricingCredentials", () => ({
  NAMESPACE: "ec2-instances",
  // Signed out: nothing is priced, so the list is only what is stored.
  usePricingCredentials: () => ({
    credentials: null,
    reportFailure: () => undefined,
  }),
}));

import { persistentStorage } from "../../lib/storage";
import type { CompareEntry } from "./compare";
import { makeEntry, tabById } from "./tabs";
import { useCompareList } from "./useCompareList";

const tab = tabById("ec2");
const KEY = `stratodesk-ec2-instances-${tab.keys.compare}`;
const entry = (name: string) =>
  makeEntry(tab, name, "us-east-1", "catalog", null);
const SAVED = [entry("m5.large"), entry("r6g.xlarge")];

const ids = (list: CompareEntry[] | null) => (list ?? []).map((e) => e.id);
const stored = () =>
  JSON.parse(window.localStorage.getItem(KEY) ?? "null") as
    CompareEntry[] | null;

// A store whose read answers only when the test lets it, as a busy machine's IndexedDB does.
function lateStore() {
  const real = persistentStorage.getItem;
  const waiting: (() => void)[] = [];
  vi.spyOn(persistentStorage, "getItem").mockImplementation(
    (key) =>
      new Promise((resolve, reject) =>
        waiting.push(() => void real(key).then(resolve, reject)),
      ),
  );
  return {
    waiting: () => waiting.length,
    release: () => act(async () => waiting.splice(0).forEach((go) => go())),
  };
}

beforeEach(() => {
  window.localStorage.clear();
  window.localStorage.setItem(KEY, JSON.stringify(SAVED));
});
afterEach(() => vi.restoreAllMocks());

describe("the compare list changed before its stored entries have loaded (Issue69)", () => {
  it.each<
    [string, (list: ReturnType<typeof useCompareList>) => unknown, string[]]
  >([
    [
      "an added type joins the two saved ones",
      (list) =>
        list.add("t3.micro", "us-east-1", undefined, {
          name: "t3.micro",
          spec: null,
        }),
      [...ids(SAVED), "t3.micro@us-east-1"],
    ],
    [
      "a removal takes out only that entry",
      (list) => list.remove("m5.large@us-east-1"),
      ["r6g.xlarge@us-east-1"],
    ],
  ])("%s", async (_, change, want) => {
    const store = lateStore();
    const { result } = renderHook(() => useCompareList(tab));
    await waitFor(() => expect(store.waiting()).toBe(1));
    await act(async () => {
      await change(result.current);
    });
    await store.release();
    await waitFor(() => expect(ids(result.current.entries)).toEqual(want));
    await waitFor(() => expect(ids(stored())).toEqual(want));
  });
});
