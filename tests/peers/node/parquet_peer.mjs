// hyparquet as a second Parquet peer for the codec tests.
//   read <file>          rows as JSON (64-bit integers as text, bytes as hex, dates as ISO text)
//   meta <file>          the footer as hyparquet parses it, as JSON
//   index <file>         the column index of each top-level leaf chunk that has one, as JSON
//   write <spec> <file>  a file from a JSON spec: { columnData: [{ name, type, data, encoding,
//                        nullable, codec }], codec, rowGroupSize, pageSize, kvMetadata }; INT64
//                        data as text, BYTE_ARRAY data as hex
import { readFileSync, writeFileSync } from "node:fs";
import { brotliCompressSync, gzipSync } from "node:zlib";
import { parquetMetadata, parquetReadObjects, readColumnIndex } from "hyparquet";
import { compressors } from "hyparquet-compressors";
import { parquetWriteBuffer } from "hyparquet-writer";

const [verb, a, b] = process.argv.slice(2);

const plain = (key, v) => {
  if (typeof v === "bigint") return v.toString();
  if (v instanceof Uint8Array) return Buffer.from(v).toString("hex");
  if (v instanceof Date) return v.toISOString();
  return v;
};

const arrayBuffer = (path) => {
  const buf = readFileSync(path);
  return buf.buffer.slice(buf.byteOffset, buf.byteOffset + buf.byteLength);
};

if (verb === "read") {
  const rows = await parquetReadObjects({ file: arrayBuffer(a), compressors });
  process.stdout.write(JSON.stringify(rows, plain));
} else if (verb === "meta") {
  process.stdout.write(JSON.stringify(parquetMetadata(arrayBuffer(a)), plain));
} else if (verb === "index") {
  const file = arrayBuffer(a);
  const meta = parquetMetadata(file);
  const out = [];
  meta.row_groups.forEach((rg, g) => {
    for (const col of rg.columns) {
      const path = col.meta_data.path_in_schema;
      if (col.column_index_offset === undefined || path.length !== 1) continue;
      const element = meta.schema.find((e, i) => i > 0 && e.name === path[0]);
      const view = new DataView(file, Number(col.column_index_offset), col.column_index_length);
      const index = readColumnIndex({ view, offset: 0 }, element);
      out.push({ group: g, column: path[0], ...index });
    }
  });
  process.stdout.write(JSON.stringify(out, plain));
} else if (verb === "write") {
  const spec = JSON.parse(readFileSync(a, "utf8"));
  for (const col of spec.columnData) {
    const conv = (v) => {
      if (v === null) return null;
      if (col.type === "INT64") return BigInt(v);
      if (col.type === "BYTE_ARRAY") return new Uint8Array(Buffer.from(v, "hex"));
      if (col.type === "TIMESTAMP") return new Date(v);
      return v;
    };
    col.data = col.data.map(conv);
  }
  const writeCompressors = {
    GZIP: (input) => new Uint8Array(gzipSync(input)),
    BROTLI: (input) => new Uint8Array(brotliCompressSync(input)),
  };
  const out = parquetWriteBuffer({ ...spec, compressors: writeCompressors });
  writeFileSync(b, Buffer.from(out));
  process.stdout.write("{}");
} else {
  process.stderr.write(`unknown verb ${verb}\n`);
  process.exit(2);
}
