/*
 * Runs the save, create-folder, exists and file-info commands against real files in temporary
 * folders, partly through the command table with ok and err and partly by calling
 * folder_file_helper directly. The table route also covers argument parsing and the JSON answer.
 * Saving prints progress to standard output, so tests that reach a save open a gtest capture first
 * and must close it before opening another. What is left on disk is then read back with read_file
 * and entries. The working folder, file-size limit and signal handler belong to the whole process,
 * so a test that changes one puts it back before checking its results.
 */
#include "brookvault/folder_file_helper.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "command_call.hpp"
#include "peers/acl_targets.hpp"
#include "peers/door_checks.hpp"
#include "temp_dir.hpp"

namespace nebrix {
namespace {

namespace fs = std::filesystem;
using testing::err;
using testing::ok;
using testing::read_file;
using testing::ScopedHome;
using testing::TempDir;
using testing::write_file;

// Copies the characters only, with no terminating zero, so bytes("short") is five bytes long.
std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

// Files in `dir` other than the ones named: a save must leave no temporaries behind.
std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> out;
  // The iterator skips only "." and "..", so a leftover temporary with a hidden name is listed
  // too.
  for (const auto& e : fs::directory_iterator(dir)) {
    out.push_back(e.path().filename().string());
  }
  // Directory order is unspecified; sorting lets a test compare the result with a literal list.
  std::sort(out.begin(), out.end());
  return out;
}

// Only the prefix "~/" is replaced. "~/" alone keeps its slash, while "~" and "~other/x" come back
// as typed, so no other user's home is looked up.
TEST(FolderFileHelper, OnlyALeadingTildeSlashIsTheHomeFolder) {
  TempDir home;
  // Declared after home and so destroyed before it, while the folder it was given still exists.
  ScopedHome scoped(home.path());
  const std::string h = home.path().string();
  for (const auto& [raw, want] : {std::pair<std::string, std::string>{"~/a/b.csv", h + "/a/b.csv"},
                                  {"~/", h + "/"},
                                  {"~", "~"},
                                  {"~other/x", "~other/x"},
                                  {"rel/~/x", "rel/~/x"},
                                  {"/abs/x", "/abs/x"}}) {
    SCOPED_TRACE(raw);
    EXPECT_EQ(folder_file_helper::resolve_path(raw).value(), want);
  }
}

TEST(FolderFileHelper, SaveCreatesMissingFoldersUnderHomeAndPrintsItsProgress) {
  TempDir home;
  ScopedHome scoped(home.path());
  const std::string target = home.path().string() + "/Downloads/x/y.txt";
  ::testing::internal::CaptureStdout();
  // The bytes travel as a JSON array of numbers: 104, 105, 10 is "hi" and a newline, hence the
  // three bytes reported below.
  Json answer = ok("save_file_to_disk",
                   {{"filePath", "~/Downloads/x/y.txt"}, {"data", Json::array({104, 105, 10})}});
  std::string printed = ::testing::internal::GetCapturedStdout();
  // The answer is the expanded path, not the "~/" form that was passed in.
  EXPECT_EQ(answer, target);
  EXPECT_EQ(read_file(target), "hi\n");
  // The whole text is compared, so the wording and order of the progress lines are fixed. The
  // folder is printed in quotes and the file is not.
  EXPECT_EQ(printed, "Attempting to save file: " + target +
                         "\n"
                         "Data length: 3 bytes\n"
                         "Creating parent directory: \"" +
                         home.path().string() + "/Downloads/x\"\n" +
                         "Successfully saved file: " + target +
                         "\n"
                         "File verified: 3 bytes\n");
  EXPECT_EQ(entries(home.path() / "Downloads" / "x"), std::vector<std::string>{"y.txt"});
}

TEST(FolderFileHelper, BareFileNameGoesToTheWorkingFolderAndEmptyDataMakesAnEmptyFile) {
  TempDir dir;
  auto old = fs::current_path();
  // A bare name is resolved against the working folder, which is shared by the whole process.
  fs::current_path(dir.path());
  ::testing::internal::CaptureStdout();
  auto saved = folder_file_helper::save_file_to_disk("out.csv", {});
  std::string printed = ::testing::internal::GetCapturedStdout();
  // Put back before the first ASSERT, whose early return would otherwise leave later tests running
  // in a folder that is about to be removed.
  fs::current_path(old);
  ASSERT_TRUE(saved.has_value()) << saved.error();
  // A relative name is answered as given and is not made absolute.
  EXPECT_EQ(*saved, "out.csv");
  EXPECT_TRUE(fs::is_regular_file(dir.path() / "out.csv"));
  EXPECT_EQ(fs::file_size(dir.path() / "out.csv"), 0u);
  EXPECT_NE(printed.find("Creating parent directory: \"\"\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("File verified: 0 bytes\n"), std::string::npos) << printed;
}

TEST(FolderFileHelper, SavingOverAFileReplacesItWholeAndKeepsItsMode) {
  TempDir dir;
  auto target = dir.path() / "report.csv";
  // The old content is far longer than the new five bytes, so a save that overwrote without
  // truncating would leave a visible tail of x.
  write_file(target, std::string(1000, 'x'));
  // Mode 0640 differs from the 0600 that mkstemp gives and from the 0644 a new file gets under
  // umask 022, so a mode that was not carried over shows up.
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  ::testing::internal::CaptureStdout();
  auto saved = folder_file_helper::save_file_to_disk(target.string(), bytes("short"));
  ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(saved.has_value()) << saved.error();
  EXPECT_EQ(read_file(target), "short");
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"report.csv"});
}

// The same access as before, under a folder's default list and on a file system without lists.
TEST(FolderFileHelper, SavingOverAFileKeepsItsAccessListAndAttributes_Issue59) {
  const testing::NoAclFolder no_acl;
  TempDir dir;
  ::testing::internal::CaptureStdout();
  // The first callback creates the file to be replaced. The second saves over it and answers
  // nullopt on success or the error text on failure.
  testing::expect_access_kept(
      dir.path(), &no_acl, "txt", [](const fs::path& p) { write_file(p, "old"); },
      [](const fs::path& p) -> std::optional<std::string> {
        auto saved = folder_file_helper::save_file_to_disk(p.string(), bytes("new"));
        if (!saved) {
          return saved.error();
        }
        // EXPECT is used because ASSERT macros return void and would not compile in a lambda that
        // returns an optional.
        EXPECT_EQ(read_file(p), "new");
        return std::nullopt;
      });
  ::testing::internal::GetCapturedStdout();
}

// The save stages through the door every export takes: every name the file system takes, a
// set-id file of another user saved without its set-id bits, and stale temporaries swept.
TEST(FolderFileHelper, SavesLongNamesDropSetIdBitsAndSweepStaleTemporaries_Issue63) {
  TempDir dir;
  // Same contract as the save callback in the access test: nullopt means saved, otherwise the
  // error text.
  auto save = [](const fs::path& p) -> std::optional<std::string> {
    auto saved = folder_file_helper::save_file_to_disk(p.string(), bytes("new"));
    if (!saved) {
      return saved.error();
    }
    EXPECT_EQ(read_file(p), "new");
    return std::nullopt;
  };
  auto old = [](const fs::path& p) { write_file(p, "old"); };
  ::testing::internal::CaptureStdout();
  testing::expect_long_names_replaced(dir.path(), "log", old, save);
  testing::expect_set_id_bits_dropped(dir.path(), "log", old, save);
  // The last helper receives only the save callback, so the file it saves over has to be written
  // here first.
  const auto file = dir.path() / "pod.log";
  old(file);
  testing::expect_stale_temporary_swept(file, save);
  ::testing::internal::GetCapturedStdout();
}

TEST(FolderFileHelper, SavingThroughASymbolicLinkUpdatesTheFileItNames) {
  TempDir dir;
  write_file(dir.path() / "real.txt", "old");
  // The link text is relative and is resolved from the link's own folder, not from the working
  // folder.
  fs::create_symlink("real.txt", dir.path() / "link.txt");
  ::testing::internal::CaptureStdout();
  auto saved =
      folder_file_helper::save_file_to_disk((dir.path() / "link.txt").string(), bytes("new"));
  ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(saved.has_value()) << saved.error();
  // Renaming a new file over the link's path would turn link.txt into a regular file and leave
  // "old" in real.txt; the two checks together rule that out.
  EXPECT_TRUE(fs::is_symlink(dir.path() / "link.txt"));
  EXPECT_EQ(read_file(dir.path() / "real.txt"), "new");
}

TEST(FolderFileHelper, AReadOnlyFileIsRefusedNotReplaced) {
  TempDir dir;
  auto target = dir.path() / "locked.txt";
  write_file(target, "keep");
  fs::permissions(target, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  // With the folder open to everyone, an unprivileged child could create and rename files in it,
  // so the refusal has to come from the file's own mode.
  fs::permissions(dir.path(), fs::perms::all);
  // Root's file to the child below, the user's own otherwise.
  const std::string want =
      "Could not save the file: '" + target.string() + "' " +
      (::geteuid() == 0 ? "is another user's file that you may not write" : "is read-only") +
      ". Choose another file name.";
  // Folds both outcomes into one string; "saved" can never equal the expected message, so an
  // unexpected success fails the comparison.
  auto attempt = [&] {
    ::testing::internal::CaptureStdout();
    auto saved = folder_file_helper::save_file_to_disk(target.string(), bytes("new"));
    ::testing::internal::GetCapturedStdout();
    return saved ? std::string("saved") : saved.error();
  };
  if (::geteuid() != 0) {
    EXPECT_EQ(attempt(), want);
  } else {
    // Root may write anything: try as an ordinary user in a child process.
    pid_t child = ::fork();
    // Both processes run this line: the child sees 0 and passes, and only a failed fork is
    // negative.
    ASSERT_GE(child, 0);
    // The child leaves through _exit so that it skips the TempDir destructor, which would remove
    // the folder the parent still checks. Its exit code is 0 for the expected message, 1 for any
    // other result and 2 if it could not change identity.
    if (child == 0) {
      // The group goes first, because after setuid gives up root the process may no longer change
      // its group.
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
        ::_exit(2);
      }
      ::_exit(attempt() == want ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // On failure the raw wait status is printed, not the exit code: exit code 1 shows as 256 and 2
    // as 512.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  EXPECT_EQ(read_file(target), "keep");
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"locked.txt"});
}

TEST(FolderFileHelper, HardLinkedFilesKeepSharingTheirContent) {
  TempDir dir;
  write_file(dir.path() / "a.txt", "old");
  // Both names refer to one inode. Renaming a new file over a.txt would split them and leave "old"
  // in b.txt, so finding "new" there shows that the shared inode itself was written.
  fs::create_hard_link(dir.path() / "a.txt", dir.path() / "b.txt");
  ::testing::internal::CaptureStdout();
  auto saved = folder_file_helper::save_file_to_disk((dir.path() / "a.txt").string(), bytes("new"));
  ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(saved.has_value()) << saved.error();
  EXPECT_EQ(read_file(dir.path() / "b.txt"), "new");
}

TEST(FolderFileHelper, SaveFailuresAreWordedPrintedAndLeaveNothingBehind) {
  TempDir dir;
  write_file(dir.path() / "plain", "x");
  fs::create_directory(dir.path() / "folder");
  struct Case {
    std::string path;
    std::string message;
  };
  // The cases fail at different points: a regular file used as a parent folder, a target that is a
  // folder, and a device. Writing to /dev/full would report a full disk, but the expected text
  // names the kind of file instead.
  for (const auto& c : {
           Case{(dir.path() / "plain" / "y.txt").string(),
                "Failed to create parent directory: Not a directory"},
           Case{(dir.path() / "folder").string(),
                "Could not save the file: '" + (dir.path() / "folder").string() +
                    "' is a folder, not a regular file. Choose another file name."},
           Case{"/dev/full",
                "Could not save the file: '/dev/full' is a character device, not a regular "
                "file. Choose another file name."},
       }) {
    SCOPED_TRACE(c.path);
    ::testing::internal::CaptureStdout();
    auto saved = folder_file_helper::save_file_to_disk(c.path, bytes("data"));
    std::string printed = ::testing::internal::GetCapturedStdout();
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error(), c.message);
    // The returned message must also be the last line printed.
    EXPECT_TRUE(printed.ends_with(c.message + "\n")) << printed;
  }
  // The refused saves must leave no new entry beside the targets and none inside the folder.
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"folder", "plain"}));
  EXPECT_EQ(read_file(dir.path() / "plain"), "x");
  EXPECT_TRUE(fs::is_empty(dir.path() / "folder"));
}

