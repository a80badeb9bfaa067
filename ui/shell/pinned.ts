import { DEFAULT_PINNED_TOOL_IDS } from "./catalog";

export const PINNED_KEY = "stratodesk-pinned";

// Read once at start: text that is not JSON is reported and the default kept.
export function loadPinned(): string[] {
  const text = window.localStorage.getItem(PINNED_KEY);
  if (text === null) return [...DEFAULT_PINNED_TOOL_IDS];
  try {
    const parsed: unknown = JSON.parse(text);
    if (Array.isArray(parsed) && parsed.every((id) => typeof id === "string"))
      return parsed;
    console.error(
      `${PINNED_KEY} does not hold a list of tool ids; using the default`,
    );
  } catch (error) {
    console.error(`Could not read ${PINNED_KEY}:`, error);
  }
  return [...DEFAULT_PINNED_TOOL_IDS];
}

export function savePinned(ids: readonly string[]): void {
  window.localStorage.setItem(PINNED_KEY, JSON.stringify(ids));
}
