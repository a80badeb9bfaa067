// Runs each SQL statement of a file (one per line) in one in-memory DuckDB and prints, per
// statement, its rows and the milliseconds it took. The CSV benchmark compares against it.
import { readFileSync } from "node:fs";
import { DuckDBInstance } from "@duckdb/node-api";

const statements = readFileSync(process.argv[2], "utf8").split("\n").filter((s) => s.trim());
const instance = await DuckDBInstance.create(":memory:");
const connection = await instance.connect();
const out = [];
for (const sql of statements) {
  const t0 = performance.now();
  const reader = await connection.runAndReadAll(sql);
  const ms = performance.now() - t0;
  out.push({ ms, rows: reader.getRowObjectsJson() });
}
process.stdout.write(JSON.stringify(out));
