// Our reader against DuckDB on files DuckDB writes: every codec it offers, both page versions,
// small row groups, flat, decimal, temporal, unsigned and nested columns.
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "parquet_harness.hpp"

namespace nebrix::parquet_test {
namespace {

struct Case {
  const char* name;
  const char* make;    // DuckDB expression over i
  const char* expect;  // DuckDB expression over the column ($) giving our text (or JSON text)
  bool json = false;   // compare to_json($) with our JSON form instead of display texts
};

const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"i32", "(i - 1500)::INTEGER", "CAST($ AS VARCHAR)"},
      {"i64", "CASE WHEN i % 5 = 0 THEN NULL ELSE i::BIGINT * 3000000000 END",
       "CAST($ AS VARCHAR)"},
      {"str", "CASE WHEN i % 7 = 0 THEN NULL ELSE 'värde-' || i END", "$"},
      {"dbl", "(i / 8.0 + 0.0625)::DOUBLE", "CAST($ AS VARCHAR)"},
      {"flt", "((i % 100) / 4.0 + 0.125)::FLOAT", "CAST($ AS VARCHAR)"},
      {"flag", "i % 3 = 0", "CAST($ AS VARCHAR)"},
      {"dec9", "((i * 7 - 10000) / 100.0)::DECIMAL(9,2)", "CAST($ AS VARCHAR)"},
      {"dec18", "((i * 123457 - 100000) / 1000.0)::DECIMAL(18,3)", "CAST($ AS VARCHAR)"},
      {"dec38", "((i::HUGEINT * 98765432109876 - 7) / 10000000000)::DECIMAL(38,10)",
       "CAST($ AS VARCHAR)"},
      {"day", "DATE '1960-01-01' + (i * 37)::INTEGER", "CAST($ AS VARCHAR)"},
      {"ts", "TIMESTAMP '2024-01-01' + INTERVAL (i * 1500) MILLISECOND",
       "strftime($, '%Y-%m-%dT%H:%M:%S') || CASE WHEN epoch_ms($) % 1000 = 0 THEN '' ELSE '.' || "
       "lpad((epoch_ms($) % 1000)::VARCHAR, 3, '0') END"},
      {"tsns", "(TIMESTAMP '1969-12-31 23:00:00' + INTERVAL (i) SECOND)::TIMESTAMP_NS",
       "strftime($, '%Y-%m-%dT%H:%M:%S')"},
      {"tod", "TIME '00:00:00' + INTERVAL (i * 61) SECOND", "CAST($ AS VARCHAR)"},
      {"u8", "(i % 256)::UTINYINT", "CAST($ AS VARCHAR)"},
      {"u16", "(65535 - i)::USMALLINT", "CAST($ AS VARCHAR)"},
      {"u32", "(4294967295 - i)::UINTEGER", "CAST($ AS VARCHAR)"},
      {"u64", "(18446744073709551615 - i)::UBIGINT", "CAST($ AS VARCHAR)"},
      {"blob", "encode('b' || i)", "lower(hex($))"},
      {"uid", "md5(i::VARCHAR)::UUID", "replace($::VARCHAR, '-', '')"},
      {"lst",
       "CASE WHEN i % 10 = 0 THEN NULL WHEN i % 10 = 1 THEN []::INTEGER[] ELSE [i, NULL, i + 1] "
       "END",
       "to_json($)", true},
      {"st",
       "CASE WHEN i % 9 = 0 THEN NULL ELSE {'a': i, 'b': CASE WHEN i % 2 = 0 THEN NULL ELSE 'x' || "
       "i END} END",
       "to_json($)", true},
      {"mp",
       "CASE WHEN i % 8 = 0 THEN NULL ELSE MAP {'k' || i: i::INTEGER, 'z': NULL::INTEGER} END",
       "to_json($)", true},
      {"lst_st",
       "CASE WHEN i % 4 = 0 THEN [NULL]::STRUCT(x INTEGER)[] ELSE [{'x': i}, {'x': NULL}] END",
       "to_json($)", true},
      {"lst_lst", "CASE WHEN i % 3 = 0 THEN NULL ELSE [[i], [], NULL] END", "to_json($)", true},
      {"st_lst", "{'v': [i, i], 'w': CASE WHEN i % 2 = 0 THEN NULL ELSE [i] END}", "to_json($)",
       true},
  };
  return all;
}

