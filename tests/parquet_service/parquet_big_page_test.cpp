// Windows and cells over a small file of two PLAIN text pages that decompress to 292 MiB each
// (`peers/two_page_file.hpp`): they read only the part of a page their rows take, so they answer
// as DuckDB does, within the read budget, where charging the whole page would refuse them.
#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "parquet/peak_memory.hpp"
#include "parquet_harness.hpp"
#include "peers/two_page_file.hpp"

namespace nebrix::parquet_test {
namespace {

using test_peers::two_page_file;
constexpr std::uint64_t page_rows = test_peers::two_page_rows;

// Windows at the start of the first page, across the two, inside the second and at its end,
// and cells at each page's edges, each in a child whose memory growth is measured: every answer
// is DuckDB's, and none holds a page.
TEST(ParquetBigPages, WindowsAndCellsReadOnlyThePartOfAPageTheirRowsTake_Issue47) {
  Harness h;
  const std::string bytes = two_page_file();
  ASSERT_FALSE(bytes.empty());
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
