// The match set over the commands that read the file again (a save, a dialect call, discarded
// edits): what the windows show and what an export of the matches writes.
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "csv_harness.hpp"
#include "peers/rewrite_in_place.hpp"

namespace nebrix {
namespace {

namespace fs = std::filesystem;
using csv_test::Harness;
using csv_test::run_to_end;

// id,name,city with every third row in Zürich.
std::string cities_file(int rows) {
  std::string bytes = "id,name,city\n";
  for (int i = 0; i < rows; ++i) {
    // Zürich falls on the ids 1, 4, 7 and so on, so a row count divisible by three gives a third
    // of it as matches: 60 rows give 20, and 9 rows give the rows 1, 4 and 7.
    bytes += std::to_string(i) + ",name " + std::to_string(i) + "," +
             (i % 3 == 1 ? "Zürich" : "Lima") + "\n";
  }
  return bytes;
}

// Quick search names no column; in these files the text stands in the city column alone, so the
// matches are exactly the Zürich rows.
const Json zurich = {{"combine", "all"}, {"quickSearch", {{"text", "Zürich"}}}};

// The row numbers the grid is shown: null while the file has no match set.
Json shown_rows(Harness& h, const Json& id) {
  // The limit is above the row count of every file whose row numbers are compared here, so one
  // window holds the whole match set.
  return h.ok("csv_read_window",
              {{"id", id}, {"start", 0}, {"limit", 1000}, {"columns", {0}}})["rowIndices"];
}

// Splits at line breaks without keeping them. A last line that has no break is still returned, and
// a file that ends in a break gives no empty line after it: "a\nb\n" gives "a" and "b".
std::vector<std::string> lines_of(const std::filesystem::path& p) {
  std::vector<std::string> out;
  std::string text = csv_test::slurp(p);
  std::size_t at = 0;
  while (at < text.size()) {
    auto end = text.find('\n', at);
    out.push_back(text.substr(at, end - at));
    // When no break is left, `end` is npos: substr has already stopped at the end of the text, and
    // setting `at` to its size ends the loop, where npos + 1 would wrap to 0 and start over.
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return out;
}

TEST(CsvMatches, SaveThenFilterThenExportWritesTheFilteredRows_Issue41) {
  Harness h;
  auto path = h.dir().write("edit.csv", cities_file(60));
  auto id = h.open_local(path)["id"];
  // A filter found before the save belongs to the old rows: the save drops it.
  ASSERT_EQ(run_to_end(h, "csv_filter_start", {{"id", id}, {"spec", zurich}})["matches"], 20);
  // The new name holds a comma and double quotes, so the save has to quote and double them for the
  // city to stay in the third column.
  h.ok("csv_set_cell", {{"id", id}, {"row", 2}, {"column", 1}, {"value", "renamed, \"two\""}});
  // Rows 0 and 2 are both in Lima, so neither the deletion nor the edit changes the number of
  // matches. Only the row count falls, from 60 to 59.
  h.ok("csv_toggle_delete_row", {{"id", id}, {"row", 0}});
  ASSERT_EQ(run_to_end(h, "csv_save", {{"id", id}})["type"], "done");
  // Null means no match set at all, which is not the same as a filter that found nothing.
  EXPECT_TRUE(shown_rows(h, id).is_null());

  // The page's sequence: the facts read again, a filter, the export of its matches.
  auto facts = h.ok("csv_set_dialect", {{"id", id}});
  EXPECT_EQ(facts["numRows"], 59);
  auto done = run_to_end(h, "csv_filter_start", {{"id", id}, {"spec", zurich}});
  ASSERT_EQ(done["matches"], 20);
  // A second call that changes nothing (the page's answer may come after the run) keeps it.
  h.ok("csv_set_dialect", {{"id", id}});
  EXPECT_EQ(shown_rows(h, id).size(), 20u);

  auto target = h.dir().path() / "zurich.jsonl";
  // With matchesOnly the range counts places among the matches, both ends included: 0 to 19 must
  // write all 20. Taken as rows of the file, the same range would hold only 7 of them.
  auto exported = run_to_end(h, "csv_export",
                             {{"id", id},
                              {"options",
                               {{"format", "jsonl"},
                                {"path", target.string()},
                                {"matchesOnly", true},
                                {"rowStart", 0},
                                {"rowEnd", 19}}}});
  ASSERT_EQ(exported["type"], "done") << exported.dump();
  EXPECT_EQ(exported["rowsWritten"], 20);
  auto lines = lines_of(target);
  ASSERT_EQ(lines.size(), 20u);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    auto row = Json::parse(lines[i]);
    EXPECT_EQ(row["city"], "Zürich") << lines[i];
    EXPECT_EQ(row["id"], 3 * static_cast<int>(i) + 1);
  }
}

// A match set is a list of row numbers, so it holds only while the file is cut into the same rows.
// A setting given again with its present value, or an empty delimiter, must count as no change.
TEST(CsvMatches, ADialectCallKeepsTheMatchSetOnlyOverTheSameRows) {
  struct Case {
    const char* what;
    Json args;
    bool kept;
  };
  const Case cases[] = {
      {"nothing given", Json::object(), true},
      {"the same delimiter", {{"delimiter", ","}}, true},
      {"an empty delimiter", {{"delimiter", ""}}, true},
      {"the same header setting", {{"hasHeader", true}}, true},
      {"the header flipped", {{"hasHeader", false}}, false},
      {"another delimiter", {{"delimiter", ";"}}, false},
      {"another quote", {{"quote", "'"}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case opens its own file in a new harness, so a dialect set by one case can't reach the
    // next.
    Harness h;
    auto id = h.open_local(h.dir().write("d.csv", cities_file(9)))["id"];
    ASSERT_EQ(run_to_end(h, "csv_filter_start", {{"id", id}, {"spec", zurich}})["matches"], 3);
    Json args = c.args;
    args["id"] = id;
    h.ok("csv_set_dialect", args);
    if (c.kept) {
      EXPECT_EQ(shown_rows(h, id), Json({1, 4, 7}));
    } else {
      EXPECT_TRUE(shown_rows(h, id).is_null());
    }
  }
}

TEST(CsvMatches, DiscardedEditsLeaveTheMatchSet) {
  Harness h;
  auto id = h.open_local(h.dir().write("x.csv", cities_file(9)))["id"];
  ASSERT_EQ(run_to_end(h, "csv_filter_start", {{"id", id}, {"spec", zurich}})["matches"], 3);
  // Row 4 is one of the matches, so the edit and its discard both touch a row that the window
  // shows.
  h.ok("csv_set_cell", {{"id", id}, {"row", 4}, {"column", 1}, {"value", "edited"}});
  h.ok("csv_discard_edits", {{"id", id}});
  auto window =
      h.ok("csv_read_window", {{"id", id}, {"start", 0}, {"limit", 10}, {"columns", {1}}});
  EXPECT_EQ(window["rowIndices"], Json({1, 4, 7}));
  // The window lists matches, not file rows: index 1 is the second match, row 4, whose name is
  // back to what the file holds.
  EXPECT_EQ(window["columns"][0]["values"][1], "name 4");
}

// Compared as a whole with the run's last message, so a change of wording in the service has to be
// made here too.
const std::string renumbered =
    "The file was read again while this filter ran, so its matches no longer fit the rows. Run "
    "the filter again.";

// id,a,b: a is the row's number, b is `b_of` of it.
std::string numbers_file(int rows, int (*b_of)(int)) {
  std::string bytes = "id,a,b\n";
  for (int i = 0; i < rows; ++i) {
    bytes += std::to_string(i) + "," + std::to_string(i) + "," + std::to_string(b_of(i)) + "\n";
  }
  return bytes;
}
// The value 3 falls on rows 3, 8, 13 and so on, one row in five: 20 rows of 100, 6 of 30.
int fifths(int i) { return i % 5; }
// The same digits, with every 3 turned into a 4: a file of the same size.
int fifths_without_3(int i) { return i % 5 == 3 ? 4 : i % 5; }

// Puts a copy holding `bytes` over `path` by a rename, as editors and downloads do.
void replace_file(const fs::path& path, const std::string& bytes) {
  // The copy lies beside the target, in the same directory, so the rename stays within one file
  // system and swaps the file in one step.
  auto next = path;
  next += ".next";
  {
    // The inner block closes the stream before the rename, so the path never names a file whose
    // last bytes are still in the stream's buffer.
    std::ofstream out(next, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  fs::rename(next, path);
}

// Matches numbers written only with the digits 1, 2 and 3 that end in 3. Below 400 there are 13 of
// them (3, then 13, 23, 33, then nine from 113 to 333), and below 250 there are 10.
const Json digits_ending_in_3 = {
    {"combine", "all"},
    {"predicates", {{{"kind", "text"}, {"column", 1}, {"op", "regex"}, {"value", "^(1|2|3)*3$"}}}}};
const Json b_is_3 = {
    {"combine", "all"},
    {"predicates", {{{"kind", "compare"}, {"column", 2}, {"op", "eq"}, {"value", "3"}}}}};

// The texts of `column` in the rows shown, in order.
std::vector<std::string> shown_texts(Harness& h, const Json& id, int column) {
  // With a match set the window gives the matched rows, and without one it gives every row, so a
  // caller can compare the result with either a filtered or a full query.
  auto w =
      h.ok("csv_read_window", {{"id", id}, {"start", 0}, {"limit", 100000}, {"columns", {column}}});
  std::vector<std::string> out;
  for (const auto& v : w["columns"][0]["values"]) {
    // A null gets a marker of its own so that it can't pass for an empty text; `texts_of` uses the
    // same marker, which lets the two lists be compared directly.
    out.push_back(v.is_null() ? "<null>" : v.get<std::string>());
  }
  return out;
}

std::vector<std::string> texts_of(const Json& rows, const char* key) {
  std::vector<std::string> out;
  for (const auto& r : rows) {
    out.push_back(r[key].is_null() ? "<null>" : r[key].get<std::string>());
  }
  return out;
}

// Each case changes the rows after the filter has started and before it ends. The run must then
// fail and leave no match set, since its row numbers were counted on the earlier rows.
TEST(CsvMatches, AFilterThatEndsAfterTheRowsWereNumberedAgainStoresNothing_Issue47) {
  using Between = std::function<void(Harness&, const Json&, const fs::path&)>;
  struct Case {
    const char* what;
    Between between;
    const char* read;  // read_csv options for the file as it is afterwards
    const char* id;    // and the names it gives the id and a columns
    const char* a;
  };
  const Case cases[] = {
      {"the header turned off",
       [](Harness& h, const Json& id, const fs::path&) {
         // The header line becomes row 0 and every record moves down by one: the record with a = 3
         // goes from row 3 to row 4, so the old numbers would point at its neighbours.
         h.ok("csv_set_dialect", {{"id", id}, {"hasHeader", false}});
       },
       "header=false", "column0", "column1"},
      {"another quote byte",
       [](Harness& h, const Json& id, const fs::path&) {
         // The file holds no quotes of either kind, so its rows fall in the same places as before.
         // The matches are dropped all the same: a changed dialect is enough. In the SQL below,
         // four single quotes stand for one.
         h.ok("csv_set_dialect", {{"id", id}, {"quote", "'"}});
       },
       "header=true, quote=''''", "id", "a"},
      {"a save",
       [](Harness& h, const Json& id, const fs::path&) {
         // The deletion takes effect in the file with the save, which moves the later records up
         // by one: the record with a = 3 goes from row 3 to row 2.
         h.ok("csv_toggle_delete_row", {{"id", id}, {"row", 0}});
         EXPECT_EQ(run_to_end(h, "csv_save", {{"id", id}})["type"], "done");
       },
       "header=true", "id", "a"},
      {"the file replaced, then a same-dialect call",
       [](Harness& h, const Json& id, const fs::path& p) {
         // The dialect stays as it was, so only the changed file can make this call number the
         // rows again. The new file has 250 rows, and so 10 matches where the old one had 13.
         replace_file(p, numbers_file(250, fifths));
         h.ok("csv_set_dialect", {{"id", id}});
       },
       "header=true", "id", "a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h;
    auto path = h.dir().write("n.csv", numbers_file(400, fifths));
    auto id = h.open_local(path)["id"];
    Json last =
        csv_test::held_run(h, "csv_filter_start", {{"id", id}, {"spec", digits_ending_in_3}},
                           [&] { c.between(h, id, path); });
    // The whole message is compared, so a failed run must carry nothing but its type and text,
    // with no count of matches.
    EXPECT_EQ(last, Json({{"type", "failed"}, {"message", renumbered}}));
    EXPECT_TRUE(shown_rows(h, id).is_null());

    // The next run is the file's answer, as DuckDB reads the file now.
    ASSERT_EQ(run_to_end(h, "csv_filter_start", {{"id", id}, {"spec", digits_ending_in_3}})["type"],
              "done");
    NEBRIX_NEED_DUCKDB(want, h.dir(),
                       std::string("SELECT ") + c.id + " AS id FROM read_csv('" + path.string() +
                           "', " + c.read + ", all_varchar=true) WHERE regexp_full_match(" + c.a +
                           ", '^(1|2|3)*3$')");
    // Ids are compared and not row numbers, since the cases shift the rows. The lists are compared
    // in order, and the query has no ORDER BY, so this rests on DuckDB returning rows in file
    // order.
    EXPECT_EQ(shown_texts(h, id, 0), texts_of(want, "id"));
  }
}

// The counterpart of the test above: a dialect call during the run that names the settings already
// in force leaves the rows numbered as they were, so the run must end normally and keep its
// matches.
TEST(CsvMatches, AFilterOverRowsNumberedAlikeKeepsItsMatches_Issue47) {
  Harness h;
  auto path = h.dir().write("n.csv", numbers_file(400, fifths));
  auto id = h.open_local(path)["id"];
  Json last = csv_test::held_run(
      h, "csv_filter_start", {{"id", id}, {"spec", digits_ending_in_3}},
      [&] { h.ok("csv_set_dialect", {{"id", id}, {"delimiter", ","}, {"hasHeader", true}}); });
  EXPECT_EQ(last["type"], "done");
  NEBRIX_NEED_DUCKDB(want, h.dir(),
                     "SELECT id FROM read_csv('" + path.string() +
                         "', all_varchar=true) WHERE regexp_full_match(a, '^(1|2|3)*3$')");
  EXPECT_EQ(last["matches"], want.size());
  EXPECT_EQ(shown_texts(h, id, 0), texts_of(want, "id"));
}

using test_peers::rewrite_in_place;

// How a test changes the 100-row file under its index: a copy of the same size whose b is never 3
// put in by a rename, the same bytes rewritten in place at its old size and modification time,
// a cut, and no change at all.
struct FileChange {
  // `what` labels the case in a failure, `change` is applied to the path while the file is open in
  // the service, and `changed` says whether the service must notice.
  const char* what;
  std::function<void(const fs::path&)> change;
  bool changed;
};
// The first two changes keep the size, as 3 and 4 are both one digit, so a check of the size alone
// would miss them. The second keeps the modification time too.
const FileChange file_changes[] = {
    {"replaced by a rename with a copy of the same size whose b is 4",
     [](const fs::path& p) { replace_file(p, numbers_file(100, fifths_without_3)); }, true},
    {"rewritten in place at its old size and modification time",
     [](const fs::path& p) { rewrite_in_place(p, numbers_file(100, fifths_without_3)); }, true},
    {"cut short",
     [](const fs::path& p) {
       // Truncates the same file instead of putting a new one in its place. The 30 rows left are
       // equal to the old first 30, so 6 rows still have b = 3, while offsets of later rows lie
       // past the end.
       std::ofstream out(p, std::ios::binary | std::ios::trunc);
       out << numbers_file(30, fifths);
     },
     true},
    {"left as it was", [](const fs::path&) {}, false},
};

TEST(CsvMatches, ASameDialectCallReadsAChangedFileAgainAndDropsItsMatches_Issue47) {
  for (const auto& c : file_changes) {
    SCOPED_TRACE(c.what);
    Harness h;
    auto path = h.dir().write("m.csv", numbers_file(100, fifths));
    auto opened = h.open_local(path);
    auto id = opened["id"];
    ASSERT_EQ(run_to_end(h, "csv_filter_start", {{"id", id}, {"spec", b_is_3}})["matches"], 20);
    c.change(path);

    auto facts = h.ok("csv_set_dialect", {{"id", id}});
    NEBRIX_NEED_DUCKDB(file, h.dir(),
                       "SELECT id, b FROM read_csv('" + path.string() + "', all_varchar=true)");
    EXPECT_EQ(facts["numRows"], file.size());
    // An unchanged file must be answered from the index already held, and a changed one must never
    // be.
    EXPECT_EQ(facts["indexCached"], !c.changed);
    // The generation moves exactly when the rows were numbered again, so both directions are
    // checked: it must differ after a change and stay equal without one.
    EXPECT_EQ(facts["indexGeneration"] != opened["indexGeneration"], c.changed);
    if (c.changed) {
      // Every row of the file as it is now, and only those: nothing of the old match set.
      EXPECT_TRUE(shown_rows(h, id).is_null());
      EXPECT_EQ(shown_texts(h, id, 0), texts_of(file, "id"));
      EXPECT_EQ(shown_texts(h, id, 2), texts_of(file, "b"));
    } else {
      // No filter was run again, so seeing 20 threes and not all 100 rows shows that the match set
      // outlived the call.
      EXPECT_EQ(shown_texts(h, id, 2), std::vector<std::string>(20, "3"));
    }
    NEBRIX_NEED_DUCKDB(
        threes, h.dir(),
        "SELECT id FROM read_csv('" + path.string() + "', all_varchar=true) WHERE b = '3'");
    // The number expected depends on the case: none after the two changes that turn 3 into 4, 6
    // after the cut, and 20 for the file left as it was.
    EXPECT_EQ(run_to_end(h, "csv_filter_start", {{"id", id}, {"spec", b_is_3}})["matches"],
              threes.size());
    EXPECT_EQ(shown_texts(h, id, 0), texts_of(threes, "id"));
  }
}

const std::string changed_on_disk =
    "The file changed on disk since it was read, so its rows are not shown from the old index. "
    "Read it again.";
// Taken from the constant in `table_files`, unlike the other messages here, which are written out
// and so pin the exact wording.
const std::string export_refused(nebrix::table_files::export_refused_text);

const std::string save_refused =
    "The file changed on disk since it was read, so nothing was saved and your edits are kept. "
    "They were made on its rows as they were then: discard them, then read the file again.";

const std::string changed_under_edits =
    "The file changed on disk since it was read, and your unsaved edits were made on its rows as "
    "they were then. Discard them, then read it again.";

// No command reads the file again between the change and the reads, so each read has to notice the
// change by itself before it uses an offset from the index.
TEST(CsvMatches, AFileChangedOnDiskIsNeverReadThroughItsOldIndex_Issue47) {
  for (const auto& c : file_changes) {
    SCOPED_TRACE(c.what);
    Harness h;
    auto path = h.dir().write("m.csv", numbers_file(100, fifths));
    auto id = h.open_local(path)["id"];
    ASSERT_EQ(run_to_end(h, "csv_filter_start", {{"id", id}, {"spec", b_is_3}})["matches"], 20);
    c.change(path);

    auto target = h.dir().path() / "out.csv";
    auto [ref, ch] = h.channel();
    const Json export_args = {{"id", id},
                              {"onEvent", ref},
                              {"options",
                               {{"format", "csv"},
                                {"path", target.string()},
                                {"matchesOnly", true},
                                {"rowStart", 0},
                                {"rowEnd", 99}}}};
    const Json window = {{"id", id}, {"start", 0}, {"limit", 1000}, {"columns", {0, 2}}};
    if (c.changed) {
      // Every read through the old offsets refuses alike, and writes nothing.
      EXPECT_EQ(h.err("csv_read_window", window), changed_on_disk);
      EXPECT_EQ(h.err("csv_get_cell", {{"id", id}, {"row", 25}, {"column", 2}}), changed_on_disk);
      EXPECT_EQ(h.err("csv_get_record", {{"id", id}, {"row", 25}}), changed_on_disk);
      EXPECT_EQ(h.err("csv_get_row", {{"id", id}, {"row", 25}}), changed_on_disk);
      // An edit is refused as well, since it would be tied to a row number of the old file.
      EXPECT_EQ(h.err("csv_set_cell", {{"id", id}, {"row", 1}, {"column", 1}, {"value", "x"}}),
                changed_on_disk);
      EXPECT_EQ(h.err("csv_export", export_args), export_refused);
      // The refusal has to come before the target is created, or a failed export would leave an
      // empty file behind.
      EXPECT_FALSE(fs::exists(target));
      auto [fref, fch] = h.channel();
      EXPECT_EQ(h.err("csv_filter_start", {{"id", id}, {"spec", b_is_3}, {"onEvent", fref}}),
                changed_on_disk);
      // The filter is refused by the command's own answer, before a run begins, so a listener on
      // the channel hears nothing, not even a failure.
      EXPECT_TRUE(h.messages(fch).empty());

      // Read again, the file answers as it is now.
      h.ok("csv_set_dialect", {{"id", id}});
      NEBRIX_NEED_DUCKDB(file, h.dir(),
                         "SELECT id, b FROM read_csv('" + path.string() + "', all_varchar=true)");
      EXPECT_EQ(shown_texts(h, id, 0), texts_of(file, "id"));
      EXPECT_EQ(shown_texts(h, id, 2), texts_of(file, "b"));
      // Row 3 tells the files apart: b is 4 in the two files without a 3, and still 3 in the one
      // cut short.
      EXPECT_EQ(h.ok("csv_get_cell", {{"id", id}, {"row", 3}, {"column", 2}}),
                file[3]["b"].get<std::string>());
    } else {
      EXPECT_EQ(shown_texts(h, id, 2), std::vector<std::string>(20, "3"));
      EXPECT_EQ(h.ok("csv_get_cell", {{"id", id}, {"row", 3}, {"column", 2}}), "3");
      h.ok("csv_export", export_args);
      // The range ends at 99, well past the 20 matches, and the export stops at the last match
      // without an error.
      EXPECT_EQ(h.messages(ch).back()["rowsWritten"], 20);
    }
  }
}

TEST(CsvMatches, UnsavedEditsOfAFileChangedOnDiskAreNotSavedOverOtherRows_Issue47) {
  Harness h;
  auto path = h.dir().write("e.csv", numbers_file(100, fifths));
  auto id = h.open_local(path)["id"];
  h.ok("csv_set_cell", {{"id", id}, {"row", 4}, {"column", 1}, {"value", "edited"}});
  const std::string other = numbers_file(100, fifths_without_3);
  replace_file(path, other);

  auto [ref, ch] = h.channel();
  EXPECT_EQ(h.err("csv_save", {{"id", id}, {"onEvent", ref}}), save_refused);
  // The refused save must leave the other program's bytes exactly as they were.
  EXPECT_EQ(csv_test::slurp(path), other);
  EXPECT_EQ(h.ok("csv_edit_status", {{"id", id}})["editedRows"], 1);
  // Reading it again would put the edit on whatever row 4 is now.
  EXPECT_EQ(h.err("csv_set_dialect", {{"id", id}}), changed_under_edits);
  // A refused dialect call must not drop the edit on its way out: only an explicit discard may
  // lose the user's work.
  EXPECT_EQ(h.ok("csv_edit_status", {{"id", id}})["editedRows"], 1);

  // The order matters: the dialect call is refused while edits are pending, so they are discarded
  // first.
  h.ok("csv_discard_edits", {{"id", id}});
  h.ok("csv_set_dialect", {{"id", id}});
  // Row 3 has b = 3 in the old file and 4 in the new one, so this record can only come from the
  // file as it is now.
  EXPECT_EQ(h.ok("csv_get_record", {{"id", id}, {"row", 3}}), "3,3,4");
}

TEST(CsvMatches, AFilterOverAFileRewrittenWhileItRanStoresNothing_Issue47) {
  Harness h;
  auto path = h.dir().write("r.csv", numbers_file(400, fifths));
  auto id = h.open_local(path)["id"];
  Json last = csv_test::held_run(h, "csv_filter_start", {{"id", id}, {"spec", b_is_3}}, [&] {
    rewrite_in_place(path, numbers_file(400, fifths_without_3));
  });
  // Nothing numbered the rows again here, so the message differs from `renumbered`: the run itself
  // must notice, before it stores its matches, that the file is not the one it began with.
  EXPECT_EQ(last, Json({{"type", "failed"}, {"message", changed_on_disk}}));
  h.ok("csv_set_dialect", {{"id", id}});
  EXPECT_TRUE(shown_rows(h, id).is_null());
  // This run ends with a count of 0 and not with a failure, since the rewritten file holds no 3 in
  // b.
  EXPECT_EQ(run_to_end(h, "csv_filter_start", {{"id", id}, {"spec", b_is_3}})["matches"], 0);
}

}  // namespace
}  // namespace nebrix
