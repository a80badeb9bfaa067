// Line and field edits in the overlay, and saving them by rewriting the file: endings, untouched
// lines and the file's mode kept, a failed save leaving everything as it was.
#include "brookvault/jsonl_edit.hpp"

#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "jsonl_harness.hpp"

namespace nebrix {
namespace {

using jsonl_test::Harness;

TEST(JsonlEdit, ValidatesReplacementLines) {
  // The last refusal ends with a colon because what follows it is not pinned here, so the loop
  // compares beginnings and not whole sentences. "[1, 2]" parses but is not an object, while "[1,
  // 2" does not parse at all, which keeps the two refusals apart.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"   ", "A line cannot be empty. Delete the row instead."},
      {"{\n  \"a\": 1\n}",
       "This value spans multiple lines. A JSONL record must be a single line — minify it before "
       "saving."},
      {"[1, 2]", "A JSONL record must be a JSON object."},
      {"[1, 2", "Not valid JSON: "},
  };
  for (const auto& [text, want] : refused) {
    auto r = jsonl_edit::validate_line(text);
    ASSERT_FALSE(r) << text;
    EXPECT_TRUE(r.error().starts_with(want)) << r.error();
  }
  // The ends are trimmed before line breaks are looked for: a trailing newline is dropped, while
  // one inside the value is refused.
  EXPECT_EQ(jsonl_edit::validate_line("  {\"a\":1}\n"), "{\"a\":1}");
}

TEST(JsonlEdit, SetCellTypesTheValueAfterWhatItReplaces) {
  Harness h;
  auto p = h.dir().write(
      "e.jsonl", "{\"b\":true,\"a\":{\"d\":1,\"c\":\"x\"},\"n\":5,\"z\":null}\n{\"q\":1}\n");
  auto info = h.open_local(p);
  auto id = info["id"];
  // An unknown name gives 999, an index this file does not have, so a missing column cannot pass
  // for column 0.
  auto col = [&](const std::string& name) {
    for (const auto& c : info["columns"]) {
      if (c["name"] == name) {
        return c["index"].get<std::uint64_t>();
      }
    }
    return std::uint64_t{999};
  };
  struct Case {
    std::string column;
    std::string value;
    std::string line;
  };
  // The old value decides how the text is read. Over a boolean, "false" becomes a boolean but
  // "TRUE" stays text; over a number, " 42 " becomes 42 but " x " keeps its spaces as text; over a
  // string, "7" stays "7". The expected lines also show that an edited line is written with its
  // keys sorted, nested ones included: the file has b before a, and d before c.
  const std::vector<Case> cases = {
      {"b", "false", R"({"a":{"c":"x","d":1},"b":false,"n":5,"z":null})"},
      {"b", "TRUE", R"({"a":{"c":"x","d":1},"b":"TRUE","n":5,"z":null})"},
      {"n", " 42 ", R"({"a":{"c":"x","d":1},"b":true,"n":42,"z":null})"},
      {"n", " x ", R"({"a":{"c":"x","d":1},"b":true,"n":" x ","z":null})"},
      {"z", "null", R"({"a":{"c":"x","d":1},"b":true,"n":5,"z":null})"},
      {"a.c", "7", R"({"a":{"c":"7","d":1},"b":true,"n":5,"z":null})"},
  };
  for (const auto& c : cases) {
    // Each case starts from the line in the file. Without the revert, the "TRUE" put into b would
    // still be there in the cases for n.
    h.ok("jsonl_revert_line", {{"id", id}, {"row", 0}});
    h.ok("jsonl_set_cell", {{"id", id}, {"row", 0}, {"column", col(c.column)}, {"value", c.value}});
    EXPECT_EQ(h.ok("jsonl_get_line", {{"id", id}, {"row", 0}}), c.line) << c.column << c.value;
  }
  // a.d on the second line, which has no a: a becomes an object holding d as a string.
  h.ok("jsonl_set_cell", {{"id", id}, {"row", 1}, {"column", col("a.d")}, {"value", "v"}});
  EXPECT_EQ(h.ok("jsonl_get_line", {{"id", id}, {"row", 1}}), R"({"a":{"d":"v"},"q":1})");
  // Rows count from 0 and the file has two lines, so 9 is past the end; the sentence repeats the
  // number as it was passed.
  EXPECT_EQ(h.err("jsonl_set_cell", {{"id", id}, {"row", 9}, {"column", 0}, {"value", "1"}}),
            "There is no line 9 in this file.");
  EXPECT_EQ(h.err("jsonl_set_cell", {{"id", id}, {"row", 0}, {"column", 99}, {"value", "1"}}),
            "This file has no column 99.");
  auto edited = h.ok("jsonl_edited_lines", {{"id", id}});
  ASSERT_EQ(edited.size(), 2u);
  EXPECT_EQ(edited[0]["line"], 0);
  EXPECT_EQ(edited[0]["columns"], Json::array({col("a.c")}));
  EXPECT_EQ(h.ok("jsonl_toggle_delete_line", {{"id", id}, {"line", 1}}), true);
  EXPECT_EQ(h.ok("jsonl_toggle_delete_line", {{"id", id}, {"line", 1}}), false);
  auto status = h.ok("jsonl_edit_status", {{"id", id}});
  EXPECT_EQ(status["editedLines"], 2);
  EXPECT_EQ(status["deletedLines"], 0);
}

TEST(JsonlEdit, SaveRewritesKeepingEndingsAndMode) {
  Harness h;
  // Mixed on purpose: CRLF, LF with spaces inside the object, CRLF, and a last line with no
  // ending.
  const std::string text = "{\"a\":1}\r\n{ \"a\" : 2 }\n{\"a\":3}\r\n{\"a\":4}";
  auto p = h.dir().write("s.jsonl", text);
  // A save renames a new file over the old one, so the mode survives only if it is carried across.
  ASSERT_EQ(::chmod(p.c_str(), 0640), 0);
  auto info = h.open_local(p);
  auto id = info["id"];
  h.ok("jsonl_set_line", {{"id", id}, {"row", 0}, {"text", " {\"a\":10} "}});
  h.ok("jsonl_set_line", {{"id", id}, {"row", 3}, {"text", "{\"a\":40}"}});
  h.ok("jsonl_toggle_delete_line", {{"id", id}, {"line", 2}});
  auto [ref, ch] = h.channel();
  EXPECT_TRUE(h.ok("jsonl_save", {{"id", id}, {"onEvent", ref}}).is_null());
  EXPECT_EQ(csv_test::slurp(p), "{\"a\":10}\r\n{ \"a\" : 2 }\n{\"a\":40}");
  struct stat st{};
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  auto done = h.messages(ch).back();
  EXPECT_EQ(done["type"], "done");
  EXPECT_EQ(done["linesWritten"], 3);
  EXPECT_EQ(done["bytes"], csv_test::slurp(p).size());
  auto status = h.ok("jsonl_edit_status", {{"id", id}});
  EXPECT_EQ(status["editedLines"], 0);
  EXPECT_EQ(h.window(id, 0, 10, {0})["len"], 3);
  // Nothing left to write, and no temporary file behind.
  auto [ref2, ch2] = h.channel();
  EXPECT_EQ(h.err("jsonl_save", {{"id", id}, {"onEvent", ref2}}), "There is nothing to save.");
  for (const auto& e : std::filesystem::directory_iterator(h.dir().path())) {
    EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos);
  }
}

