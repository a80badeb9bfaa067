// A JSON Lines file touched, relinked, rewritten or cut under an open viewer: the same bytes keep
// the edits, the reads and the exports going; other bytes fail a save or an export, never mixed.
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "brookvault/table_files.hpp"
#include "jsonl_harness.hpp"
#include "peers/rewrite_in_place.hpp"
#include "peers/same_bytes_changes.hpp"

namespace {

using nebrix::Json;
using nebrix::jsonl_test::Harness;
namespace fs = std::filesystem;
namespace tf = nebrix::table_files;

// `lines` lines {"i":<i padded>,"s":"<tag><i padded>"}: every tag gives the same size.
std::string lines_text(int lines, char tag) {
  std::string s;
  char buf[96];
  for (int i = 0; i < lines; ++i) {
    std::snprintf(buf, sizeof buf, "{\"i\":%d,\"s\":\"%c%07d\"}\n", 1000000 + i, tag, i);
    s += buf;
  }
  return s;
}

using nebrix::test_peers::same_bytes_changes;

bool has_edit(Harness& h, const std::string& id) {
  return h.ok("jsonl_edit_status", {{"id", id}})["editedLines"] == 1;
}

// Edits made before a change that left the bytes alone are saved; reads and exports answer.
TEST(JsonlStaleSource, SameBytesChangeKeepsEditsReadsAndSave_Issue51) {
  for (const auto& change : same_bytes_changes) {
    SCOPED_TRACE(change.name);
    Harness h;
    auto p = h.dir().write("t.jsonl", lines_text(3000, 'a'));
    auto info = h.open_local(p);
    const std::string id = info["id"];
    h.ok("jsonl_set_line", {{"id", id}, {"row", 2}, {"text", "{\"i\":2,\"s\":\"edited\"}"}});
    if (!change.apply(p)) {
      GTEST_LOG_(INFO) << change.name << " is not supported here";
      continue;
    }
    auto window = h.window(id, 1, 1, {nebrix::jsonl_test::column(info, "s")});
    EXPECT_EQ(window["columns"][0]["values"][0], "a0000001") << window.dump();
    h.ok("jsonl_set_flatten_depth", {{"id", id}, {"depth", 2}});
    EXPECT_TRUE(has_edit(h, id));
    auto out = h.dir().path() / "out.jsonl";
    auto exported = nebrix::csv_test::run_to_end(
        h, "jsonl_export",
        {{"id", id}, {"options", {{"format", "jsonl"}, {"path", out.string()}, {"columns", {1}}}}});
    EXPECT_EQ(exported["type"], "done") << exported.dump();
    auto saved = nebrix::csv_test::run_to_end(h, "jsonl_save", {{"id", id}});
    ASSERT_EQ(saved["type"], "done") << saved.dump();
    NEBRIX_NEED_DUCKDB(back, h.dir(),
                       "SELECT count(*)::INTEGER AS n, max(s) FILTER (i = 2) AS e, "
                       "max(s) FILTER (i = 1002999) AS last FROM read_json('" +
                           p.string() + "', format='newline_delimited')");
    EXPECT_EQ(back[0]["n"], 3000);
    EXPECT_EQ(back[0]["e"], "edited");
    EXPECT_EQ(back[0]["last"], "a0002999");
  }
}

// A save held at its first progress while another writer rewrites the file in place with the
// same size: refused, the other writer's file left whole, no temporary, the edits kept.
TEST(JsonlStaleSource, SaveDuringARewriteInPlaceFails_Issue51) {
  Harness h;
  const std::string ours = lines_text(200000, 'a');
  const std::string theirs = lines_text(200000, 'b');
  ASSERT_EQ(ours.size(), theirs.size());
  auto p = h.dir().write("t.jsonl", ours);
  const std::string id = h.open_local(p)["id"];
  h.ok("jsonl_set_line", {{"id", id}, {"row", 7}, {"text", "{\"i\":7,\"s\":\"edited\"}"}});
  auto last = nebrix::csv_test::held_run(h, "jsonl_save", {{"id", id}}, [&] {
    std::thread writer([&] { nebrix::test_peers::rewrite_in_place(p, theirs); });
    writer.join();
  });
  EXPECT_EQ(last["type"], "failed") << last.dump();
  EXPECT_EQ(last["message"], std::string(tf::save_refused_text));
  EXPECT_EQ(nebrix::csv_test::slurp(p), theirs);
  for (const auto& e : fs::directory_iterator(p.parent_path())) {
    EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
  }
  EXPECT_TRUE(has_edit(h, id));
}

// An export held at its first progress while another writer changes the file: a rewrite in
// place or a cut fails it and leaves no target; a touch does not, and the rows are the file's.
TEST(JsonlStaleSource, ExportOfAFileChangedOrCutUnderItFails_Issue51) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&, const std::string&)> change;
    bool fails;
  };
  const Case cases[] = {
      {"rewrite",
       [](const fs::path& p, const std::string& theirs) {
         nebrix::test_peers::rewrite_in_place(p, theirs);
       },
       true},
      {"cut to 1 MiB",
       [](const fs::path& p, const std::string&) { ASSERT_EQ(::truncate(p.c_str(), 1 << 20), 0); },
       true},
      {"touch",
       [](const fs::path& p, const std::string&) {
         ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), nullptr, 0), 0);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    const std::string ours = lines_text(200000, 'a');
    const std::string theirs = lines_text(200000, 'b');
    auto p = h.dir().write("t.jsonl", ours);
    const std::string id = h.open_local(p)["id"];
    for (const char* format : {"jsonl", "csv"}) {
      SCOPED_TRACE(format);
      h.ok("jsonl_close", {{"id", id}});
      h.dir().write("t.jsonl", ours);
      const std::string fresh = h.open_local(p)["id"];
      auto out = h.dir().path() / (std::string("out.") + format);
      auto last = nebrix::csv_test::held_run(
          h, "jsonl_export",
          {{"id", fresh},
           {"options",
            {{"format", format}, {"path", out.string()}, {"columns", {0, 1}}, {"header", true}}}},
          [&] {
            std::thread writer([&] { c.change(p, theirs); });
            writer.join();
          });
      if (c.fails) {
        EXPECT_EQ(last["type"], "failed") << last.dump();
        EXPECT_EQ(last["message"], std::string(tf::export_refused_text));
        EXPECT_FALSE(fs::exists(out));
        continue;
      }
      ASSERT_EQ(last["type"], "done") << last.dump();
      EXPECT_EQ(last["rowsWritten"], 200000);
      const std::string read =
          std::string(format) == "csv"
              ? "read_csv('" + out.string() + "', header=true)"
              : "read_json('" + out.string() + "', format='newline_delimited')";
      NEBRIX_NEED_DUCKDB(back, h.dir(),
                         "SELECT count(*)::INTEGER AS n, count(*) FILTER (s LIKE 'a%')::INTEGER "
                         "AS a FROM " +
                             read);
      EXPECT_EQ(back[0]["n"], 200000);
      EXPECT_EQ(back[0]["a"], 200000);
    }
  }
}

