// The match set over the commands that read the file again (a save, a depth change over a file
// changed on disk): a filter that ends after them stores nothing.
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jsonl_harness.hpp"

namespace nebrix {
namespace {

namespace fs = std::filesystem;
using csv_test::run_to_end;
using jsonl_test::column;
using jsonl_test::Harness;

const std::string renumbered =
    "The file was read again while this filter ran, so its matches no longer fit the rows. Run "
    "the filter again.";

// {"id": i, "a": "<i>"} per line.
std::string numbers_file(int lines) {
  std::string text;
  for (int i = 0; i < lines; ++i) {
    text += "{\"id\":" + std::to_string(i) + ",\"a\":\"" + std::to_string(i) + "\"}\n";
  }
  return text;
}

std::vector<std::string> shown_ids(Harness& h, const std::string& id, std::uint64_t column) {
  const Json w = h.window(id, 0, 100000, {column});
  std::vector<std::string> out;
  for (const auto& v : w["columns"][0]["values"]) {
    out.push_back(v.is_null() ? "<null>" : v.get<std::string>());
  }
  return out;
}

TEST(JsonlMatches, AFilterThatEndsAfterTheLinesWereNumberedAgainStoresNothing_Issue47) {
  struct Case {
    const char* what;
    std::function<void(Harness&, const std::string&, const fs::path&)> between;
    bool dropped;
  };
  const Case cases[] = {
      {"a save",
       [](Harness& h, const std::string& id, const fs::path&) {
         h.ok("jsonl_toggle_delete_line", {{"id", id}, {"line", 0}});
         EXPECT_EQ(run_to_end(h, "jsonl_save", {{"id", id}})["type"], "done");
       },
       true},
      {"the file replaced, then a depth change",
       [](Harness& h, const std::string& id, const fs::path& p) {
         auto next = h.dir().write("next.jsonl", numbers_file(250));
         fs::rename(next, p);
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
    const Json spec = {{"combine", "all"},
                       {"predicates",
                        {{{"kind", "text"},
                          {"column", column(info, "a")},
                          {"op", "regex"},
                          {"value", "^(1|2|3)*3$"}}}}};
    Json last = csv_test::held_run(h, "jsonl_filter_start", {{"id", id}, {"spec", spec}},
                                   [&] { c.between(h, id, path); });
    if (c.dropped) {
      EXPECT_EQ(last, Json({{"type", "failed"}, {"message", renumbered}}));
      EXPECT_TRUE(h.window(id, 0, 10, {0})["rowIndices"].is_null());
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
    EXPECT_EQ(shown_ids(h, id, column(info, "id")), ids);
  }
}

}  // namespace
}  // namespace nebrix