TEST(JsonlEdit, TooLittleSpaceChangesNothing) {
  Harness h;
  const std::string text = "{\"a\":1}\n";
  auto p = h.dir().write("f.jsonl", text);
  auto info = h.open_local(p);
  auto& file = h.state().jsonl_files.files.at(info["id"]);
  ASSERT_TRUE(file.edits.set(0, "{\"a\":2}"));
  // The free space is passed in as a function, so no full disk is needed. The file is 8 bytes, yet
  // about 16 MB is asked for: the need does not shrink with the file, and 5 << 20 bytes falls
  // short.
  auto r = jsonl_edit::save(file, runtime::Channel{},
                            [](const std::filesystem::path&) { return std::uint64_t{5} << 20; });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "Not enough free space to save. Writing this file needs about 16 MB free (a temporary "
            "copy is written, then renamed over the original), but only 5 MB is available.");
  EXPECT_EQ(csv_test::slurp(p), text);
}

TEST(JsonlEdit, ReadOnlyAndSavingRefuseEdits) {
  Harness h;
  auto info = h.open_local(h.dir().write("r.jsonl", "{\"a\":1}\n"));
  auto& file = h.state().jsonl_files.files.at(info["id"]);
  // The flag is set by hand, so both refusals can be checked without timing a real save.
  file.saving->store(true);
  EXPECT_EQ(h.err("jsonl_set_line", {{"id", info["id"]}, {"row", 0}, {"text", "{}"}}),
            "This file is being saved. Try again when the save ends.");
  auto [ref, ch] = h.channel();
  EXPECT_EQ(h.err("jsonl_save", {{"id", info["id"]}, {"onEvent", ref}}),
            "This file is already being saved.");
  // Cleared first, so that the next refusal can only come from read_only.
  file.saving->store(false);
  file.read_only = true;
  EXPECT_EQ(h.err("jsonl_toggle_delete_line", {{"id", info["id"]}, {"line", 0}}),
            "This file is read-only. Save a local copy before editing it.");
}

// An edited line of 256 Ki keys: its changed columns come from one read of each version, where
// a search of the line's members for each column was quadratic in its width.
TEST(JsonlEdit, TheChangedColumnsOfAWideLineCostItsKeysOnce_Issue68) {
  constexpr std::size_t n = std::size_t{256} << 10;
  std::string line = "{";
  for (std::size_t i = 0; i < n; ++i) {
    line += (i > 0 ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i % 100);
  }
  line += "}\n";
  Harness h;
  auto info = h.open_local(h.dir().write("wide.jsonl", line + "{\"k1\":1}\n"));
  auto id = info["id"];
  ASSERT_EQ(info["columns"].size(), n);
  // Near the end of the line, where a search from the front passes almost every key. The old value
  // there is 262139 % 100 = 39, and no value in the line is negative, so -1 is a real change.
  const std::uint64_t k = n - 5;
  ASSERT_EQ(info["columns"][k]["name"], "k" + std::to_string(k));
  h.ok("jsonl_set_cell", {{"id", id}, {"row", 0}, {"column", k}, {"value", "-1"}});
  auto edited = h.ok("jsonl_edited_lines", {{"id", id}});
  ASSERT_EQ(edited.size(), 1u);
  EXPECT_EQ(edited[0]["columns"], Json::array({k}));
}

}  // namespace
}  // namespace nebrix
