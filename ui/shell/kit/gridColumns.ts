import type { ColumnNeeds } from "./fitColumns";
import { fitColumns } from "./fitColumns";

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

// Widths the columns' content needs, by column key (`useColumnNeeds`).
export type FittedWidths = ColumnNeeds;

// Pixel columns sized by the one rule of every list (`fitColumns`) in a row `room` wide, plus a
// filler that takes what room is left; the minimum width keeps a row whose columns cannot be
// narrowed further scrolling sideways instead of squeezing them.
export function gridLayout(
  columns: readonly GridColumn[],
  remembered: RememberedWidths,
  fitted: FittedWidths = {},
  room = 0,
) {
  const widths = Object.fromEntries(
    columns.map((c) => [c.key, columnWidth(c, remembered)]),
  );
  // The widths as drawn: a drag starts from them.
  const shown = fitColumns(
    columns.map((c) => ({
      key: c.key,
      width: widths[c.key],
      dragged: remembered[c.key] !== undefined,
    })),
    fitted,
    room,
  );
  const template = [
    ...columns.map((c) => `${shown[c.key]}px`),
    "minmax(0, 1fr)",
  ].join(" ");
  const minWidth = columns.reduce((sum, c) => sum + shown[c.key], 0);
  return { widths, shown, template, minWidth };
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
