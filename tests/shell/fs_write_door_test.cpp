// The file-system plug-in's writes (every CSV and JSON save of the AWS screens) stage through the
// door the viewers' exports take: the replaced file's access list, attributes, owner and bits
// stay, a set-id bit never does, every name the file system takes can be written, and stale
// temporaries go. An append still writes in place.
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "peers/acl_targets.hpp"
#include "peers/door_checks.hpp"
#include "platform/shell/plugins.hpp"
#include "process_fixture.hpp"

namespace nebrix::shell::plugins {
namespace {

namespace fs = std::filesystem;
namespace nt = nebrix::testing;

// Each test gets a registry with just the fs commands, working on a scope built from the data
// folder of a temporary home. The scope is shared with the registered commands, so a test can
// widen it after set-up and the next call sees that.
class FsWriteDoor : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::path(testing::make_temp_dir());
    data_ = home_ / ".local/share/com.morvenly.nebrix";
    fs::create_directories(data_);
    scope_ = std::make_shared<FsScope>(data_, home_);
    Environment env;
    env.scope = scope_;
    register_fs(registry_, env);
  }
  void TearDown() override { fs::remove_all(home_); }

  // write_text_file of `text` to `p`: the error, or nothing when it wrote `text`.
  std::optional<std::string> save(const fs::path& p, const std::string& text = "new,csv\n") {
    // The call goes through the registry by name, as a page's call would, so argument names and
    // error prefixes are tested along with the write. On success the file is read back, so a write
    // that reports success with the wrong bytes fails too.
    auto r = registry_.invoke("fs", "write_text_file", {{"path", p.string()}, {"contents", text}});
    if (!r) {
      return r.error();
    }
    EXPECT_EQ(nt::door_slurp(p), text);
    return std::nullopt;
  }
  // The returned function holds this fixture's pointer and must not outlive the test.
  nt::ReplaceFile saver() {
    return [this](const fs::path& p) { return save(p); };
  }
  static void write_old(const fs::path& p) { std::ofstream(p) << "old"; }

  fs::path home_;
  fs::path data_;
  std::shared_ptr<FsScope> scope_;
  Registry registry_;
};

TEST_F(FsWriteDoor, ASaveKeepsTheAccessListAttributesAndModeOfTheFileItReplaces_Issue63) {
  const nt::NoAclFolder no_acl;
  // The extra folder is not one the scope was built with, so writes there would be refused as out
  // of scope without this line.
  scope_->allow_picked(no_acl.path(), true);
  nt::expect_access_kept(data_ / "kept", &no_acl, "csv", write_old, saver());
  nt::expect_new_file_as_created(data_ / "created", no_acl, "json", saver());
}

TEST_F(FsWriteDoor, NamesUpTo255BytesAreSaved_Issue63) {
  nt::expect_long_names_replaced(data_, "csv", write_old, saver());
}

TEST_F(FsWriteDoor, AnotherUsersSetIdFileLosesItsSetIdBits_Issue63) {
  nt::expect_set_id_bits_dropped(data_, "json", write_old, saver());
}

TEST_F(FsWriteDoor, ASaveSweepsItsStaleTemporariesAndAnAppendStaysInPlace_Issue63) {
  const auto file = data_ / "ec2.csv";
  write_old(file);
  // The last save leaves save()'s default text "new,csv\n" in the file. The append check below
  // starts from that text.
  nt::expect_stale_temporary_swept(file, saver());

  struct stat before{};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  auto appended = registry_.invoke(
      "fs", "write_text_file",
      {{"path", file.string()}, {"contents", "more\n"}, {"options", {{"append", true}}}});
  ASSERT_TRUE(appended) << appended.error();
  EXPECT_EQ(nt::door_slurp(file), "new,csv\nmore\n");
  struct stat after{};
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  // A staged write puts a new file in place of the old one and so changes the inode number. The
  // same number before and after shows that the append wrote into the existing file.
  EXPECT_EQ(after.st_ino, before.st_ino);
}

TEST_F(FsWriteDoor, ACopyOntoAFileTakesTheSameDoor_Issue63) {
  const auto source = data_ / "source.json";
  std::ofstream(source) << "{\"copied\":true}";
  // The copy is wrapped as the same kind of function as saver(), so the shared checks run on it
  // unchanged. It compares against the source's text, not save()'s.
  const nt::ReplaceFile copy = [&](const fs::path& p) -> std::optional<std::string> {
    auto r = registry_.invoke("fs", "copy_file",
                              {{"fromPath", source.string()}, {"toPath", p.string()}});
    if (!r) {
      return r.error();
    }
    EXPECT_EQ(nt::door_slurp(p), "{\"copied\":true}");
    return std::nullopt;
  };
  nt::expect_access_kept(data_ / "kept", nullptr, "json", write_old, copy);
  nt::expect_set_id_bits_dropped(data_, "json", write_old, copy);
  // The error must name the source, the path that is missing, although the destination exists and
  // is also part of the call.
  const auto missing = data_ / "missing.json";
  auto refused = registry_.invoke("fs", "copy_file",
                                  {{"fromPath", missing.string()}, {"toPath", source.string()}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "plugin:fs|copy_file: " + missing.string() + ": No such file or directory");
}

TEST_F(FsWriteDoor, WhatIsNotARegularFileIsRefusedAndKept_Issue63) {
  const auto folder = data_ / "folder.csv";
  fs::create_directories(folder);
  const auto fifo = data_ / "pipe.csv";
  // Opening a pipe for writing normally blocks until a reader appears, and there is none here, so
  // the refusal has to come before such an open or the test hangs.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // If the save wrongly succeeds, value_or gives "done", which fails the comparison and shows up
  // plainly in the message.
  EXPECT_EQ(save(folder).value_or("done"),
            "plugin:fs|write_text_file: '" + folder.string() +
                "' is a folder, not a regular file. Choose another file name.");
  EXPECT_EQ(save(fifo).value_or("done"),
            "plugin:fs|write_text_file: '" + fifo.string() +
                "' is a named pipe, not a regular file. Choose another file name.");
  EXPECT_TRUE(fs::is_directory(folder));
  // symlink_status looks at the entry itself without opening it, so a pipe replaced by a file or a
  // link would be noticed.
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(fifo)));
  // The exact set of names also shows that neither refusal left a temporary behind.
  EXPECT_EQ(nt::door_names_in(data_), (std::set<std::string>{"folder.csv", "pipe.csv"}));
}

}  // namespace
}  // namespace nebrix::shell::plugins
