// Column widths sized to what the columns hold: the header and a sample of values, within
// bounds, with the grid's spare width given out so nothing is cut while there is room.

export const MIN_COLUMN_WIDTH = 48;
// A single long value (a JSON blob, a URL) must not take the whole grid.
export const MAX_FITTED_WIDTH = 480;
// Cell padding on both sides, plus a little slack for the truncation mark.
export const CELL_PADDING = 20;
// Values looked at per column; the first page holds at least this many rows in practice.
export const SAMPLE_VALUES = 200;
// Characters of one value measured; anything longer is past the bound anyway.
const SAMPLE_CHARS = 120;

export type MeasureText = (text: string, header: boolean) => number;

// The width a column needs for its header and sample values, padding included, within
// [MIN_COLUMN_WIDTH, ∞): the bound is applied by `fitWidths`, which needs the natural width
// to hand spare room to the columns that were cut.
export function naturalWidth(
  header: string,
  values: readonly (string | null)[],
  measure: MeasureText,
  cutShort: ReadonlySet<number> = new Set(),
): number {
  let widest = measure(header, true);
  const n = Math.min(values.length, SAMPLE_VALUES);
  for (let i = 0; i < n; i++) {
    const v = values[i];
    const text =
      v === null
        ? "null"
        : v.slice(0, SAMPLE_CHARS) + (cutShort.has(i) ? "…" : "");
    widest = Math.max(widest, measure(text, false));
  }
  return Math.max(MIN_COLUMN_WIDTH, Math.ceil(widest + CELL_PADDING));
}

// Final widths for columns of the given natural widths in `available` pixels: each at most
// MAX_FITTED_WIDTH; room left over goes first to columns the bound cut (up to their natural
// width), then evenly to all, so the grid fills its width. Never below MIN_COLUMN_WIDTH, and
// never squeezed below the bounded width when the room is short (the grid scrolls sideways).
export function fitWidths(
  natural: readonly number[],
  available: number,
): number[] {
  const widths = natural.map((w) =>
    Math.min(MAX_FITTED_WIDTH, Math.max(MIN_COLUMN_WIDTH, Math.round(w))),
  );
  if (widths.length === 0) return widths;
  let spare = Math.floor(available) - widths.reduce((a, b) => a + b, 0);
  if (spare <= 0) return widths;
  const cut = widths.flatMap((w, i) => (natural[i] > w ? [i] : []));
  // Cut columns share the room evenly, none past its natural width.
  let open = cut.filter((i) => natural[i] > widths[i]);
  while (spare > 0 && open.length > 0) {
    const share = Math.max(1, Math.floor(spare / open.length));
    for (const i of open) {
      const give = Math.min(share, Math.ceil(natural[i]) - widths[i], spare);
      widths[i] += give;
      spare -= give;
    }
    open = open.filter((i) => natural[i] > widths[i]);
  }
  if (spare <= 0) return widths;
  const each = Math.floor(spare / widths.length);
  let rest = spare - each * widths.length;
  return widths.map((w) => {
    const extra = rest > 0 ? 1 : 0;
    rest -= extra;
    return w + each + extra;
  });
}

let context: OffscreenCanvasRenderingContext2D | null | undefined;

// Text width in the grid's own font (read from `element`); without a canvas (tests) an
// estimate of 0.6 em per character.
export function textMeasurer(element: HTMLElement | null): MeasureText {
  const style = element ? getComputedStyle(element) : null;
  const size = style ? parseFloat(style.fontSize) || 14 : 14;
  const family = style?.fontFamily || "sans-serif";
  if (context === undefined) {
    context =
      typeof OffscreenCanvas === "undefined"
        ? null
        : new OffscreenCanvas(1, 1).getContext("2d");
  }
  const ctx = context;
  if (!ctx) return (text) => text.length * size * 0.6;
  const body = `400 ${size}px ${family}`;
  const head = `500 ${size}px ${family}`;
  return (text, header) => {
    ctx.font = header ? head : body;
    return ctx.measureText(text).width;
  };
}
