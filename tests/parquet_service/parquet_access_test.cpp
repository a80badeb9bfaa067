// Exports and saves of a Parquet file keep the access of the file they replace and take every
// name the file system takes; DuckDB writes the source.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/xattr.h>

#include "parquet_harness.hpp"
#include "peers/acl_targets.hpp"
#include "peers/export_targets.hpp"

using nebrix::Json;
using nebrix::parquet_test::Harness;
namespace fs = std::filesystem;
namespace t = nebrix::testing;

namespace {

void write_old(const fs::path& p) { std::ofstream(p) << "old\n"; }

// A copy of DuckDB's file `src` at the path.
t::WriteFile copy_of(const fs::path& src) {
  return [src](const fs::path& p) { fs::copy_file(src, p, fs::copy_options::overwrite_existing); };
}

// Opens `p`, edits a cell and saves it in place.
t::ReplaceFile edit_and_save(Harness& h) {
  return [&h](const fs::path& p) -> std::optional<std::string> {
    const std::string id = h.open_local(p)["id"];
    h.ok("parquet_set_cell", {{"id", id}, {"row", 1}, {"column", 1}, {"value", "edited"}});
    Json saved = h.run("parquet_save", {{"id", id}});
    if (saved["type"] != "done") {
      return saved.dump();
    }
    return std::nullopt;
  };
}

}  // namespace

TEST(ParquetAccess, AnExportKeepsTheAccessOfTheFileItReplaces_Issue59) {
  Harness h;
  auto id = h.open_local(nebrix::parquet_test::sample(h.dir(), "m.parquet", 100, 50))["id"];
  for (const char* format : {"parquet", "csv"}) {
    SCOPED_TRACE(format);
    auto run = t::exporter(h, "parquet_export", id);
    t::expect_access_kept(h.dir().path() / format, nullptr, format, write_old,
                          [&](const fs::path& p) { return run(p, format); });
  }
}

TEST(ParquetAccess, AnExportOnAFileSystemWithoutAccessListsKeepsTheFilesAccess_Issue59) {
  const t::NoAclFolder no_acl;  // before the harness starts threads
  if (no_acl.skipped()) {
    GTEST_SKIP() << *no_acl.skipped();
  }
  Harness h;
  auto id = h.open_local(nebrix::parquet_test::sample(h.dir(), "m.parquet", 100, 50))["id"];
  for (const char* format : {"parquet", "csv"}) {
    SCOPED_TRACE(format);
    auto run = t::exporter(h, "parquet_export", id);
    t::expect_access_kept(h.dir().path() / format, &no_acl, format, write_old,
                          [&](const fs::path& p) { return run(p, format); });
  }
}

// The save in place takes the file's access at its rename, by another road than the rewrites
// of text files.
TEST(ParquetAccess, ASaveKeepsTheAccessOfTheFileItRewrites_Issue59) {
  Harness h;
  const auto src = nebrix::parquet_test::sample(h.dir(), "src.parquet", 100, 50);
  t::expect_access_kept(h.dir().path(), nullptr, "parquet", copy_of(src), edit_and_save(h));
}

// A ramfs, the file system without lists here, reports no free space: the save's space check
// refuses there before any copy, so no save can be tried on it.
TEST(ParquetAccess, ASaveOnAFileSystemWithoutAccessListsCannotBeTried_Issue59) {
  GTEST_SKIP() << "a file system without access lists: its save is refused for space";
}

TEST(ParquetAccess, AnAccessListThatCannotBeCopiedFailsTheSaveAndChangesNothing_Issue59) {
  const t::NoAclFolder no_acl;
  if (no_acl.skipped()) {
    GTEST_SKIP() << *no_acl.skipped();
  }
  Harness h;
  const auto file = nebrix::parquet_test::sample(h.dir(), "shared.parquet", 100, 50);
  const std::string acl = t::shared_acl();
  if (::setxattr(file.c_str(), t::acl_access, acl.data(), acl.size(), 0) != 0) {
    GTEST_SKIP() << "the test folder takes no access lists (" << std::strerror(errno) << ")";
  }
  const std::string bytes = t::detail::slurp(file);
  const t::Access before = t::access_of(file);
  // The name in a folder without lists stands for the file (bound there): the save is staged
  // in that folder, where the list cannot come along.
  const fs::path target = no_acl.path() / "shared.parquet";
  std::ofstream(target) << "";
  if (::mount(file.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    GTEST_SKIP() << "no bind mount (" << std::strerror(errno) << ")";
  }

  const std::string id = h.open_local(target)["id"];
  h.ok("parquet_set_cell", {{"id", id}, {"row", 1}, {"column", 1}, {"value", "edited"}});
  Json saved = h.run("parquet_save", {{"id", id}});
  EXPECT_EQ(saved.value("message", saved.dump()),
            "Cannot replace the file: the access list (ACL) of the file it replaces could not be "
            "copied: Operation not supported");
  EXPECT_EQ(t::detail::slurp(file), bytes);
  EXPECT_EQ(t::access_of(file), before);
  EXPECT_EQ(t::detail::others(no_acl.path(), {"shared.parquet"}), std::vector<std::string>{});
  (void)::umount2(target.c_str(), MNT_DETACH);
}

TEST(ParquetAccess, EveryNameTheFileSystemTakesCanBeExportedToAndSaved_Issue59) {
  Harness h;
  const auto src = nebrix::parquet_test::sample(h.dir(), "src.parquet", 100, 50);
  auto id = h.open_local(src)["id"];
  for (const char* format : {"parquet", "csv"}) {
    SCOPED_TRACE(format);
    auto run = t::exporter(h, "parquet_export", id);
    t::expect_long_names_replaced(h.dir().path() / format, format, write_old,
                                  [&](const fs::path& p) { return run(p, format); });
  }
  SCOPED_TRACE("save");
  t::expect_long_names_replaced(h.dir().path() / "save", "parquet", copy_of(src), edit_and_save(h));
}
