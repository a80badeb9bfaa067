import type { RefObject } from "react";
import { useEffect, useState } from "react";

const INITIAL = 560;
const MINIMUM = 280;
const BOTTOM_GAP = 16;

export function fillHeightFor(windowHeight: number, top: number): number {
  return Math.max(MINIMUM, Math.round(windowHeight - top - BOTTOM_GAP));
}

// A height that fills the window below the element, measured again whenever the layout above
// or around it may have moved.
export function useFillHeight(
  ref: RefObject<HTMLElement | null>,
  enabled = true,
): number {
  const [height, setHeight] = useState(INITIAL);
  useEffect(() => {
    const element = ref.current;
    if (!enabled || !element) return;
    const measure = () => {
      const rect = element.getBoundingClientRect();
      if (rect.width === 0 && rect.height === 0) return;
      setHeight(fillHeightFor(window.innerHeight, rect.top));
    };
    measure();
    window.addEventListener("resize", measure);
    window.visualViewport?.addEventListener("resize", measure);
    const resize =
      typeof ResizeObserver === "undefined"
        ? undefined
        : new ResizeObserver(measure);
    const mutate =
      typeof MutationObserver === "undefined"
        ? undefined
        : new MutationObserver(measure);
    resize?.observe(element);
    for (
      let node = element.previousElementSibling;
      node;
      node = node.previousElementSibling
    ) {
      resize?.observe(node);
    }
    for (let node = element.parentElement; node; node = node.parentElement) {
      resize?.observe(node);
      mutate?.observe(node, { childList: true });
    }
    return () => {
      window.removeEventListener("resize", measure);
      window.visualViewport?.removeEventListener("resize", measure);
      resize?.disconnect();
      mutate?.disconnect();
    };
  }, [ref, enabled]);
  return height;
}
