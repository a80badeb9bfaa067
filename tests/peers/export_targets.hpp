#pragma once
// What an export does to a target that is not a regular file, and to another user's file: the
// same rule for every viewer and format.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iostream>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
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

// Runs `check(dir, whole, run)` on the whole-file copy (`whole`) and on the rows `rows_options`
// pick, each exporting through `command` into a folder of its own under the harness's.
template <class H, class Check>
void on_copy_and_rows(H& h, const std::string& command, const Json& id, const Json& rows_options,
                      Check&& check) {
  for (const auto& [where, options] :
       {std::pair{"copy", Json::object()}, std::pair{"rows", rows_options}}) {
    SCOPED_TRACE(where);
    const std::filesystem::path dir = h.dir().path() / where;
    std::filesystem::create_directory(dir);
    check(dir, std::string_view(where) == "copy", exporter(h, command, id, options));
  }
}

// Runs `save` on the file `id` to its end; answers its last message, or nothing when it ended
// "done".
template <class H>
std::optional<std::string> save_to_end(H& h, const std::string& save, const Json& id) {
  auto [ref, ch] = h.channel();
  h.ok(save, {{"id", id}, {"onEvent", ref}});
  const auto msgs = h.messages(ch);
  if (msgs.empty() || msgs.back()["type"] != "done") {
    return msgs.empty() ? std::string("no message") : msgs.back().dump();
  }
  return std::nullopt;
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

inline std::string slurp(const std::filesystem::path& p) {
  std::ostringstream out;
  out << std::ifstream(p, std::ios::binary).rdbuf();
  return out.str();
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

// Exports in each of `formats` onto a link to another of the user's files (0604, "mine") and onto
// a dangling link: the first is done and updates the file the link names (its bits kept, the link
// left as it was); the second is refused with the door's sentence and the link's destination is
// never created; nothing else appears in `dir`.
inline void expect_links_followed(const std::filesystem::path& dir,
                                  std::initializer_list<const char*> formats,
                                  const ExportTo& export_to) {
  namespace fs = std::filesystem;
  const fs::path mine = dir / "mine.txt";
  const fs::path nowhere = dir / "nowhere.txt";
  std::vector<std::string> known = detail::others(dir, {});
  known.push_back("mine.txt");
  for (const char* format : formats) {
    SCOPED_TRACE(format);
    std::ofstream(mine) << "mine\n";
    ASSERT_EQ(::chmod(mine.c_str(), 0604), 0);
    const fs::path to_mine = dir / (std::string("to-mine.") + format);
    const fs::path dangling = dir / (std::string("dangling.") + format);
    fs::create_symlink(mine, to_mine);
    fs::create_symlink(nowhere, dangling);
    known.push_back(to_mine.filename().string());
    known.push_back(dangling.filename().string());
    EXPECT_EQ(export_to(to_mine, format).value_or("done"), "done");
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(to_mine))) << "the link was replaced";
    EXPECT_EQ(fs::read_symlink(to_mine), mine);
    struct stat st{};
    ASSERT_EQ(::stat(mine.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    EXPECT_NE(detail::slurp(mine), "mine\n") << "the file the link names was not written";
    EXPECT_GT(st.st_size, 0);
    EXPECT_EQ(export_to(dangling, format).value_or("done"),
              "Could not write the export: '" + dangling.string() +
                  "' is a link to a file that does not exist. Choose another file name.");
    EXPECT_FALSE(fs::exists(fs::symlink_status(nowhere))) << "the link's destination was made";
    EXPECT_EQ(detail::others(dir, known), std::vector<std::string>{});
  }
}

// Runs `rounds` exports in `format` onto a name that a thread keeps swapping, by atomic exchange,
// between a regular file of its own and a link to a FIFO a reader holds open and drains. Each
// export must be done or refuse the named pipe; no byte may reach the FIFO; the swapper's files
// must keep their bytes (nothing is written through the name), and every done export must have
// put a regular file with the whole export at the name, which the swapper's next exchange takes
// out and checks against a reference export made first.
inline void expect_swap_race_harmless(const std::filesystem::path& dir, const char* format,
                                      const ExportTo& export_to, int rounds = 60) {
  namespace fs = std::filesystem;
  const fs::path reference = dir / (std::string("reference.") + format);
  ASSERT_EQ(export_to(reference, format).value_or("done"), "done");
  const std::string want = detail::slurp(reference);
  ASSERT_FALSE(want.empty());

  const fs::path fifo = dir / "race-pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  std::atomic<std::uint64_t> fed{0};
  std::atomic<bool> stop_draining{false};
  // Drained, so that a write that got in fails the check below rather than blocking the export.
  std::thread drainer([&] {
    char buf[65536];
    while (!stop_draining.load()) {
      const ssize_t n = ::read(reader, buf, sizeof buf);
      if (n > 0) {
        fed += static_cast<std::uint64_t>(n);
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
  });

  const fs::path target = dir / (std::string("race.") + format);
  const fs::path next = dir / ".swap-next";
  const std::string theirs = "theirs\n";
  // The swapper's own regular files, each kept alive by an open descriptor (not a second name,
  // which would have a write share its content) so that its inode is never reused for an
  // export's file, and checked at the end.
  std::set<ino_t> own_files;
  std::vector<int> own_fds;
  auto make_own_file = [&](const fs::path& p) {
    std::ofstream(p) << theirs;
    const int fd = ::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st{};
    if (fd >= 0 && ::fstat(fd, &st) == 0) {
      own_files.insert(st.st_ino);
      own_fds.push_back(fd);
    } else if (fd >= 0) {
      ::close(fd);
    }
  };
  make_own_file(target);

  std::mutex mu;  // guards exchanges, faults, unsupported
  std::condition_variable cv;
  std::uint64_t exchanges = 0;
  std::vector<std::string> faults;
  bool unsupported = false;
  std::uint64_t outputs = 0;  // the swapper's thread only, read after it is joined
  // What was at the name, taken out to `at`: the swapper's link or file, or an export's output.
  auto take_out = [&](const fs::path& at) {
    std::string fault;
    struct stat st{};
    if (::lstat(at.c_str(), &st) != 0) {
      fault = "nothing where the name's entry was put";
    } else if (S_ISLNK(st.st_mode)) {
      std::error_code ec;
      if (fs::read_symlink(at, ec) != fifo) {
        fault = "a link the swapper did not make";
      }
    } else if (!S_ISREG(st.st_mode)) {
      fault = "something that is not a regular file at the name";
    } else if (own_files.contains(st.st_ino)) {
      // Checked with the others at the end.
    } else if (detail::slurp(at) != want) {
      fault = "an export's file that is not the whole export";
    } else {
      ++outputs;
    }
    ::unlink(at.c_str());
    if (!fault.empty()) {
      const std::scoped_lock lock(mu);
      faults.push_back(fault);
    }
  };
  std::atomic<bool> stop_swapping{false};
  std::thread swapper([&] {
    bool link_next = true;
    while (!stop_swapping.load()) {
      if (link_next) {
        fs::create_symlink(fifo, next);
      } else {
        make_own_file(next);
      }
      link_next = !link_next;
      if (::renameat2(AT_FDCWD, next.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0) {
        const std::scoped_lock lock(mu);
        unsupported = errno == EINVAL;
        if (!unsupported) {
          faults.push_back(std::string("exchange: ") + std::strerror(errno));
        }
        ::unlink(next.c_str());
        break;
      }
      take_out(next);
      {
        const std::scoped_lock lock(mu);
        ++exchanges;
      }
      cv.notify_all();
    }
    {
      const std::scoped_lock lock(mu);
      exchanges = ~std::uint64_t{0};  // ended: nobody waits for it any longer
    }
    cv.notify_all();
  });

  const std::string refusal = "Could not write the export: '" + target.string() +
                              "' is a named pipe, not a regular file. Choose another file name.";
  int done = 0;
  int refused = 0;
  std::vector<std::string> answers;
  for (int round = 0; round < rounds; ++round) {
    const auto answer = export_to(target, format);
    if (!answer) {
      ++done;
    } else if (*answer == refusal) {
      ++refused;
    } else {
      answers.push_back(*answer);
    }
    // Two exchanges more: the second began after the export ended, so whatever it left at the
    // name has been taken out and checked before the next export may replace it.
    std::unique_lock lock(mu);
    const std::uint64_t seen = exchanges;
    cv.wait(lock, [&] { return exchanges == ~std::uint64_t{0} || exchanges >= seen + 2; });
    if (exchanges == ~std::uint64_t{0}) {
      break;
    }
  }
  stop_swapping = true;
  swapper.join();
  if (fs::exists(fs::symlink_status(target))) {
    take_out(target);
  }
  stop_draining = true;
  drainer.join();
  ::close(reader);
  if (unsupported) {
    GTEST_SKIP() << "this file system cannot exchange two names";
  }
  for (const int fd : own_fds) {
    std::string got(theirs.size() + 1, '\0');
    const ssize_t n = ::pread(fd, got.data(), got.size(), 0);
    if (n != static_cast<ssize_t>(theirs.size()) || got.substr(0, theirs.size()) != theirs) {
      faults.push_back("an export wrote into the swapper's file");
    }
    ::close(fd);
  }
  std::cout << "[ INFO     ] " << format << ": " << done << " done, " << refused
            << " refused the pipe\n";
  EXPECT_EQ(fed.load(), 0u) << "bytes reached the FIFO";
  EXPECT_EQ(faults, std::vector<std::string>{});
  EXPECT_EQ(answers, std::vector<std::string>{});
  EXPECT_EQ(outputs, static_cast<std::uint64_t>(done)) << "a done export left no whole file";
  EXPECT_EQ(detail::others(dir, {reference.filename().string(), "race-pipe"}),
            std::vector<std::string>{});
}

}  // namespace nebrix::testing
