// Files of long quoted records: the open's sample, a window and a quick search give DuckDB's
// answers while what they hold of the budget follows the longest record, not the file.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "brookvault/csv_filter.hpp"
#include "brookvault/csv_service.hpp"
#include "brookvault/export_pipeline.hpp"
#include "brookvault/mapped_memory.hpp"
#include "brookvault/record_hold.hpp"
#include "csv_harness.hpp"

using nebrix::Json;
using nebrix::csv_test::Harness;
namespace cs = nebrix::csv_service;
namespace cf = nebrix::csv_filter;
namespace ep = nebrix::export_pipeline;
namespace mm = nebrix::mapped_memory;

namespace {

constexpr std::size_t long_bytes = std::size_t{3} << 20;
constexpr int long_records = 8;

// A header, then long records (a quoted body with delimiters, doubled quotes and line breaks,
// "needle" in every third) between short ones.
// `bad` puts a byte that is not UTF-8 into the long records whose number it holds.
std::string long_record_file(const std::vector<int>& bad = {}) {
  std::string bytes = "id,name,body\n";
  int id = 0;
  for (int i = 0; i < long_records; ++i) {
    for (int k = 0; k < 2; ++k, ++id) {
      bytes += std::to_string(id) + ",short " + std::to_string(k) + ",\"a, \"\"b\"\"\"\n";
    }
    std::string body = i % 3 == 0 ? "needle " : "";
    if (std::find(bad.begin(), bad.end(), i) != bad.end()) {
      body += "caf\xE9 ";
    }
    while (body.size() < long_bytes) {
      body += "text, \"\"quoted\"\"\nline ";
    }
    bytes += std::to_string(id++) + ",long " + std::to_string(i) + ",\"" + body + "\"\n";
  }
  return bytes;
}

std::string read_csv_sql(const std::filesystem::path& p) {
  return "read_csv('" + p.string() +
         "', header=true, delim=',', quote='\"', escape='\"', all_varchar=true, "
         "max_line_size=100000000, parallel=false)";
}

nebrix::csv_service::OpenFile snapshot_of(Harness& h, const std::string& id) {
  std::lock_guard lock(h.state().csv_files.mu);
  return nebrix::csv_service::snapshot(h.state().csv_files.files.at(id));
}

}  // namespace

TEST(CsvLongRecords, SampleWindowAndQuickSearchAgreeWithDuckDb_Issue63) {
  Harness h;
  const auto path = h.dir().write("long.csv", long_record_file());
  NEBRIX_NEED_DUCKDB(rows, h.dir(),
                     "select id, name, left(body, 200) as head, length(body) as n from " +
                         read_csv_sql(path) + " order by cast(id as bigint)");
  auto info = h.open_local(path);
  ASSERT_EQ(info["numRows"], rows.size());
  // Every record is sampled, the long ones too.
  EXPECT_EQ(info["sampledRows"], rows.size());
  ASSERT_EQ(info["columns"].size(), 3u);
  EXPECT_EQ(info["columns"][0]["family"], "integer");
  EXPECT_EQ(info["columns"][2]["family"], "string");
  auto w = h.ok("csv_read_window",
                {{"id", info["id"]}, {"start", 0}, {"limit", 100}, {"columns", {0, 1, 2}}});
  ASSERT_EQ(w["len"], rows.size());
  std::vector<std::uint32_t> truncated;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(w["columns"][0]["values"][i], rows[i]["id"]);
    EXPECT_EQ(w["columns"][1]["values"][i], rows[i]["name"]);
    EXPECT_EQ(w["columns"][2]["values"][i], rows[i]["head"]);
    if (std::stoull(rows[i]["n"].get<std::string>()) > 200) {
      truncated.push_back(static_cast<std::uint32_t>(i));
    }
  }
  EXPECT_EQ(w["columns"][2]["truncated"], Json(truncated));
  NEBRIX_NEED_DUCKDB(want, h.dir(),
                     "select count(*) as n from " + read_csv_sql(path) +
                         " where contains(lower(body), 'needle') or contains(lower(name), "
                         "'needle') or contains(id, 'needle')");
  const Json spec = {{"combine", "all"}, {"quickSearch", {{"text", "NEEDLE"}}}};
  auto file = snapshot_of(h, info["id"].get<std::string>());
  for (unsigned workers : {1u, 4u}) {
    for (std::size_t window : {std::size_t{4096}, cf::read_window}) {
      SCOPED_TRACE(std::to_string(workers) + " workers, window " + std::to_string(window));
      cf::FilterProgress progress;
      auto got = cf::run(file, nebrix::json_io::decode<cf::FilterSpec>(spec).value(), progress,
                         workers, nebrix::table_scan::piece_bytes, window);
      ASSERT_TRUE(got.has_value()) << got.error();
      EXPECT_EQ(std::to_string(got->matches.cardinality()), want[0]["n"].get<std::string>());
    }
  }
  // Whatever a long record took is given back.
  EXPECT_EQ(ep::shared_budget().held(), 0u);
}

