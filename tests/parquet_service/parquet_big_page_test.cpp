// Windows and cells over a small file of two PLAIN text pages that decompress to 292 MiB each:
// they read only the part of a page their rows take, so they answer as DuckDB does, within the
// read budget, where charging the whole page would refuse them.
#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <zstd.h>

#include "parquet/peak_memory.hpp"
#include "parquet_harness.hpp"
#include "platform/parquet/detail/format.hpp"

namespace nebrix::parquet_test {
namespace {

// Rows repeat their value every `period` rows; the period is prime so a window or cell off by
// a page or by its start answers another value.
constexpr std::uint64_t period = 1009;
constexpr std::uint64_t page_rows = 667356;  // 292 MiB of PLAIN values a page

std::string value_at(std::uint64_t row) {
  const std::uint64_t k = row % period;
  return fmt::format("{:04}:", k) + std::string(430 + k % 41, static_cast<char>('a' + k % 26));
}

// The PLAIN values of one period (length before each) and where each starts.
struct Cycle {
  std::string bytes;
  std::vector<std::size_t> at;
};

Cycle cycle() {
  Cycle c;
  for (std::uint64_t k = 0; k < period; ++k) {
    c.at.push_back(c.bytes.size());
    const std::string v = value_at(k);
    const auto len = static_cast<std::uint32_t>(v.size());
    c.bytes.append(reinterpret_cast<const char*>(&len), 4);
    c.bytes += v;
  }
  c.at.push_back(c.bytes.size());
  return c;
}

// The PLAIN page of rows [first, first + rows), ZSTD-compressed as a stream (long matches on,
// so the repeats cost next to nothing) without holding the page; `plain` gets its size.
std::string packed_page(const Cycle& c, std::uint64_t first, std::uint64_t rows,
                        std::uint64_t& plain) {
  std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> z(ZSTD_createCCtx(), &ZSTD_freeCCtx);
  ZSTD_CCtx_setParameter(z.get(), ZSTD_c_compressionLevel, 1);
  ZSTD_CCtx_setParameter(z.get(), ZSTD_c_windowLog, 20);
  ZSTD_CCtx_setParameter(z.get(), ZSTD_c_enableLongDistanceMatching, 1);
  std::string packed;
  std::string out(ZSTD_CStreamOutSize(), '\0');
  plain = 0;
  for (std::uint64_t row = first; row < first + rows;) {
    const std::uint64_t k = row % period;
    const std::uint64_t take = std::min(period - k, first + rows - row);
    row += take;
    const std::size_t from = c.at[k];
    const std::size_t to = c.at[k + take];
    plain += to - from;
    ZSTD_inBuffer in{c.bytes.data() + from, to - from, 0};
    const auto mode = row == first + rows ? ZSTD_e_end : ZSTD_e_continue;
    for (;;) {
      ZSTD_outBuffer o{out.data(), out.size(), 0};
      const std::size_t rest = ZSTD_compressStream2(z.get(), &o, &in, mode);
      EXPECT_FALSE(ZSTD_isError(rest));
      packed.append(out.data(), o.pos);
      if (ZSTD_isError(rest) || (mode == ZSTD_e_end ? rest == 0 : in.pos == in.size)) {
        break;
      }
    }
  }
  return packed;
}

// One required UTF8 column c0 in one row group: two data pages of `page_rows` rows each.
std::string two_page_file() {
  const Cycle c = cycle();
  parquet::FileMetaData meta;
  meta.version = 1;
  meta.num_rows = static_cast<std::int64_t>(2 * page_rows);
  meta.schema.push_back({.name = "schema", .num_children = 1});
  meta.schema.push_back({.name = "c0",
                         .type = parquet::PhysicalType::byte_array,
                         .repetition = parquet::Repetition::required,
                         .converted_type = parquet::ConvertedType::utf8});
  std::string file = "PAR1";
  parquet::ColumnMetaData md;
  md.type = parquet::PhysicalType::byte_array;
  md.encodings = {parquet::Encoding::plain};
  md.path_in_schema = {"c0"};
  md.codec = parquet::Codec::zstd;
  md.num_values = meta.num_rows;
  md.data_page_offset = static_cast<std::int64_t>(file.size());
  for (std::uint64_t p = 0; p < 2; ++p) {
    std::uint64_t plain = 0;
    const std::string packed = packed_page(c, p * page_rows, page_rows, plain);
    EXPECT_GT(plain, std::uint64_t{291} << 20);
    EXPECT_LE(plain, std::uint64_t{292} << 20);
    parquet::detail::PageHeader h;
    h.uncompressed_page_size = static_cast<std::int32_t>(plain);
    h.compressed_page_size = static_cast<std::int32_t>(packed.size());
    h.data = parquet::detail::DataPageHeader{static_cast<std::int32_t>(page_rows), 0, 3, 3};
    const std::string header = parquet::detail::serialize_page_header(h);
    md.total_uncompressed_size += static_cast<std::int64_t>(header.size() + plain);
    md.total_compressed_size += static_cast<std::int64_t>(header.size() + packed.size());
    file += header + packed;
  }
  parquet::RowGroup group;
  group.num_rows = meta.num_rows;
  group.total_byte_size = md.total_uncompressed_size;
  group.columns.push_back({.file_offset = md.data_page_offset, .meta_data = md});
  meta.row_groups.push_back(std::move(group));
  const std::string footer = parquet::detail::serialize_file_metadata(meta);
  file += footer;
  for (int i = 0; i < 4; ++i) {
    file.push_back(static_cast<char>((footer.size() >> (8 * i)) & 0xff));
  }
  return file + "PAR1";
}

// Windows at the start of the first page, across the two, inside the second and at its end,
// and cells at each page's edges, each in a child whose memory growth is measured: every answer
// is DuckDB's, and none holds a page.
TEST(ParquetBigPages, WindowsAndCellsReadOnlyThePartOfAPageTheirRowsTake_Issue47) {
  Harness h;
  const std::string bytes = two_page_file();
  EXPECT_LT(bytes.size(), std::size_t{4} << 20);
  const auto path = h.dir().write("two-pages.parquet", bytes);

  struct Case {
    const char* what;
    std::uint64_t start;
    std::uint32_t limit;  // 0: a cell
  };
  const std::vector<Case> cases = {
      {"window at the start", 0, 10},
      {"window across the pages", page_rows - 7, 16},
      {"window inside the second page", page_rows + 123457, 64},
      {"window at the end", 2 * page_rows - 3, 10},
      {"cell, first row", 0, 0},
      {"cell, last row of the first page", page_rows - 1, 0},
      {"cell, first row of the second page", page_rows, 0},
      {"cell inside the first page", 345679, 0},
      {"cell, last row", 2 * page_rows - 1, 0},
  };
  auto end_of = [](const Case& c) {
    return std::min(c.start + std::max<std::uint32_t>(c.limit, 1), 2 * page_rows);
  };
  std::set<std::uint64_t> rows;
  for (const auto& c : cases) {
    for (std::uint64_t r = c.start; r < end_of(c); ++r) {
      rows.insert(r);
    }
  }
  // The oracle: DuckDB's value of every row asked for, by row number.
  std::string list;
  for (auto r : rows) {
    list += (list.empty() ? "" : ", ") + std::to_string(r);
  }
  const Json duck_rows = duck(
      h.dir(), "SELECT file_row_number AS r, c0 FROM read_parquet('" + path.string() +
                   "', file_row_number = true) WHERE file_row_number IN (" + list + ") ORDER BY r");
  ASSERT_EQ(duck_rows.size(), rows.size());
  std::map<std::uint64_t, std::string> truth;
  for (const auto& r : duck_rows) {
    truth[std::stoull(r["r"].get<std::string>())] = r["c0"].get<std::string>();
  }

  Json info = h.open_local(path);
  const std::string id = info.value("id", "");
  ASSERT_FALSE(id.empty());
  ASSERT_EQ(info["numRows"], 2 * page_rows);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The child answers the values, one a line, or the error.
    auto run = run_in_child([&]() -> std::string {
      if (c.limit == 0) {
        auto cell = h.call("parquet_get_cell", {{"id", id}, {"row", c.start}, {"column", 0}});
        return cell ? std::get<Json>(*cell).get<std::string>() + "\n" : "error: " + cell.error();
      }
      auto w = h.call("parquet_read_window",
                      {{"id", id}, {"start", c.start}, {"limit", c.limit}, {"columns", {0}}});
      if (!w) {
        return "error: " + w.error();
      }
      std::string said;
      for (const auto& v : std::get<Json>(*w)["columns"][0]["values"]) {
        said += v.get<std::string>() + "\n";
      }
      return said;
    });
    const std::uint64_t end = end_of(c);
    std::vector<std::string> got;
    for (std::size_t at = 0; at < run.said.size();) {
      const std::size_t nl = run.said.find('\n', at);
      got.push_back(run.said.substr(at, nl - at));
      at = nl == std::string::npos ? run.said.size() : nl + 1;
    }
    if (got.size() != end - c.start) {
      ADD_FAILURE() << "got " << got.size() << " values: " << run.said.substr(0, 300);
      continue;
    }
    for (std::uint64_t r = c.start; r < end; ++r) {
      const std::string& duckdb_value = truth.at(r);
      const std::string& ours = got[r - c.start];
      SCOPED_TRACE(r);
      if (c.limit == 0) {
        EXPECT_EQ(ours, duckdb_value);
      } else {
        // A window shows long text cut; what it shows is the start of the value.
        ASSERT_GE(ours.size(), 16U);
        EXPECT_EQ(duckdb_value.substr(0, ours.size()), ours);
      }
    }
    // A page's values alone are 292 MiB: a read holding one whole would pass this.
    EXPECT_LT(run.peak_growth, std::uint64_t{160} << 20);
  }
}

}  // namespace
}  // namespace nebrix::parquet_test
