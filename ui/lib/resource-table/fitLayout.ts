import type { ColumnNeeds } from "../../shell/kit/fitColumns";
import { fitColumns } from "../../shell/kit/fitColumns";

export interface LaidColumn {
  key: string;
  // The remembered width, else the column's own.
  width: number;
  dragged: boolean;
}

export interface SectionLayout {
  template: string;
  // Each column's width as shown (a drag starts from it).
  shown: Record<string, number>;
  minWidth: number;
}

// The section list's columns, sized by the one rule of every list (`fitColumns`) in a row
// `room` wide with the action column beside them; the first column also stretches over what
// room is left.
export function sectionLayout(
  columns: readonly LaidColumn[],
  needs: ColumnNeeds,
  room: number,
  actionWidth: number,
): SectionLayout {
  const shown = fitColumns(columns, needs, room, actionWidth);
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
