import type { FittedWidths } from "../../shell/kit";
import { shareRoom } from "../../shell/kit/shareRoom";
import { MAX_COLUMN_WIDTH } from "./model";

export interface LaidColumn {
  key: string;
  // The remembered width, else the column's own: never less.
  width: number;
  dragged: boolean;
}

export interface SectionLayout {
  template: string;
  // Each column's width as shown (a drag starts from it).
  shown: Record<string, number>;
  minWidth: number;
}

// The section list's columns: the first stretches to fill the row, the others are fixed, each
// at least its width. A column the user has not dragged grows to what its content needs
// (`fitted`, up to the widest a column may be) while the row (`room` wide) has room, the needs
// it can meet whole first; the first column stretches over what is left. Where the columns
// already run past the row (it scrolls sideways anyway), each takes its whole need: a cut value
// would not save the scrolling.
export function sectionLayout(
  columns: readonly LaidColumn[],
  fitted: FittedWidths,
  room: number,
  actionWidth: number,
): SectionLayout {
  const extras: Record<string, number> = {};
  for (const c of columns) {
    const need = Math.min(fitted[c.key] ?? 0, MAX_COLUMN_WIDTH);
    if (!c.dragged && need > c.width) extras[c.key] = need - c.width;
  }
  const floors = columns.reduce((sum, c) => sum + c.width, 0) + actionWidth;
  const free = room - floors;
  const grown =
    room <= 0
      ? {}
      : free < 0
        ? Object.fromEntries(
            Object.entries(extras).map(([k, v]) => [k, Math.ceil(v)]),
          )
        : shareRoom(extras, free);
  const shown = Object.fromEntries(
    columns.map((c) => [c.key, c.width + (grown[c.key] ?? 0)]),
  );
  const template = [
    ...columns.map((c, i) =>
      i === 0 ? `minmax(${shown[c.key]}px, 1fr)` : `${shown[c.key]}px`,
    ),
    ...(actionWidth > 0 ? [`${actionWidth}px`] : []),
  ].join(" ");
  const minWidth =
    columns.reduce((sum, c) => sum + shown[c.key], 0) + actionWidth;
  return { template, shown, minWidth };
}
