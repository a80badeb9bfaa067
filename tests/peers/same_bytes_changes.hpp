#pragma once
// Metadata changes that leave every byte of a file as it was, as backup tools, indexers and sync
// clients make them: a reader must take none of them for a change of content.
#include <filesystem>
#include <functional>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace nebrix::test_peers {

struct SameBytesChange {
  const char* name;
  // False when this file system cannot make it (extended attributes on some).
  std::function<bool(const std::filesystem::path&)> apply;
};

inline const SameBytesChange same_bytes_changes[] = {
    {"touch",
     [](const std::filesystem::path& p) {
       return ::utimensat(AT_FDCWD, p.c_str(), nullptr, 0) == 0;
     }},
    {"chmod", [](const std::filesystem::path& p) { return ::chmod(p.c_str(), 0640) == 0; }},
    {"link",
     [](const std::filesystem::path& p) {
       return ::link(p.c_str(), (p.string() + ".link").c_str()) == 0;
     }},
    {"xattr",
     [](const std::filesystem::path& p) {
       return ::setxattr(p.c_str(), "user.seen", "1", 1, 0) == 0;
     }},
};

}  // namespace nebrix::test_peers
