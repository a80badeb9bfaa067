// Column widths of the Ingress rules table, in percent of its width.
export const RULE_COLUMNS = ["Host", "Path", "Path Type", "Backend"] as const;
export const DEFAULT_RULE_WIDTHS = [28, 40, 16, 16];
const MIN = 8;

// Dragging the boundary after column `i` by `delta` percent: the two neighbours share their
// combined width, neither below 8 %.
export function resizePair(
  widths: number[],
  i: number,
  delta: number,
): number[] {
  const total = widths[i] + widths[i + 1];
  const left = Math.min(total - MIN, Math.max(MIN, widths[i] + delta));
  const out = [...widths];
  out[i] = left;
  out[i + 1] = total - left;
  return out;
}

// Stored widths are used only when they are four sane percentages.
export function storedWidths(value: unknown): number[] {
  if (
    Array.isArray(value) &&
    value.length === RULE_COLUMNS.length &&
    value.every((v) => typeof v === "number" && v >= MIN && v <= 100) &&
    Math.abs(value.reduce((a: number, b: number) => a + b, 0) - 100) < 0.5
  )
    return value as number[];
  return DEFAULT_RULE_WIDTHS;
}
