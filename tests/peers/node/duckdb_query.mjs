// Runs one SQL text (a file named by the first argument) in an in-memory DuckDB and prints the
// rows as one JSON array. The CSV tests use it as their oracle.
import { readFileSync } from "node:fs";
import { DuckDBInstance } from "@duckdb/node-api";

const sql = readFileSync(process.argv[2], "utf8");
const instance = await DuckDBInstance.create(":memory:");
const connection = await instance.connect();
const reader = await connection.runAndReadAll(sql);
process.stdout.write(JSON.stringify(reader.getRowObjectsJson()));
