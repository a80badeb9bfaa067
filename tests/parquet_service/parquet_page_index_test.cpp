// Filters over files our writer made, whose page index lets a filter read only the pages that
// may match, with DuckDB as the oracle.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "parquet/peak_memory.hpp"
#include "parquet_harness.hpp"
#include "peers/parquet_file_end.hpp"
#include "platform/parquet/detail/format.hpp"
#include "platform/parquet/reader.hpp"
#include "platform/parquet/writer.hpp"

namespace nebrix::parquet_test {
namespace {

// `source` written again by our writer in pages of `page_rows` rows and row groups of
// `group_rows`, keeping its schema.
void rewrite_paged(const std::filesystem::path& source, const std::filesystem::path& out,
                   std::size_t page_rows, std::size_t group_rows) {
  auto src = parquet::FileSource::open(source);
  ASSERT_TRUE(src.has_value());
  auto file = parquet::read_metadata(**src);
  ASSERT_TRUE(file.has_value());
  parquet::StringSink sink;
  parquet::WriterProperties props;
  props.data_page_rows = page_rows;
  props.max_row_group_rows = group_rows;
  auto w = parquet::Writer::open(sink, file->schema, props, file->meta->schema);
  ASSERT_TRUE(w.has_value());
  auto r = parquet::Reader::make(**src, *file, {});
  ASSERT_TRUE(r.has_value());
  for (;;) {
    auto b = r->next();
    ASSERT_TRUE(b.has_value());
    if (!*b) {
      break;
    }
    ASSERT_TRUE((*w)->write(**b).has_value());
  }
  ASSERT_TRUE((*w)->finish().has_value());
  std::ofstream(out, std::ios::binary) << sink.out;
}

// Small row groups, and one large one that a filter splits at page starts into parts scanned
// side by side.
using Layout = std::tuple<int, std::size_t, std::size_t>;  // rows, page rows, group rows
class ParquetFilterLayout : public ::testing::TestWithParam<Layout> {};

INSTANTIATE_TEST_SUITE_P(SmallGroupsAndOneSplit, ParquetFilterLayout,
                         ::testing::Values(std::tuple{6000, 100, 2500},
                                           std::tuple{100000, 1000, 100000}));

TEST_P(ParquetFilterLayout, PagesOurIndexRulesOutAreSkippedAndTheCountsStayDuckDbs) {
  Harness h;
  const auto [rows, page_rows, group_rows] = GetParam();
  auto source = sample(h.dir(), "src.parquet", rows, rows);
  auto p = h.dir().path() / "paged.parquet";
  rewrite_paged(source, p, page_rows, group_rows);
  const std::string id = h.open_local(p).value("id", std::string());
  auto cmp = [](int col, const char* op, const char* v) {
    return Json{{"kind", "compare"}, {"column", col}, {"op", op}, {"value", v}};
  };
  auto null = [](int col, bool negated) {
    return Json{{"kind", "isNull"}, {"column", col}, {"negated", negated}};
  };
  auto text = [](int col, const char* v) {
    return Json{{"kind", "text"},
                {"column", col},
                {"op", "contains"},
                {"value", v},
                {"caseSensitive", true}};
  };
  struct Case {
    const char* name;
    Json spec;
    std::string where;
  };
  const Case cases[] = {
      {"eq", {{"predicates", {cmp(0, "eq", "17")}}}, "id = 17"},
      {"range",
       {{"predicates", {cmp(0, "gte", "3000"), cmp(0, "lt", "3150")}}},
       "id >= 3000 AND id < 3150"},
      {"none", {{"predicates", {cmp(0, "eq", "-5")}}}, "id = -5"},
      {"date", {{"predicates", {cmp(3, "lte", "2024-01-10")}}}, "day <= DATE '2024-01-10'"},
      {"floats are not pruned upwards",
       {{"predicates", {cmp(2, "gt", "2900.5")}}},
       "amount > 2900.5"},
      {"null and range",
       {{"predicates", {null(1, false), cmp(0, "lt", "700")}}},
       "name IS NULL AND id < 700"},
      {"text and range",
       {{"predicates", {null(1, true), text(1, "_59"), cmp(0, "gt", "5000")}}},
       "name IS NOT NULL AND name LIKE '%\\_59%' ESCAPE '\\' AND id > 5000"},
      {"text in every row group and part", {{"predicates", {text(1, "99")}}}, "name LIKE '%99%'"},
      {"nulls", {{"predicates", {null(1, false)}}}, "name IS NULL"},
      {"any is not pruned",
       {{"predicates", {cmp(0, "lt", "10"), cmp(0, "gte", "5990")}}, {"combine", "any"}},
       "id < 10 OR id >= 5990"},
      {"quick search within a range",
       {{"predicates", {cmp(0, "lt", "300")}},
        {"quickSearch", {{"text", "12"}, {"columns", Json::array({0})}, {"caseSensitive", true}}}},
       "id < 300 AND id::VARCHAR LIKE '%12%'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto want =
        duck(h.dir(), "SELECT count(*)::INTEGER AS n FROM '" + p.string() + "' WHERE " + c.where);
    Json done = h.run("parquet_filter_start", {{"id", id}, {"spec", c.spec}});
    EXPECT_EQ(done["type"], "done") << done.dump();
    EXPECT_EQ(done["matches"], want[0]["n"]);
  }
  // The matches of a range are the rows of the range.
  h.run("parquet_filter_start", {{"id", id}, {"spec", cases[1].spec}});
  Json w = h.ok("parquet_read_window",
                {{"id", id}, {"start", 148}, {"limit", 10}, {"columns", Json::array({0})}});
  EXPECT_EQ(w["rowIndices"], Json::array({3148, 3149}));
}

// `groups` row groups of one row of a required INT32 `v` (the group's number), every chunk's
// offset index naming one region of 262,144 empty page locations: small to store, 6 MiB to
// decode, and the same bytes for every chunk.
std::string shared_index_file(int groups) {
  std::string file = "PAR1";
  parquet::FileMetaData meta;
  meta.version = 1;
  meta.num_rows = groups;
  meta.schema.push_back({.name = "schema", .num_children = 1});
  meta.schema.push_back({.name = "v",
                         .type = parquet::PhysicalType::int32,
                         .repetition = parquet::Repetition::required});
  std::vector<std::int64_t> pages;
  for (int g = 0; g < groups; ++g) {
    parquet::detail::PageHeader h;
    h.uncompressed_page_size = 4;
    h.compressed_page_size = 4;
    h.data = parquet::detail::DataPageHeader{1, 0, 3, 3};
    pages.push_back(static_cast<std::int64_t>(file.size()));
    file += parquet::detail::serialize_page_header(h);
    for (int b = 0; b < 4; ++b) {
      file.push_back(static_cast<char>((g >> (8 * b)) & 0xff));
    }
  }
  // A list field of 262,144 structs (its size as a varint), each only its stop byte.
  const auto region_at = static_cast<std::int64_t>(file.size());
  std::string region("\x19\xfc\x80\x80\x10", 5);
  region += std::string(262144, '\0');
  region.push_back('\0');
  file += region;
  for (int g = 0; g < groups; ++g) {
    parquet::ColumnMetaData md;
    md.type = parquet::PhysicalType::int32;
    md.encodings = {parquet::Encoding::plain};
    md.path_in_schema = {"v"};
    md.codec = parquet::Codec::uncompressed;
    md.num_values = 1;
    md.data_page_offset = pages[static_cast<std::size_t>(g)];
    md.total_compressed_size =
        (g + 1 < groups ? pages[static_cast<std::size_t>(g) + 1] : region_at) - md.data_page_offset;
    md.total_uncompressed_size = md.total_compressed_size;
    parquet::RowGroup group;
    group.num_rows = 1;
    group.total_byte_size = md.total_uncompressed_size;
    group.columns.push_back({.file_offset = md.data_page_offset,
                             .meta_data = md,
                             .offset_index_offset = region_at,
                             .offset_index_length = static_cast<std::int32_t>(region.size())});
    meta.row_groups.push_back(std::move(group));
  }
  return test_peers::with_parquet_footer(std::move(file), meta);
}

// Opening decodes the shared region within one budget for the file's page index bytes, not once
// per chunk: past it the page index is left out and the file still reads, a group at a time.
TEST(ParquetPageIndex, ChunksSharingOneIndexRegionAreChargedOnce_Issue42) {
  Harness h;
  for (int groups : {200, 400, 2000}) {
    SCOPED_TRACE(groups);
    const auto p =
        h.dir().write("shared" + std::to_string(groups) + ".parquet", shared_index_file(groups));
    auto want = duck(
        h.dir(), "SELECT count(*)::INTEGER AS n, sum(v)::BIGINT AS s FROM '" + p.string() + "'");
    ASSERT_EQ(want.size(), 1U);
    EXPECT_EQ(want[0]["n"], groups);
    auto run = run_in_child([&] {
      auto opened = h.call("parquet_open", {{"source", {{"kind", "local"}, {"path", p.string()}}}});
      if (!opened) {
        return "open: " + opened.error();
      }
      const Json& info = std::get<Json>(*opened);
      auto w = h.call(
          "parquet_read_window",
          {{"id", info.value("id", "")}, {"start", groups - 2}, {"limit", 10}, {"columns", {0}}});
      if (!w) {
        return "window: " + w.error();
      }
      return info["hasPageIndex"].dump() + " " + std::get<Json>(*w)["columns"][0]["values"].dump();
    });
    EXPECT_EQ(run.said, "false [\"" + std::to_string(groups - 2) + "\",\"" +
                            std::to_string(groups - 1) + "\"]");
    // One decode of the region is 6 MiB; the issue saw 1.2 GiB held for 200 groups.
    EXPECT_LT(run.peak_growth, std::uint64_t{64} << 20);
    std::cout << groups << " groups, " << p.filename() << " " << std::filesystem::file_size(p)
              << " bytes: open and window grew " << (run.peak_growth >> 10) << " KiB\n";
  }
}

}  // namespace
}  // namespace nebrix::parquet_test