// A sidecar of the file before a same-size rewrite that put the modification time back is not
// trusted: the inode or the change time differs.
TEST(JsonlStaleSource, SidecarOfAnotherFileWithTheSameSizeAndTimeIsRebuilt_Issue51) {
  Harness h;
  std::string before;
  for (int i = 0; i < 20000; ++i) {
    before += "{\"i\":" + std::to_string(i) + "}\n";
  }
  std::string after;
  int n = 0;
  for (;;) {
    std::string line = "{\"i\":" + std::to_string(n) + ",\"pad\":\"xxxxxxxx\"}\n";
    // Room is left for the padded last line.
    if (after.size() + 2 * line.size() > before.size()) {
      break;
    }
    after += line;
    ++n;
  }
  // The rest as one line of the same shape, padded to the size.
  const std::size_t rest = before.size() - after.size();
  ASSERT_GE(rest, std::string("{\"i\":0,\"pad\":\"\"}\n").size());
  const std::string head = "{\"i\":" + std::to_string(n) + ",\"pad\":\"";
  after += head + std::string(rest - head.size() - 3, 'y') + "\"}\n";
  ++n;
  ASSERT_EQ(after.size(), before.size());
  auto p = h.dir().write("t.jsonl", before);
  auto first = h.open_local(p);
  EXPECT_EQ(first["numLines"], 20000);
  h.ok("jsonl_close", {{"id", first["id"]}});
  EXPECT_EQ(h.open_local(p)["indexCached"], true);
  nebrix::test_peers::rewrite_in_place(p, after);
  auto reopened = h.open_local(p);
  EXPECT_EQ(reopened["indexCached"], false);
  EXPECT_EQ(reopened["numLines"], n);
  NEBRIX_NEED_DUCKDB(rows, h.dir(),
                     "SELECT i FROM read_json('" + p.string() +
                         "', format='newline_delimited') WHERE i IN (10, 7000) ORDER BY i");
  ASSERT_EQ(rows.size(), 2u);
  const auto col = nebrix::jsonl_test::column(reopened, "i");
  for (const auto& [row, want] : {std::pair{10, rows[0]["i"]}, std::pair{7000, rows[1]["i"]}}) {
    auto window = h.window(reopened["id"], row, 1, {col});
    EXPECT_EQ(window["columns"][0]["values"][0], want.is_string() ? want : Json(want.dump()))
        << row;
  }
}

}  // namespace
