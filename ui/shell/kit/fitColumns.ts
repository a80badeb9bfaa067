import { shareRoom } from "./shareRoom";

// One column of a list table, as the fitting rule sees it.
export interface FitColumn {
  key: string;
  // Its own width: the default, or the width the user dragged it to.
  width: number;
  dragged: boolean;
  // The narrowest it is ever drawn by the rule (a drag has its own limits).
  min?: number;
}

// What each column's widest drawn cell (its header included) needs to show its text whole, by
// key; a column not measured yet is absent.
export type ColumnNeeds = Readonly<Record<string, number>>;

export const FIT_FLOOR = 24;
// The widest a column grows to its text by itself while the row runs past its box: one long
// text (a message body) does not make the row scroll for it.
export const FIT_CAP = 640;

// The one sizing rule of every list table. A dragged column keeps its width. The others are as
// wide as their widest text (up to `FIT_CAP`) while the row (`room` wide, less `reserved` for
// fixed extras such as an action column) has room for all of them; what room is left goes
// first to the texts past the cap (needs that fit whole first), then brings the columns back
// towards their own widths. Where the texts do not all fit, each column keeps its text's width
// and the row scrolls sideways: a text is cut only past the cap, with no room left in the row.
// Before the row or its cells are measured every column has its own width.
export function fitColumns(
  columns: readonly FitColumn[],
  needs: ColumnNeeds,
  room: number,
  reserved = 0,
): Record<string, number> {
  const needOf = (c: FitColumn) => {
    const need = needs[c.key];
    if (c.dragged || need === undefined || !Number.isFinite(need))
      return undefined;
    return Math.max(c.min ?? FIT_FLOOR, Math.ceil(need));
  };
  const widths: Record<string, number> = {};
  for (const c of columns) {
    const need = needOf(c);
    widths[c.key] = need === undefined ? c.width : Math.min(need, FIT_CAP);
  }
  if (room <= 0) {
    for (const c of columns) widths[c.key] = Math.max(c.width, widths[c.key]);
    return widths;
  }
  let spare =
    room - reserved - columns.reduce((sum, c) => sum + widths[c.key], 0);
  if (spare <= 0) return widths;
  const past: Record<string, number> = {};
  for (const c of columns) {
    const need = needOf(c);
    if (need !== undefined && need > widths[c.key])
      past[c.key] = need - widths[c.key];
  }
  for (const [k, v] of Object.entries(shareRoom(past, spare))) {
    widths[k] += v;
    spare -= v;
  }
  const back: Record<string, number> = {};
  for (const c of columns)
    if (!c.dragged && c.width > widths[c.key])
      back[c.key] = c.width - widths[c.key];
  for (const [k, v] of Object.entries(shareRoom(back, spare))) widths[k] += v;
  return widths;
}

// Needs measured by column index (`useColumnNeeds`) under the keys of the columns drawn.
export function needsByKey(
  columns: readonly { key: string }[],
  measured: readonly number[],
): Record<string, number> {
  const needs: Record<string, number> = {};
  columns.forEach((c, i) => {
    if (measured[i] !== undefined) needs[c.key] = measured[i];
  });
  return needs;
}

// One column of a grid laid out by its CSS track: "120px" (its width) or "minmax(0,1.5fr)" /
// "2fr" (a share of the row, no width of its own); `dragged` is the width the user gave it.
export interface FitTrack {
  key: string;
  track: string;
  dragged?: number;
}

// The tracks of a grid whose columns share the row by fractions, sized by the same rule: each
// at least what its text needs while the row has room, the shares spread over what is left.
// Where the texts do not all fit, a column whose text gives way in part (`leasts`: a name cut
// in the middle keeps what tells it apart) narrows towards its least before the row scrolls.
export function fitTracks(
  tracks: readonly FitTrack[],
  needs: ColumnNeeds,
  room: number,
  leasts: ColumnNeeds = {},
): string {
  const columns = tracks.map((t) => {
    const px = /^(\d+(?:\.\d+)?)px$/.exec(t.track.trim());
    const fr = /(\d*\.?\d+)fr\)?$/.exec(t.track.trim());
    return {
      key: t.key,
      width: t.dragged ?? (px ? Number(px[1]) : 0),
      dragged: t.dragged !== undefined,
      fr: t.dragged === undefined && !px && fr ? fr[1] : null,
    };
  });
  const widths = fitColumns(columns, needs, room);
  const over = room - columns.reduce((sum, c) => sum + widths[c.key], 0);
  if (room > 0 && over < 0) {
    const give: Record<string, number> = {};
    for (const c of columns) {
      const least = leasts[c.key];
      if (c.dragged || least === undefined || !Number.isFinite(least)) continue;
      give[c.key] = widths[c.key] - Math.max(FIT_FLOOR, Math.ceil(least));
    }
    for (const [k, v] of Object.entries(shareRoom(give, -over))) widths[k] -= v;
  }
  return columns
    .map((c) =>
      c.fr === null
        ? `${widths[c.key]}px`
        : `minmax(${widths[c.key]}px, ${c.fr}fr)`,
    )
    .join(" ");
}