std::string make_sql(const std::string& path, const std::string& options, int rows) {
  std::string cols;
  for (const auto& c : cases()) {
    cols += fmt::format("{}{} AS {}", cols.empty() ? "" : ", ", c.make, c.name);
  }
  return fmt::format("COPY (SELECT {} FROM range(0, {}) t(i)) TO '{}' (FORMAT parquet, {});", cols,
                     rows, path, options);
}

std::string expect_sql(const std::string& path) {
  std::string cols;
  for (const auto& c : cases()) {
    std::string out = c.expect;
    for (auto at = out.find('$'); at != std::string::npos; at = out.find('$')) {
      out.replace(at, 1, c.name);
    }
    cols += fmt::format("{}({})::VARCHAR AS {}", cols.empty() ? "" : ", ", out, c.name);
  }
  return fmt::format("SELECT {} FROM read_parquet('{}');", cols, path);
}

// Compares every column of our read with DuckDB's texts of the same file.
void expect_same(const TempDir& dir, const std::filesystem::path& file) {
  Json want = duckdb(dir, expect_sql(file.string()));
  auto batches = read_batches(file);
  ASSERT_TRUE(batches.has_value()) << batches.error().message;
  std::size_t row = 0;
  for (const auto& b : *batches) {
    for (std::int64_t r = 0; r < b.num_rows; ++r, ++row) {
      ASSERT_LT(row, want.size());
      for (std::size_t c = 0; c < cases().size(); ++c) {
        const auto& k = cases()[c];
        const Json& w = want[row][k.name];
        SCOPED_TRACE(fmt::format("row {} column {}", row, k.name));
        if (k.json) {
          Json ours = Json::parse(columnar::dump_json(columnar::to_json(*b.columns[c], r)));
          EXPECT_EQ(ours, w.is_null() ? Json() : Json::parse(w.get<std::string>()));
        } else {
          auto ours = columnar::format_value(*b.columns[c], r);
          EXPECT_EQ(ours ? Json(*ours) : Json(), w);
        }
      }
    }
  }
  EXPECT_EQ(row, want.size());
}

TEST(ParquetReader, MatchesDuckDbForEveryCodecAndPageVersion) {
  NEBRIX_NEED_PEERS();
  TempDir dir;
  for (const char* codec : {"uncompressed", "snappy", "gzip", "zstd", "brotli", "lz4", "lz4_raw"}) {
    for (const char* version : {"V1", "V2"}) {
      SCOPED_TRACE(fmt::format("{} {}", codec, version));
      auto file = dir.file(fmt::format("{}_{}.parquet", codec, version));
      duckdb(dir, make_sql(file.string(),
                           fmt::format("COMPRESSION {}, PARQUET_VERSION {}, ROW_GROUP_SIZE 2048",
                                       codec, version),
                           5000));
      expect_same(dir, file);
    }
  }
}

