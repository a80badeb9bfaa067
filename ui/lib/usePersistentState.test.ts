import { act, renderHook, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { persistentStorage } from "./storage";
import { usePersistentState } from "./usePersistentState";

beforeEach(async () => {
  window.localStorage.clear();
  await persistentStorage.removeItem("stratodesk-grid-widths");
  await persistentStorage.removeItem("stratodesk-grid-other");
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
      [
        "a stored value: an update applies over it",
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
