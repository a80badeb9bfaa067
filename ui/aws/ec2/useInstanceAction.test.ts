import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import * as toasts from "../../lib/toast";
import { SECOND_RELOAD_MS, useInstanceAction } from "./useInstanceAction";

describe("useInstanceAction", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  it("on success closes the dialog, clears the selection and reloads now and 5 s later", async () => {
    const run = vi.fn().mockResolvedValue([]);
    const reload = vi.fn();
    const done = vi.fn();
    const { result } = renderHook(() => useInstanceAction(run, reload, done));
    act(() =>
      result.current.setPending({ action: "stop", ids: ["i-1", "i-2"] }),
    );
    await act(() => result.current.confirm("stop", ["i-1"]));
    expect(run).toHaveBeenCalledWith("stop", ["i-1"]);
    expect(result.current.pending).toBeNull();
    expect(done).toHaveBeenCalledOnce();
    expect(reload).toHaveBeenCalledTimes(1);
    act(() => vi.advanceTimersByTime(SECOND_RELOAD_MS));
    expect(reload).toHaveBeenCalledTimes(2);
  });

  it("on failure keeps the dialog open and shows the command's text under the action's title", async () => {
    const shown = vi.spyOn(toasts, "toast");
    const run = vi
      .fn()
      .mockRejectedValue("StartInstances: IncorrectInstanceState: not stopped");
    const reload = vi.fn();
    const done = vi.fn();
    const { result } = renderHook(() => useInstanceAction(run, reload, done));
    act(() => result.current.setPending({ action: "start", ids: ["i-1"] }));
    await act(() => result.current.confirm("start", ["i-1"]));
    expect(result.current.pending).toEqual({ action: "start", ids: ["i-1"] });
    expect(result.current.busy).toBe(false);
    expect(shown).toHaveBeenCalledWith({
      title: "Start failed",
      description: "StartInstances: IncorrectInstanceState: not stopped",
      variant: "destructive",
    });
    expect(done).not.toHaveBeenCalled();
    act(() => vi.advanceTimersByTime(SECOND_RELOAD_MS));
    expect(reload).not.toHaveBeenCalled();
  });
});