// A window makes a cell of only as much of a field as its first 200 characters need, so fields
// of doubled quotes and of 2- and 4-byte characters around that length, and one long field, show
// DuckDB's first 200 characters and are marked truncated exactly when longer; the cell read
// alone is the whole field.
TEST(CsvLongRecords, AWindowCellIsTheFieldsFirstCharactersCutFromItsHead_Issue68) {
  Harness h;
  const auto repeat = [](std::string_view piece, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
      out += piece;
    }
    return out;
  };
  const std::string bodies[] = {
      repeat("\"\"", 199),
      repeat("\"\"", 200),
      repeat("\"\"", 201),
      repeat("\"\"", 5000),
      repeat("\xC3\xA9", 200),
      repeat("\xC3\xA9", 201),
      repeat("\xF0\x9F\x98\x80", 200),
      repeat("\xF0\x9F\x98\x80", 201),
      repeat("\xF0\x9F\x98\x80", 900),
      repeat("a\"\"\xF0\x9F\x98\x80, ", 3000),
      "x" + repeat("\"\"", 300),
      repeat("y", std::size_t{2} << 20),
  };
  std::string bytes = "id,body\n";
  for (std::size_t i = 0; i < std::size(bodies); ++i) {
    bytes += std::to_string(i) + ",\"" + bodies[i] + "\"\n";
  }
  const auto path = h.dir().write("heads.csv", bytes);
  NEBRIX_NEED_DUCKDB(
      rows, h.dir(),
      "select body, left(body, 200) as head, cast(length(body) > 200 as varchar) as cut from " +
          read_csv_sql(path) + " order by cast(id as bigint)");
  ASSERT_EQ(rows.size(), std::size(bodies));
  auto info = h.open_local(path);
  auto w =
      h.ok("csv_read_window", {{"id", info["id"]}, {"start", 0}, {"limit", 100}, {"columns", {1}}});
  std::vector<std::uint32_t> truncated;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(w["columns"][0]["values"][i], rows[i]["head"]);
    EXPECT_EQ(h.ok("csv_get_cell", {{"id", info["id"]}, {"row", i}, {"column", 1}}),
              rows[i]["body"]);
    if (rows[i]["cut"] == "true") {
      truncated.push_back(static_cast<std::uint32_t>(i));
    }
  }
  EXPECT_EQ(w["columns"][0]["truncated"], Json(truncated));
}

