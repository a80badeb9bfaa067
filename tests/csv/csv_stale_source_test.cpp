// A CSV file touched, relinked or rewritten under an open viewer: the same bytes keep the edits
// and the reads going; other bytes, seen before or during a save, never reach the disk mixed.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "brookvault/table_files.hpp"
#include "brookvault/table_save.hpp"
#include "csv_harness.hpp"
#include "peers/rewrite_in_place.hpp"
#include "peers/same_bytes_changes.hpp"

namespace {

using nebrix::Json;
using nebrix::csv_test::Harness;
namespace fs = std::filesystem;
namespace tf = nebrix::table_files;

// "id,name\n" and `rows` rows "<i>,<tag><i padded>": every variant of a row count is the same
// size, so a rewrite from one tag to another keeps the file's size.
std::string rows_text(int rows, char tag) {
  std::string s = "id,name\n";
  char buf[64];
  for (int i = 0; i < rows; ++i) {
    std::snprintf(buf, sizeof buf, "%07d,%c%07d\n", i, tag, i);
    s += buf;
  }
  return s;
}

using nebrix::test_peers::same_bytes_changes;

std::string edit_status_text(Harness& h, const std::string& id) {
  return h.ok("csv_edit_status", {{"id", id}}).dump();
}

// Edits made before a change that left the bytes alone are saved, and every read answers.
TEST(CsvStaleSource, SameBytesChangeKeepsEditsReadsAndSave_Issue51) {
  for (const auto& change : same_bytes_changes) {
    SCOPED_TRACE(change.name);
    Harness h;
    const std::string body = rows_text(3000, 'a');
    auto p = h.dir().write("t.csv", body);
    auto info = h.open_local(p);
    const std::string id = info["id"];
    h.ok("csv_set_cell", {{"id", id}, {"row", 2}, {"column", 1}, {"value", "edited"}});
    if (!change.apply(p)) {
      GTEST_LOG_(INFO) << change.name << " is not supported here";
      continue;
    }
    auto window =
        h.ok("csv_read_window", {{"id", id}, {"start", 1}, {"limit", 2}, {"columns", {1}}});
    EXPECT_EQ(window["columns"][0]["values"][0], "a0000001") << window.dump();
    auto filter = nebrix::csv_test::run_to_end(
        h, "csv_filter_start",
        {{"id", id},
         {"spec",
          {{"combine", "all"},
           {"predicates",
            {{{"kind", "text"}, {"column", 1}, {"op", "contains"}, {"value", "a000000"}}}}}}});
    EXPECT_EQ(filter["type"], "done") << filter.dump();
    // Rows 0 to 9 hold it, but for the edited one.
    EXPECT_EQ(filter["matches"], 9);
    // The same dialect again keeps the edits: nothing to read again.
    h.ok("csv_set_dialect", {{"id", id}, {"delimiter", ","}});
    EXPECT_NE(edit_status_text(h, id).find("\"editedRows\":1"), std::string::npos);
    auto saved = nebrix::csv_test::run_to_end(h, "csv_save", {{"id", id}});
    ASSERT_EQ(saved["type"], "done") << saved.dump();
    NEBRIX_NEED_DUCKDB(back, h.dir(),
                       "SELECT count(*)::INTEGER AS n, count(*) FILTER (name = 'edited')::INTEGER "
                       "AS e, max(name) FILTER (id = 2) AS r2, max(name) FILTER (id = 2999) AS "
                       "last FROM read_csv('" +
                           p.string() + "', header=true, all_varchar=false)");
    EXPECT_EQ(back[0]["n"], 3000);
    EXPECT_EQ(back[0]["e"], 1);
    EXPECT_EQ(back[0]["r2"], "edited");
    EXPECT_EQ(back[0]["last"], "a0002999");
  }
}

// What stays after a save refused because the file changed under it: the other writer's file,
// byte for byte, no temporary beside it, and the edits.
void expect_refused_save_left(Harness& h, const std::string& id, const fs::path& p,
                              const std::string& theirs, const Json& last) {
  EXPECT_EQ(last["type"], "failed") << last.dump();
  EXPECT_EQ(last["message"], std::string(tf::save_refused_text));
  EXPECT_EQ(nebrix::csv_test::slurp(p), theirs);
  for (const auto& e : fs::directory_iterator(p.parent_path())) {
    EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
  }
  EXPECT_NE(edit_status_text(h, id).find("\"editedRows\":1"), std::string::npos);
}

// A save held at its first progress while another writer runs beside it: a same-size rewrite in
// place fails the save (it read part of each file); a touch does not.
TEST(CsvStaleSource, SaveDuringAnotherWriterNeverMixesTwoFiles_Issue51) {
  struct Case {
    const char* name;
    bool rewrite;  // else a touch
  };
  for (const Case& c : {Case{"rewrite", true}, Case{"touch", false}}) {
    SCOPED_TRACE(c.name);
    Harness h;
    // Several read buffers long, so that most of the save's reads come after the hold.
    const std::string ours = rows_text(200000, 'a');
    const std::string theirs = rows_text(200000, 'b');
    ASSERT_EQ(ours.size(), theirs.size());
    auto p = h.dir().write("t.csv", ours);
    const std::string id = h.open_local(p)["id"];
    h.ok("csv_set_cell", {{"id", id}, {"row", 5}, {"column", 1}, {"value", "edited"}});
    auto last = nebrix::csv_test::held_run(h, "csv_save", {{"id", id}}, [&] {
      std::thread writer([&] {
        if (c.rewrite) {
          nebrix::test_peers::rewrite_in_place(p, theirs);
        } else {
          ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), nullptr, 0), 0);
        }
      });
      writer.join();
    });
    if (c.rewrite) {
      expect_refused_save_left(h, id, p, theirs, last);
    } else {
      ASSERT_EQ(last["type"], "done") << last.dump();
      std::string want = ours;
      const std::string row5 = "0000005,a0000005\n";
      want.replace(want.find(row5), row5.size(), "0000005,edited\n");
      EXPECT_EQ(nebrix::csv_test::slurp(p), want);
    }
  }
}

