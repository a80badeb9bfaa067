// Edits that meet a save, a new dialect or a re-read of the same CSV file: each lands on the
// record it was made on, or is refused with a sentence; none is answered ok and then lost.
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "brookvault/table_save.hpp"
#include "csv_harness.hpp"
#include "edit_race.hpp"

namespace {

using nebrix::Json;
using nebrix::csv_test::Harness;
namespace fs = std::filesystem;
namespace ts = nebrix::table_save;

// "id,name\n" and `rows` rows "<i>,name<i>".
std::string rows_text(int rows) {
  std::string s = "id,name\n";
  for (int i = 0; i < rows; ++i) {
    s += std::to_string(i) + ",name" + std::to_string(i) + "\n";
  }
  return s;
}

// The saved file as DuckDB reads it: its row count, and the name of each id in `ids` (null for
// an id not in it).
Json saved_rows(Harness& h, const fs::path& p, const std::vector<int>& ids) {
  return nebrix::csv_test::saved_values(
      h.dir(), "read_csv('" + p.string() + "', header=true, all_varchar=false)", "id", "name", "r",
      ids);
}

Json edit_status(Harness& h, const std::string& id) {
  return h.ok("csv_edit_status", {{"id", id}});
}

const std::string dialect_refused =
    "Save or discard your unsaved edits before changing the delimiter — the rows have to be found "
    "again, and an edit could land on the wrong one.";

// An edit that arrives while a new delimiter's rows are being found was made on the old rows:
// the new dialect is refused at its install, the edit stays pending in the old one and is saved
// onto its own row.
TEST(CsvEditRace, DialectChangeIsRefusedWhenAnEditArrivedWhileItsRowsWereFound_Issue55) {
  struct Case {
    const char* command;
    Json args;
    Json want;  // the saved name of id 5, null when the row is gone
    int rows;   // the saved row count
  };
  const Case cases[] = {
      {"csv_set_record", {{"row", 5}, {"text", "5,edited"}}, "edited", 40},
      {"csv_set_cell", {{"row", 5}, {"column", 1}, {"value", "edited"}}, "edited", 40},
      {"csv_toggle_delete_row", {{"row", 5}}, nullptr, 39},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    Harness h;
    auto p = h.dir().write("t.csv", rows_text(40));
    const std::string id = h.open_local(p)["id"];
    {
      const ts::Hold hold(ts::Stage::dialect_built, [&] {
        Json args = c.args;
        args["id"] = id;
        h.ok(c.command, args);
      });
      EXPECT_EQ(h.err("csv_set_dialect", {{"id", id}, {"delimiter", ";"}}), dialect_refused);
    }
    // Still the "," rows: two fields each.
    EXPECT_EQ(h.ok("csv_get_row", {{"id", id}, {"row", 4}}), Json({"4", "name4"}));
    auto saved = nebrix::csv_test::run_to_end(h, "csv_save", {{"id", id}});
    ASSERT_EQ(saved["type"], "done") << saved.dump();
    auto back = saved_rows(h, p, {4, 5, 6});
    EXPECT_EQ(back["n"], c.rows);
    EXPECT_EQ(back["r4"], "name4");
    EXPECT_EQ(back["r5"], c.want);
    EXPECT_EQ(back["r6"], "name6");
  }
}

// A cell edit reads its record, then stores the record with one field changed. When the rows
// were numbered again in between, or the record was edited again, storing it would put the old
// text on another record or undo the other edit: it is refused, and nothing else changes.
TEST(CsvEditRace, CellEditIsRefusedWhenItsRecordMovedOrChangedAfterItWasRead_Issue55) {
  const std::string renumbered =
      "The file's rows were numbered again while this edit was made, so it was not kept. Make it "
      "again.";
  struct Case {
    const char* name;
    std::function<void(Harness&, const std::string&)> before;
    std::function<void(Harness&, const std::string&)> between;
    std::string refused;
  };
  const std::function<void(Harness&, const std::string&)> nothing = [](Harness&,
                                                                       const std::string&) {};
  const Case cases[] = {
      // Issue 59: the CSV store used to take the edit over the other file's bytes.
      {"the file rewritten on disk", nothing,
       [](Harness& h, const std::string&) { h.dir().write("t.csv", rows_text(41)); },
       std::string(nebrix::table_files::changed_on_disk_text)},
      {"a save that deleted an earlier row",
       [](Harness& h, const std::string& id) {
         h.ok("csv_toggle_delete_row", {{"id", id}, {"row", 1}});
       },
       [](Harness& h, const std::string& id) {
         auto saved = nebrix::csv_test::run_to_end(h, "csv_save", {{"id", id}});
         EXPECT_EQ(saved["type"], "done") << saved.dump();
       },
       renumbered},
      {"a new header setting", nothing,
       [](Harness& h, const std::string& id) {
         h.ok("csv_set_dialect", {{"id", id}, {"hasHeader", false}});
       },
       renumbered},
      {"another edit of the same row", nothing,
       [](Harness& h, const std::string& id) {
         h.ok("csv_set_record", {{"id", id}, {"row", 5}, {"text", "5,other"}});
       },
       std::string(ts::edited_meanwhile_text)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    auto p = h.dir().write("t.csv", rows_text(40));
    const std::string id = h.open_local(p)["id"];
    c.before(h, id);
    {
      const ts::Hold hold(ts::Stage::cell_read, [&] { c.between(h, id); });
      EXPECT_EQ(h.err("csv_set_cell", {{"id", id}, {"row", 5}, {"column", 1}, {"value", "mine"}}),
                c.refused);
    }
    // No record holds the refused edit, pending or saved (a file changed on disk read again).
    h.call("csv_set_dialect", {{"id", id}});
    nebrix::csv_test::expect_no_row_holds(h, "csv_get_record", id, 39, "mine");
  }
}

// At every stage of a save, every change to the file's edits and every change of its dialect,
// header setting or numbering is refused with the saving sentence, so that none is answered ok and
// then lost: the save writes the edits it began with, clears them all, and installs the index and
// columns of the dialect it began with. After the rename the file on disk is not the indexed one;
// that is the save's own doing, not a change on disk to report.
TEST(CsvEditRace, EditsAndNewDialectsAtEveryStageOfASaveAreRefused_Issue59) {
  // Long enough that the save sends progress (every 5000 rows) before it ends.
  const int rows = 60000;
  for (const auto& [at, stage] : nebrix::csv_test::save_stages) {
    SCOPED_TRACE(stage);
    Harness h;
    auto p = h.dir().write("t.csv", rows_text(rows));
    const std::string id = h.open_local(p)["id"];
    h.ok("csv_set_cell", {{"id", id}, {"row", 5}, {"column", 1}, {"value", "edited"}});
    auto last = nebrix::csv_test::save_held_at(h, "csv_save", id, at, [&] {
      const std::pair<const char*, Json> changes[] = {
          {"csv_set_record", {{"row", 7}, {"text", "7,late"}}},
          {"csv_set_cell", {{"row", 7}, {"column", 1}, {"value", "late"}}},
          {"csv_toggle_delete_row", {{"row", 7}}},
          {"csv_revert_row", {{"row", 5}}},
          {"csv_discard_edits", Json::object()},
          {"csv_set_dialect", {{"delimiter", ";"}}},
          {"csv_set_dialect", {{"quote", "'"}}},
          {"csv_set_dialect", {{"hasHeader", false}}},
          {"csv_set_dialect", Json::object()},
      };
      nebrix::csv_test::expect_each_refused(h, id, changes, ts::saving_text);
      auto [ref, ch] = h.channel();
      EXPECT_EQ(h.err("csv_save", {{"id", id}, {"onEvent", ref}}),
                "This file is already being saved.");
    });
    ASSERT_EQ(last["type"], "done") << last.dump();
    EXPECT_EQ(edit_status(h, id),
              Json::parse(R"({"editedRows":0,"deletedRows":0,"bytes":0,"full":false})"));
    // Numbered as the save left them: "," rows under their header.
    EXPECT_EQ(h.ok("csv_get_row", {{"id", id}, {"row", 5}}), Json({"5", "edited"}));
    auto back = saved_rows(h, p, {5, 7});
    EXPECT_EQ(back["n"], rows);
    EXPECT_EQ(back["r5"], "edited");
    EXPECT_EQ(back["r7"], "name7");
    // Once it ended, edits and settings are taken again.
    h.ok("csv_set_record", {{"id", id}, {"row", 7}, {"text", "7,late"}});
    h.ok("csv_discard_edits", {{"id", id}});
    h.ok("csv_set_dialect", {{"id", id}, {"hasHeader", false}});
    EXPECT_EQ(h.ok("csv_get_row", {{"id", id}, {"row", 0}}), Json({"id", "name"}));
  }
}

// A save that put its file in place but could not index it again: the file holds the edits, so
// they are cleared and never offered for discarding; the file read again shows them.
TEST(CsvEditRace, ASaveThatReplacedTheFileButCouldNotIndexItClearsTheEdits_Issue55) {
  Harness h;
  auto p = h.dir().write("t.csv", rows_text(40));
  const std::string id = h.open_local(p)["id"];
  h.ok("csv_set_cell", {{"id", id}, {"row", 5}, {"column", 1}, {"value", "edited"}});
  const std::string written = nebrix::csv_test::save_and_take_away(h, "csv_save", id, p);
  EXPECT_NE(written.find("5,edited\n"), std::string::npos);
  EXPECT_EQ(edit_status(h, id)["editedRows"], 0);
  h.dir().write("t.csv", written);
  h.ok("csv_set_dialect", {{"id", id}, {"delimiter", ","}});
  EXPECT_EQ(h.ok("csv_get_row", {{"id", id}, {"row", 5}}), Json({"5", "edited"}));
}

}  // namespace
