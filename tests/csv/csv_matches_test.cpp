// The match set over the commands that read the file again (a save, a dialect call, discarded
// edits): what the windows show and what an export of the matches writes.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "csv_harness.hpp"

namespace nebrix {
namespace {

using csv_test::Harness;

// id,name,city with every third row in Zürich.
std::string cities_file(int rows) {
  std::string bytes = "id,name,city\n";
  for (int i = 0; i < rows; ++i) {
    bytes += std::to_string(i) + ",name " + std::to_string(i) + "," +
             (i % 3 == 1 ? "Zürich" : "Lima") + "\n";
  }
  return bytes;
}

const Json zurich = {{"combine", "all"}, {"quickSearch", {{"text", "Zürich"}}}};

Json run(Harness& h, std::string_view command, Json args) {
  auto [ref, ch] = h.channel();
  args["onEvent"] = ref;
  h.ok(command, args);
  auto msgs = h.messages(ch);
  EXPECT_FALSE(msgs.empty()) << command;
  return msgs.empty() ? Json() : msgs.back();
}

// The row numbers the grid is shown: null while the file has no match set.
Json shown_rows(Harness& h, const Json& id) {
  return h.ok("csv_read_window",
              {{"id", id}, {"start", 0}, {"limit", 1000}, {"columns", {0}}})["rowIndices"];
}

std::vector<std::string> lines_of(const std::filesystem::path& p) {
  std::vector<std::string> out;
  std::string text = csv_test::slurp(p);
  std::size_t at = 0;
  while (at < text.size()) {
    auto end = text.find('\n', at);
    out.push_back(text.substr(at, end - at));
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return out;
}

TEST(CsvMatches, SaveThenFilterThenExportWritesTheFilteredRows_Issue41) {
  Harness h;
  auto path = h.dir().write("edit.csv", cities_file(60));
  auto id = h.open_local(path)["id"];
  // A filter found before the save belongs to the old rows: the save drops it.
  ASSERT_EQ(run(h, "csv_filter_start", {{"id", id}, {"spec", zurich}})["matches"], 20);
  h.ok("csv_set_cell", {{"id", id}, {"row", 2}, {"column", 1}, {"value", "renamed, \"two\""}});
  h.ok("csv_toggle_delete_row", {{"id", id}, {"row", 0}});
  ASSERT_EQ(run(h, "csv_save", {{"id", id}})["type"], "done");
  EXPECT_TRUE(shown_rows(h, id).is_null());

  // The page's sequence: the facts read again, a filter, the export of its matches.
  auto facts = h.ok("csv_set_dialect", {{"id", id}});
  EXPECT_EQ(facts["numRows"], 59);
  auto done = run(h, "csv_filter_start", {{"id", id}, {"spec", zurich}});
  ASSERT_EQ(done["matches"], 20);
  // A second call that changes nothing (the page's answer may come after the run) keeps it.
  h.ok("csv_set_dialect", {{"id", id}});
  EXPECT_EQ(shown_rows(h, id).size(), 20u);

  auto target = h.dir().path() / "zurich.jsonl";
  auto exported = run(h, "csv_export",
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
    Harness h;
    auto id = h.open_local(h.dir().write("d.csv", cities_file(9)))["id"];
    ASSERT_EQ(run(h, "csv_filter_start", {{"id", id}, {"spec", zurich}})["matches"], 3);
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
  ASSERT_EQ(run(h, "csv_filter_start", {{"id", id}, {"spec", zurich}})["matches"], 3);
  h.ok("csv_set_cell", {{"id", id}, {"row", 4}, {"column", 1}, {"value", "edited"}});
  h.ok("csv_discard_edits", {{"id", id}});
  auto window =
      h.ok("csv_read_window", {{"id", id}, {"start", 0}, {"limit", 10}, {"columns", {1}}});
  EXPECT_EQ(window["rowIndices"], Json({1, 4, 7}));
  EXPECT_EQ(window["columns"][0]["values"][1], "name 4");
}

}  // namespace
}  // namespace nebrix
