// The match set over a save onto the open file, which opens it again: a filter that ends after
// it stores nothing, and a set of the old file is never read with the new one.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "parquet_harness.hpp"

namespace nebrix::parquet_test {
namespace {

namespace fs = std::filesystem;

// Compared as the whole message of the failed event, so any change of wording in the service must
// be made here too.
const std::string renumbered =
    "The file was read again while this filter ran, so its matches no longer fit the rows. Run "
    "the filter again.";

// Column 1 is `name`, counting from 0. The pattern takes numbers made only of the digits 1 to 3
// that end in 3. Of 0 to 2999 that is 1 + 3 + 9 + 18 = 31 names, from name_3 to name_2333.
const Json digits_ending_in_3 = {
    {"predicates",
     {{{"kind", "text"}, {"column", 1}, {"op", "regex"}, {"value", "^name_(1|2|3)*3$"}}}}};
// The same pattern as `digits_ending_in_3`, for DuckDB. The two must change together, or the
// expected names answer another question.
const char* duck_where = "regexp_full_match(name, '^name_(1|2|3)*3$')";

// The name of each row shown, in order.
std::vector<std::string> shown_names(Harness& h, const std::string& id) {
  // One window holds every row because the limit of 4096 is above the 3000 rows written; a larger
  // file would be cut off here. Only column 1 is asked for, so it comes back as `columns[0]`.
  auto w = h.ok("parquet_read_window",
                {{"id", id}, {"start", 0}, {"limit", 4096}, {"columns", Json::array({1})}});
  std::vector<std::string> out;
  for (const auto& v : w["columns"][0]["values"]) {
    // A JSON null cannot be read as a string: `get` would throw, so a null gets a visible mark
    // instead.
    out.push_back(v.is_null() ? "<null>" : v.get<std::string>());
  }
  return out;
}

TEST(ParquetMatches, AFilterThatEndsAfterASaveOntoTheFileStoresNothing_Issue47) {
  struct Case {
    const char* what;
    bool onto_source;
  };
  for (const auto& c :
       {Case{"a save onto the file", true}, Case{"a save to another file", false}}) {
    SCOPED_TRACE(c.what);
    Harness h;
    auto p = h.dir().path() / "n.parquet";
    duck(h.dir(),
         "COPY (SELECT i::BIGINT AS id, 'name_' || i AS name FROM range(0, 3000) t(i)) "
         "TO '" +
             p.string() + "' (FORMAT PARQUET, ROW_GROUP_SIZE 1000)");
    const std::string id = h.open_local(p)["id"];
    const std::string copy = (h.dir().path() / "copy.parquet").string();
    // The callback edits and saves while the filter is still under way, and `last` is the event
    // the filter ends with.
    Json last = csv_test::held_run(h, "parquet_filter_start",
                                   {{"id", id}, {"spec", digits_ending_in_3}}, [&] {
                                     // Rows 0 to 4 hold name_0 to name_4. Saved onto the source,
                                     // this leaves 2995 rows, moves each later row up by 5 and
                                     // takes away one match, name_3, so 30 remain.
                                     for (int r = 0; r < 5; ++r) {
                                       h.ok("parquet_toggle_delete_row", {{"id", id}, {"row", r}});
                                     }
                                     Json args = {{"id", id}};
                                     // With no `dest` the save goes onto the open file. With one,
                                     // the open file keeps its rows and the filter's matches still
                                     // fit.
                                     if (!c.onto_source) {
                                       args["dest"] = copy;
                                     }
                                     EXPECT_EQ(h.run("parquet_save", args)["type"], "done");
                                   });
    if (c.onto_source) {
      EXPECT_EQ(last, Json({{"type", "failed"}, {"message", renumbered}}));
      EXPECT_EQ(h.ok("parquet_filter_status", {{"id", id}})["active"], false);
      // With no filter active the window shows every row left: 3000 - 5.
      EXPECT_EQ(shown_names(h, id).size(), 2995u);
      // Run again on the new rows, so that both cases reach the comparison below with a finished
      // filter.
      ASSERT_EQ(h.run("parquet_filter_start", {{"id", id}, {"spec", digits_ending_in_3}})["type"],
                "done");
    } else {
      EXPECT_EQ(last["type"], "done");
    }
    // What is shown is the open file's answer, as DuckDB reads that file now.
    auto want =
        duck(h.dir(), "SELECT name FROM '" + p.string() + "' WHERE " + duck_where + " ORDER BY id");
    std::vector<std::string> names;
    for (const auto& r : want) {
      names.push_back(r["name"]);
    }
    // Order counts too: ids rise with the row number, so DuckDB's ORDER BY id gives the rows in
    // file order.
    EXPECT_EQ(shown_names(h, id), names);
  }
}

const std::string changed_on_disk =
    "The file changed on disk since it was read, so its rows are not shown from the old index. "
    "Read it again.";
const std::string export_refused =
    "The file changed on disk while it was exported, so no export was written and any file "
    "already at that name was left as it was. Read the file again, then export again.";

// The open handle reads at the offsets its footer gave: a file rewritten in place or cut hands
// those offsets other bytes, and one replaced is no longer the file the page names.
TEST(ParquetMatches, AFileChangedOnDiskIsNeverReadThroughItsOldFooter_Issue47) {
  struct Case {
    const char* what;
    // Called after `p` is opened; `other` is a second file with the same schema and row count but
    // different names.
    std::function<void(const fs::path& p, const fs::path& other)> change;
    bool changed;
  };
  const Case cases[] = {
      {"rewritten in place with another file's bytes",
       [](const fs::path& p, const fs::path& other) {
         // Opening with `trunc` rewrites the same file rather than making a new one, so an open
         // handle sees the new bytes. `out` closes as the lambda returns, so they are all written
         // before the first read.
         const std::string bytes = csv_test::slurp(other);
         std::ofstream out(p, std::ios::binary | std::ios::trunc);
         out << bytes;
       },
       true},
      {"cut short",
       [](const fs::path& p, const fs::path&) { fs::resize_file(p, fs::file_size(p) / 2); }, true},
      {"replaced by a rename",
       [](const fs::path& p, const fs::path& other) { fs::rename(other, p); }, true},
      {"left as it was", [](const fs::path&, const fs::path&) {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h;
    auto p = h.dir().path() / "n.parquet";
    auto other = h.dir().path() / "other.parquet";
    // The names are shifted by `first`: row 2500 is name_2500 in `p` and name_3000 in `other`, so
    // the contents can be told apart.
    for (const auto& [path, first] : {std::pair{p, 0}, std::pair{other, 500}}) {
      duck(h.dir(), "COPY (SELECT i::BIGINT AS id, 'name_' || (i + " + std::to_string(first) +
                        ") AS name FROM range(0, 3000) t(i)) TO '" + path.string() +
                        "' (FORMAT PARQUET, ROW_GROUP_SIZE 1000)");
    }
    const std::string id = h.open_local(p)["id"];
    c.change(p, other);

    const std::string out = (h.dir().path() / "out.csv").string();
    const Json window = {{"id", id}, {"start", 0}, {"limit", 100}, {"columns", Json::array({1})}};
    const Json cell = {{"id", id}, {"row", 2500}, {"column", 1}};
    const Json export_args = {{"id", id}, {"options", {{"format", "csv"}, {"path", out}}}};
    const Json filter = {{"id", id}, {"spec", digits_ending_in_3}};
    if (c.changed) {
      // Takes its arguments by value, so the shared `export_args` and `filter` stay without a
      // channel. These refusals are errors of the call itself, not a failed event sent later.
      auto with_channel = [&](Json args) {
        args["onEvent"] = h.channel().first;
        return args;
      };
      EXPECT_EQ(h.err("parquet_read_window", window), changed_on_disk);
      EXPECT_EQ(h.err("parquet_get_cell", cell), changed_on_disk);
      EXPECT_EQ(h.err("parquet_export", with_channel(export_args)), export_refused);
      // Nothing was at `out` before, so a file here could only come from the refused export.
      EXPECT_FALSE(fs::exists(out));
      EXPECT_EQ(h.err("parquet_filter_start", with_channel(filter)), changed_on_disk);
    } else {
      // The control case: the same requests succeed on an untouched file, which ties the refusals
      // above to the change on disk.
      EXPECT_EQ(h.ok("parquet_get_cell", cell), "name_2500");
      EXPECT_EQ(h.run("parquet_export", export_args)["type"], "done");
      ASSERT_EQ(h.run("parquet_filter_start", filter)["type"], "done");
      auto want = duck(
          h.dir(), "SELECT name FROM '" + p.string() + "' WHERE " + duck_where + " ORDER BY id");
      std::vector<std::string> names;
      for (const auto& r : want) {
        names.push_back(r["name"]);
      }
      EXPECT_EQ(shown_names(h, id), names);
    }
  }
}

}  // namespace
}  // namespace nebrix::parquet_test
