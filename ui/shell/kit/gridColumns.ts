import { shareRoom } from "./shareRoom";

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

// Widths the content of some columns needs (`useFittedWidths`), by column key.
export type FittedWidths = Record<string, number>;

// Fixed pixel columns plus one filler; the minimum width keeps narrow windows scrolling
// sideways instead of squeezing columns. A column the user has not dragged may grow past its
// width up to what its content needs while the row has room to spare, so nothing is cut
// beside empty space; without room it keeps its width. With the row's width (`room`) known,
// the spare room goes first to the needs it can meet whole (`shareRoom`); before that the
// browser shares it evenly.
export function gridLayout(
  columns: readonly GridColumn[],
  remembered: RememberedWidths,
  fitted: FittedWidths = {},
  room = 0,
) {
  const widths = Object.fromEntries(
    columns.map((c) => [c.key, columnWidth(c, remembered)]),
  );
  const minWidth = columns.reduce((sum, c) => sum + widths[c.key] + 8, 0) + 16;
  const extras: Record<string, number> = {};
  for (const c of columns) {
    const need = fitted[c.key];
    if (remembered[c.key] === undefined && need > widths[c.key])
      extras[c.key] = need - widths[c.key];
  }
  const used = columns.reduce((sum, c) => sum + widths[c.key], 0);
  const grown =
    room > 0 ? shareRoom(extras, Math.max(room, minWidth) - used) : null;
  // The widths as drawn, where known: a drag starts from them.
  const shown = Object.fromEntries(
    columns.map((c) => [c.key, widths[c.key] + (grown?.[c.key] ?? 0)]),
  );
  const track = (c: GridColumn) => {
    if (grown) return `${shown[c.key]}px`;
    return extras[c.key] !== undefined
      ? `minmax(${widths[c.key]}px, ${Math.ceil(fitted[c.key])}px)`
      : `${widths[c.key]}px`;
  };
  const template = [...columns.map(track), "minmax(0, 1fr)"].join(" ");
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
