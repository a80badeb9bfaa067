// One page read by every command that reads pages: the window (a prefix of the page and the
// whole page), the cell, the filter and the export. They answer alike, whether the page is sound
// (several ZSTD frames), states more bytes than its data holds, or expands past what it states;
// only a read of the page's start alone, whose rows lie whole before a fault in the tail, answers.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zstd.h>

#include "parquet_harness.hpp"
#include "peers/parquet_file_end.hpp"
#include "platform/parquet/detail/format.hpp"

namespace nebrix::parquet_test {
namespace {

constexpr int rows = 1000;

// The PLAIN bytes of a required INT64 column holding 0, 1, ..., rows - 1.
std::string plain_ids() {
  std::string out;
  for (std::int64_t i = 0; i < rows; ++i) {
    for (int b = 0; b < 8; ++b) {
      out.push_back(static_cast<char>((i >> (8 * b)) & 0xff));
    }
  }
  return out;
}

std::string zstd_frame(std::string_view data) {
  std::string out(ZSTD_compressBound(data.size()), '\0');
  const std::size_t n = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3);
  EXPECT_FALSE(ZSTD_isError(n));
  out.resize(ZSTD_isError(n) ? 0 : n);
  return out;
}

// A frame of `data` as a raw block, then RLE blocks of 128 KiB zero bytes until it holds
// `expands_to` bytes; no content size in its header, so nothing but decoding shows its size.
std::string bomb_frame(std::string_view data, std::uint64_t expands_to) {
  std::string out("\x28\xb5\x2f\xfd", 4);
  out.push_back('\x00');                     // no content size, no checksum, not single segment
  out.push_back(static_cast<char>(7 << 3));  // a window of 2^17 bytes
  auto block = [&](std::uint32_t size, int type, bool last) {
    const std::uint32_t h = (size << 3) | (static_cast<std::uint32_t>(type) << 1) | (last ? 1 : 0);
    out.push_back(static_cast<char>(h & 0xff));
    out.push_back(static_cast<char>((h >> 8) & 0xff));
    out.push_back(static_cast<char>((h >> 16) & 0xff));
  };
  block(static_cast<std::uint32_t>(data.size()), 0, false);
  out += data;
  constexpr std::uint32_t rle = 128 << 10;
  for (std::uint64_t at = data.size(); at < expands_to; at += rle) {
    block(rle, 1, at + rle >= expands_to);
    out.push_back('\0');
  }
  return out;
}

// A file of one row group and one required INT64 column `id` whose single PLAIN page is
// `packed`, its header stating `stated` bytes decompressed.
std::string one_page_file(const std::string& packed, std::int64_t stated) {
  parquet::FileMetaData meta;
  meta.version = 1;
  meta.num_rows = rows;
  meta.schema.push_back({.name = "schema", .num_children = 1});
  meta.schema.push_back({.name = "id",
                         .type = parquet::PhysicalType::int64,
                         .repetition = parquet::Repetition::required});
  parquet::detail::PageHeader h;
  h.uncompressed_page_size = static_cast<std::int32_t>(stated);
  h.compressed_page_size = static_cast<std::int32_t>(packed.size());
  h.data = parquet::detail::DataPageHeader{rows, 0, 3, 3};
  const std::string header = parquet::detail::serialize_page_header(h);
  std::string file = "PAR1";
  parquet::ColumnMetaData md;
  md.type = parquet::PhysicalType::int64;
  md.encodings = {parquet::Encoding::plain};
  md.path_in_schema = {"id"};
  md.codec = parquet::Codec::zstd;
  md.num_values = rows;
  md.total_uncompressed_size = static_cast<std::int64_t>(header.size()) + stated;
  md.total_compressed_size = static_cast<std::int64_t>(header.size() + packed.size());
  md.data_page_offset = static_cast<std::int64_t>(file.size());
  parquet::RowGroup group;
  group.num_rows = rows;
  group.total_byte_size = md.total_uncompressed_size;
  group.columns.push_back({.file_offset = md.data_page_offset, .meta_data = md});
  meta.row_groups.push_back(std::move(group));
  file += header + packed;
  return test_peers::with_parquet_footer(std::move(file), meta);
}

TEST(ParquetPageDecode, EveryCommandReadsOrRefusesAPageAlike_Issue41) {
  Harness h;
  const std::string data = plain_ids();
  const std::string two_frames =
      zstd_frame(std::string_view(data).substr(0, 4000)) + zstd_frame(data.substr(4000));
  struct Case {
    const char* what;
    std::string packed;
    std::int64_t stated;
    const char* refusal;  // nullptr: the page reads
    // Reads that take only the page's start, where these rows lie whole, and so answer them:
    // the fault is in the page's tail, which every read that reaches it refuses.
    std::vector<std::string> start_only = {};
  };
  const std::vector<Case> cases = {
      {"two frames", two_frames, 8000, nullptr},
      {"a claim past any page", zstd_frame(data), (std::int64_t{1} << 31) - 1,
       "a page states a size past 512 MiB"},
      {"a claim past its data",
       zstd_frame(data),
       16000,
       "ZSTD page does not decompress: smaller than its stated size",
       {"window of 10"}},
      {"a frame that expands to 4 GiB",
       bomb_frame(data, std::uint64_t{4} << 30),
       8000,
       "ZSTD page does not decompress: larger than its stated size",
       {"window of 10", "cell"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto p =
        h.dir().write("page" + std::to_string(n++) + ".parquet", one_page_file(c.packed, c.stated));
    if (c.refusal == nullptr) {
      // The peer reads the generated page as we should.
      auto want = duck(
          h.dir(), "SELECT count(*)::INTEGER AS n, sum(id)::BIGINT AS s FROM '" + p.string() + "'");
      ASSERT_EQ(want.size(), 1U);
      EXPECT_EQ(want[0]["n"], rows);
      EXPECT_EQ(want[0]["s"], "499500");
    }
    Json info = h.open_local(p);
    const std::string id = info.value("id", "");
    ASSERT_FALSE(id.empty());

    std::vector<std::pair<std::string, Answer>> answers;
    for (std::uint32_t limit : {10U, static_cast<std::uint32_t>(rows)}) {
      auto w = h.call("parquet_read_window",
                      {{"id", id}, {"start", 0}, {"limit", limit}, {"columns", {0}}});
      answers.push_back(
          {"window of " + std::to_string(limit),
           w ? Answer{true,
                      std::get<Json>(*w)["columns"][0]["values"][limit - 1].get<std::string>()}
             : Answer{false, w.error()}});
    }
    answers.push_back({"cell", cell_answer(h, id, 5)});
    answers.push_back(
        {"filter",
         filter_answer(h, id,
                       {{"kind", "compare"}, {"column", 0}, {"op", "gte"}, {"value", "990"}})});
    const auto out = h.dir().path() / ("out" + std::to_string(n) + ".csv");
    answers.push_back({"export", export_answer(h, id, out)});

    for (const auto& [path, a] : answers) {
      SCOPED_TRACE(path);
      if (std::find(c.start_only.begin(), c.start_only.end(), path) != c.start_only.end()) {
        EXPECT_TRUE(a.ok) << a.text;
        EXPECT_EQ(a.text, path == "cell" ? "\"5\"" : "9");
      } else if (c.refusal == nullptr) {
        EXPECT_TRUE(a.ok) << a.text;
      } else {
        EXPECT_FALSE(a.ok) << a.text;
        EXPECT_TRUE(a.text.ends_with(c.refusal)) << a.text;
      }
    }
    if (c.refusal == nullptr) {
      EXPECT_EQ(answers[0].second.text, "9");
      EXPECT_EQ(answers[1].second.text, "999");
      EXPECT_EQ(answers[2].second.text, "\"5\"");
      EXPECT_EQ(answers[3].second.text, "10");
      auto back = duck(h.dir(), "SELECT count(*)::INTEGER AS n, sum(id)::BIGINT AS s FROM '" +
                                    out.string() + "'");
      ASSERT_EQ(back.size(), 1U);
      EXPECT_EQ(back[0]["n"], rows);
      EXPECT_EQ(back[0]["s"], "499500");
    } else {
      // A refused export leaves no half-written file behind.
      EXPECT_FALSE(std::filesystem::exists(out));
    }
  }
}

}  // namespace
}  // namespace nebrix::parquet_test
