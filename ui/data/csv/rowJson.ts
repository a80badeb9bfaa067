import type { CsvColumn } from "./types";

// The row as a JSON object keyed by column name; a field past the columns is "column_<n>".
// Written out pair by pair rather than through an object, so that a repeated header name or
// one like "__proto__" still shows every field instead of silently losing one.
export function rowJsonText(fields: string[], columns: CsvColumn[]): string {
  if (fields.length === 0) return "{}";
  const pairs = fields.map(
    (value, i) =>
      `  ${JSON.stringify(columns[i]?.name ?? `column_${i + 1}`)}: ${JSON.stringify(value)}`,
  );
  return `{\n${pairs.join(",\n")}\n}`;
}

export function fieldCountWarning(
  fieldCount: number,
  columnCount: number,
): string | null {
  if (fieldCount === columnCount) return null;
  const head =
    `This row has ${fieldCount} ${fieldCount === 1 ? "field" : "fields"}, ` +
    `but the header declares ${columnCount}. `;
  return fieldCount > columnCount
    ? head +
        "The extra fields are listed below without a name — they have no column to belong to."
    : head +
        "The missing fields are shown as absent, which is not the same as empty.";
}

export interface FieldLine {
  label: string;
  value: string | null; // null: the row has no such field
}

export function fieldLines(
  fields: string[],
  columns: CsvColumn[],
): FieldLine[] {
  const n = Math.max(fields.length, columns.length);
  const lines: FieldLine[] = [];
  for (let i = 0; i < n; i++) {
    lines.push({
      label: columns[i]?.name ?? `(extra field ${i + 1})`,
      value: i < fields.length ? fields[i] : null,
    });
  }
  return lines;
}
