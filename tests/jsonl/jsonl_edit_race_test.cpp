// Field edits read their line without the registry's lock and meet saves and other edits of the
// same JSON Lines file: each lands on the line it was made on, or is refused with a sentence.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../csv/edit_race.hpp"
#include "brookvault/table_save.hpp"
#include "jsonl_harness.hpp"

namespace {

using nebrix::Json;
using nebrix::jsonl_test::Harness;
namespace fs = std::filesystem;
namespace ts = nebrix::table_save;

// `lines` lines {"i":<i>,"s":"s<i>","t":"t<i>"}.
std::string lines_text(int lines) {
  std::string s;
  for (int i = 0; i < lines; ++i) {
    const std::string n = std::to_string(i);
    s += R"({"i":)" + n + R"(,"s":"s)" + n + R"(","t":"t)" + n + "\"}\n";
  }
  return s;
}

// The saved file as DuckDB reads it: its line count and the `s` of each i in `is`.
Json saved_lines(Harness& h, const fs::path& p, const std::vector<int>& is) {
  return nebrix::csv_test::saved_values(
      h.dir(), "read_json('" + p.string() + "', format='newline_delimited')", "i", "s", "s", is);
}

Json set_cell(Harness& h, const std::string& id, const Json& info, int line, const char* column,
              const std::string& value) {
  return h.ok("jsonl_set_cell", {{"id", id},
                                 {"row", line},
                                 {"column", nebrix::jsonl_test::column(info, column)},
                                 {"value", value}});
}

// The line a field edit is made on is read from a copy of the one index span that holds it:
// lines on both sides of the index's checkpoints (every 512 lines), the first and the last, and
// a line with a pending edit, which the field edit builds on.
TEST(JsonlEditRace, FieldEditsAcrossTheIndexCheckpointsLandOnTheirLines_Issue55) {
  Harness h;
  const int lines = 2000;
  auto p = h.dir().write("t.jsonl", lines_text(lines));
  auto info = h.open_local(p);
  const std::string id = info["id"];
  h.ok("jsonl_set_line", {{"id", id}, {"row", 700}, {"text", R"({"i":700,"s":"s700","t":"x"})"}});
  const std::vector<int> edited = {0, 511, 512, 513, 700, 1023, 1024, 1999};
  for (int line : edited) {
    set_cell(h, id, info, line, "s", "e" + std::to_string(line));
  }
  auto kept = h.ok("jsonl_get_line", {{"id", id}, {"row", 700}});
  EXPECT_EQ(Json::parse(kept.get<std::string>()), Json::parse(R"({"i":700,"s":"e700","t":"x"})"));
  auto saved = nebrix::csv_test::run_to_end(h, "jsonl_save", {{"id", id}});
  ASSERT_EQ(saved["type"], "done") << saved.dump();
  std::vector<int> asked = edited;
  asked.push_back(510);
  asked.push_back(514);
  auto back = saved_lines(h, p, asked);
  EXPECT_EQ(back["n"], lines);
  for (int line : edited) {
    EXPECT_EQ(back["s" + std::to_string(line)], "e" + std::to_string(line)) << line;
  }
  EXPECT_EQ(back["s510"], "s510");
  EXPECT_EQ(back["s514"], "s514");
}