// The reader takes a long record's room from the budget before it reads it, one checkpoint's
// span at a time: asking for every record holds no more than asking for the longest alone.
TEST(CsvLongRecords, ReadingManyLongRecordsHoldsOneAtATime_Issue63) {
  Harness h;
  const std::string bytes = long_record_file();
  auto info = h.open_local(h.dir().write("long.csv", bytes));
  auto file = snapshot_of(h, info["id"].get<std::string>());
  std::vector<std::uint64_t> all;
  for (std::uint64_t r = 0; r < file.index.num_records; ++r) {
    all.push_back(r);
  }
  // The records as the text layer cuts the whole file.
  std::vector<std::string> want;
  cs::RecordIter it(bytes, ',', '"');
  while (auto rec = it.next()) {
    want.emplace_back(*rec);
  }
  ASSERT_EQ(want.size(), all.size());
  for (const auto& numbers : {std::vector<std::uint64_t>{3}, all}) {
    SCOPED_TRACE(numbers.size());
    ep::Budget budget(std::uint64_t{1} << 20);
    std::uint64_t most_held = 0;
    {
      nebrix::record_hold::Hold hold(budget);
      std::size_t seen = 0;
      auto read = cs::each_record(file, numbers, hold,
                                  [&](std::size_t at, std::optional<std::string_view> text) {
                                    ASSERT_TRUE(text.has_value());
                                    EXPECT_EQ(*text, want[numbers[at]]);
                                    EXPECT_EQ(at, seen++);
                                    most_held = std::max(most_held, hold.held());
                                  });
      ASSERT_TRUE(read.has_value()) << read.error();
      EXPECT_EQ(seen, numbers.size());
    }
    // Taken before the long record was read, and given back after.
    EXPECT_GE(most_held, long_bytes);
    EXPECT_EQ(budget.held(), 0u);
    // The longest record and a window beside it, never two long ones.
    EXPECT_LE(budget.peak(),
              cs::span_charge(file.index.max_record_bytes + (std::uint64_t{1} << 20)));
  }
}

// A search for U+FFFD reads each window as lossy text: bytes that are not UTF-8 are found in
// the long records that hold them, a window at a time.
TEST(CsvLongRecords, ASearchForAReplacementCharacterFindsBadBytesInLongRecords_Issue63) {
  Harness h;
  auto info = h.open_local(h.dir().write("bad.csv", long_record_file({1, 5})));
  auto file = snapshot_of(h, info["id"].get<std::string>());
  const Json spec = {{"combine", "all"}, {"quickSearch", {{"text", "caf\uFFFD "}}}};
  // Each long record follows two short ones: the long record i is row 3 i + 2.
  const std::vector<std::uint64_t> want = {5, 17};
  for (unsigned workers : {1u, 4u}) {
    for (std::size_t window : {std::size_t{4096}, cf::read_window}) {
      SCOPED_TRACE(std::to_string(workers) + " workers, window " + std::to_string(window));
      cf::FilterProgress progress;
      auto got = cf::run(file, nebrix::json_io::decode<cf::FilterSpec>(spec).value(), progress,
                         workers, nebrix::table_scan::piece_bytes, window);
      ASSERT_TRUE(got.has_value()) << got.error();
      std::vector<std::uint64_t> rows;
      for (auto r : got->matches) {
        rows.push_back(r);
      }
      EXPECT_EQ(rows, want);
    }
  }
  EXPECT_EQ(ep::shared_budget().held(), 0u);
}

// A window of the reader that ends just after a line break inside quotes ends inside the record,
// not after it.
TEST(CsvLongRecords, AWindowEndingAtAQuotedLineBreakLeavesTheRecordWhole_Issue63) {
  Harness h;
  const std::string head = "a,b\n";
  // The first window's last byte is the quoted line break.
  std::string rec = "1,\"" + std::string(cs::read_base_bytes - head.size() - 4, 'x') + "\n";
  rec += "tail\"";
  for (const std::string eol : {"\n", "\r\n"}) {
    SCOPED_TRACE(eol.size());
    const std::string bytes = head + rec + eol + "2,y" + eol;
    ASSERT_EQ(bytes[cs::read_base_bytes - 1], '\n');
    auto info = h.open_local(h.dir().write("edge.csv", bytes));
    auto file = snapshot_of(h, info["id"].get<std::string>());
    ASSERT_EQ(file.index.num_records, 3u);
    nebrix::record_hold::Hold hold;
    std::vector<std::string> got;
    auto read =
        cs::each_record(file, {1, 2}, hold, [&](std::size_t, std::optional<std::string_view> text) {
          got.emplace_back(text.value_or("(none)"));
        });
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(got, (std::vector<std::string>{rec, "2,y"}));
    h.ok("csv_close", {{"id", info["id"]}});
  }
}

