// Exports and saves of a CSV file keep the access of the file they replace (its access list, its
// attributes, its bits), give a new file what a file created there gets, and take every name the
// file system takes.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include "csv_harness.hpp"
#include "peers/acl_targets.hpp"
#include "peers/export_targets.hpp"

using nebrix::Json;
using nebrix::csv_test::Harness;
namespace fs = std::filesystem;
namespace t = nebrix::testing;

namespace {

void write_old(const fs::path& p) { std::ofstream(p) << "old\n"; }
void write_table(const fs::path& p) { std::ofstream(p) << "a,b\n1,2\n3,4\n"; }

// Opens `p`, edits a cell and saves it.
t::ReplaceFile edit_and_save(Harness& h) {
  return [&h](const fs::path& p) -> std::optional<std::string> {
    auto id = h.open_local(p)["id"];
    h.ok("csv_set_cell", {{"id", id}, {"row", 0}, {"column", 1}, {"value", "edited"}});
    return t::save_to_end(h, "csv_save", id);
  };
}

}  // namespace

TEST(CsvAccess, AnExportKeepsTheAccessOfTheFileItReplaces_Issue59) {
  Harness h;
  auto id = h.open_local(h.dir().write("src.csv", "a,b\n1,2\n"))["id"];
  for (const char* format : {"csv", "jsonl"}) {  // the byte copy and the written rows
    SCOPED_TRACE(format);
    auto run = t::exporter(h, "csv_export", id);
    t::expect_access_kept(h.dir().path() / format, nullptr, format, write_old,
                          [&](const fs::path& p) { return run(p, format); });
  }
}

TEST(CsvAccess, AnExportOnAFileSystemWithoutAccessListsKeepsTheFilesAccess_Issue59) {
  const t::NoAclFolder no_acl;  // before the harness starts threads
  if (no_acl.skipped()) {
    GTEST_SKIP() << *no_acl.skipped();
  }
  Harness h;
  auto id = h.open_local(h.dir().write("src.csv", "a,b\n1,2\n"))["id"];
  for (const char* format : {"csv", "jsonl"}) {  // the byte copy and the written rows
    SCOPED_TRACE(format);
    auto run = t::exporter(h, "csv_export", id);
    t::expect_access_kept(h.dir().path() / format, &no_acl, format, write_old,
                          [&](const fs::path& p) { return run(p, format); });
  }
}

TEST(CsvAccess, ASaveKeepsTheAccessOfTheFileItRewrites_Issue59) {
  Harness h;
  t::expect_access_kept(h.dir().path(), nullptr, "csv", write_table, edit_and_save(h));
}

// A ramfs, the file system without lists here, reports no free space: the save's space check
// refuses there before any copy, so no save can be tried on it.
TEST(CsvAccess, ASaveOnAFileSystemWithoutAccessListsCannotBeTried_Issue59) {
  GTEST_SKIP() << "a file system without access lists: its save is refused for space";
}

TEST(CsvAccess, AnExportToANewNameGetsWhatAFileCreatedThereGets_Issue59) {
  const t::NoAclFolder no_acl;
  Harness h;
  auto id = h.open_local(h.dir().write("src.csv", "a,b\n1,2\n"))["id"];
  for (const char* format : {"csv", "jsonl"}) {
    SCOPED_TRACE(format);
    auto run = t::exporter(h, "csv_export", id);
    t::expect_new_file_as_created(h.dir().path() / format, no_acl, format,
                                  [&](const fs::path& p) { return run(p, format); });
  }
}