TEST(ParquetReader, SchemaTypesMatchTheFile) {
  NEBRIX_NEED_PEERS();
  TempDir dir;
  auto file = dir.file("t.parquet");
  duckdb(dir, make_sql(file.string(), "COMPRESSION zstd", 10));
  auto src = parquet::FileSource::open(file);
  ASSERT_TRUE(src.has_value());
  auto parsed = parquet::read_metadata(**src);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
  std::vector<std::string> types;
  for (const auto& f : parsed->schema->fields) {
    types.push_back(f.name + " " + columnar::display(f.type));
  }
  EXPECT_EQ(types, (std::vector<std::string>{"i32 Int32",
                                             "i64 Int64",
                                             "str Utf8",
                                             "dbl Float64",
                                             "flt Float32",
                                             "flag Boolean",
                                             "dec9 Decimal128(9, 2)",
                                             "dec18 Decimal128(18, 3)",
                                             "dec38 Decimal128(38, 10)",
                                             "day Date32",
                                             "ts Timestamp(Microsecond)",
                                             "tsns Timestamp(Nanosecond)",
                                             "tod Time64(Microsecond)",
                                             "u8 UInt8",
                                             "u16 UInt16",
                                             "u32 UInt32",
                                             "u64 UInt64",
                                             "blob Binary",
                                             "uid FixedSizeBinary(16)",
                                             "lst List(Int64)",
                                             "st Struct(a Int64, b Utf8)",
                                             "mp Map(Utf8, Int32)",
                                             "lst_st List(Struct(x Int64))",
                                             "lst_lst List(List(Int64))",
                                             "st_lst Struct(v List(Int64), w List(Int64))"}));
  // Leaves and labels against DuckDB's own view of the schema.
  Json want = duckdb(
      dir, fmt::format("SELECT name, type, logical_type, repetition_type FROM "
                       "parquet_schema('{}') WHERE num_children IS NULL OR num_children = 0;",
                       file.string()));
  ASSERT_EQ(want.size(), parsed->descriptor->leaves.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    const auto& leaf = parsed->descriptor->leaves[i];
    EXPECT_EQ(leaf.path.back(), want[i]["name"]);
    EXPECT_EQ(parquet::physical_type_name(leaf.physical), want[i]["type"]);
    EXPECT_EQ(parquet::repetition_name(leaf.repetition.value_or(parquet::Repetition::required)),
              want[i]["repetition_type"]);
  }
}

TEST(ParquetReader, RowGroupsProjectionAndSelectionPickTheRightRows) {
  NEBRIX_NEED_PEERS();
  TempDir dir;
  auto file = dir.file("groups.parquet");
  duckdb(dir,
         fmt::format("COPY (SELECT i AS a, 'v' || i AS b, [i] AS c FROM range(0, 10000) t(i)) TO "
                     "'{}' (FORMAT parquet, ROW_GROUP_SIZE 2048);",
                     file.string()));
  auto all = read_batches(file);
  ASSERT_TRUE(all.has_value());
  ASSERT_GE(all->size(), 3u);
  std::vector<std::int64_t> starts{0};
  for (const auto& b : *all) {
    starts.push_back(starts.back() + b.num_rows);
  }

  // Row group 1 and 2 only, column b only, rows 5..7 and 3000.. of those groups, in batches of 2.
  parquet::ReadOptions opt;
  opt.row_groups = std::vector<std::size_t>{1, 2};
  opt.roots = std::vector<std::size_t>{1};
  opt.selection = parquet::RowSelection{{5, true}, {3, false}, {2992, true}, {4, false}};
  opt.batch_size = 2;
  auto rows = read_rows(file, opt);
  std::vector<std::int64_t> want_rows = {5, 6, 7, 3000, 3001, 3002, 3003};
  ASSERT_EQ(rows.size(), want_rows.size());
  for (std::size_t k = 0; k < want_rows.size(); ++k) {
    EXPECT_EQ(rows[k], Json({{"b", "v" + std::to_string(starts[1] + want_rows[k])}}));
  }

  // Offset and limit across a row-group border, nested column kept whole.
  parquet::ReadOptions ol;
  ol.offset = static_cast<std::uint64_t>(starts[1] - 2);
  ol.limit = 4;
  ol.roots = std::vector<std::size_t>{2, 0};
  auto window = read_rows(file, ol);
  ASSERT_EQ(window.size(), 4u);
  for (std::int64_t k = 0; k < 4; ++k) {
    auto i = starts[1] - 2 + k;
    EXPECT_EQ(window[static_cast<std::size_t>(k)], Json({{"a", i}, {"c", {i}}}));
  }

  // Refusals of a row group or column the file lacks.
  parquet::ReadOptions bad;
  bad.roots = std::vector<std::size_t>{3};
  auto r = read_batches(file, bad);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "the file has no column 3");
}

}  // namespace
}  // namespace nebrix::parquet_test
