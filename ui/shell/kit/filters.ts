export const FILTER_ACTIVE_BORDER = "border-amber-500 ring-1 ring-amber-500/40";

export const NO_AUTOFILL = {
  autoComplete: "off",
  autoCorrect: "off",
  autoCapitalize: "off",
  spellCheck: false,
} as const;

// How many filters are in use: a list counts when not empty, anything else when truthy.
export function countActive(...values: unknown[]): number {
  return values.filter((v) => (Array.isArray(v) ? v.length > 0 : Boolean(v)))
    .length;
}

export function positiveNumber(text: string): number | undefined {
  if (text.trim() === "") return undefined;
  const n = Number(text);
  return Number.isFinite(n) && n > 0 ? n : undefined;
}
