// Exports of a Parquet file to CSV and JSON Lines, in turn on one server: each answer is whole,
// each export's high-water mark stays near a few row groups' decoded columns and text, and the
// memory comes back when it ends.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../peers/command_output.hpp"
#include "bridge_session.hpp"

namespace nebrix::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// DuckDB's rows for `sql` (the Node peer), or an empty array with a failure.
json duckdb(const fs::path& dir, const std::string& sql) {
  const fs::path q = dir / "query.sql";
  std::ofstream(q) << sql;
  const std::string cmd =
      "node " + std::string(NEBRIX_NODE_PEERS) + "/duckdb_query.mjs '" + q.string() + "' 2>&1";
  const std::string out = test_peers::command_output(cmd).out;
  auto j = json::parse(out, nullptr, false);
  EXPECT_TRUE(j.is_array()) << "DuckDB: " << out.substr(0, 500);
  return j.is_array() ? j : json::array();
}

// What the exports keep of 720,000 rows in 12 row groups (a 38-digit decimal and two dictionary
// text columns) with the sanitizer's quarantine kept small, so freed memory does not count as
// held. Text exports hold a few row groups' decoded columns and text at once, not one per core;
// their text comes from mapped blocks given back at the end (under the sanitizer no malloc arena
// keeps freed memory, so the bound after the export guards the release build's behaviour).
TEST(ExportMemory, ParquetToTextExportsInTurnGiveTheirMemoryBack_Issue42) {
  BridgeSession b(small_quarantine());
  ASSERT_TRUE(b.started()) << b.stderr_text();
  const fs::path dir = b.home();
  const fs::path source = dir / "wide.parquet";
  constexpr long rows = 720'000;
  duckdb(dir,
         "COPY (SELECT (i * 1000003 + 12345678901234567890123456789012345)::DECIMAL(38, 0) AS "
         "amount, 'region_' || (i % 23) AS region, 'status_' || (i * 7 % 5) AS status FROM "
         "range(" +
             std::to_string(rows) + ") t(i)) TO '" + source.string() +
             "' (FORMAT PARQUET, COMPRESSION ZSTD, ROW_GROUP_SIZE 60000)");
  ASSERT_TRUE(fs::exists(source));

  auto opened =
      b.call("parquet_open", json{{"source", {{"kind", "local"}, {"path", source}}}}.dump(), 300);
  ASSERT_EQ(opened.status, 200) << b.text_of(opened);
  const std::string id = json::parse(opened.body)["id"];
  const long base = status_kib(b.pid(), "VmRSS");

  // Measured with the sanitizer on a machine at load 35: 54, 56 and 68 MiB at the peak, where a
  // worker per row group took 93, 93 and 122.
  struct Export {
    const char* format;
    const char* name;
    long peak_mib;
  };
  const std::vector<Export> exports = {
      {"csv", "first.csv", 80}, {"csv", "second.csv", 80}, {"json", "third.jsonl", 100}};
  std::vector<long> peaks;
  for (const auto& e : exports) {
    SCOPED_TRACE(e.name);
    {
      std::ofstream("/proc/" + std::to_string(b.pid()) + "/clear_refs") << "5";
    }
    const fs::path out = dir / e.name;
    auto a = b.call("parquet_export",
                    json{{"id", id},
                         {"options", {{"format", e.format}, {"path", out}}},
                         {"onEvent", "__CHANNEL__:1"}}
                        .dump(),
                    600);
    ASSERT_EQ(a.status, 200) << b.text_of(a);
    const long peak = status_kib(b.pid(), "VmHWM") - base;
    const long after = status_kib(b.pid(), "VmRSS") - base;
    peaks.push_back(peak);
    ::testing::Test::RecordProperty(std::string(e.name) + "_peak_kib", std::to_string(peak));
    ::testing::Test::RecordProperty(std::string(e.name) + "_after_kib", std::to_string(after));
    EXPECT_LT(peak, e.peak_mib << 10) << "peak over the open, KiB";
    EXPECT_LT(after, 48L << 10) << "resident after the export over the open, KiB";
    ASSERT_TRUE(fs::exists(out));
  }
  // The second CSV export holds no more than the first: nothing is kept from one to the next.
  EXPECT_LT(peaks[1], peaks[0] + (24L << 10));

  // Every row, with the very values of the source.
  const auto q = [&](const char* name) { return (dir / name).string(); };
  auto sums = duckdb(
      dir,
      "SELECT (SELECT count(*) FROM read_csv('" + q("first.csv") +
          "', all_varchar = true)) AS csv_rows, (SELECT sum(amount::HUGEINT % 1000000007)::VARCHAR "
          "FROM "
          "read_csv('" +
          q("second.csv") +
          "', all_varchar = true)) AS csv_sum, (SELECT count(*) FROM "
          "read_json('" +
          q("third.jsonl") +
          "', format = 'newline_delimited', columns = {amount: 'VARCHAR', "
          "region: 'VARCHAR', status: 'VARCHAR'}) WHERE region = 'region_' || ((amount::HUGEINT"
          " - 12345678901234567890123456789012345) // 1000003 % 23)) AS json_rows, (SELECT "
          "sum(amount::HUGEINT % 1000000007)::VARCHAR FROM '" +
          source.string() + "') AS source_sum");
  ASSERT_EQ(sums.size(), 1U);
  EXPECT_EQ(sums[0]["csv_rows"], std::to_string(rows));
  EXPECT_EQ(sums[0]["json_rows"], std::to_string(rows));
  EXPECT_EQ(sums[0]["csv_sum"], sums[0]["source_sum"]);
  std::ifstream first(dir / "first.csv");
  std::string header;
  std::string row;
  std::getline(first, header);
  std::getline(first, row);
  EXPECT_EQ(header, "amount,region,status");
  EXPECT_EQ(row, "12345678901234567890123456789012345,region_0,status_0");
}

}  // namespace
}  // namespace nebrix::testing
