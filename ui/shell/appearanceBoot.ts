// Applies the saved theme and font size to the document before its first paint, so the first
// frame is drawn in the user's colours. It runs as an inline script written into index.html at
// build time, so it may use nothing but its arguments and the browser.
export function applySavedAppearance(
  themeKey: string,
  fontSizeKey: string,
  scales: Record<string, number>,
): void {
  const root = document.documentElement;
  let theme = "system";
  let size = "medium";
  try {
    const savedTheme = window.localStorage.getItem(themeKey);
    if (savedTheme === "light" || savedTheme === "dark") theme = savedTheme;
    const savedSize = window.localStorage.getItem(fontSizeKey);
    if (savedSize !== null && Object.hasOwn(scales, savedSize))
      size = savedSize;
  } catch {
    // A storage error leaves the defaults, as the page's own settings do.
  }
  if (theme === "system")
    theme =
      typeof window.matchMedia === "function" &&
      window.matchMedia("(prefers-color-scheme: dark)").matches
        ? "dark"
        : "light";
  root.classList.add(theme);
  root.setAttribute("data-font-size", size);
  root.style.setProperty("--font-scale", String(scales[size]));
}
