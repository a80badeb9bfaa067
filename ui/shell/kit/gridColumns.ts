export interface GridColumn {
  key: string;
  width: number;
  min?: number;
}

export const DEFAULT_MIN_WIDTH = 48;

export type RememberedWidths = Record<string, number>;

export function columnWidth(
  column: GridColumn,
  remembered: RememberedWidths,
): number {
  const min = column.min ?? DEFAULT_MIN_WIDTH;
  const stored = remembered[column.key];
  return Math.max(
    min,
    typeof stored === "number" && Number.isFinite(stored)
      ? stored
      : column.width,
  );
}

// Fixed pixel columns plus one filler; the minimum width keeps narrow windows scrolling
// sideways instead of squeezing columns.
export function gridLayout(
  columns: readonly GridColumn[],
  remembered: RememberedWidths,
) {
  const widths = Object.fromEntries(
    columns.map((c) => [c.key, columnWidth(c, remembered)]),
  );
  const template = [
    ...columns.map((c) => `${widths[c.key]}px`),
    "minmax(0, 1fr)",
  ].join(" ");
  const minWidth = columns.reduce((sum, c) => sum + widths[c.key] + 8, 0) + 16;
  return { widths, template, minWidth };
}

// No upper limit: a column grows as far as it is dragged.
export function dragWidth(
  column: GridColumn,
  startWidth: number,
  moved: number,
): number {
  return Math.max(
    column.min ?? DEFAULT_MIN_WIDTH,
    Math.round(startWidth + moved),
  );
}
