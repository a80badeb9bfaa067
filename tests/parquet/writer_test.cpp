// Our writer's files read back by DuckDB and hyparquet: values of every column kind, schema,
// codecs per column, row-group caps, key-value metadata, statistics, the offset index, zero-row
// files and a file finished part-way (a cancelled export).
#include "platform/parquet/writer.hpp"

#include <string>
#include <vector>

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "duckdb_cases.hpp"
#include "parquet_harness.hpp"

namespace nebrix::parquet_test {
namespace {

using parquet::Codec;
using parquet::CodecChoice;

// Writes every batch of `source` with `props` to `out`, through a file descriptor.
void rewrite(const std::filesystem::path& source, const std::filesystem::path& out,
             parquet::WriterProperties props, bool keep_source_schema,
             std::optional<std::uint64_t> stop_after = std::nullopt) {
  auto src = parquet::FileSource::open(source);
  ASSERT_TRUE(src.has_value());
  auto parsed = parquet::read_metadata(**src);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
  int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  parquet::FdSink sink(fd);
  std::optional<std::vector<parquet::SchemaElement>> elements;
  if (keep_source_schema) {
    elements = parsed->meta->schema;
  }
  auto w = parquet::Writer::open(sink, parsed->schema, std::move(props), elements);
  ASSERT_TRUE(w.has_value()) << w.error().message;
  parquet::ReadOptions ro;
  ro.batch_size = 700;
  auto reader = parquet::Reader::make(**src, *parsed, ro);
  ASSERT_TRUE(reader.has_value());
  for (;;) {
    if (stop_after && (*w)->rows_written() >= *stop_after) {
      break;
    }
    auto b = reader->next();
    ASSERT_TRUE(b.has_value()) << b.error().message;
    if (!*b) {
      break;
    }
    auto ok = (*w)->write(**b);
    ASSERT_TRUE(ok.has_value()) << ok.error().message;
  }
  auto ok = (*w)->finish();
  ASSERT_TRUE(ok.has_value()) << ok.error().message;
  ::close(fd);
}

TEST(ParquetWriter, DuckDbReadsEveryColumnKindAsTheSourceHeldIt) {
  NEBRIX_NEED_PEERS();
  TempDir dir;
  auto source = dir.file("source.parquet");
  duckdb(dir, make_sql(source.string(), "COMPRESSION snappy, ROW_GROUP_SIZE 2048", 5000));
  Json want = duckdb(dir, expect_sql(source.string()));
  ASSERT_EQ(want.size(), 5000u);

  for (bool keep : {true, false}) {
    SCOPED_TRACE(keep ? "source schema" : "mapped schema");
    auto out = dir.file(keep ? "kept.parquet" : "mapped.parquet");
    parquet::WriterProperties props;
    props.compression = CodecChoice{Codec::zstd, 3};
    props.column_compression["str"] = CodecChoice{Codec::snappy, std::nullopt};
    props.column_compression["mp.key_value.key"] = CodecChoice{Codec::gzip, 9};
    props.max_row_group_rows = 1500;
    props.data_page_bytes = 4096;
    props.key_value_metadata = {{"origin", std::string("nebrix test")}, {"empty", std::nullopt}};
    rewrite(source, out, props, keep);

    Json got = duckdb(dir, expect_sql(out.string()));
    Json expected = want;
    if (!keep) {
      // The columnar model has no UUID type: the mapped schema writes those 16 bytes plainly.
      for (auto& r : got) {
        r.erase("uid");
      }
      for (auto& r : expected) {
        r.erase("uid");
      }
    }
    EXPECT_TRUE(got == expected);
    if (keep) {
      // Our own reader agrees with DuckDB on our file.
      expect_same(dir, out);
    }

    Json groups = duckdb(dir, fmt::format("SELECT row_group_id, any_value(row_group_num_rows) AS n "
                                          "FROM parquet_metadata('{}') GROUP BY ALL ORDER BY 1;",
                                          out.string()));
    Json sizes = Json::array();
    for (const auto& g : groups) {
      sizes.push_back(g["n"]);
    }
    EXPECT_EQ(sizes, Json({"1500", "1500", "1500", "500"}));

    Json codecs = duckdb(dir, fmt::format("SELECT DISTINCT path_in_schema, compression FROM "
                                          "parquet_metadata('{}') ORDER BY 1;",
                                          out.string()));
    for (const auto& c : codecs) {
      std::string path = c["path_in_schema"];
      std::string want_codec = path == "str"                  ? "SNAPPY"
                               : path == "mp, key_value, key" ? "GZIP"
                                                              : "ZSTD";
      EXPECT_EQ(c["compression"], want_codec) << path;
    }

    Json kv = duckdb(dir, fmt::format("SELECT decode(key) AS k, decode(value) AS v FROM "
                                      "parquet_kv_metadata('{}') WHERE decode(key) = 'origin';",
                                      out.string()));
    EXPECT_EQ(kv, Json::parse(R"([{"k":"origin","v":"nebrix test"}])"));
    auto src = parquet::FileSource::open(out);
    ASSERT_TRUE(src.has_value());
    auto parsed = parquet::read_metadata(**src);
    ASSERT_TRUE(parsed.has_value());
    ASSERT_EQ(parsed->meta->key_value_metadata.size(), 2u);
    EXPECT_EQ(parsed->meta->key_value_metadata[1].key, "empty");
    EXPECT_FALSE(parsed->meta->key_value_metadata[1].value.has_value());

    // Statistics DuckDB reads from our footer: the first group of the signed, unsigned and
    // text columns.
    Json stats =
        duckdb(dir, fmt::format("SELECT path_in_schema AS p, stats_min_value AS lo, "
                                "stats_max_value AS hi, stats_null_count AS nulls FROM "
                                "parquet_metadata('{}') WHERE row_group_id = 0 AND "
                                "path_in_schema IN ('i32', 'i64', 'u64', 'str') ORDER BY 1;",
                                out.string()));
    EXPECT_EQ(stats, Json::parse(R"([
      {"p":"i32","lo":"-1500","hi":"-1","nulls":"0"},
      {"p":"i64","lo":"3000000000","hi":"4497000000000","nulls":"300"},
      {"p":"str","lo":"värde-1","hi":"värde-999","nulls":"215"},
      {"p":"u64","lo":"18446744073709550116","hi":"18446744073709551615","nulls":"0"}])"));

    // hyparquet reads it too.
    Json hy = hyparquet("read", out.string());
    ASSERT_TRUE(hy.is_array());
    ASSERT_EQ(hy.size(), 5000u);
    EXPECT_EQ(hy[43]["i32"], -1457);
    EXPECT_EQ(hy[43]["str"], "värde-43");
    EXPECT_EQ(hy[43]["u64"], "18446744073709551572");
  }
}

TEST(ParquetWriter, SchemaKeepsLogicalTypesAndNesting) {
  NEBRIX_NEED_PEERS();
  TempDir dir;
  auto source = dir.file("source.parquet");
  duckdb(dir, make_sql(source.string(), "COMPRESSION zstd", 100));
  auto out = dir.file("mapped.parquet");
  rewrite(source, out, parquet::WriterProperties{}, false);
  auto schema_sql = [](const std::filesystem::path& p) {
    return fmt::format(
        "SELECT name, type, repetition_type, num_children, converted_type, "
        "logical_type, scale, "
        "precision FROM parquet_schema('{}') WHERE name <> 'duckdb_schema' AND "
        "name <> 'schema';",
        p.string());
  };
  Json a = duckdb(dir, schema_sql(source));
  Json b = duckdb(dir, schema_sql(out));
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    SCOPED_TRACE(a[i].dump());
    EXPECT_EQ(a[i]["type"], b[i]["type"]);
    EXPECT_EQ(a[i]["repetition_type"], b[i]["repetition_type"]);
    EXPECT_EQ(a[i]["num_children"], b[i]["num_children"]);
    // DuckDB also marks plain 32- and 64-bit integers (INT_32, INT_64); every legacy annotation
    // we write is the one DuckDB wrote.
    if (!b[i]["converted_type"].is_null()) {
      EXPECT_EQ(a[i]["converted_type"], b[i]["converted_type"]);
    }
    // DuckDB leaves the newer annotation off where a legacy one says it all; we write both.
    // The columnar model has no UUID type, so that annotation is the one a mapping drops.
    if (!a[i]["logical_type"].is_null() && a[i]["logical_type"] != "UUIDType()") {
      EXPECT_EQ(a[i]["logical_type"], b[i]["logical_type"]);
    }
    EXPECT_EQ(a[i]["scale"], b[i]["scale"]);
    EXPECT_EQ(a[i]["precision"], b[i]["precision"]);
  }
}

TEST(ParquetWriter, SomeColumnsKeepTheSourceTypes) {
  NEBRIX_NEED_PEERS();
  TempDir dir;
  auto source = dir.file("source.parquet");
  duckdb(dir, make_sql(source.string(), "COMPRESSION zstd", 300));
  auto src = parquet::FileSource::open(source);
  ASSERT_TRUE(src.has_value());
  auto parsed = parquet::read_metadata(**src);
  ASSERT_TRUE(parsed.has_value());
  std::vector<std::size_t> roots = {2, 18, 20};  // str, uid (UUID), st (a struct)
  parquet::ReadOptions ro;
  ro.roots = roots;
  auto reader = parquet::Reader::make(**src, *parsed, ro);
  ASSERT_TRUE(reader.has_value());
  parquet::StringSink sink;
  auto w = parquet::Writer::open(sink, reader->schema(), parquet::WriterProperties{},
                                 parquet::project_elements(*parsed->meta, roots));
  ASSERT_TRUE(w.has_value()) << w.error().message;
  for (;;) {
    auto b = reader->next();
    ASSERT_TRUE(b.has_value());
    if (!*b) {
      break;
    }
    ASSERT_TRUE((*w)->write(**b).has_value());
  }
  ASSERT_TRUE((*w)->finish().has_value());
  auto out = dir.write("some.parquet", sink.out);
  EXPECT_EQ(
      duckdb(dir,
             fmt::format("SELECT str, uid::VARCHAR AS uid, to_json(st)::VARCHAR AS st FROM '{}';",
                         out.string())),
      duckdb(dir,
             fmt::format("SELECT str, uid::VARCHAR AS uid, to_json(st)::VARCHAR AS st FROM '{}';",
                         source.string())));
  EXPECT_EQ(
      duckdb(dir, fmt::format("SELECT logical_type FROM parquet_schema('{}') WHERE name = 'uid';",
                              out.string())),
      Json::parse(R"j([{"logical_type":"UUIDType()"}])j"));
}

TEST(ParquetWriter, ZeroRowsAndAnEarlyFinishLeaveValidFiles) {
  NEBRIX_NEED_PEERS();
  TempDir dir;
  auto source = dir.file("source.parquet");
  duckdb(dir, make_sql(source.string(), "COMPRESSION zstd, ROW_GROUP_SIZE 2048", 5000));

  auto empty = dir.file("empty.parquet");
  rewrite(source, empty, parquet::WriterProperties{}, true, 0);
  EXPECT_EQ(duckdb(dir, fmt::format("SELECT count(*)::INTEGER AS n FROM '{}';", empty.string())),
            Json::parse(R"([{"n":0}])"));
  EXPECT_EQ(duckdb(dir, fmt::format("SELECT count(*)::INTEGER AS n FROM parquet_schema('{}');",
                                    empty.string()))[0]["n"],
            duckdb(dir, fmt::format("SELECT count(*)::INTEGER AS n FROM parquet_schema('{}');",
                                    source.string()))[0]["n"]);
  Json hy = hyparquet("read", empty.string());
  EXPECT_EQ(hy, Json::array());
  EXPECT_TRUE(read_rows(empty).empty());

  // Stopped after the batch that passes 2000 rows (batches of 700 within groups of 2048: 700,
  // 700, 648): what was written is there, footer and all.
  auto part = dir.file("part.parquet");
  parquet::WriterProperties props;
  props.max_row_group_rows = 1000;
  rewrite(source, part, props, true, 2000);
  EXPECT_EQ(duckdb(dir, fmt::format("SELECT count(*)::INTEGER AS n, max(i32) AS m FROM '{}';",
                                    part.string())),
            Json::parse(R"([{"n":2048,"m":547}])"));
}

TEST(ParquetWriter, OffsetIndexLetsAWindowReadOnlyItsPages) {
  TempDir dir;
  auto schema = std::make_shared<columnar::Schema>();
  schema->fields = {{"n", columnar::make_type(columnar::TypeId::int64), false, {}},
                    {"s", columnar::make_type(columnar::TypeId::utf8), true, {}}};
  columnar::ArrayBuilder n(schema->fields[0].type);
  columnar::ArrayBuilder s(schema->fields[1].type);
  for (int i = 0; i < 100000; ++i) {
    n.append_int(i);
    s.append_bytes(fmt::format("text {:08}", i));
  }
  columnar::RecordBatch batch{schema, {n.finish(), s.finish()}, 100000};
  parquet::StringSink sink;
  parquet::WriterProperties props;
  props.data_page_bytes = 8192;
  auto w = parquet::Writer::open(sink, schema, props);
  ASSERT_TRUE(w.has_value());
  ASSERT_TRUE((*w)->write(batch).has_value());
  ASSERT_TRUE((*w)->finish().has_value());

  parquet::MemorySource src(sink.out);
  auto parsed = parquet::read_metadata(src);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
  ASSERT_TRUE(parsed->meta->page_index.has_value());
  EXPECT_GT(parsed->meta->page_index->offset[0][0]->page_locations.size(), 10u);

  std::uint64_t bytes[2] = {0, 0};
  for (bool use_index : {true, false}) {
    parquet::ReadOptions ro;
    ro.selection = parquet::RowSelection{{70000, true}, {5, false}};
    ro.use_page_index = use_index;
    auto r = parquet::Reader::make(src, *parsed, ro);
    ASSERT_TRUE(r.has_value());
    auto b = r->next();
    ASSERT_TRUE(b.has_value() && b->has_value()) << (b ? "" : b.error().message);
    EXPECT_EQ((*b)->num_rows, 5);
    EXPECT_EQ((*b)->columns[0]->ints,
              (std::vector<std::int64_t>{70000, 70001, 70002, 70003, 70004}));
    EXPECT_EQ(columnar::format_value(*(*b)->columns[1], 4), "text 00070004");
    bytes[use_index ? 0 : 1] = r->bytes_read();
  }
  EXPECT_LT(bytes[0] * 20, bytes[1]);
}

TEST(ParquetWriter, RefusesValuesTheSchemaCannotHold) {
  auto schema = std::make_shared<columnar::Schema>();
  schema->fields = {{"n", columnar::make_type(columnar::TypeId::int32), false, {}}};
  parquet::StringSink sink;
  auto w = parquet::Writer::open(sink, schema, parquet::WriterProperties{});
  ASSERT_TRUE(w.has_value());
  columnar::ArrayBuilder b(schema->fields[0].type);
  b.append_int(1);
  b.append_null();
  auto ok = (*w)->write(columnar::RecordBatch{schema, {b.finish()}, 2});
  ASSERT_FALSE(ok.has_value());
  EXPECT_EQ(ok.error().message, "column n may not hold nulls");

  columnar::ArrayBuilder t(columnar::make_type(columnar::TypeId::utf8));
  t.append_bytes("x");
  ok = (*w)->write(columnar::RecordBatch{schema, {t.finish()}, 1});
  ASSERT_FALSE(ok.has_value());
  EXPECT_EQ(ok.error().message, "column n of the batch does not match the file");
}

}  // namespace
}  // namespace nebrix::parquet_test
