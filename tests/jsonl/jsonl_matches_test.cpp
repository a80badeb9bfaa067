// The match set over the commands that read the file again (a save, a depth change over a file
// changed on disk): a filter that ends after them stores nothing.
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "jsonl_harness.hpp"
#include "peers/rewrite_in_place.hpp"

namespace nebrix {
namespace {

namespace fs = std::filesystem;
using csv_test::run_to_end;
using jsonl_test::column;
using jsonl_test::Harness;

// Compared below with the whole "failed" event, so a change of wording in the service breaks the
// test as much as a change of outcome would.
const std::string renumbered =
    "The file was read again while this filter ran, so its matches no longer fit the rows. Run "
    "the filter again.";

// {"id": i, "a": "<i>"} per line.
std::string numbers_file(int lines) {
  // The id is a JSON number and a is a string of the same digits, so a regex on a works on text
  // and the id tells which line a match came from.
  std::string text;
  for (int i = 0; i < lines; ++i) {
    text += "{\"id\":" + std::to_string(i) + ",\"a\":\"" + std::to_string(i) + "\"}\n";
  }
  return text;
}

// Reads one column from row 0, so the result sits in columns[0] whatever index was asked for.
// While matches are in force the window lists the matching rows, which makes this the filter's
// answer in order. A null becomes "<null>" so that a missing value shows up as a difference in the
// comparison instead of throwing in get.
std::vector<std::string> shown_ids(Harness& h, const std::string& id, std::uint64_t column) {
  const Json w = h.window(id, 0, 100000, {column});
  std::vector<std::string> out;
  for (const auto& v : w["columns"][0]["values"]) {
    out.push_back(v.is_null() ? "<null>" : v.get<std::string>());
  }
  return out;
}

// The cases differ in whether row numbers still mean the same lines once the filter ends. A save
// and a replaced file give new rows, so the matches must be dropped; a new depth over the same
// bytes changes columns alone, so they must be kept.
TEST(JsonlMatches, AFilterThatEndsAfterTheLinesWereNumberedAgainStoresNothing_Issue47) {
  struct Case {
    const char* what;
    std::function<void(Harness&, const std::string&, const fs::path&)> between;
    bool dropped;
  };
  const Case cases[] = {
      {"a save",
       [](Harness& h, const std::string& id, const fs::path&) {
         // The deletion gives the save a change that moves rows: with the first line gone, id 13
         // goes from row 13 to row 12, and a stored match on row 13 would show id 14.
         h.ok("jsonl_toggle_delete_line", {{"id", id}, {"line", 0}});
         EXPECT_EQ(run_to_end(h, "jsonl_save", {{"id", id}})["type"], "done");
       },
       true},
      {"the file replaced, then a depth change",
       [](Harness& h, const std::string& id, const fs::path& p) {
         // The new file is shorter than the 400 lines being filtered, so matches such as 313, 323
         // and 333 would lie past its end.
         auto next = h.dir().write("next.jsonl", numbers_file(250));
         fs::rename(next, p);
         // The count of 250 proves that the depth change read the new file and did not go on with
         // the index of 400 lines.
         EXPECT_EQ(h.ok("jsonl_set_flatten_depth", {{"id", id}, {"depth", 3}})["numLines"], 250);
       },
       true},
      {"a depth change over the file as it was",
       [](Harness& h, const std::string& id, const fs::path&) {
         h.ok("jsonl_set_flatten_depth", {{"id", id}, {"depth", 3}});
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h;
    auto path = h.dir().write("n.jsonl", numbers_file(400));
    auto info = h.open_local(path);
    const std::string id = info["id"];
    // The pattern takes values made of the digits 1 to 3 that end in 3: 3, 13 and 333 match, 30
    // and 43 do not. Over 400 lines that is 1 + 3 + 9 = 13 matches.
    const Json spec = {{"combine", "all"},
                       {"predicates",
                        {{{"kind", "text"},
                          {"column", column(info, "a")},
                          {"op", "regex"},
                          {"value", "^(1|2|3)*3$"}}}}};
    // The change runs in the callback, while the filter is under way, and the filter's last event
    // comes back for the checks below.
    Json last = csv_test::held_run(h, "jsonl_filter_start", {{"id", id}, {"spec", spec}},
                                   [&] { c.between(h, id, path); });
    if (c.dropped) {
      EXPECT_EQ(last, Json({{"type", "failed"}, {"message", renumbered}}));
      // A null rowIndices means that the window shows plain rows, so the failed filter left no
      // matches behind.
      EXPECT_TRUE(h.window(id, 0, 10, {0})["rowIndices"].is_null());
      // Run again on the new rows, so that the comparison below has matches to look at in this
      // case too.
      ASSERT_EQ(run_to_end(h, "jsonl_filter_start", {{"id", id}, {"spec", spec}})["type"], "done");
    } else {
      EXPECT_EQ(last["type"], "done");
    }
    // What is shown is the file's answer, as DuckDB reads the file now.
    NEBRIX_NEED_DUCKDB(want, h.dir(),
                       "SELECT json_extract_string(json, '$.id') AS id FROM read_json_objects('" +
                           path.string() +
                           "', format='newline_delimited') WHERE "
                           "regexp_full_match(json_extract_string(json, '$.a'), '^(1|2|3)*3$')");
    std::vector<std::string> ids;
    for (const auto& r : want) {
      ids.push_back(r["id"]);
    }
    // Compares order as well as content: the matches must come in file order, as DuckDB returns
    // the lines.
    EXPECT_EQ(shown_ids(h, id, column(info, "id")), ids);
  }
}

const std::string changed_on_disk =
    "The file changed on disk since it was read, so its rows are not shown from the old index. "
    "Read it again.";
// Taken from the constant the program itself uses, so this text cannot drift from the one the
// export gives.
const std::string export_refused(nebrix::table_files::export_refused_text);

const std::string save_refused =
    "The file changed on disk since it was read, so nothing was saved and your edits are kept. "
    "They were made on its rows as they were then: discard them, then read the file again.";

const std::string changed_under_edits =
    "The file changed on disk since it was read, and your unsaved edits were made on its rows as "
    "they were then. Discard them, then read it again.";

// numbers_file with every digit of `a` one higher (9 wraps to 0): a file of the same size.
std::string shifted_file(int lines) {
  std::string text;
  for (int i = 0; i < lines; ++i) {
    std::string a = std::to_string(i);
    // The digits are shifted one by one with no carry: 13 becomes 24, 19 becomes 20 and 99 becomes
    // 00. The length of a never changes, so the file's size cannot give the change away.
    for (auto& d : a) {
      d = static_cast<char>('0' + (d - '0' + 1) % 10);
    }
    text += "{\"id\":" + std::to_string(i) + ",\"a\":\"" + a + "\"}\n";
  }
  return text;
}

using test_peers::rewrite_in_place;

// The new bytes are written in full under another name and then renamed over p, so the path leads
// to a different file, whereas rewrite_in_place changes the bytes at the path itself.
void replace_file(Harness& h, const fs::path& p, const std::string& bytes) {
  fs::rename(h.dir().write("next.jsonl", bytes), p);
}

TEST(JsonlMatches, AFileChangedOnDiskIsNeverReadThroughItsOldIndex_Issue47) {
  struct Case {
    const char* what;
    std::function<void(Harness&, const fs::path&)> change;
    bool changed;
    // Rows count from 0, so row 13 holds "13" in numbers_file and "24" in shifted_file.
    const char* a_of_line_13;  // as the file holds it afterwards
  };
  const Case cases[] = {
      {"rewritten in place at its size with other values",
       [](Harness&, const fs::path& p) { rewrite_in_place(p, shifted_file(100)); }, true, "24"},
      {"cut short",
       [](Harness&, const fs::path& p) {
         // Truncating keeps the file and shortens it to 30 lines. Row 13 still exists with its old
         // value, so the refusal cannot rest on that row looking different.
         std::ofstream out(p, std::ios::binary | std::ios::trunc);
         out << numbers_file(30);
       },
       true, "13"},
      {"replaced by a rename",
       [](Harness& h, const fs::path& p) { replace_file(h, p, shifted_file(100)); }, true, "24"},
      {"left as it was", [](Harness&, const fs::path&) {}, false, "13"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h;
    auto path = h.dir().write("n.jsonl", numbers_file(100));
    auto info = h.open_local(path);
    const std::string id = info["id"];
    const std::uint64_t a = column(info, "a");
    const Json spec = {
        {"combine", "all"},
        {"predicates",
         {{{"kind", "text"}, {"column", a}, {"op", "regex"}, {"value", "^(1|2|3)*3$"}}}}};
    // The matches are stored before the change, so the matchesOnly export below has old rows it
    // could wrongly write out.
    ASSERT_EQ(run_to_end(h, "jsonl_filter_start", {{"id", id}, {"spec", spec}})["type"], "done");
    c.change(h, path);

    auto target = h.dir().path() / "out.jsonl";
    auto [ref, ch] = h.channel();
    const Json export_args = {
        {"id", id},
        {"onEvent", ref},
        {"options", {{"format", "jsonl"}, {"path", target.string()}, {"matchesOnly", true}}}};
    if (c.changed) {
      EXPECT_EQ(
          h.err("jsonl_read_window", {{"id", id}, {"start", 0}, {"limit", 100}, {"columns", {a}}}),
          changed_on_disk);
      EXPECT_EQ(h.err("jsonl_get_cell", {{"id", id}, {"row", 13}, {"column", a}}), changed_on_disk);
      EXPECT_EQ(h.err("jsonl_get_line", {{"id", id}, {"row", 13}}), changed_on_disk);
      // An edit is refused like a read, since it would be laid on a row found through the old
      // index.
      EXPECT_EQ(h.err("jsonl_set_cell", {{"id", id}, {"row", 1}, {"column", a}, {"value", "x"}}),
                changed_on_disk);
      EXPECT_EQ(h.err("jsonl_export", export_args), export_refused);
      // The refusal must come before the target is created, or an empty or partial out.jsonl would
      // be left.
      EXPECT_FALSE(fs::exists(target));
      // A channel of its own, so that an empty message list proves the refused start sent no
      // event.
      auto [fref, fch] = h.channel();
      EXPECT_EQ(h.err("jsonl_filter_start", {{"id", id}, {"spec", spec}, {"onEvent", fref}}),
                changed_on_disk);
      EXPECT_TRUE(h.messages(fch).empty());
      // Read again, the file answers as it is now.
      h.ok("jsonl_set_flatten_depth", {{"id", id}, {"depth", info["flattenDepth"]}});
    } else {
      h.ok("jsonl_export", export_args);
      EXPECT_EQ(h.messages(ch).back()["type"], "done");
    }
    ASSERT_EQ(run_to_end(h, "jsonl_filter_start", {{"id", id}, {"spec", spec}})["type"], "done");
    NEBRIX_NEED_DUCKDB(want, h.dir(),
                       "SELECT json_extract_string(json, '$.a') AS a FROM read_json_objects('" +
                           path.string() +
                           "', format='newline_delimited') WHERE "
                           "regexp_full_match(json_extract_string(json, '$.a'), '^(1|2|3)*3$')");
    std::vector<std::string> as;
    for (const auto& r : want) {
      as.push_back(r["a"]);
    }
    EXPECT_EQ(shown_ids(h, id, a), as);
    // The row is a line of the file and not a place in the matches: over numbers_file(100) the
    // matches are 3, 13, 23 and 33, so there is no fourteenth match, yet row 13 answers.
    EXPECT_EQ(h.ok("jsonl_get_cell", {{"id", id}, {"row", 13}, {"column", a}}), c.a_of_line_13);
  }
}

TEST(JsonlMatches, UnsavedEditsOfAFileChangedOnDiskAreNotSavedOverOtherLines_Issue47) {
  Harness h;
  auto path = h.dir().write("e.jsonl", numbers_file(50));
  auto id = h.open_local(path)["id"];
  h.ok("jsonl_set_line", {{"id", id}, {"row", 4}, {"text", "{\"id\":4,\"a\":\"edited\"}"}});
  const std::string other = shifted_file(50);
  replace_file(h, path, other);

  auto [ref, ch] = h.channel();
  EXPECT_EQ(h.err("jsonl_save", {{"id", id}, {"onEvent", ref}}), save_refused);
  // The whole file is compared, so a save that wrote even one line before refusing would be
  // caught.
  EXPECT_EQ(csv_test::slurp(path), other);
  EXPECT_EQ(h.ok("jsonl_edit_status", {{"id", id}})["editedLines"], 1);
  // Reading it again would put the edit on whatever line 4 is now.
  EXPECT_EQ(h.err("jsonl_set_flatten_depth", {{"id", id}, {"depth", 1}}), changed_under_edits);
  EXPECT_EQ(h.ok("jsonl_edit_status", {{"id", id}})["editedLines"], 1);

  // The order matters: the depth change reads the file again, and it was refused above while an
  // edit was pending.
  h.ok("jsonl_discard_edits", {{"id", id}});
  h.ok("jsonl_set_flatten_depth", {{"id", id}, {"depth", 1}});
  // The 4 of numbers_file is 5 in the shifted file, so this line comes from the new file and not
  // from the old one or the discarded edit.
  EXPECT_EQ(h.ok("jsonl_get_line", {{"id", id}, {"row", 4}}), "{\"id\":4,\"a\":\"5\"}");
  // The refusal claimed no save: one runs now.
  h.ok("jsonl_set_line", {{"id", id}, {"row", 4}, {"text", "{\"id\":4,\"a\":\"edited\"}"}});
  EXPECT_EQ(run_to_end(h, "jsonl_save", {{"id", id}})["type"], "done");
}

}  // namespace
}  // namespace nebrix
