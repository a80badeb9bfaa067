import type { ComponentType } from "react";
import { lazy, useState } from "react";

// A screen whose code loads on first use, or earlier through `preload`. Both share one load, so
// a screen preloaded before it is opened renders at once, without a "Loading…" frame.
export type PreloadableScreen = ComponentType & {
  preload: () => Promise<unknown>;
};

// `name` is the screen's export in the module `load` imports.
export function preloadable<
  K extends string,
  M extends Record<K, ComponentType>,
>(load: () => Promise<M>, name: K): PreloadableScreen {
  let loaded: ComponentType | undefined;
  let pending: Promise<{ default: ComponentType }> | undefined;
  const get = () => {
    pending ??= load().then(
      (m) => {
        loaded = m[name];
        return { default: loaded };
      },
      (error: unknown) => {
        // A failed preload leaves opening the screen to try again.
        pending = undefined;
        throw error;
      },
    );
    return pending;
  };
  const Lazy = lazy(get);
  const Screen = () => {
    // Fixed for the mount: switching from Lazy to the loaded type would mount the screen again.
    const [Shown] = useState<ComponentType>(() => loaded ?? Lazy);
    return <Shown />;
  };
  return Object.assign(Screen, { preload: get });
}

// Without requestIdleCallback (WebKitGTK has none), the gap before each step.
export const IDLE_FALLBACK_MS = 150;

function whenIdle(run: () => void) {
  if (typeof window.requestIdleCallback === "function") {
    window.requestIdleCallback(run, { timeout: 2_000 });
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
