// A table whose later rows need wider columns than its first ones: short texts at the top,
// where the columns share the spare room; from row `longFrom` (350 unless given) on a note too
// long for the row, which wants that room back; and ids of six digits on the last screen. Both
// suites preview it.

export const ROWS = 3000;
export const COLUMNS = ["id", "city", "amount", "note"];
export const LONG_NOTE =
  "carrier lost the parcel at the depot; the customer was told twice and a refund is pending " +
  "and the claim with the carrier stays open until the parcel is found or written off";

export const idOf = (i: number) => (i >= ROWS - 40 ? 100000 + i : i);
const cityOf = (i: number) => (i % 10 === 0 ? "Lima" : "Oslo");

export function laterWideCsv(longFrom = 350): string {
  const lines = [COLUMNS.join(",")];
  for (let i = 0; i < ROWS; i++) {
    const note = i >= longFrom ? LONG_NOTE : "ok";
    lines.push(`${idOf(i)},${cityOf(i)},${i * 1.5},${note}`);
  }
  return lines.join("\n") + "\n";
}

// The same rows as DuckDB SQL that writes them to `path` as Parquet.
export function laterWideParquetSql(path: string, longFrom = 350): string {
  return (
    `COPY (SELECT CASE WHEN i >= ${ROWS - 40} THEN 100000 + i ELSE i END::BIGINT AS id, ` +
    `CASE WHEN i % 10 = 0 THEN 'Lima' ELSE 'Oslo' END AS city, i * 1.5 AS amount, ` +
    `CASE WHEN i >= ${longFrom} THEN '${LONG_NOTE}' ELSE 'ok' END AS note ` +
    `FROM range(0, ${ROWS}) t(i) ORDER BY i) TO '${path}' (FORMAT PARQUET, ROW_GROUP_SIZE 1024)`
  );
}
