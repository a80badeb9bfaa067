// Truncated and bit-flipped files never crash or read out of bounds (the test build runs under
// ASan and UBSan): every cut and every flipped bit either reads or fails with an error.
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "parquet_harness.hpp"
#include "peak_memory.hpp"
#include "platform/parquet/detail/thrift.hpp"
#include "platform/parquet/writer.hpp"

namespace nebrix::parquet_test {
namespace {

// Reads everything the bytes hold (or the rows the options name); the outcome is only "read"
// or "refused".
bool read_all(const std::string& bytes, const parquet::ReadOptions& options = {}) {
  parquet::MemorySource src(bytes);
  auto parsed = parquet::read_metadata(src);
  if (!parsed) {
    EXPECT_FALSE(parsed.error().message.empty());
    return false;
  }
  auto reader = parquet::Reader::make(src, *parsed, options);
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

  // A few rows from the middle, as a window reads them: pages read one by one and only the
  // start of the last one decompressed.
  parquet::ReadOptions window;
  window.offset = 10;
  window.limit = 5;
  {
    auto f = static_cast<std::size_t>(GetParam());
    const std::string& good = files.at(f);
    SCOPED_TRACE(fmt::format("file {} ({} bytes)", f, good.size()));
    ASSERT_TRUE(read_all(good));
    ASSERT_TRUE(read_all(good, window));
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
      (void)read_all(bad, window);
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

// A file around hand-made footer bytes: the magic, the footer, its length, the magic.
std::string around(const std::string& footer) {
  std::string file = "PAR1" + footer;
  for (int i = 0; i < 4; ++i) {
    file.push_back(static_cast<char>((footer.size() >> (8 * i)) & 0xff));
  }
  return file + "PAR1";
}

using parquet::detail::ThriftWriter;
using parquet::detail::TType;

// Field 2 of the footer: a root and one INT32 leaf "a".
void one_leaf_schema(ThriftWriter& w) {
  w.field(2, TType::list);
  w.list(TType::structure, 2);
  w.begin_struct();
  w.field(4, TType::binary);
  w.binary("schema");
  w.field(5, TType::i32);
  w.integer(1);
  w.end_struct();
  w.begin_struct();
  w.field(1, TType::i32);
  w.integer(1);
  w.field(4, TType::binary);
  w.binary("a");
  w.end_struct();
}

// Field `id` as a list of `n` empty structs, one byte each.
void empty_structs(ThriftWriter& w, std::int16_t id, std::size_t n) {
  w.field(id, TType::list);
  w.list(TType::structure, n);
  w.out().append(n, '\0');
}

// Lists that claim millions of elements in a few megabytes: each is refused before it grows,
// and the refusal costs a small part of what the elements would take decoded.
TEST(ParquetHostile, FooterListsAreBoundedByTheSchemaAndTheirBytes_Issue30) {
  constexpr std::size_t many = 8'000'000;
  struct Case {
    const char* what;
    std::function<void(ThriftWriter&)> body;
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {"8,000,000 empty column chunks in one row group",
       [](ThriftWriter& w) {
         one_leaf_schema(w);
         w.field(4, TType::list);
         w.list(TType::structure, 1);
         w.begin_struct();
         empty_structs(w, 1, many);
         w.end_struct();
       },
       "row group 0 has 8000000 columns where the schema has 1"},
      {"8,000,000 empty key-value pairs",
       [](ThriftWriter& w) {
         one_leaf_schema(w);
         empty_structs(w, 5, many);
       },
       "the footer would take more than 185 MiB of memory, more than 8000026 bytes of metadata "
       "may use"},
      {"1,000,000 empty key-value pairs",
       [](ThriftWriter& w) {
         one_leaf_schema(w);
         empty_structs(w, 5, many / 8);
       },
       "the footer would take more than 24 MiB of memory, more than 1000025 bytes of metadata "
       "may use"},
      {"an 8 MB schema of empty elements", [](ThriftWriter& w) { empty_structs(w, 2, many); },
       "the footer would take more than 185 MiB of memory, more than 8000007 bytes of metadata "
       "may use"},
      {"8,000,000 empty row groups",
       [](ThriftWriter& w) {
         one_leaf_schema(w);
         empty_structs(w, 4, many);
       },
       "bad footer: a list in the metadata is longer than its bytes"},
      {"an empty row group beside a one-column schema",
       [](ThriftWriter& w) {
         one_leaf_schema(w);
         empty_structs(w, 4, 1);
       },
       "row group 0 has 0 columns where the schema has 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ThriftWriter w;
    w.begin_struct();
    c.body(w);
    w.end_struct();
    const std::string file = around(w.out());
    auto run = run_in_child([&] {
      parquet::MemorySource src(file);
      auto parsed = parquet::read_metadata(src);
      return parsed ? std::string("opened") : parsed.error().message;
    });
    EXPECT_EQ(run.said, c.refusal);
    EXPECT_LT(run.peak_growth, std::uint64_t{256} << 20);
  }
}

}  // namespace
}  // namespace nebrix::parquet_test
