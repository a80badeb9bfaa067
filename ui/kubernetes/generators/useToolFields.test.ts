import { act, renderHook, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { persistentStorage } from "../../lib/storage";
import { useToolFields } from "./useToolFields";

const TOOL = "tool-form";
const key = (field: string) => `stratodesk-${TOOL}-${field}`;
const defaults = { name: "my-secret", namespace: "default", wrap: false };
type Form = typeof defaults;

// Reads that answer only when the test lets them, each with what storage held when asked.
function heldReads() {
  const real = persistentStorage.getItem;
  const waiting: (() => void)[] = [];
  vi.spyOn(persistentStorage, "getItem").mockImplementation((k) => {
    const read = real(k);
    return new Promise<string | null>((resolve, reject) => {
      waiting.push(() => void read.then(resolve, reject));
    });
  });
  return {
    waiting: () => waiting.length,
    release: () =>
      act(async () =>
        waiting
          .splice(0)
          .reverse()
          .forEach((go) => go()),
      ),
  };
}

const storedForm = () =>
  Object.fromEntries(
    Object.keys(defaults).map((f) => [
      f,
      JSON.parse(window.localStorage.getItem(key(f)) ?? "null") as unknown,
    ]),
  );

beforeEach(async () => {
  vi.restoreAllMocks();
  window.localStorage.clear();
  for (const f of Object.keys(defaults))
    await persistentStorage.removeItem(key(f));
});

interface Case {
  change: (
    set: <K extends keyof Form>(k: K, v: Form[K]) => void,
    setMany: (p: Partial<Form>) => void,
  ) => void;
  unmount?: boolean;
  // The fields typed, shown at once; then the whole form once loaded.
  typed: Partial<Form>;
  shows?: Form;
  keeps: Record<string, unknown>;
}

describe("a field typed while the stored form loads (Issue64)", () => {
  it.each<[string, Case]>([
    [
      "stays over its stored value; the other fields take theirs",
      {
        change: (set) => set("name", "typed"),
        typed: { name: "typed" },
        shows: { name: "typed", namespace: "stored-ns", wrap: true },
        keeps: { name: "typed", namespace: "stored-ns", wrap: true },
      },
    ],
    [
      "is written when the view closes before the store answers",
      {
        change: (_, setMany) => setMany({ name: "typed", wrap: false }),
        unmount: true,
        typed: { name: "typed", wrap: false },
        keeps: { name: "typed", namespace: "stored-ns", wrap: false },
      },
    ],
    [
      "set to undefined removes its entry",
      {
        change: (_, setMany) =>
          setMany({ namespace: undefined } as unknown as Partial<Form>),
        typed: { namespace: undefined } as unknown as Partial<Form>,
        shows: {
          name: "stored-name",
          namespace: undefined,
          wrap: true,
        } as unknown as Form,
        keeps: { name: "stored-name", namespace: null, wrap: true },
      },
    ],
  ])("%s", async (_, c) => {
    window.localStorage.setItem(key("name"), '"stored-name"');
    window.localStorage.setItem(key("namespace"), '"stored-ns"');
    window.localStorage.setItem(key("wrap"), "true");
    const store = heldReads();
    const { result, unmount } = renderHook(() => useToolFields(TOOL, defaults));
    await waitFor(() => expect(store.waiting()).toBe(3));
    expect(result.current.loaded).toBe(false);
    act(() => c.change(result.current.set, result.current.setMany));
    expect(result.current.values).toMatchObject(c.typed);
    if (c.unmount) unmount();
    await store.release();
    if (c.shows) {
      await waitFor(() => expect(result.current.loaded).toBe(true));
      expect(result.current.values).toEqual(c.shows);
    }
    await waitFor(() => expect(storedForm()).toEqual(c.keeps));
  });
});

it("values read from storage are not written back", async () => {
  window.localStorage.setItem(key("name"), '"stored-name"');
  const setItem = vi.spyOn(persistentStorage, "setItem");
  const { result } = renderHook(() => useToolFields(TOOL, defaults));
  await waitFor(() => expect(result.current.loaded).toBe(true));
  expect(result.current.values.name).toBe("stored-name");
  expect(setItem).not.toHaveBeenCalled();
  act(() => result.current.set("wrap", true));
  await waitFor(() =>
    expect(window.localStorage.getItem(key("wrap"))).toBe("true"),
  );
  expect(setItem).toHaveBeenCalledTimes(1);
});