// The file rewritten after the save's last read, just before its rename: still refused.
TEST(CsvStaleSource, RewriteAfterTheLastReadIsNotReplaced_Issue51) {
  Harness h;
  const std::string ours = rows_text(2000, 'a');
  const std::string theirs = rows_text(2000, 'b');
  auto p = h.dir().write("t.csv", ours);
  const std::string id = h.open_local(p)["id"];
  h.ok("csv_set_cell", {{"id", id}, {"row", 0}, {"column", 1}, {"value", "edited"}});
  auto [ref, ch] = h.channel();
  {
    const nebrix::table_save::Hold hold(nebrix::table_save::Stage::after_last_read, [&] {
      std::thread writer([&] { nebrix::test_peers::rewrite_in_place(p, theirs); });
      writer.join();
    });
    EXPECT_EQ(h.err("csv_save", {{"id", id}, {"onEvent", ref}}), tf::save_refused_text);
  }
  const Json last = h.messages(ch).back();
  expect_refused_save_left(h, id, p, theirs, last);
  // Read again, the file is the other writer's: the edits it cannot take are refused.
  EXPECT_EQ(h.err("csv_read_window", {{"id", id}, {"start", 0}, {"limit", 1}, {"columns", {1}}}),
            tf::changed_on_disk_text);
  EXPECT_EQ(h.err("csv_set_dialect", {{"id", id}, {"delimiter", ","}}),
            tf::changed_under_edits_text);
}

// A sidecar of the file before a same-size rewrite that put the modification time back is not
// trusted: the inode or the change time differs.
TEST(CsvStaleSource, SidecarOfAnotherFileWithTheSameSizeAndTimeIsRebuilt_Issue51) {
  Harness h;
  std::string before = "id,name\n";
  for (int i = 0; i < 20000; ++i) {
    before += std::to_string(i) + ",r" + std::to_string(i) + "\n";
  }
  // Fewer, longer rows of the same byte size.
  std::string after = "id,name\n";
  int n = 0;
  while (after.size() < before.size()) {
    std::string row = std::to_string(n) + ",longer-row-" + std::to_string(n) + "\n";
    if (after.size() + row.size() > before.size()) {
      const std::string head = std::to_string(n) + ",";
      after += head + std::string(before.size() - after.size() - head.size() - 1, 'z') + "\n";
      ++n;
      break;
    }
    after += row;
    ++n;
  }
  ASSERT_EQ(after.size(), before.size());
  auto p = h.dir().write("t.csv", before);
  auto first = h.open_local(p);
  EXPECT_EQ(first["numRows"], 20000);
  h.ok("csv_close", {{"id", first["id"]}});
  EXPECT_EQ(h.open_local(p)["indexCached"], true);
  nebrix::test_peers::rewrite_in_place(p, after);
  auto reopened = h.open_local(p);
  EXPECT_EQ(reopened["indexCached"], false);
  EXPECT_EQ(reopened["numRows"], n);
  NEBRIX_NEED_DUCKDB(rows, h.dir(),
                     "SELECT name FROM read_csv('" + p.string() +
                         "', header=true, all_varchar=true) WHERE id IN ('10', '7000') ORDER "
                         "BY id");
  ASSERT_EQ(rows.size(), 2u);
  for (const auto& [row, want] :
       {std::pair{10, rows[0]["name"]}, std::pair{7000, rows[1]["name"]}}) {
    auto window = h.ok("csv_read_window",
                       {{"id", reopened["id"]}, {"start", row}, {"limit", 1}, {"columns", {1}}});
    EXPECT_EQ(window["columns"][0]["values"][0], want) << row;
  }
}