// The open and the filters read a long record into mappings of their own and let them go once
// past it, so that none of its pages stays in the arena of the thread that read it: the open's
// sample, a quick search, a search of lossy windows and a test that unquotes the long cell.
TEST(CsvLongRecords, ALongRecordsBuffersAreMappingsLetGoOnceReadPast_Issue63) {
  Harness h;
  const auto path = h.dir().write("long.csv", long_record_file({4}));
  const std::size_t before = mm::mapped_now();
  mm::reset_peak();
  auto info = h.open_local(path);
  EXPECT_GT(mm::mapped_peak(), before + long_bytes) << "open";
  EXPECT_EQ(mm::mapped_now(), before) << "open";
  auto file = snapshot_of(h, info["id"].get<std::string>());
  const Json specs[] = {
      {{"combine", "all"}, {"quickSearch", {{"text", "no such text"}}}},
      {{"combine", "all"}, {"quickSearch", {{"text", "caf\uFFFD "}}}},
      {{"combine", "all"},
       {"predicates",
        {{{"kind", "text"}, {"column", 2}, {"op", "endsWith"}, {"value", "line x"}}}}},
  };
  for (const auto& spec : specs) {
    SCOPED_TRACE(spec.dump());
    mm::reset_peak();
    cf::FilterProgress progress;
    auto got = cf::run(file, nebrix::json_io::decode<cf::FilterSpec>(spec).value(), progress, 4);
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_GT(mm::mapped_peak(), before + long_bytes);
    EXPECT_EQ(mm::mapped_now(), before);
  }
  EXPECT_EQ(ep::shared_budget().held(), 0u);
}

// A window of a long record waits for room in the budget, which the test holds full with a piece
// past the total: no other read or cancel waits behind it, of its own file or another. Before, the
// window waited holding the lock of every open CSV file. Should they wait, the budget is given
// back after a minute so that the test ends.
TEST(CsvLongRecords, AWindowWaitingForRoomKeepsNoCancelOrOtherWindowWaiting_Issue68) {
  Harness h;
  const auto small = h.dir().write("small.csv", "a,b\n1,2\n3,4\n");
  const std::string body(std::size_t{8} << 20, 'x');
  const auto long_path = h.dir().write("long.csv", "id,body\n1," + body + "\n2,y\n");
  const std::string small_id = h.open_local(small)["id"];
  const std::string long_id = h.open_local(long_path)["id"];
  ep::Budget& budget = ep::shared_budget();
  ASSERT_EQ(budget.held(), 0u);
  ASSERT_EQ(budget.waiting(), 0u);
  const auto never = [] { return false; };
  int full = 0;
  ASSERT_TRUE(budget.take(budget.total(), &full, never, never));
  ASSERT_TRUE(budget.take(budget.total(), &full, [] { return true; }, never));
  Json small_window;
  const nebrix::CommandResult long_window = nebrix::csv_test::while_window_waits(
      [&] {
        return h.call("csv_read_window",
                      {{"id", long_id}, {"start", 0}, {"limit", 10}, {"columns", {0, 1}}});
      },
      [&] { return budget.waiting(); },
      [&] {
        small_window = h.ok("csv_read_window",
                            {{"id", small_id}, {"start", 0}, {"limit", 100}, {"columns", {0, 1}}});
        h.ok("csv_export_cancel", {{"id", long_id}});
        h.ok("csv_filter_cancel", {{"id", long_id}});
      },
      [&] {
        budget.give(2 * budget.total(), &full);
        budget.turn_ended(&full);
      });
  EXPECT_EQ(small_window["columns"][1]["values"], Json({"2", "4"}));
  ASSERT_TRUE(long_window.has_value()) << long_window.error();
  const Json w = std::get<Json>(*long_window);
  EXPECT_EQ(w["len"], 2);
  EXPECT_EQ(w["columns"][0]["values"], Json({"1", "2"}));
  EXPECT_EQ(w["columns"][1]["values"][1], "y");
  EXPECT_EQ(budget.held(), 0u);
}