// Between the read of its line and its store, the lines were numbered again or the line was
// edited again: the field edit is refused and nothing holds it.
TEST(JsonlEditRace, FieldEditIsRefusedWhenItsLineMovedOrChangedAfterItWasRead_Issue55) {
  struct Case {
    const char* name;
    std::function<void(Harness&, const std::string&)> before;
    std::function<void(Harness&, const std::string&)> between;
    std::string refused;
  };
  const Case cases[] = {
      // Issue 59: both viewers refuse an edit made on the bytes of a file since rewritten.
      {"the file rewritten on disk", [](Harness&, const std::string&) {},
       [](Harness& h, const std::string&) { h.dir().write("t.jsonl", lines_text(41)); },
       std::string(nebrix::table_files::changed_on_disk_text)},
      {"a save that deleted an earlier line",
       [](Harness& h, const std::string& id) {
         h.ok("jsonl_toggle_delete_line", {{"id", id}, {"line", 1}});
       },
       [](Harness& h, const std::string& id) {
         auto saved = nebrix::csv_test::run_to_end(h, "jsonl_save", {{"id", id}});
         EXPECT_EQ(saved["type"], "done") << saved.dump();
       },
       "The file's rows were numbered again while this edit was made, so it was not kept. Make it "
       "again."},
      {"another edit of the same line", [](Harness&, const std::string&) {},
       [](Harness& h, const std::string& id) {
         h.ok("jsonl_set_line", {{"id", id}, {"row", 5}, {"text", R"({"i":5,"s":"other"})"}});
       },
       std::string(ts::edited_meanwhile_text)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    auto p = h.dir().write("t.jsonl", lines_text(40));
    auto info = h.open_local(p);
    const std::string id = info["id"];
    c.before(h, id);
    {
      const ts::Hold hold(ts::Stage::cell_read, [&] { c.between(h, id); });
      EXPECT_EQ(h.err("jsonl_set_cell", {{"id", id},
                                         {"row", 5},
                                         {"column", nebrix::jsonl_test::column(info, "s")},
                                         {"value", "mine"}}),
                c.refused);
    }
    // A file changed on disk is read again first.
    h.call("jsonl_set_flatten_depth", {{"id", id}, {"depth", 2}});
    nebrix::csv_test::expect_no_row_holds(h, "jsonl_get_line", id, 39, "mine");
  }
}

// `lines` lines {"id":<i>,"o":{"k":"v","n":{"d":<i>}}}: columns id, o.k and o.n.d at depth 3.
std::string nested_text(int lines) {
  std::string s;
  for (int i = 0; i < lines; ++i) {
    const std::string n = std::to_string(i);
    s += R"({"id":)" + n + R"(,"o":{"k":"v","n":{"d":)" + n + "}}}\n";
  }
  return s;
}

std::vector<std::string> column_names(const Json& info) {
  std::vector<std::string> names;
  for (const auto& c : info["columns"]) {
    names.push_back(c["name"]);
  }
  return names;
}

// At every stage of a save, every change to the file's edits and every depth change is refused
// with the saving sentence: the save writes the edits it began with, clears them all, and installs
// the columns it inferred at the depth it began with, so a depth taken meanwhile would be kept
// beside columns of the other one (the next cell edit then wrote into the wrong field). After the
// rename the file on disk is not the indexed one; that is the save's own doing, not a change on
// disk to report.
TEST(JsonlEditRace, EditsAndDepthChangesAtEveryStageOfASaveAreRefused_Issue59) {
  // Long enough that the save sends progress (every 5000 lines) before it ends.
  const int lines = 12000;
  for (const auto& [at, stage] : nebrix::csv_test::save_stages) {
    SCOPED_TRACE(stage);
    Harness h;
    auto p = h.dir().write("t.jsonl", nested_text(lines));
    auto info = h.open_local(p, {{"flattenDepth", 3}});
    const std::string id = info["id"];
    ASSERT_EQ(column_names(info), (std::vector<std::string>{"id", "o.k", "o.n.d"}));
    const auto k = nebrix::jsonl_test::column(info, "o.k");
    h.ok("jsonl_set_cell", {{"id", id}, {"row", 3}, {"column", k}, {"value", "edited"}});
    auto last = nebrix::csv_test::save_held_at(h, "jsonl_save", id, at, [&] {
      const std::pair<const char*, Json> changes[] = {
          {"jsonl_set_line", {{"row", 7}, {"text", R"({"id":7,"o":"late"})"}}},
          {"jsonl_set_cell", {{"row", 7}, {"column", k}, {"value", "late"}}},
          {"jsonl_toggle_delete_line", {{"line", 7}}},
          {"jsonl_revert_line", {{"row", 3}}},
          {"jsonl_discard_edits", Json::object()},
          {"jsonl_set_flatten_depth", {{"depth", 0}}},
          {"jsonl_set_flatten_depth", {{"depth", 2}}},
          {"jsonl_set_flatten_depth", {{"depth", 3}}},
      };
      nebrix::csv_test::expect_each_refused(h, id, changes, ts::saving_text);
      auto [ref, ch] = h.channel();
      EXPECT_EQ(h.err("jsonl_save", {{"id", id}, {"onEvent", ref}}),
                "This file is already being saved.");
    });
    ASSERT_EQ(last["type"], "done") << last.dump();
    EXPECT_EQ(h.ok("jsonl_edit_status", {{"id", id}}),
              Json::parse(R"({"editedLines":0,"deletedLines":0,"bytes":0,"full":false})"));
    auto back = nebrix::csv_test::saved_values(
        h.dir(), "read_json('" + p.string() + "', format='newline_delimited')", "id", "o.k", "k",
        {3, 7});
    EXPECT_EQ(back["n"], lines);
    EXPECT_EQ(back["k3"], "edited");
    EXPECT_EQ(back["k7"], "v");
    // The columns are still those of depth 3, and a cell edit lands in the field it names.
    h.ok("jsonl_set_cell", {{"id", id}, {"row", 5}, {"column", k}, {"value", "4242"}});
    EXPECT_EQ(Json::parse(h.ok("jsonl_get_line", {{"id", id}, {"row", 5}}).get<std::string>()),
              Json::parse(R"({"id":5,"o":{"k":"4242","n":{"d":5}}})"));
    // Once it ended, a depth is taken again, and its columns with it.
    h.ok("jsonl_discard_edits", {{"id", id}});
    auto flat = h.ok("jsonl_set_flatten_depth", {{"id", id}, {"depth", 0}});
    EXPECT_EQ(column_names(flat), (std::vector<std::string>{"id", "o"}));
    h.ok("jsonl_set_cell", {{"id", id},
                            {"row", 5},
                            {"column", nebrix::jsonl_test::column(flat, "o")},
                            {"value", "4242"}});
    EXPECT_EQ(Json::parse(h.ok("jsonl_get_line", {{"id", id}, {"row", 5}}).get<std::string>()),
              Json::parse(R"({"id":5,"o":"4242"})"));
  }
}

// A save that put its file in place but could not index it again: the file holds the edits, so
// they are cleared; read again, the file shows them and nothing asks for them to be discarded.
TEST(JsonlEditRace, ASaveThatReplacedTheFileButCouldNotIndexItClearsTheEdits_Issue55) {
  Harness h;
  auto p = h.dir().write("t.jsonl", lines_text(40));
  auto info = h.open_local(p);
  const std::string id = info["id"];
  set_cell(h, id, info, 5, "s", "edited");
  const std::string written = nebrix::csv_test::save_and_take_away(h, "jsonl_save", id, p);
  EXPECT_NE(written.find(R"("s":"edited")"), std::string::npos);
  EXPECT_EQ(h.ok("jsonl_edit_status", {{"id", id}})["editedLines"], 0);
  h.dir().write("t.jsonl", written);
  h.ok("jsonl_set_flatten_depth", {{"id", id}, {"depth", 2}});
  auto line = h.ok("jsonl_get_line", {{"id", id}, {"row", 5}});
  EXPECT_EQ(Json::parse(line.get<std::string>())["s"], "edited");
}

}  // namespace