// Past 8 MiB the scan splits the file into ranges, and its digests are cut at their ends too.
constexpr int ranged_rows = 600000;  // 17 bytes a row: 9.7 MiB

// Reads at once after a change share one read-back of the file; a change of bytes is remembered
// with its stamp, so later reads under it refuse without reading the file again, while bytes put
// back under a later stamp are read back and answer again.
TEST(CsvStaleSource, ReadsAtOnceShareOneReadBackAndARefusalIsRemembered_Issue55) {
  struct Case {
    const char* name;
    bool rewrite;  // else a touch
  };
  for (const Case& c : {Case{"touch", false}, Case{"rewrite", true}}) {
    SCOPED_TRACE(c.name);
    Harness h;
    const std::string ours = rows_text(ranged_rows, 'a');
    auto p = h.dir().write("t.csv", ours);
    const std::string id = h.open_local(p)["id"];
    const Json window = {{"id", id}, {"start", 1}, {"limit", 1}, {"columns", {1}}};
    // Every read of a round must give the same answer: the row, or the refusal.
    auto round = [&](int readers, const std::string& want) {
      std::vector<nebrix::CommandResult> got(static_cast<std::size_t>(readers));
      {
        std::vector<std::jthread> threads;
        for (auto& r : got) {
          threads.emplace_back([&] { r = h.call("csv_read_window", window); });
        }
      }
      for (const auto& r : got) {
        if (want == tf::changed_on_disk_text) {
          ASSERT_FALSE(r.has_value());
          EXPECT_EQ(r.error(), want);
        } else {
          ASSERT_TRUE(r.has_value()) << r.error();
          EXPECT_EQ(std::get<Json>(*r)["columns"][0]["values"][0], want);
        }
      }
    };
    if (c.rewrite) {
      nebrix::test_peers::rewrite_in_place(p, rows_text(ranged_rows, 'b'));
    } else {
      ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), nullptr, 0), 0);
    }
    const std::string want = c.rewrite ? std::string(tf::changed_on_disk_text) : "a0000001";
    const auto before = tf::read_backs();
    round(8, want);
    EXPECT_EQ(tf::read_backs() - before, 1u);
    round(1, want);
    EXPECT_EQ(tf::read_backs() - before, 1u);
    if (c.rewrite) {
      // The indexed bytes back, under another stamp: read back once, and answered from.
      nebrix::test_peers::rewrite_in_place(p, ours);
      round(4, "a0000001");
      EXPECT_EQ(tf::read_backs() - before, 2u);
    }
  }
}

// A save of a file scanned in ranges: after a touch every edit lands, in the first range and the
// last; after a same-size rewrite nothing is written and the edits stay.
TEST(CsvStaleSource, SaveOfAFileScannedInRangesKeepsTheRightBytes_Issue55) {
  struct Case {
    const char* name;
    bool rewrite;  // else a touch
  };
  for (const Case& c : {Case{"touch", false}, Case{"rewrite", true}}) {
    SCOPED_TRACE(c.name);
    Harness h;
    const std::string ours = rows_text(ranged_rows, 'a');
    const std::string theirs = rows_text(ranged_rows, 'b');
    ASSERT_GT(ours.size(), 9u << 20);
    auto p = h.dir().write("t.csv", ours);
    const std::string id = h.open_local(p)["id"];
    for (int row : {2, ranged_rows - 3}) {
      h.ok("csv_set_cell", {{"id", id}, {"row", row}, {"column", 1}, {"value", "edited"}});
    }
    if (c.rewrite) {
      nebrix::test_peers::rewrite_in_place(p, theirs);
    } else {
      ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), nullptr, 0), 0);
    }
    auto [ref, ch] = h.channel();
    auto saved = h.call("csv_save", {{"id", id}, {"onEvent", ref}});
    const Json last = h.messages(ch).empty() ? Json() : h.messages(ch).back();
    if (c.rewrite) {
      ASSERT_FALSE(saved.has_value());
      EXPECT_EQ(saved.error(), tf::save_refused_text);
      EXPECT_EQ(nebrix::csv_test::slurp(p), theirs);
      EXPECT_NE(edit_status_text(h, id).find("\"editedRows\":2"), std::string::npos);
      continue;
    }
    ASSERT_EQ(last["type"], "done") << last.dump();
    std::string want = ours;
    for (int row : {2, ranged_rows - 3}) {
      char line[64];
      std::snprintf(line, sizeof line, "%07d,a%07d\n", row, row);
      char edited[64];
      std::snprintf(edited, sizeof edited, "%07d,edited\n", row);
      const auto at = want.find(line);
      ASSERT_NE(at, std::string::npos);
      want.replace(at, std::string_view(line).size(), edited);
    }
    EXPECT_EQ(nebrix::csv_test::slurp(p), want);
  }
}

}  // namespace
