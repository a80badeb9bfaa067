import { act, renderHook, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { persistentStorage } from "./storage";
import { usePersistentState } from "./usePersistentState";

beforeEach(async () => {
  window.localStorage.clear();
  await persistentStorage.removeItem("stratodesk-grid-widths");
  await persistentStorage.removeItem("stratodesk-grid-other");
  await persistentStorage.removeItem("stratodesk-grid-picked");
  vi.restoreAllMocks();
});

it("loads the stored value without writing it back, then stores each change", async () => {
  window.localStorage.setItem("stratodesk-grid-widths", '{"id":120}');
  const setItem = vi.spyOn(persistentStorage, "setItem");
  const { result } = renderHook(() =>
    usePersistentState<Record<string, number>>("widths", {}, "grid"),
  );
  expect(result.current[3]).toBe(false);
  await waitFor(() => expect(result.current[3]).toBe(true));
  expect(result.current[0]).toEqual({ id: 120 });
  expect(setItem).not.toHaveBeenCalled();
  act(() => result.current[1]((w) => ({ ...w, name: 80 })));
  await waitFor(() =>
    expect(window.localStorage.getItem("stratodesk-grid-widths")).toBe(
      '{"id":120,"name":80}',
    ),
  );
});

it("an undefined value removes the key and clear restores the default", async () => {
  window.localStorage.setItem("stratodesk-grid-widths", "7");
  const { result } = renderHook(() =>
    usePersistentState<number | undefined>("widths", 1, "grid"),
  );
  await waitFor(() => expect(result.current[0]).toBe(7));
  act(() => result.current[1](undefined));
  await waitFor(() =>
    expect(window.localStorage.getItem("stratodesk-grid-widths")).toBeNull(),
  );
  act(() => result.current[1](9));
  await waitFor(() =>
    expect(window.localStorage.getItem("stratodesk-grid-widths")).toBe("9"),
  );
  act(() => result.current[2]());
  expect(result.current[0]).toBe(1);
  await waitFor(() =>
    expect(window.localStorage.getItem("stratodesk-grid-widths")).toBeNull(),
  );
});

it("text that is not JSON is warned about and the default stays", async () => {
  const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
  window.localStorage.setItem("stratodesk-grid-widths", "{broken");
  const { result } = renderHook(() =>
    usePersistentState("widths", "default", "grid"),
  );
  await waitFor(() => expect(result.current[3]).toBe(true));
  expect(result.current[0]).toBe("default");
  expect(warn).toHaveBeenCalledWith(
    "Failed to load stratodesk-grid-widths from storage:",
    expect.anything(),
  );
});

it("a change of key loads the new key's value, or its default when it has none", async () => {
  window.localStorage.setItem("stratodesk-grid-a", '"stored a"');
  const { result, rerender } = renderHook(
    ({ k }) => usePersistentState(k, "default", "grid"),
    {
      initialProps: { k: "a" },
    },
  );
  await waitFor(() => expect(result.current[0]).toBe("stored a"));
  rerender({ k: "b" });
  await waitFor(() => expect(result.current[3]).toBe(true));
  expect(result.current[0]).toBe("default");
  expect(window.localStorage.getItem("stratodesk-grid-b")).toBeNull();
  expect(window.localStorage.getItem("stratodesk-grid-a")).toBe('"stored a"');
});

// Storage that answers only when the test lets it, as a busy machine's IndexedDB does.
function slowStore() {
  const real = persistentStorage.getItem;
  const waiting: (() => void)[] = [];
  vi.spyOn(persistentStorage, "getItem").mockImplementation(
    (key) =>
      new Promise<string | null>((resolve, reject) => {
        waiting.push(() => real(key).then(resolve, reject));
      }),
  );
  return {
    waiting: () => waiting.length,
    release: () => act(async () => waiting.splice(0).forEach((go) => go())),
  };
}

type Widths = Record<string, number>;
const addName = (w: Widths): Widths => ({ ...w, name: 80 });

describe.each(["on mount", "after a change of key"])(
  "a change made while the store loads, %s (Issue56)",
  (when) => {
    it.each<[string, string | null, Widths | ((w: Widths) => Widths), Widths]>([
      ["nothing stored: the change is kept", null, { id: 5 }, { id: 5 }],
      ["a stored value: the change wins", '{"id":120}', { id: 5 }, { id: 5 }],
      // An update keeps what was saved: it applies to the stored value once read (Issue69).
      [
        "a stored value: an update applies to it once read",
        '{"id":120}',
        addName,
        { id: 120, name: 80 },
      ],
    ])("%s", async (_, stored, change, want) => {
      const store = slowStore();
      const key = when === "on mount" ? "widths" : "other";
      const { result, rerender } = renderHook(
        ({ k }) => usePersistentState<Widths>(k, {}, "grid"),
        { initialProps: { k: key } },
      );
      if (when !== "on mount") {
        await store.release();
        await waitFor(() => expect(result.current[3]).toBe(true));
        act(() => result.current[1]({ other: 1 }));
        rerender({ k: "widths" });
        // The new key shows its own default, not the last key's value.
        expect(result.current[0]).toEqual({});
      }
      if (stored !== null)
        window.localStorage.setItem("stratodesk-grid-widths", stored);
      await waitFor(() => expect(store.waiting()).toBe(1));
      expect(result.current[3]).toBe(false);
      act(() => result.current[1](change));
      expect(result.current[3]).toBe(false);
      await store.release();
      await waitFor(() => expect(result.current[3]).toBe(true));
      expect(result.current[0]).toEqual(want);
      await waitFor(() =>
        expect(
          JSON.parse(
            window.localStorage.getItem("stratodesk-grid-widths") ?? "null",
          ),
        ).toEqual(want),
      );
    });
  },
);

// Storage whose reads answer only when the test lets them, as a busy machine's IndexedDB does.
// A read takes what storage holds when it is asked, and answers that later.
function staleStore(readFails = false) {
  const real = persistentStorage.getItem;
  const waiting: (() => void)[] = [];
  vi.spyOn(persistentStorage, "getItem").mockImplementation((key) => {
    const read = real(key);
    return new Promise<string | null>((resolve, reject) => {
      waiting.push(() =>
        readFails
          ? reject(new Error("IndexedDB is gone"))
          : void read.then(resolve, reject),
      );
    });
  });
  return {
    waiting: () => waiting.length,
    // The oldest read answers last, as a second store answering late would.
    release: () =>
      act(async () =>
        waiting
          .splice(0)
          .reverse()
          .forEach((go) => go()),
      ),
  };
}

const stored = () =>
  JSON.parse(
    window.localStorage.getItem("stratodesk-grid-picked") ?? "null",
  ) as unknown;

type Picked = string[];
const toggle = (row: string) => (p: Picked) =>
  p.includes(row) ? p.filter((r) => r !== row) : [...p, row];

interface Case {
  stored: Picked | null;
  store?: "late" | "fails" | "twice" | "after unmount";
  change: (
    set: (next: Picked | ((p: Picked) => Picked)) => void,
    clear: () => void,
  ) => void;
  // What the screen shows before the store answers (when not `shows`), once it has answered,
  // and what storage then holds.
  first?: Picked;
  shows: Picked;
  keeps: Picked | null;
}

describe("a change made while the stored value loads (Issue60)", () => {
  it.each<[string, Case]>([
    [
      "is kept over a late stored value",
      {
        stored: ["a"],
        change: (set) => set(["b"]),
        shows: ["b"],
        keeps: ["b"],
      },
    ],
    [
      "an update waits for the stored value and applies to it (Issue69)",
      {
        stored: ["a"],
        change: (set) => set(toggle("b")),
        first: ["b"],
        shows: ["a", "b"],
        keeps: ["a", "b"],
      },
    ],
    [
      "two updates apply in order to the stored value (Issue69)",
      {
        stored: ["x"],
        change: (set) => {
          set(toggle("a"));
          set(toggle("x"));
        },
        first: ["a", "x"],
        shows: ["a"],
        keeps: ["a"],
      },
    ],
    [
      "a value after an update replaces both",
      {
        stored: ["x"],
        change: (set) => {
          set(toggle("a"));
          set(["b"]);
        },
        shows: ["b"],
        keeps: ["b"],
      },
    ],
    [
      "an update after a value builds on the value",
      {
        stored: ["x"],
        change: (set) => {
          set(["b"]);
          set(toggle("a"));
        },
        shows: ["b", "a"],
        keeps: ["b", "a"],
      },
    ],
    [
      "clear removes the stored key",
      { stored: ["a"], change: (_, clear) => clear(), shows: [], keeps: null },
    ],
    [
      "is kept when storage cannot be read",
      {
        stored: ["a"],
        store: "fails",
        change: (set) => set(["b"]),
        shows: ["b"],
        keeps: ["b"],
      },
    ],
    [
      "is not undone by an older read of the same key answering last",
      {
        stored: ["a"],
        store: "twice",
        change: (set) => set(["b"]),
        shows: ["b"],
        keeps: ["b"],
      },
    ],
    [
      "is written when the view closes before the store answers",
      {
        stored: ["a"],
        store: "after unmount",
        change: (set) => set(toggle("b")),
        first: ["b"],
        shows: ["a", "b"],
        keeps: ["a", "b"],
      },
    ],
  ])("%s", async (_, c) => {
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    if (c.stored)
      window.localStorage.setItem(
        "stratodesk-grid-picked",
        JSON.stringify(c.stored),
      );
    const store = staleStore(c.store === "fails");
    const setItem = vi.spyOn(persistentStorage, "setItem");
    const { result, rerender, unmount } = renderHook(
      ({ k }) => usePersistentState<Picked>(k, [], "grid"),
      { initialProps: { k: "picked" } },
    );
    if (c.store === "twice") {
      // Away to another key and back: two reads of this key are under way.
      rerender({ k: "other" });
      rerender({ k: "picked" });
      await waitFor(() => expect(store.waiting()).toBe(3));
    } else await waitFor(() => expect(store.waiting()).toBe(1));
    expect(result.current[0]).toEqual([]);
    act(() => c.change(result.current[1], result.current[2]));
    expect(result.current[0]).toEqual(c.first ?? c.shows);
    if (c.store === "after unmount") unmount();
    await store.release();
    if (c.store !== "after unmount") {
      await waitFor(() => expect(result.current[3]).toBe(true));
      expect(result.current[0]).toEqual(c.shows);
    }
    await waitFor(() => expect(stored()).toEqual(c.keeps));
    if (c.keeps === null) expect(setItem).not.toHaveBeenCalled();
    // A fresh view of the key reads what was kept.
    vi.mocked(persistentStorage.getItem).mockRestore();
    const again = renderHook(() =>
      usePersistentState<Picked>("picked", [], "grid"),
    );
    await waitFor(() => expect(again.result.current[3]).toBe(true));
    expect(again.result.current[0]).toEqual(c.keeps ?? []);
  });

  it("a write that fails is warned about and the value stays on screen", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    vi.spyOn(persistentStorage, "setItem").mockRejectedValue(
      new Error("Failed to save stratodesk-grid-picked to any storage: full"),
    );
    const { result } = renderHook(() =>
      usePersistentState<Picked>("picked", [], "grid"),
    );
    await waitFor(() => expect(result.current[3]).toBe(true));
    act(() => result.current[1](["a"]));
    await waitFor(() =>
      expect(warn).toHaveBeenCalledWith(
        "Failed to save stratodesk-grid-picked to storage:",
        expect.any(Error),
      ),
    );
    expect(result.current[0]).toEqual(["a"]);
  });
});
