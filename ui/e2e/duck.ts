import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";

const PEERS = fileURLToPath(new URL("../../tests/peers/node", import.meta.url));

// Runs SQL in DuckDB (the test peer) and answers its rows.
export function duck(sql: string): Record<string, unknown>[] {
  const dir = mkdtempSync(join(tmpdir(), "parquet-e2e-sql-"));
  const file = join(dir, "q.sql");
  try {
    writeFileSync(file, sql);
    const out = execFileSync("node", [join(PEERS, "duckdb_query.mjs"), file], {
      encoding: "utf8",
    });
    return JSON.parse(out) as Record<string, unknown>[];
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}
