// The row range of the export dialog, worked out from the two boxes.

// A box counts only when its trimmed text is all digits and a safe integer.
export function boxValue(text: string): number | null {
  const t = text.trim();
  if (!/^\d+$/.test(t)) return null;
  const n = Number(t);
  return Number.isSafeInteger(n) ? n : null;
}

export interface ExportRange {
  start: number;
  end: number;
  count: number;
}

export function exportRange(
  rows: number,
  fromText: string,
  toText: string,
): ExportRange {
  const last = Math.max(0, rows - 1);
  const from = boxValue(fromText);
  const to = boxValue(toText);
  const start = Math.min(from ?? 0, last);
  const end = to === null ? last : Math.min(Math.max(to, start), last);
  return { start, end, count: rows === 0 ? 0 : end - start + 1 };
}
