import type { ColumnNeeds } from "../../shell/kit/fitColumns";
import { fitColumns } from "../../shell/kit/fitColumns";

// The data grids' columns, sized by the rule of every list table (`fitColumns`) from the
// widths their drawn cells need.

export const MIN_COLUMN_WIDTH = 48;
// A column not drawn yet (past the sideways scroll) until its cells are measured.
export const DEFAULT_WIDTH = 160;

// What a column's drawn cells have needed so far, by file column index, grown by a measure of
// the drawn rows (also by file column index); true when one grew. It only grows: the widths
// follow scrolling and a jump to the end, and do not shrink back as a long value scrolls out
// of view (a column jumping to and fro under the pointer).
export function grownNeeds(
  seen: Record<number, number>,
  measured: readonly number[],
): boolean {
  let grew = false;
  measured.forEach((need, column) => {
    if (need > (seen[column] ?? 0)) {
      seen[column] = need;
      grew = true;
    }
  });
  return grew;
}

// The width of each shown column, by slot, in a row `room` wide: a dragged column keeps its
// width, the others their drawn text's, and never less than they were drawn (`held`, by file
// column) while the file is open: a width once shown only grows, so no column jumps back as
// the rows and the room beside it change. Short of room, the row scrolls sideways.
export function gridWidths(
  shownColumns: readonly number[],
  needs: Readonly<Record<number, number>>,
  dragged: Readonly<Record<number, number>>,
  room: number,
  held: Readonly<Record<number, number>> = {},
): number[] {
  const keyed: Record<string, number> = {};
  for (const c of shownColumns) {
    // A held width counts as a need, so that the room left is shared over what is drawn.
    const need = Math.max(needs[c] ?? 0, held[c] ?? 0);
    if (need > 0) keyed[c] = need;
  }
  const widths = fitColumns(
    shownColumns.map((c) => ({
      key: String(c),
      width: dragged[c] ?? DEFAULT_WIDTH,
      dragged: dragged[c] !== undefined,
      min: MIN_COLUMN_WIDTH,
    })),
    keyed as ColumnNeeds,
    room,
  );
  return shownColumns.map((c) =>
    dragged[c] === undefined
      ? Math.max(widths[String(c)], held[c] ?? 0)
      : widths[String(c)],
  );
}

// Holds the widths drawn of the columns `drawn` (file column and width), for `gridWidths`.
export function holdWidths(
  held: Record<number, number>,
  drawn: readonly (readonly [column: number, width: number])[],
): void {
  for (const [column, width] of drawn)
    if (width > (held[column] ?? 0)) held[column] = width;
}
