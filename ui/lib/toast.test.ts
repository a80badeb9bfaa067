import { act, renderHook } from "@testing-library/react";
import { afterEach, expect, it, vi } from "vitest";
import { toast, useToast } from "./toast";

afterEach(() => vi.useRealTimers());

it("holds one toast: a second replaces the first, and it closes after its duration", () => {
  vi.useFakeTimers();
  const { result } = renderHook(() => useToast());
  act(() => void toast({ title: "first" }));
  act(() => void toast({ title: "second", duration: 1000 }));
  expect(result.current.toasts.map((t) => [t.title, t.open])).toEqual([
    ["second", true],
  ]);
  act(() => vi.advanceTimersByTime(999));
  expect(result.current.toasts[0].open).toBe(true);
  act(() => vi.advanceTimersByTime(1));
  expect(result.current.toasts[0].open).toBe(false);
});
