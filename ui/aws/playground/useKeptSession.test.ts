import { act, renderHook, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../../lib/log", async () => {
  const { debug } = await import("../../lib/heldBackend.fixture");
  return {
    debug: vi.fn(async (text: string) => void debug.push(text)),
    error: vi.fn(),
    info: vi.fn(),
    warn: vi.fn(),
    trace: vi.fn(),
  };
});
vi.mock("../../lib/ipc", async () => ({
  errorText: (e: unknown) => (e instanceof Error ? e.message : String(e)),
  invoke: (await import("../../lib/heldBackend.fixture")).heldInvoke,
}));

import {
  debug,
  held,
  kept,
  release,
  releaseOnce,
  resetHeldBackend,
  sealed,
} from "../../lib/heldBackend.fixture";
import { resetSecureStoreForTests } from "../../lib/secureStorage";
import type { Session } from "./useKeptSession";
import { useKeptSession } from "./useKeptSession";

const KEYS = "stratodesk-aws-playground-credentials";
const IDENTITY = "stratodesk-aws-playground-identity";
const session = (id: string): Session => ({
  keys: { accessKeyId: `AKIA${id}`, secretAccessKey: `s3cr3t-${id}` },
  identity: {
    Account: "123456789012",
    Arn: `arn:aws:iam::123456789012:user/${id}`,
    UserId: id,
  },
});
const keptSession = () => {
  const keys = kept(KEYS);
  const identity = kept(IDENTITY);
  return keys === null && identity === null
    ? null
    : {
        keys: JSON.parse(keys ?? "null") as unknown,
        identity: JSON.parse(identity ?? "null") as unknown,
      };
};

beforeEach(() => {
  localStorage.clear();
  resetSecureStoreForTests();
  resetHeldBackend();
});

type Api = ReturnType<typeof useKeptSession>;

describe("the playground's kept session follows the settings rule (Issue64)", () => {
  it.each<
    [
      string,
      {
        when: "loading" | "opening" | "loaded";
        steps: ((api: Api) => void)[];
        shows: Session | null;
      },
    ]
  >([
    [
      "a sign-in while the stored session loads stands",
      {
        when: "loading",
        steps: [(a) => void a.keep(session("new"))],
        shows: session("new"),
      },
    ],
    [
      "a sign-in while the stored session is opened stands",
      {
        when: "opening",
        steps: [(a) => void a.keep(session("new"))],
        shows: session("new"),
      },
    ],
    [
      "a sign-out while the stored session is opened leaves nothing",
      { when: "opening", steps: [(a) => a.forget()], shows: null },
    ],
    [
      "a sign-out right after a sign-in leaves nothing stored",
      {
        when: "loaded",
        steps: [(a) => void a.keep(session("new")), (a) => a.forget()],
        shows: null,
      },
    ],
  ])("%s", async (_, c) => {
    localStorage.setItem(KEYS, sealed(JSON.stringify(session("old").keys)));
    localStorage.setItem(
      IDENTITY,
      sealed(JSON.stringify(session("old").identity)),
    );
    const onRestored = vi.fn();
    const { result } = renderHook(() => useKeptSession(onRestored));
    await waitFor(() => expect(held.length).toBeGreaterThan(0));
    if (c.when === "opening") {
      await releaseOnce();
      expect(held.length).toBe(2);
    }
    if (c.when === "loaded") {
      await release();
      expect(result.current.session).toEqual(session("old"));
      expect(onRestored).toHaveBeenCalledTimes(1);
    }
    for (const step of c.steps) act(() => step(result.current));
    await release(true);
    expect(result.current.session).toEqual(c.shows);
    expect(keptSession()).toEqual(c.shows);
    if (c.when !== "loaded") expect(onRestored).not.toHaveBeenCalled();
    expect(debug.join("\n")).not.toContain("s3cr3t");
  });

  it("a stored session that is not JSON is logged without its text", async () => {
    localStorage.setItem(KEYS, sealed("s3cr3t-plain"));
    localStorage.setItem(IDENTITY, sealed("s3cr3t-plain"));
    const { result } = renderHook(() => useKeptSession(() => undefined));
    await release();
    expect(result.current.session).toBeNull();
    expect(debug).toContain(
      "Failed to load stored credentials: the stored text is not JSON",
    );
    expect(debug.join("\n")).not.toContain("s3cr3t");
  });
});
