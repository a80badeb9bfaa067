import { act, renderHook, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("./log", async () => {
  const { debug } = await import("./heldBackend.fixture");
  return {
    debug: vi.fn(async (text: string) => void debug.push(text)),
    error: vi.fn(),
    info: vi.fn(),
    warn: vi.fn(),
    trace: vi.fn(),
  };
});
vi.mock("./ipc", async () => ({
  errorText: (e: unknown) => (e instanceof Error ? e.message : String(e)),
  invoke: (await import("./heldBackend.fixture")).heldInvoke,
}));

import {
  getSecureItem,
  removeSecureItem,
  resetSecureStoreForTests,
  setSecureItem,
} from "./secureStorage";
import {
  debug,
  held,
  kept,
  release,
  releaseOnce,
  resetHeldBackend,
  sealed,
} from "./heldBackend.fixture";
import { useSecureState } from "./useSecureState";

const KEY = "stratodesk-encrypted-tool-input";

beforeEach(() => {
  localStorage.clear();
  resetSecureStoreForTests();
  resetHeldBackend();
});

type Api = ReturnType<typeof useSecureState<string>>;

interface Case {
  // The plaintext stored before the view opens (JSON text of the value, or any text).
  stored: string | null;
  // When the change is made: while the store gets ready, while the stored value is opened, or
  // once it has loaded.
  when: "loading" | "opening" | "loaded";
  // Steps, each in its own turn of the screen.
  change: ((set: Api[1], clear: Api[2]) => void)[];
  unmount?: boolean;
  // What the screen shows before the store answers, when not `shows`.
  first?: string;
  shows: string;
  keeps: string | null;
}

describe("a sealed value follows the settings rule (Issue64)", () => {
  it.each<[string, Case]>([
    [
      "a change while the secret loads wins over the stored one",
      {
        stored: '"s3cr3t-old"',
        when: "loading",
        change: [(set) => set("s3cr3t-mine")],
        shows: "s3cr3t-mine",
        keeps: '"s3cr3t-mine"',
      },
    ],
    [
      "a change while the secret is opened wins over it",
      {
        stored: '"s3cr3t-old"',
        when: "opening",
        change: [(set) => set("s3cr3t-mine")],
        shows: "s3cr3t-mine",
        keeps: '"s3cr3t-mine"',
      },
    ],
    [
      "a change while loading over an empty store is written",
      {
        stored: null,
        when: "loading",
        change: [(set) => set("s3cr3t-mine")],
        shows: "s3cr3t-mine",
        keeps: '"s3cr3t-mine"',
      },
    ],
    [
      "a change is written when the view closes before the store answers",
      {
        stored: '"s3cr3t-old"',
        when: "loading",
        change: [(set) => set("s3cr3t-mine")],
        unmount: true,
        shows: "s3cr3t-mine",
        keeps: '"s3cr3t-mine"',
      },
    ],
    [
      "an update while the secret loads applies to it once read (Issue69)",
      {
        stored: '"s3cr3t-old"',
        when: "loading",
        change: [(set) => set((v) => `${v}+s3cr3t-x`)],
        first: "+s3cr3t-x",
        shows: "s3cr3t-old+s3cr3t-x",
        keeps: '"s3cr3t-old+s3cr3t-x"',
      },
    ],
    [
      "an update while the secret is opened applies to it once read (Issue69)",
      {
        stored: '"s3cr3t-old"',
        when: "opening",
        change: [(set) => set((v) => `${v}+s3cr3t-x`)],
        first: "+s3cr3t-x",
        shows: "s3cr3t-old+s3cr3t-x",
        keeps: '"s3cr3t-old+s3cr3t-x"',
      },
    ],
    [
      "an update is applied and written when the view closes before the store answers (Issue69)",
      {
        stored: '"s3cr3t-old"',
        when: "loading",
        change: [(set) => set((v) => `${v}+s3cr3t-x`)],
        unmount: true,
        first: "+s3cr3t-x",
        shows: "s3cr3t-old+s3cr3t-x",
        keeps: '"s3cr3t-old+s3cr3t-x"',
      },
    ],
    [
      "clear while the secret loads: the stored value does not come back",
      {
        stored: '"s3cr3t-old"',
        when: "opening",
        change: [(_, clear) => clear()],
        shows: "",
        keeps: null,
      },
    ],
    [
      "clear right after a change: its late sealing is not written",
      {
        stored: '"s3cr3t-old"',
        when: "loaded",
        change: [(set) => set("s3cr3t-1"), (_, clear) => clear()],
        shows: "",
        keeps: null,
      },
    ],
    [
      "two changes sealed out of order keep the later",
      {
        stored: null,
        when: "loaded",
        change: [(set) => set("s3cr3t-first"), (set) => set("s3cr3t-second")],
        shows: "s3cr3t-second",
        keeps: '"s3cr3t-second"',
      },
    ],
    [
      "a stored text that is not JSON reads as empty, and changes are still saved",
      {
        stored: "s3cr3t-not-json",
        when: "loaded",
        change: [(set) => set("s3cr3t-mine")],
        shows: "s3cr3t-mine",
        keeps: '"s3cr3t-mine"',
      },
    ],
  ])("%s", async (_, c) => {
    if (c.stored !== null) localStorage.setItem(KEY, sealed(c.stored));
    const { result, unmount } = renderHook(() =>
      useSecureState<string>("input", "", "tool"),
    );
    await waitFor(() => expect(held.length).toBeGreaterThan(0));
    if (c.when === "loaded") {
      await release();
      expect(result.current[3]).toBe(true);
      expect(result.current[4]).toBe(true);
    }
    if (c.when === "opening") {
      // Ready: the read has taken the stored text and waits for it to be opened.
      await releaseOnce();
      expect(held.length).toBe(1);
    }
    for (const step of c.change)
      act(() => step(result.current[1], result.current[2]));
    expect(result.current[0]).toBe(c.first ?? c.shows);
    if (c.unmount) unmount();
    // Answers come newest first: an older sealing or read finishing last must not win.
    await release(true);
    if (!c.unmount) {
      expect(result.current[3]).toBe(true);
      expect(result.current[4]).toBe(true);
      expect(result.current[0]).toBe(c.shows);
    }
    expect(kept(KEY)).toBe(c.keeps);
    // A fresh view reads what was kept.
    const again = renderHook(() => useSecureState<string>("input", "", "tool"));
    await release();
    expect(again.result.current[0]).toBe(
      c.keeps === null ? "" : (JSON.parse(c.keeps) as string),
    );
    // The log names keys and failures only.
    expect(debug.join("\n")).not.toContain("s3cr3t");
  });

  it("a new namespace starts from the initial value and writes nothing under its key", async () => {
    localStorage.setItem(
      "stratodesk-encrypted-a-input",
      sealed('"s3cr3t-of-a"'),
    );
    const { result, rerender } = renderHook(
      ({ ns }) => useSecureState<string>("input", "", ns),
      { initialProps: { ns: "a" } },
    );
    await release();
    expect(result.current[0]).toBe("s3cr3t-of-a");
    rerender({ ns: "b" });
    expect(result.current[0]).toBe("");
    await release();
    expect(result.current[0]).toBe("");
    expect(result.current[3]).toBe(true);
    expect(localStorage.getItem("stratodesk-encrypted-b-input")).toBeNull();
    expect(kept("stratodesk-encrypted-a-input")).toBe('"s3cr3t-of-a"');
  });
});

describe("sealed storage runs the operations of a key in the order asked (Issue64)", () => {
  it.each<[string, () => Promise<unknown>[], string | null]>([
    [
      "two writes",
      () => [setSecureItem(KEY, "first"), setSecureItem(KEY, "second")],
      "second",
    ],
    [
      "a removal while a write is sealed",
      () => {
        const write = setSecureItem(KEY, "first");
        removeSecureItem(KEY);
        return [write];
      },
      null,
    ],
    [
      "a write after a removal",
      () => {
        const first = setSecureItem(KEY, "first");
        removeSecureItem(KEY);
        return [first, setSecureItem(KEY, "second")];
      },
      "second",
    ],
  ])("%s, answered newest first, leave the later", async (_, ops, want) => {
    localStorage.setItem(KEY, sealed("old"));
    const done = Promise.all(ops());
    await release(true);
    await done;
    expect(kept(KEY)).toBe(want);
  });

  it("a read asked for after a write answers what was written", async () => {
    localStorage.setItem(KEY, sealed("old"));
    const write = setSecureItem(KEY, "new");
    const read = getSecureItem(KEY);
    await release(true);
    await write;
    expect(await read).toBe("new");
  });
});

describe("the first start's move of older values runs in each key's order (Issue69)", () => {
  // The playground once kept this one as plain JSON; the first start seals it.
  const OLD = "stratodesk-aws-playground-credentials";
  const BEFORE = '{"accessKeyId":"AKIAs3cr3t-old"}';

  it.each<[string, "ready" | "sealing", () => Promise<unknown>, string | null]>(
    [
      [
        "a removal before the store is ready leaves nothing stored",
        "ready",
        async () => removeSecureItem(OLD),
        null,
      ],
      [
        "a removal while the old value is sealed leaves nothing stored",
        "sealing",
        async () => removeSecureItem(OLD),
        null,
      ],
      [
        "a write asked during the move is kept over the moved value",
        "sealing",
        () => setSecureItem(OLD, "mine"),
        "mine",
      ],
      [
        "a removal then a write keeps the write",
        "sealing",
        () => {
          removeSecureItem(OLD);
          return setSecureItem(OLD, "mine");
        },
        "mine",
      ],
    ],
  )("%s", async (_, when, step, want) => {
    localStorage.setItem(OLD, BEFORE);
    const first = getSecureItem("stratodesk-encrypted-tool-input");
    // Held: the back end's readiness.
    await waitFor(() => expect(held.length).toBe(1));
    if (when === "sealing") {
      await releaseOnce();
      // Held: the sealing of the old value.
      expect(held.length).toBe(1);
      expect(localStorage.getItem(OLD)).toBe(BEFORE);
    }
    const done = step();
    const read = getSecureItem(OLD);
    // Newest first: the move's sealing answers after anything asked later.
    await release(true);
    await Promise.all([first, done]);
    expect(await read).toBe(want);
    expect(kept(OLD)).toBe(want);
  });

  it("a read asked during the move answers the moved value", async () => {
    localStorage.setItem(OLD, BEFORE);
    const read = getSecureItem(OLD);
    await release(true);
    expect(await read).toBe(BEFORE);
    expect(kept(OLD)).toBe(BEFORE);
  });
});
