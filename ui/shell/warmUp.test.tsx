import { act, render, screen } from "@testing-library/react";
import type { ReactNode } from "react";
import { Component, Suspense } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { IDLE_FALLBACK_MS, preloadable, warmUpOnce } from "./warmUp";

function deferred() {
  let resolve!: () => void;
  let reject!: (e: Error) => void;
  const promise = new Promise<void>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

describe("warmUpOnce", () => {
  let frames: FrameRequestCallback[];

  beforeEach(() => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    frames = [];
    vi.stubGlobal("requestAnimationFrame", (cb: FrameRequestCallback) => {
      frames.push(cb);
      return frames.length;
    });
  });

  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  // The page draws its next frame; the callbacks waiting for it run.
  const paint = () => frames.splice(0).forEach((cb) => cb(performance.now()));
  const idle = async () => {
    await vi.advanceTimersByTimeAsync(IDLE_FALLBACK_MS);
  };

  it("waits for a painted frame, then runs one step at a time, each after an idle gap", async () => {
    const gates = [deferred(), deferred(), deferred()];
    const steps = gates.map((g) => vi.fn(() => g.promise));
    warmUpOnce(() => steps)();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(steps[0]).not.toHaveBeenCalled();

    paint();
    await vi.advanceTimersByTimeAsync(0);
    expect(steps[0]).not.toHaveBeenCalled();
    await idle();
    expect(steps[0]).toHaveBeenCalledOnce();

    // The second waits for the first to settle, however long that takes.
    await vi.advanceTimersByTimeAsync(10_000);
    expect(steps[1]).not.toHaveBeenCalled();
    gates[0].resolve();
    await vi.advanceTimersByTimeAsync(0);
    expect(steps[1]).not.toHaveBeenCalled();
    await idle();
    expect(steps[1]).toHaveBeenCalledOnce();
    expect(steps[2]).not.toHaveBeenCalled();

    gates[1].resolve();
    await idle();
    expect(steps[2]).toHaveBeenCalledOnce();
    gates[2].resolve();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(frames).toHaveLength(0);
  });

  it.each([
    ["rejects", () => Promise.reject(new Error("chunk missing"))],
    [
      "throws",
      () => {
        throw new Error("chunk missing");
      },
    ],
  ])(
    "stops quietly at the first step that %s",
    async (_, failing: () => Promise<unknown>) => {
      const first = vi.fn(() => Promise.resolve());
      const bad = vi.fn(failing);
      const after = vi.fn(() => Promise.resolve());
      const unhandled = vi.fn();
      process.on("unhandledRejection", unhandled);
      try {
        warmUpOnce(() => [first, bad, after])();
        paint();
        for (let i = 0; i < 5; i++) await idle();
        expect(first).toHaveBeenCalledOnce();
        expect(bad).toHaveBeenCalledOnce();
        expect(after).not.toHaveBeenCalled();
        await vi.advanceTimersByTimeAsync(0);
        expect(unhandled).not.toHaveBeenCalled();
      } finally {
        process.off("unhandledRejection", unhandled);
      }
    },
  );

  it("runs once however often it is started", async () => {
    const steps = [
      vi.fn(() => Promise.resolve()),
      vi.fn(() => Promise.resolve()),
    ];
    const list = vi.fn(() => steps);
    const start = warmUpOnce(list);
    start();
    start();
    paint();
    start();
    paint();
    for (let i = 0; i < 5; i++) await idle();
    expect(list).toHaveBeenCalledOnce();
    for (const step of steps) expect(step).toHaveBeenCalledOnce();
  });

  it("waits for the browser's idle callback where there is one", async () => {
    const idleCallbacks: (() => void)[] = [];
    vi.stubGlobal("requestIdleCallback", (cb: () => void) => {
      idleCallbacks.push(cb);
      return idleCallbacks.length;
    });
    const step = vi.fn(() => Promise.resolve());
    warmUpOnce(() => [step])();
    paint();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(step).not.toHaveBeenCalled();
    expect(idleCallbacks).toHaveLength(1);
    idleCallbacks[0]();
    await vi.advanceTimersByTimeAsync(0);
    expect(step).toHaveBeenCalledOnce();
  });
});

describe("preloadable", () => {
  const Hello = () => <p>hello screen</p>;
  const shown = (Screen: ReturnType<typeof preloadable>) =>
    render(
      <Suspense fallback={<p>suspended</p>}>
        <Screen />
      </Suspense>,
    );

  it("renders a preloaded screen at once, from the one load", async () => {
    const load = vi.fn(() => Promise.resolve({ default: Hello }));
    const Screen = preloadable(load, "default");
    await Screen.preload();
    shown(Screen);
    expect(screen.getByText("hello screen")).toBeTruthy();
    expect(screen.queryByText(/Loading…|suspended/)).toBeNull();
    expect(load).toHaveBeenCalledOnce();
  });

  it("shows its own loading line, not a Suspense fallback, when opened before its code loaded", async () => {
    const load = vi.fn(() => Promise.resolve({ default: Hello }));
    const Screen = preloadable(load, "default");
    shown(Screen);
    expect(screen.getByText("Loading…")).toBeTruthy();
    expect(await screen.findByText("hello screen")).toBeTruthy();
    expect(screen.queryByText(/Loading…|suspended/)).toBeNull();
    await Screen.preload();
    expect(load).toHaveBeenCalledOnce();
  });

  it("loads again when opened after a failed preload", async () => {
    const load = vi
      .fn<() => Promise<{ default: typeof Hello }>>()
      .mockRejectedValueOnce(new Error("offline"))
      .mockResolvedValue({ default: Hello });
    const Screen = preloadable(load, "default");
    await expect(Screen.preload()).rejects.toThrow("offline");
    await act(async () => {
      shown(Screen);
    });
    expect(await screen.findByText("hello screen")).toBeTruthy();
    expect(load).toHaveBeenCalledTimes(2);
  });

  it("hands a screen whose code cannot load to the error boundary", async () => {
    const Screen = preloadable(
      () => Promise.reject<{ default: typeof Hello }>(new Error("gone")),
      "default",
    );
    class Boundary extends Component<
      { children: ReactNode },
      { error?: string }
    > {
      state: { error?: string } = {};
      static getDerivedStateFromError(e: Error) {
        return { error: e.message };
      }
      render() {
        return this.state.error ? (
          <p>failed: {this.state.error}</p>
        ) : (
          this.props.children
        );
      }
    }
    // React reports the caught error on the console.
    const quiet = vi
      .spyOn(console, "error")
      .mockImplementation(() => undefined);
    render(
      <Boundary>
        <Screen />
      </Boundary>,
    );
    expect(await screen.findByText("failed: gone")).toBeTruthy();
    quiet.mockRestore();
  });
});
