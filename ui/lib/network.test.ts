import { QueryObserver } from "@tanstack/react-query";
import { afterEach, describe, expect, it, vi } from "vitest";
import {
  createQueryClient,
  isNetworkError,
  networkRetryDelay,
  shouldRetryQuery,
  withNetworkRetry,
} from "./network";

describe("isNetworkError", () => {
  it.each([
    ["dispatch failure", true],
    ["error sending request for url (https://sts.amazonaws.com/)", true],
    ["tcp connect error: Connection refused (os error 111)", true],
    ["CONNECTION RESET by peer", true],
    ["operation timed out", true],
    ["dns error: failed to lookup address information", true],
    ["TypeError: Failed to fetch", true],
    ["Load failed", true],
    ["load failed", false],
    ["networkerror when attempting to fetch", false],
    ["AccessDenied: not authorized", false],
    ["ValidationError", false],
  ])("%s -> %s", (text, expected) => {
    expect(isNetworkError(text)).toBe(expected);
    expect(isNetworkError(new Error(text))).toBe(expected);
  });
});

describe("retry rules", () => {
  it("retries network failures twice, after 2 s and 4 s", () => {
    expect([0, 1, 2].map((n) => shouldRetryQuery(n, "broken pipe"))).toEqual([
      true,
      true,
      false,
    ]);
    expect(shouldRetryQuery(0, "AccessDenied")).toBe(false);
    expect([0, 1].map(networkRetryDelay)).toEqual([2000, 4000]);
  });

  it("withNetworkRetry tries three times, then gives up", async () => {
    const sleeps: number[] = [];
    const op = vi.fn().mockRejectedValue(new Error("error sending request"));
    await expect(
      withNetworkRetry(op, async (ms) => void sleeps.push(ms)),
    ).rejects.toThrow("error sending request");
    expect(op).toHaveBeenCalledTimes(3);
    expect(sleeps).toEqual([2000, 4000]);
  });

  it("withNetworkRetry rethrows any other failure at once", async () => {
    const op = vi.fn().mockRejectedValue("AccessDenied");
    await expect(withNetworkRetry(op, async () => undefined)).rejects.toBe(
      "AccessDenied",
    );
    expect(op).toHaveBeenCalledTimes(1);
  });
});

describe("query client", () => {
  afterEach(() => vi.useRealTimers());

  async function runQuery(error: string) {
    vi.useFakeTimers();
    const client = createQueryClient();
    const calls: number[] = [];
    const observer = new QueryObserver(client, {
      queryKey: ["probe", error],
      queryFn: () => {
        calls.push(Date.now());
        return Promise.reject(new Error(error));
      },
    });
    const unsubscribe = observer.subscribe(() => undefined);
    await vi.advanceTimersByTimeAsync(10_000);
    const result = observer.getCurrentResult();
    unsubscribe();
    client.clear();
    return { calls: calls.map((t) => t - calls[0]), status: result.status };
  }

  it("retries a network failure after 2 s and 4 s, then fails", async () => {
    expect(await runQuery("error sending request")).toEqual({
      calls: [0, 2000, 6000],
      status: "error",
    });
  });

  it("fails at once on any other error", async () => {
    expect(await runQuery("AccessDenied")).toEqual({
      calls: [0],
      status: "error",
    });
  });

  it("keeps the cache defaults", () => {
    const q = createQueryClient().getDefaultOptions();
    expect(q.queries).toMatchObject({
      staleTime: 300_000,
      gcTime: 600_000,
      refetchOnWindowFocus: false,
    });
    expect(q.mutations?.retry).toBe(false);
  });
});
