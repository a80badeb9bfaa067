#pragma once
// What an export does to a target that is not a regular file, and to another user's file: the
// same rule for every viewer and format.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include "json_io.hpp"

namespace nebrix::testing {

// Runs one export of the open file to `path` in `format`; answers its error text, or nothing
// when it ended "done".
using ExportTo = std::function<std::optional<std::string>(const std::filesystem::path& path,
                                                          const char* format)>;

// An ExportTo that runs `command` ("csv_export", "jsonl_export", "parquet_export") on the file
// `id` through harness `h`, `options` added to the path and format.
template <class H>
ExportTo exporter(H& h, std::string command, Json id, Json options = Json::object()) {
  return [&h, command = std::move(command), id = std::move(id), options = std::move(options)](
             const std::filesystem::path& path, const char* format) -> std::optional<std::string> {
    Json o = options;
    o["path"] = path.string();
    o["format"] = format;
    auto [ref, ch] = h.channel();
    auto r = h.call(command, {{"id", id}, {"options", o}, {"onEvent", ref}});
    if (!r) {
      return r.error();
    }
    auto msgs = h.messages(ch);
    if (msgs.empty() || msgs.back()["type"] != "done") {
      return msgs.empty() ? std::string("no message") : msgs.back().dump();
    }
    return std::nullopt;
  };
}

namespace detail {

inline bool make_socket(const std::filesystem::path& p) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (p.native().size() >= sizeof addr.sun_path) {
    return false;
  }
  p.native().copy(addr.sun_path, p.native().size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  const bool made =
      fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  if (fd >= 0) {
    ::close(fd);  // the node stays
  }
  return made;
}

// The names in `dir` besides `known`: what an export left behind (a temporary, a new file).
inline std::vector<std::string> others(const std::filesystem::path& dir,
                                       const std::vector<std::string>& known) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (std::find(known.begin(), known.end(), name) == known.end()) {
      out.push_back(name);
    }
  }
  return out;
}

}  // namespace detail

// Exports in each of `formats` onto a character device made like /dev/null, a FIFO with a reader
// waiting on it, a socket, a folder holding a file, and a link to the FIFO. Each is refused with
// the sentence naming it and what it is; the node is still there, of its kind, the reader got no
// byte, the folder holds what it held and nothing new appears in `dir`. Without the right to
// mknod (not root) the device is left out with a message.
inline void expect_non_regular_targets_refused(const std::filesystem::path& dir,
                                               std::initializer_list<const char*> formats,
                                               const ExportTo& export_to) {
  namespace fs = std::filesystem;
  struct Node {
    std::string name;
    const char* kind;
    mode_t type;
  };
  const std::vector<std::string> before = detail::others(dir, {});
  std::vector<Node> nodes;
  const fs::path device = dir / "null";
  if (::mknod(device.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0) {
    nodes.push_back({"null", "a character device", S_IFCHR});
  } else {
    std::cout << "[ SKIPPED  ] the character device: mknod refused (" << std::strerror(errno)
              << ")\n";
  }
  const fs::path fifo = dir / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  nodes.push_back({"pipe", "a named pipe", S_IFIFO});
  ASSERT_TRUE(detail::make_socket(dir / "sock"));
  nodes.push_back({"sock", "a socket", S_IFSOCK});
  const fs::path folder = dir / "folder";
  fs::create_directory(folder);
  std::ofstream(folder / "kept.txt") << "kept";
  nodes.push_back({"folder", "a folder", S_IFDIR});
  fs::create_symlink(fifo, dir / "to-pipe");
  nodes.push_back({"to-pipe", "a named pipe", S_IFIFO});

  // A reader on the FIFO, so a write into it would open and land there instead of failing.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  std::vector<std::string> known = before;
  for (const auto& n : nodes) {
    known.push_back(n.name);
  }
  for (const char* format : formats) {
    for (const auto& n : nodes) {
      SCOPED_TRACE(std::string(format) + " onto " + n.name);
      const fs::path target = dir / n.name;
      const auto error = export_to(target, format);
      EXPECT_EQ(error.value_or("done"), "Could not write the export: '" + target.string() +
                                            "' is " + n.kind +
                                            ", not a regular file. Choose another file name.");
      struct stat st{};
      ASSERT_EQ(::stat(target.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & S_IFMT, n.type);
      if (n.type == S_IFCHR) {
        EXPECT_EQ(st.st_rdev, ::makedev(1, 3));
      }
      char byte = 0;
      EXPECT_EQ(::read(reader, &byte, 1), 0) << "the export wrote into the pipe";
      EXPECT_EQ(detail::others(dir, known), std::vector<std::string>{});
      EXPECT_EQ(detail::others(folder, {"kept.txt"}), std::vector<std::string>{});
    }
  }
  ::close(reader);
}

// Exports in each of `formats` over an existing file owned by uid and gid 65534 (another user):
// the file keeps that owner and group. Left out with a message unless the process may chown.
inline void expect_owner_kept(const std::filesystem::path& dir,
                              std::initializer_list<const char*> formats,
                              const ExportTo& export_to) {
  constexpr uid_t nobody = 65534;
  for (const char* format : formats) {
    SCOPED_TRACE(format);
    const auto theirs = dir / (std::string("theirs.") + format);
    std::ofstream(theirs) << "theirs";
    if (::chown(theirs.c_str(), nobody, nobody) != 0) {
      GTEST_SKIP() << "chown to another user refused (" << std::strerror(errno) << ")";
    }
    ASSERT_EQ(::chmod(theirs.c_str(), 0640), 0);
    EXPECT_EQ(export_to(theirs, format).value_or("done"), "done");
    struct stat st{};
    ASSERT_EQ(::stat(theirs.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, nobody);
    EXPECT_EQ(st.st_gid, nobody);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_GT(st.st_size, 0);
    std::string head;
    std::getline(std::ifstream(theirs), head);
    EXPECT_NE(head, "theirs") << "the export did not replace the file";
  }
}

// A save that rewrites another user's file `file` (0640, owned by nobody) with the edits
// `edit_and_save` makes and saves (answering the save's error, or nothing when it ended "done"):
// the file keeps its owner, group and bits, and its new content differs.
inline void expect_save_keeps_owner(
    const std::filesystem::path& file,
    const std::function<std::optional<std::string>()>& edit_and_save) {
  constexpr uid_t nobody = 65534;
  if (::chown(file.c_str(), nobody, nobody) != 0) {
    GTEST_SKIP() << "chown to another user refused (" << std::strerror(errno) << ")";
  }
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  struct stat before{};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  EXPECT_EQ(edit_and_save().value_or("done"), "done");
  struct stat st{};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_NE(st.st_ino, before.st_ino) << "the save did not replace the file";
  EXPECT_EQ(st.st_uid, nobody);
  EXPECT_EQ(st.st_gid, nobody);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

}  // namespace nebrix::testing
