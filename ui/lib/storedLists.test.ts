import { act, renderHook, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("./log", () => ({
  debug: vi.fn(async () => undefined),
  error: vi.fn(),
  info: vi.fn(),
  warn: vi.fn(),
  trace: vi.fn(),
}));
vi.mock("./ipc", async () => ({
  errorText: (e: unknown) => (e instanceof Error ? e.message : String(e)),
  invoke: (await import("./heldBackend.fixture")).heldInvoke,
}));

import {
  held,
  kept,
  release,
  resetHeldBackend,
  sealed,
} from "./heldBackend.fixture";
import { resetSecureStoreForTests } from "./secureStorage";
import { persistentStorage } from "./storage";
import type { Next } from "./storedFields";
import { usePersistentState } from "./usePersistentState";
import { useSecureState } from "./useSecureState";

// A stored list as the pricing compare list keeps it: entries by id.
interface Entry {
  id: string;
}
type List = Entry[];
const SAVED: List = [{ id: "m5.large" }, { id: "r6g.xlarge" }];
const ADDED = { id: "t3.micro" };

// One store as a list's hook sees it: two entries saved, a read that answers only when let.
interface Harness {
  save(list: List): void;
  mount(): {
    value: () => List;
    loaded: () => boolean;
    set: (next: Next<List>) => void;
    clear: () => void;
  };
  // Lets every read (and, for the sealed store, every call to the back end) answer.
  release(): Promise<void>;
  readsWaiting(): number;
  kept(): List | null;
}

function plainStore(): Harness {
  const key = "stratodesk-pricing-compare";
  const waiting: (() => void)[] = [];
  const real = persistentStorage.getItem;
  vi.spyOn(persistentStorage, "getItem").mockImplementation(
    (k) =>
      new Promise((resolve, reject) =>
        waiting.push(() => void real(k).then(resolve, reject)),
      ),
  );
  return {
    save: (list) => window.localStorage.setItem(key, JSON.stringify(list)),
    mount() {
      const { result } = renderHook(() =>
        usePersistentState<List>("compare", [], "pricing"),
      );
      return {
        value: () => result.current[0],
        loaded: () => result.current[3],
        set: (next) => result.current[1](next),
        clear: () => result.current[2](),
      };
    },
    release: () => act(async () => waiting.splice(0).forEach((go) => go())),
    readsWaiting: () => waiting.length,
    kept: () => JSON.parse(window.localStorage.getItem(key) ?? "null") as List,
  };
}

function sealedStore(): Harness {
  const key = "stratodesk-encrypted-pricing-compare";
  return {
    save: (list) =>
      window.localStorage.setItem(key, sealed(JSON.stringify(list))),
    mount() {
      const { result } = renderHook(() =>
        useSecureState<List>("compare", [], "pricing"),
      );
      return {
        value: () => result.current[0],
        loaded: () => result.current[3],
        set: (next) => result.current[1](next),
        clear: () => result.current[2](),
      };
    },
    release: () => release(),
    readsWaiting: () => held.length,
    kept: () => JSON.parse(kept(key) ?? "null") as List | null,
  };
}

const add =
  (entry: Entry) =>
  (list: List): List =>
    list.some((e) => e.id === entry.id) ? list : [...list, entry];
const remove =
  (id: string) =>
  (list: List): List =>
    list.filter((e) => e.id !== id);

interface Case {
  // Asked before the stored list has loaded, each in its own turn.
  steps: ((api: ReturnType<Harness["mount"]>) => void)[];
  // What the store then holds (null: nothing), and so what a fresh view shows.
  keeps: List | null;
}

beforeEach(() => {
  window.localStorage.clear();
  resetSecureStoreForTests();
  resetHeldBackend();
});
afterEach(async () => {
  vi.restoreAllMocks();
  await persistentStorage.removeItem("stratodesk-pricing-compare");
});

describe.each([
  ["plain", plainStore],
  ["sealed", sealedStore],
])(
  "a %s stored list changed before it has loaded keeps what was saved (Issue69)",
  (_, makeStore) => {
    it.each<[string, Case]>([
      [
        "an add lands after the saved entries",
        { steps: [(l) => l.set(add(ADDED))], keeps: [...SAVED, ADDED] },
      ],
      [
        "a removal takes out only that entry",
        { steps: [(l) => l.set(remove("m5.large"))], keeps: [SAVED[1]] },
      ],
      [
        "an add of a saved entry adds nothing",
        { steps: [(l) => l.set(add(SAVED[0]))], keeps: SAVED },
      ],
      [
        "an add and a removal apply in order",
        {
          steps: [(l) => l.set(add(ADDED)), (l) => l.set(remove("r6g.xlarge"))],
          keeps: [SAVED[0], ADDED],
        },
      ],
      [
        "a replacement replaces the saved list",
        { steps: [(l) => l.set([ADDED])], keeps: [ADDED] },
      ],
      [
        "an add after a replacement builds on the replacement",
        {
          steps: [(l) => l.set([]), (l) => l.set(add(ADDED))],
          keeps: [ADDED],
        },
      ],
      [
        "a clear removes the saved list",
        { steps: [(l) => l.clear()], keeps: null },
      ],
    ])("%s", async (_, c) => {
      const store = makeStore();
      store.save(SAVED);
      const list = store.mount();
      await waitFor(() => expect(store.readsWaiting()).toBeGreaterThan(0));
      for (const step of c.steps) act(() => step(list));
      expect(list.loaded()).toBe(false);
      await store.release();
      await waitFor(() => expect(list.loaded()).toBe(true));
      expect(list.value()).toEqual(c.keeps ?? []);
      await store.release();
      await waitFor(() => expect(store.kept()).toEqual(c.keeps));
      // A fresh view shows what was kept.
      const again = store.mount();
      await waitFor(async () => {
        await store.release();
        expect(again.loaded()).toBe(true);
      });
      expect(again.value()).toEqual(c.keeps ?? []);
    });

    it("an update asked before the load writes nothing over the saved list until it has loaded", async () => {
      const store = makeStore();
      store.save(SAVED);
      const list = store.mount();
      await waitFor(() => expect(store.readsWaiting()).toBeGreaterThan(0));
      act(() => list.set(add(ADDED)));
      // The screen shows the add at once, on the default it shows meanwhile.
      expect(list.value()).toEqual([ADDED]);
      await act(async () => new Promise((r) => setTimeout(r, 20)));
      expect(store.kept()).toEqual(SAVED);
      await store.release();
      await waitFor(() => expect(store.kept()).toEqual([...SAVED, ADDED]));
    });
  },
);
