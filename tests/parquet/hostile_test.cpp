// Truncated and bit-flipped files never crash or read out of bounds (the test build runs under
// ASan and UBSan): every cut and every flipped bit either reads or fails with an error.
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "parquet_harness.hpp"
#include "platform/parquet/writer.hpp"

namespace nebrix::parquet_test {
namespace {

// Reads everything the bytes hold; the outcome is only "read" or "refused".
bool read_all(const std::string& bytes) {
  parquet::MemorySource src(bytes);
  auto parsed = parquet::read_metadata(src);
  if (!parsed) {
    EXPECT_FALSE(parsed.error().message.empty());
    return false;
  }
  auto reader = parquet::Reader::make(src, *parsed, parquet::ReadOptions{});
  if (!reader) {
    return false;
  }
  for (;;) {
    auto b = reader->next();
    if (!b) {
      EXPECT_FALSE(b.error().message.empty());
      return false;
    }
    if (!*b) {
      return true;
    }
    // Render every value, as the grid would.
    for (const auto& c : (*b)->columns) {
      for (std::int64_t r = 0; r < (*b)->num_rows; ++r) {
        (void)columnar::format_value(*c, r);
      }
    }
  }
}

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The files of the sweep: 0-2 from DuckDB, 3 from our writer.
class ParquetHostileFile : public ::testing::TestWithParam<int> {};

TEST_P(ParquetHostileFile, TruncatedAndBitFlippedFilesFailCleanly) {
  NEBRIX_NEED_PEERS();
  TempDir dir;
  std::vector<std::string> files;
  // Small files that still hold every page kind: flat and nested columns, dictionaries, v1 and
  // v2 pages, DELTA encodings, a compressed and an uncompressed file, and one of our own with an
  // offset index.
  for (const char* options :
       {"COMPRESSION uncompressed, PARQUET_VERSION V1",
        "COMPRESSION uncompressed, PARQUET_VERSION V2", "COMPRESSION snappy, PARQUET_VERSION V2"}) {
    auto f = dir.file(fmt::format("f{}.parquet", files.size()));
    duckdb(
        dir,
        fmt::format(
            "COPY (SELECT i::INTEGER AS a, CASE WHEN i % 3 = 0 THEN NULL ELSE 's' || (i % 5) END "
            "AS b, "
            "[i, NULL] AS c, {{'x': i::DOUBLE, 'y': [{{'z': 'q'}}]}} AS d, MAP {{'k': i}} AS e, "
            "(i / 7.0)::DECIMAL(20, 3) AS f FROM range(0, 40) t(i)) TO '{}' (FORMAT parquet, {});",
            f.string(), options));
    files.push_back(slurp(f));
  }
  {
    auto file = read_batches(dir.file("f0.parquet"));
    ASSERT_TRUE(file.has_value());
    parquet::StringSink sink;
    parquet::WriterProperties props;
    props.data_page_bytes = 64;
    auto w = parquet::Writer::open(sink, file->front().schema, props);
    ASSERT_TRUE(w.has_value());
    for (const auto& b : *file) {
      ASSERT_TRUE((*w)->write(b).has_value());
    }
    ASSERT_TRUE((*w)->finish().has_value());
    files.push_back(sink.out);
  }

  {
    auto f = static_cast<std::size_t>(GetParam());
    const std::string& good = files.at(f);
    SCOPED_TRACE(fmt::format("file {} ({} bytes)", f, good.size()));
    ASSERT_TRUE(read_all(good));
    std::size_t refused = 0;
    for (std::size_t cut = 0; cut < good.size(); ++cut) {
      refused += read_all(good.substr(0, cut)) ? 0 : 1;
    }
    EXPECT_EQ(refused, good.size());  // no prefix of a file is a whole file
    // One flipped bit at every byte (the bit chosen by position), and a few bytes set to 0xff.
    for (std::size_t at = 0; at < good.size(); ++at) {
      std::string bad = good;
      bad[at] = static_cast<char>(bad[at] ^ (1 << (at % 8)));
      (void)read_all(bad);
      bad = good;
      bad[at] = '\xff';
      if (at + 1 < bad.size()) {
        bad[at + 1] = '\x7f';
      }
      (void)read_all(bad);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sweep, ParquetHostileFile, ::testing::Values(0, 1, 2, 3));

TEST(ParquetHostile, FooterFaultsAreWordedForTheUser) {
  auto refused = [](const std::string& bytes) {
    parquet::MemorySource src(bytes);
    auto parsed = parquet::read_metadata(src);
    EXPECT_FALSE(parsed.has_value());
    return parsed ? std::string() : parsed.error().message;
  };
  EXPECT_EQ(refused("PAR1"), "the file is too small to be Parquet");
  EXPECT_EQ(refused("PAR1xxxxxxxxxxxxxxxx"), "no Parquet magic at the end of the file");
  EXPECT_EQ(refused(std::string("PAR1xxxxxxxx") + std::string("\x04\x00\x00\x00", 4) + "PARE"),
            "encrypted files are not supported");
  EXPECT_EQ(refused(std::string("PAR1xxxxxxxx") + std::string("\xff\x00\x00\x00", 4) + "PAR1"),
            "the footer length does not fit the file");
  EXPECT_EQ(refused(std::string("PAR1\x15\x04", 6) + std::string("\x02\x00\x00\x00", 4) + "PAR1"),
            "bad footer: metadata ends inside a structure");
}

}  // namespace
}  // namespace nebrix::parquet_test
