import { useEffect, useState } from "react";

// The page's first frame carries the home page's heading, text and frame; the tool lists
// follow in the task after that frame. WebKit's first style, layout and paint then cover a few
// elements instead of the whole catalogue, which took it a hundred milliseconds and more.
let firstFramePainted = false;

export function useAfterFirstFrame(): boolean {
  const [ready, setReady] = useState(firstFramePainted);
  useEffect(() => {
    if (ready) return;
    let cancelled = false;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const done = () => {
      firstFramePainted = true;
      if (!cancelled) setReady(true);
    };
    // The frame is drawn after the animation-frame callbacks; the task after it comes once it is.
    const frame =
      typeof requestAnimationFrame === "function"
        ? requestAnimationFrame(() => {
            timer = setTimeout(done, 0);
          })
        : undefined;
    if (frame === undefined) timer = setTimeout(done, 0);
    return () => {
      cancelled = true;
      if (frame !== undefined) cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  }, [ready]);
  return ready;
}
