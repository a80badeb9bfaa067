// Exports and saves of a JSON Lines file keep the access of the file they replace and take every
// name the file system takes.
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "jsonl_harness.hpp"
#include "peers/acl_targets.hpp"
#include "peers/export_targets.hpp"

using nebrix::Json;
using nebrix::jsonl_test::Harness;
namespace fs = std::filesystem;
namespace t = nebrix::testing;

namespace {

void write_old(const fs::path& p) { std::ofstream(p) << "old\n"; }
void write_lines(const fs::path& p) { std::ofstream(p) << "{\"a\":1}\n{\"a\":2}\n"; }

// Opens `p`, replaces a line and saves it.
t::ReplaceFile edit_and_save(Harness& h) {
  return [&h](const fs::path& p) -> std::optional<std::string> {
    auto id = h.open_local(p)["id"];
    h.ok("jsonl_set_line", {{"id", id}, {"row", 0}, {"text", "{\"a\":10}"}});
    return t::save_to_end(h, "jsonl_save", id);
  };
}

}  // namespace

TEST(JsonlAccess, AnExportKeepsTheAccessOfTheFileItReplaces_Issue59) {
  Harness h;
  auto id = h.open_local(h.dir().write("src.jsonl", "{\"a\":1,\"b\":2}\n"))["id"];
  for (const char* format : {"jsonl", "csv"}) {  // the line copy and the written rows
    SCOPED_TRACE(format);
    auto run = t::exporter(h, "jsonl_export", id);
    t::expect_access_kept(h.dir().path() / format, nullptr, format, write_old,
                          [&](const fs::path& p) { return run(p, format); });
  }
}

TEST(JsonlAccess, AnExportOnAFileSystemWithoutAccessListsKeepsTheFilesAccess_Issue59) {
  const t::NoAclFolder no_acl;  // before the harness starts threads
  if (no_acl.skipped()) {
    GTEST_SKIP() << *no_acl.skipped();
  }
  Harness h;
  auto id = h.open_local(h.dir().write("src.jsonl", "{\"a\":1,\"b\":2}\n"))["id"];
  for (const char* format : {"jsonl", "csv"}) {  // the line copy and the written rows
    SCOPED_TRACE(format);
    auto run = t::exporter(h, "jsonl_export", id);
    t::expect_access_kept(h.dir().path() / format, &no_acl, format, write_old,
                          [&](const fs::path& p) { return run(p, format); });
  }
}

TEST(JsonlAccess, ASaveKeepsTheAccessOfTheFileItRewrites_Issue59) {
  Harness h;
  t::expect_access_kept(h.dir().path(), nullptr, "jsonl", write_lines, edit_and_save(h));
}

// A ramfs, the file system without lists here, reports no free space: the save's space check
// refuses there before any copy, so no save can be tried on it.
TEST(JsonlAccess, ASaveOnAFileSystemWithoutAccessListsCannotBeTried_Issue59) {
  GTEST_SKIP() << "a file system without access lists: its save is refused for space";
}

TEST(JsonlAccess, EveryNameTheFileSystemTakesCanBeExportedToAndSaved_Issue59) {
  Harness h;
  auto id = h.open_local(h.dir().write("src.jsonl", "{\"a\":1,\"b\":2}\n"))["id"];
  for (const char* format : {"jsonl", "csv"}) {
    SCOPED_TRACE(format);
    auto run = t::exporter(h, "jsonl_export", id);
    t::expect_long_names_replaced(h.dir().path() / format, format, write_old,
                                  [&](const fs::path& p) { return run(p, format); });
  }
  SCOPED_TRACE("save");
  t::expect_long_names_replaced(h.dir().path() / "save", "jsonl", write_lines, edit_and_save(h));
}