TEST(FolderFileHelper, AWriteCutShortKeepsTheOldContent) {
  TempDir dir;
  auto target = dir.path() / "keep.txt";
  write_file(target, "old content");
  // A file-size limit makes the write fail part-way, as a full disk would.
  rlimit old_limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  // SIGXFSZ kills the process by default. With it ignored, a write past the limit fails with EFBIG
  // instead, which is the "File too large" expected below.
  auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old_limit;
  // Only the soft limit is lowered; the hard limit stays, so an unprivileged process can raise it
  // again afterwards. The 4096 bytes cannot fit in 16.
  small.rlim_cur = 16;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  ::testing::internal::CaptureStdout();
  // The limit covers every regular file this process writes, gtest's capture file included, so the
  // printed text is not compared here.
  auto saved =
      folder_file_helper::save_file_to_disk(target.string(), std::vector<std::uint8_t>(4096, 'n'));
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ::signal(SIGXFSZ, old_handler);
  ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error(), "Failed to write file '" + target.string() + "': File too large");
  EXPECT_EQ(read_file(target), "old content");
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"keep.txt"});
}

TEST(FolderFileHelper, CreateDirectoryMakesAncestorsAcceptsExistingAndRefusesFiles) {
  TempDir home;
  ScopedHome scoped(home.path());
  const std::string nested = home.path().string() + "/a/b/c";
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(ok("create_directory", {{"path", "~/a/b/c"}}), nested);
  // Repeating the call on a folder that now exists must succeed with the same answer.
  EXPECT_EQ(ok("create_directory", {{"path", "~/a/b/c"}}), nested);
  std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(fs::is_directory(nested));
  // Keeps just the first two lines, those of the first call: the inner find locates the first
  // newline, the outer one the second, and the +1 includes it. For "a\nb\nc\n" the positions are 1
  // and 3, giving "a\nb\n".
  EXPECT_EQ(printed.substr(0, printed.find('\n', printed.find('\n') + 1) + 1),
            "Creating directory: " + nested + "\nSuccessfully created directory: " + nested + "\n");

  write_file(home.path() / "file", "x");
  const std::string file = home.path().string() + "/file";
  ::testing::internal::CaptureStdout();
  std::string error = err("create_directory", {{"path", file}});
  printed = ::testing::internal::GetCapturedStdout();
  // Only the start is fixed here; the reason after the colon is left open.
  EXPECT_TRUE(error.starts_with("Failed to create directory '" + file + "': ")) << error;
  EXPECT_TRUE(printed.ends_with(error + "\n")) << printed;
}

