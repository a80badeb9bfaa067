#pragma once
// What every writer of a user's file keeps, beside what acl_targets.hpp checks: a setuid or
// setgid file of another user never comes back as a privileged program of ours, a link planted
// at a name a writer once used for its temporary is never written through, and a stale
// temporary of the target (its writer gone) is swept.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "brookvault/staged_file.hpp"
#include "peers/acl_targets.hpp"

namespace nebrix::testing {

inline std::string door_slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::set<std::string> door_names_in(const std::filesystem::path& dir) {
  std::set<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    out.insert(e.path().filename().string());
  }
  return out;
}

// Run as root over a file of uid and gid 65534 with mode 4755, 2755 or 6755: the replaced file
// keeps its owner and group and loses the setuid and setgid bits (so the page's bytes never
// become a privileged program, whoever owns it), keeping the rest of its bits.
inline void expect_set_id_bits_dropped(const std::filesystem::path& dir, const std::string& ext,
                                       const WriteFile& write, const ReplaceFile& replace) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "only root can give a file to another user";
  }
  int n = 0;
  for (const mode_t mode : {mode_t{04755}, mode_t{02755}, mode_t{06755}}) {
    SCOPED_TRACE("mode 0" + std::to_string(mode >> 9) + "755");
    const auto file = dir / ("set-id-" + std::to_string(n++) + "." + ext);
    write(file);
    ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0) << std::strerror(errno);
    ASSERT_EQ(::chmod(file.c_str(), mode), 0);
    EXPECT_EQ(replace(file).value_or("done"), "done");
    struct stat st{};
    ASSERT_EQ(::lstat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
  }
}

// A link at `old_temp` (the name the writer once wrote its temporary to) naming a file outside:
// after a replace of `target`, that file is unchanged and the link still stands as it was.
inline void expect_planted_link_ignored(const std::filesystem::path& target,
                                        const std::filesystem::path& old_temp,
                                        const std::filesystem::path& victim,
                                        const ReplaceFile& replace) {
  namespace fs = std::filesystem;
  std::ofstream(victim, std::ios::binary) << "not yours";
  fs::create_symlink(victim, old_temp);
  EXPECT_EQ(replace(target).value_or("done"), "done");
  EXPECT_EQ(door_slurp(victim), "not yours");
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(old_temp)));
  EXPECT_EQ(fs::read_symlink(old_temp), victim);
}

// A temporary of `target` left by a writer that is gone (and one of another name beside it):
// a replace of `target` removes the first and leaves the second.
inline void expect_stale_temporary_swept(const std::filesystem::path& target,
                                         const ReplaceFile& replace) {
  pid_t gone = ::fork();
  if (gone == 0) {
    ::_exit(0);
  }
  ::waitpid(gone, nullptr, 0);
  auto stale_of = [&](const std::filesystem::path& name) {
    std::string tmp = staged_file::temp_path(name).filename().string();
    const std::string mine = ".tmp-" + std::to_string(::getpid()) + "-";
    tmp.replace(tmp.rfind(mine), mine.size(), ".tmp-" + std::to_string(gone) + "-");
    std::ofstream(target.parent_path() / tmp) << "half a write";
    return tmp;
  };
  const std::string stale = stale_of(target);
  const std::string other = stale_of(target.string() + ".other");
  ASSERT_TRUE(staged_file::temp_owner(stale, target.filename().string()).has_value());
  EXPECT_EQ(replace(target).value_or("done"), "done");
  const auto names = door_names_in(target.parent_path());
  EXPECT_FALSE(names.contains(stale));
  EXPECT_TRUE(names.contains(other));
}

}  // namespace nebrix::testing