// The name in a folder without lists stands for a file with one (bound there): its rewrite is
// staged in that folder, where the list cannot come along, so the save fails and changes nothing.
TEST(CsvAccess, AnAccessListThatCannotBeCopiedFailsTheSaveAndChangesNothing_Issue59) {
  const t::NoAclFolder no_acl;
  if (no_acl.skipped()) {
    GTEST_SKIP() << *no_acl.skipped();
  }
  Harness h;
  const auto file = h.dir().write("shared.csv", "a,b\n1,2\n3,4\n");
  const std::string acl = t::shared_acl();
  if (::setxattr(file.c_str(), t::acl_access, acl.data(), acl.size(), 0) != 0) {
    GTEST_SKIP() << "the test folder takes no access lists (" << std::strerror(errno) << ")";
  }
  const t::Access before = t::access_of(file);
  const fs::path target = no_acl.path() / "shared.csv";
  std::ofstream(target) << "";
  if (::mount(file.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    GTEST_SKIP() << "no bind mount (" << std::strerror(errno) << ")";
  }

  auto id = h.open_local(target)["id"];
  h.ok("csv_set_cell", {{"id", id}, {"row", 0}, {"column", 1}, {"value", "edited"}});
  auto [ref, ch] = h.channel();
  EXPECT_EQ(h.err("csv_save", {{"id", id}, {"onEvent", ref}}),
            "Cannot create a temp file: the access list (ACL) of the file it replaces could not "
            "be copied: Operation not supported");
  EXPECT_EQ(t::detail::slurp(file), "a,b\n1,2\n3,4\n");
  EXPECT_EQ(t::access_of(file), before);
  EXPECT_EQ(t::detail::others(no_acl.path(), {"shared.csv"}), std::vector<std::string>{});
  (void)::umount2(target.c_str(), MNT_DETACH);
}

// The name in a folder without lists stands for a file with one (bound there): its export is
// staged in that folder, where the list cannot come along, so it fails and changes nothing.
TEST(CsvAccess, AnAccessListThatCannotBeCopiedFailsTheExportAndChangesNothing_Issue59) {
  const t::NoAclFolder no_acl;
  if (no_acl.skipped()) {
    GTEST_SKIP() << *no_acl.skipped();
  }
  Harness h;
  auto id = h.open_local(h.dir().write("src.csv", "a,b\n1,2\n"))["id"];
  const auto file = h.dir().write("shared.csv", "old\n");
  const std::string acl = t::shared_acl();
  if (::setxattr(file.c_str(), t::acl_access, acl.data(), acl.size(), 0) != 0) {
    GTEST_SKIP() << "the test folder takes no access lists (" << std::strerror(errno) << ")";
  }
  const t::Access before = t::access_of(file);
  const fs::path target = no_acl.path() / "shared.csv";
  std::ofstream(target) << "";
  if (::mount(file.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    GTEST_SKIP() << "no bind mount (" << std::strerror(errno) << ")";
  }
  auto run = t::exporter(h, "csv_export", id);
  for (const char* format : {"csv", "jsonl"}) {
    SCOPED_TRACE(format);
    EXPECT_EQ(run(target, format).value_or("done"),
              "Could not move the export into place: the access list (ACL) of the file it "
              "replaces could not be copied: Operation not supported");
    EXPECT_EQ(t::detail::slurp(file), "old\n");
    EXPECT_EQ(t::access_of(file), before);
    EXPECT_EQ(t::detail::others(no_acl.path(), {"shared.csv"}), std::vector<std::string>{});
  }
  (void)::umount2(target.c_str(), MNT_DETACH);
}

TEST(CsvAccess, EveryNameTheFileSystemTakesCanBeExportedToAndSaved_Issue59) {
  Harness h;
  auto id = h.open_local(h.dir().write("src.csv", "a,b\n1,2\n"))["id"];
  for (const char* format : {"csv", "jsonl"}) {
    SCOPED_TRACE(format);
    auto run = t::exporter(h, "csv_export", id);
    t::expect_long_names_replaced(h.dir().path() / format, format, write_old,
                                  [&](const fs::path& p) { return run(p, format); });
  }
  SCOPED_TRACE("save");
  t::expect_long_names_replaced(h.dir().path() / "save", "csv", write_table, edit_and_save(h));
}