TEST(FolderFileHelper, ExistenceFollowsLinksAndNeverFails) {
  TempDir dir;
  write_file(dir.path() / "file", "x");
  fs::create_symlink("missing", dir.path() / "dangling");
  // Joining an empty name yields the folder itself with a trailing slash, which exists. A missing
  // parent and a link whose target is missing both answer false instead of an error.
  for (const auto& [name, want] : {std::pair<std::string, bool>{"", true},
                                   {"file", true},
                                   {"missing", false},
                                   {"missing/below", false},
                                   {"dangling", false}}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ok("check_file_exists", {{"filePath", (dir.path() / name).string()}}), want);
  }
}

TEST(FolderFileHelper, FileInfoHasSortedSnakeCaseKeysOrOnlyExists) {
  TempDir dir;
  write_file(dir.path() / "f.txt", "12345");
  struct stat st{};
  // The expected modification time comes from the file itself, in whole seconds.
  ASSERT_EQ(::stat((dir.path() / "f.txt").c_str(), &st), 0);

  Json file = ok("get_file_info", {{"filePath", (dir.path() / "f.txt").string()}});
  // Comparing the dumped text rather than the values checks the order of the keys as well.
  EXPECT_EQ(file.dump(), Json::parse(R"({"exists":true,"is_dir":false,"is_file":true,"modified":)" +
                                     std::to_string(st.st_mtim.tv_sec) + R"(,"size":5})")
                             .dump());
  Json folder = ok("get_file_info", {{"filePath", dir.path().string()}});
  // Only the flags are checked, because a folder's size depends on the file system.
  EXPECT_TRUE(folder["is_dir"].get<bool>());
  EXPECT_FALSE(folder["is_file"].get<bool>());
  EXPECT_EQ(ok("get_file_info", {{"filePath", (dir.path() / "nope" / "x").string()}}).dump(),
            R"({"exists":false})");
}

TEST(FolderFileHelper, ByteDataMustBeAnArrayOfBytes) {
  // A byte ends at 255, so 1 is accepted and 256 is the element named in the message.
  EXPECT_EQ(err("save_file_to_disk", {{"filePath", "/tmp/x"}, {"data", Json::array({1, 256})}}),
            "invalid args `data` for command `save_file_to_disk`: invalid value: integer `256`, "
            "expected u8");
  // A wrong type is worded differently from a number out of range: "invalid type" here, "invalid
  // value" above.
  EXPECT_EQ(err("save_file_to_disk", {{"filePath", "/tmp/x"}, {"data", "abc"}}),
            "invalid args `data` for command `save_file_to_disk`: invalid type: string \"abc\", "
            "expected a sequence");
  EXPECT_EQ(err("get_file_info", Json::object()),
            "invalid args `filePath` for command `get_file_info`: command get_file_info missing "
            "required key filePath");
}

}  // namespace
}  // namespace nebrix