// While a window waits for room in the full budget, an export of another long record waits too,
// and its cancel ends that run at once: the window still waits, and once the room comes back it
// shows its rows whole. Should either hang, the budget is given back after a minute.
TEST(CsvLongRecords, AnExportWaitingForRoomEndsWithItsCancelWhileAWindowWaits_Issue68) {
  Harness h;
  const std::string body(std::size_t{16} << 20, 'x');
  const auto window_path = h.dir().write("window.csv", "id,body\n1," + body + "\n2,y\n");
  const auto export_path = h.dir().write("export.csv", "id,body\n1," + body + "\n");
  const std::string window_id = h.open_local(window_path)["id"];
  const std::string export_id = h.open_local(export_path)["id"];
  const auto target = h.dir().path() / "out.csv";
  ep::Budget& budget = ep::shared_budget();
  ASSERT_EQ(budget.held(), 0u);
  const auto never = [] { return false; };
  int full = 0;
  ASSERT_TRUE(budget.take(budget.total(), &full, never, never));
  ASSERT_TRUE(budget.take(budget.total(), &full, [] { return true; }, never));
  std::vector<Json> export_messages;
  const nebrix::CommandResult window = nebrix::csv_test::while_window_waits(
      [&] {
        return h.call("csv_read_window",
                      {{"id", window_id}, {"start", 0}, {"limit", 10}, {"columns", {0, 1}}});
      },
      [&] { return budget.waiting(); },
      [&] {
        auto [ref, ch] = h.channel();
        std::atomic<bool> ended{false};
        std::jthread exporting([&, ref = ref] {
          h.call("csv_export", {{"id", export_id},
                                {"options", {{"format", "csv"}, {"path", target.string()}}},
                                {"onEvent", ref}});
          ended = true;
        });
        // An export that never waits ends on its own, and is then not answered "cancelled".
        while (budget.waiting() < 2 && !ended) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        h.ok("csv_export_cancel", {{"id", export_id}});
        exporting.join();
        export_messages = h.messages(ch);
      },
      [&] {
        budget.give(2 * budget.total(), &full);
        budget.turn_ended(&full);
      });
  ASSERT_FALSE(export_messages.empty());
  EXPECT_EQ(export_messages.back()["type"], "cancelled");
  ASSERT_TRUE(window.has_value()) << window.error();
  const Json w = std::get<Json>(*window);
  EXPECT_EQ(w["len"], 2);
  EXPECT_EQ(w["columns"][0]["values"], Json({"1", "2"}));
  EXPECT_EQ(w["columns"][1]["values"][0], body.substr(0, 200));
  EXPECT_EQ(w["columns"][1]["values"][1], "y");
  EXPECT_EQ(budget.held(), 0u);
}

// A reader's wait for room ends with its cancel, a flag raised without waking the budget (as a
// filter's cancel command does), while the budget stays full. Should it wait on, the budget is
// given back after a minute so that the test ends.
TEST(CsvLongRecords, AReadersWaitForRoomEndsWithItsCancel_Issue68) {
  ep::Budget budget(std::uint64_t{1} << 20);
  const auto never = [] { return false; };
  int full = 0;
  ASSERT_TRUE(budget.take(budget.total(), &full, never, never));
  ASSERT_TRUE(budget.take(budget.total(), &full, [] { return true; }, never));
  std::atomic<bool> cancel{false};
  std::mutex mu;
  std::condition_variable cv;
  std::optional<bool> covered;
  std::jthread reader([&] {
    nebrix::record_hold::Hold hold(budget, &cancel);
    const bool got = hold.cover(4 * budget.total());
    const std::scoped_lock lock(mu);
    covered = got;
    cv.notify_all();
  });
  while (budget.waiting() == 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  cancel = true;
  {
    std::unique_lock lock(mu);
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return covered.has_value(); }))
        << "the cancelled reader went on waiting";
  }
  budget.give(2 * budget.total(), &full);
  reader.join();
  EXPECT_EQ(covered, std::optional(false));
  EXPECT_EQ(budget.held(), 0u);
}
