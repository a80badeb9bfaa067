import type { ComponentType } from "react";
import { useEffect, useState } from "react";
import { Spinner } from "../lib/components/Spinner";

// What a screen shows while its code loads.
function ScreenLoading() {
  return (
    <div className="flex items-center gap-2 text-muted-foreground">
      <Spinner /> Loading…
    </div>
  );
}

// A screen whose code loads on first use, or earlier through `preload`. Both share one load, so
// a screen preloaded before it is opened renders at once. The screen's own state shows
// "Loading…" meanwhile, not a Suspense fallback: React holds content back for 300 ms after
// a fallback, many times what loading the code takes.
export type PreloadableScreen = ComponentType & {
  preload: () => Promise<unknown>;
};

// `name` is the screen's export in the module `load` imports.
export function preloadable<
  K extends string,
  M extends Record<K, ComponentType>,
>(load: () => Promise<M>, name: K): PreloadableScreen {
  let loaded: ComponentType | undefined;
  let pending: Promise<ComponentType> | undefined;
  const get = () => {
    pending ??= load().then(
      (m) => (loaded = m[name]),
      (error: unknown) => {
        // A failed load leaves the next opening to try again.
        pending = undefined;
        throw error;
      },
    );
    return pending;
  };
  const Screen = () => {
    const [Shown, setShown] = useState(() => loaded);
    useEffect(() => {
      if (Shown) return;
      get().then(
        (screen) => setShown(() => screen),
        // A screen whose code cannot load fails as a lazy one would, to the nearest error
        // boundary.
        (error: unknown) =>
          setShown(() => () => {
            throw error;
          }),
      );
    }, [Shown]);
    return Shown ? <Shown /> : <ScreenLoading />;
  };
  return Object.assign(Screen, { preload: get });
}

// Without requestIdleCallback (WebKitGTK has none), the gap before each step.
export const IDLE_FALLBACK_MS = 50;

function whenIdle(run: () => void) {
  if ("requestIdleCallback" in window) {
    window.requestIdleCallback(run);
  } else {
    setTimeout(run, IDLE_FALLBACK_MS);
  }
}

// The step after the next frame: the first paint is on screen by then.
function afterPaint(run: () => void) {
  requestAnimationFrame(() => setTimeout(run, 0));
}

// Runs `steps` once the page has painted, each alone in an idle moment after the one before has
// settled, so they never compete with the first paint or with each other. The first failure
// ends the run quietly: what is left loads when it is used. Only the first call runs.
export function warmUpOnce(
  steps: () => readonly (() => Promise<unknown>)[],
): () => void {
  let started = false;
  return () => {
    if (started) return;
    started = true;
    const queue = [...steps()];
    const next = () => {
      const step = queue.shift();
      if (!step) return;
      whenIdle(() => {
        Promise.resolve()
          .then(step)
          .then(next, () => undefined);
      });
    };
    afterPaint(next);
  };
}
