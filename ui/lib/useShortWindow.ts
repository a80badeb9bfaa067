import { useEffect, useState } from "react";

// Up to this height (a 1024×768 window and smaller) a split list screen has no room for its
// filter bar and for a split that moves by more than a row or two.
export const SHORT_WINDOW_QUERY = "(max-height: 780px)";

// Whether the window is short (`SHORT_WINDOW_QUERY`), following it as it is resized.
export function useShortWindow(): boolean {
  const [short, setShort] = useState(
    () =>
      typeof window.matchMedia === "function" &&
      window.matchMedia(SHORT_WINDOW_QUERY).matches,
  );
  useEffect(() => {
    if (typeof window.matchMedia !== "function") return;
    const media = window.matchMedia(SHORT_WINDOW_QUERY);
    const change = () => setShort(media.matches);
    change();
    media.addEventListener("change", change);
    return () => media.removeEventListener("change", change);
  }, []);
  return short;
}
