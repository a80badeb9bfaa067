#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace nebrix::test_peers {

// Puts `bytes` into `path` in place, then sets its modification time back: only its contents
// and change time tell it apart.
inline void rewrite_in_place(const std::filesystem::path& p, const std::string& bytes) {
  struct stat before{};
  ASSERT_EQ(::stat(p.c_str(), &before), 0);
  {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  // File times move by the clock's tick: within one, only the bytes would tell the files
  // apart, so the rewrite is made to land on a later change time, as any real one does.
  const timespec times[2] = {before.st_atim, before.st_mtim};
  struct stat after{};
  do {
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
    ASSERT_EQ(::stat(p.c_str(), &after), 0);
  } while (after.st_ctim.tv_sec == before.st_ctim.tv_sec &&
           after.st_ctim.tv_nsec == before.st_ctim.tv_nsec);
}

}  // namespace nebrix::test_peers
