// Files hyparquet-writer writes, with encodings DuckDB does not choose: DELTA_BINARY_PACKED,
// DELTA_LENGTH_BYTE_ARRAY, DELTA_BYTE_ARRAY, BYTE_STREAM_SPLIT, RLE booleans, FLOAT16, data
// pages v2, small pages and row groups, each codec hyparquet writes.
#include <cmath>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "parquet_harness.hpp"

namespace nebrix::parquet_test {
namespace {

// Builds one table of 3,000 rows, has hyparquet write it under each of four codecs, and checks
// that our reader gives the same values back. A fixture holds both sides: the spec handed over as
// a JSON file, and the rows expected in return. The timestamp column is left out of those rows and
// checked on its raw integers instead. File metadata and row groups are checked last, from the
// footer.
constexpr int rows = 3000;

Json column(const std::string& name, const std::string& type, const std::string& encoding,
            Json data) {
  Json c = {{"name", name}, {"type", type}, {"data", std::move(data)}};
  // The key is left out when no encoding is named, as for f16 and ts, rather than sent as an empty
  // string.
  if (!encoding.empty()) {
    c["encoding"] = encoding;
  }
  return c;
}

// The columns and, beside them, the values our reader must give (as our JSON form).
struct Fixture {
  Json spec;
  Json want;  // rows as objects
};

Fixture fixture(const std::string& codec) {
  Json i32 = Json::array(), i64 = Json::array(), i64w = Json::array(), dbl = Json::array(),
       flt = Json::array(), dba = Json::array(), dlba = Json::array(), flag = Json::array(),
       f16 = Json::array(), ts = Json::array();
  for (int i = 0; i < rows; ++i) {
    i32.push_back(i % 11 == 0 ? Json() : Json((i * 7919) % 100000 - 50000));
    std::int64_t big = static_cast<std::int64_t>(i) * 1234567890123LL - 9000000000000000LL;
    // Rows 7 and 8 are the two ends of the range, so the step between them, 2^64 - 1, does not fit
    // a signed 64-bit delta and must wrap.
    if (i == 7) {
      big = INT64_MIN;
    }
    if (i == 8) {
      big = INT64_MAX;
    }
    // Sent as text because a JavaScript number is exact only up to 2^53, which the extremes pass;
    // i64w keeps the integers for comparison.
    i64.push_back(std::to_string(big));
    i64w.push_back(big);
    // Quarters, eighths and halves are exact in binary, so these columns can be compared with
    // plain equality; f16 stops at 15.75 for the same reason.
    dbl.push_back(i * 0.25 - 100.125);
    flt.push_back(i * 0.5);
    // Neighbours share a long prefix: row 123 gives prefix-12-123 after prefix-12-122.
    dba.push_back(fmt::format("prefix-{}-{}", i / 10, i));
    // Empty at multiples of 5 and of 17; row 18 gives a single s.
    dlba.push_back(i % 5 == 0 ? std::string()
                              : std::string(static_cast<std::size_t>(i % 17), 'a' + i % 26));
    flag.push_back(i % 3 == 0);
    f16.push_back((i % 64) * 0.25);
    // Widened before multiplying: from row 2148 on, the product passes the 32-bit range.
    ts.push_back(static_cast<std::int64_t>(i) * 1000003);
  }
  Fixture f;
  f.spec = {{"codec", codec},
            {"rowGroupSize", 1000},
            {"pageSize", 1500},
            {"kvMetadata", {{{"key", "origin"}, {"value", "hyparquet"}}}},
            {"columnData",
             {column("i32", "INT32", "DELTA_BINARY_PACKED", i32),
              column("i64", "INT64", "DELTA_BINARY_PACKED", i64),
              column("dbl", "DOUBLE", "BYTE_STREAM_SPLIT", dbl),
              column("flt", "FLOAT", "BYTE_STREAM_SPLIT", flt),
              column("dba", "STRING", "DELTA_BYTE_ARRAY", dba),
              column("dlba", "STRING", "DELTA_LENGTH_BYTE_ARRAY", dlba),
              column("flag", "BOOLEAN", "RLE", flag), column("f16", "FLOAT16", "", f16),
              column("ts", "TIMESTAMP", "", ts)}}};
  f.want = Json::array();
  for (int i = 0; i < rows; ++i) {
    auto k = static_cast<std::size_t>(i);
    f.want.push_back({{"i32", i32[k]},
                      {"i64", i64w[k]},
                      {"dbl", dbl[k]},
                      {"flt", flt[k]},
                      {"dba", dba[k]},
                      {"dlba", dlba[k]},
                      {"flag", flag[k]},
                      {"f16", f16[k]}});
  }
  return f;
}

TEST(ParquetHyparquet, EncodingsAndCodecsReadAsWritten) {
  NEBRIX_NEED_PEERS();
  TempDir dir;
  for (const char* codec : {"UNCOMPRESSED", "SNAPPY", "GZIP", "BROTLI"}) {
    SCOPED_TRACE(codec);
    Fixture f = fixture(codec);
    auto spec = dir.write("spec.json", f.spec.dump());
    auto file = dir.file(fmt::format("h_{}.parquet", codec));
    hyparquet("write", spec.string(), file.string());

    auto batches = read_batches(file);
    ASSERT_TRUE(batches.has_value()) << batches.error().message;
    std::size_t row = 0;
    for (const auto& b : *batches) {
      // Relies on ts being the last column in the spec, as does the raw check below.
      EXPECT_EQ(columnar::display(b.schema->fields.back().type), "Timestamp(Millisecond, \"UTC\")");
      // r restarts with each batch while row runs on through the file.
      for (std::int64_t r = 0; r < b.num_rows; ++r, ++row) {
        ASSERT_LT(row, f.want.size());
        Json ours = Json::parse(columnar::dump_json(columnar::row_to_json(b, r)));
        ours.erase("ts");
        ASSERT_EQ(ours, f.want[row]) << "row " << row;
        EXPECT_EQ(b.columns.back()->ints[static_cast<std::size_t>(r)],
                  static_cast<std::int64_t>(row) * 1000003);
      }
    }
    // Catches a read that ends early, which the loop alone would pass.
    EXPECT_EQ(row, static_cast<std::size_t>(rows));

    auto src = parquet::FileSource::open(file);
    ASSERT_TRUE(src.has_value());
    auto parsed = parquet::read_metadata(**src);
    ASSERT_TRUE(parsed.has_value());
    ASSERT_EQ(parsed->meta->key_value_metadata.size(), 1u);
    EXPECT_EQ(parsed->meta->key_value_metadata[0].key, "origin");
    EXPECT_EQ(parsed->meta->key_value_metadata[0].value, "hyparquet");
    EXPECT_EQ(parsed->meta->row_groups.size(), 3u);
  }
}

}  // namespace
}  // namespace nebrix::parquet_test
