#pragma once
// One table of what may stand at the name a writer of a user's file is given, run against every
// writer: the outcome (written, through the links, in place, or refused with the door's
// sentence), the bytes under every name, the file's owner, group, bits, access list and user
// attribute, the links left as they were, and no temporary left beside it. Each case is a test of
// its own, so that one the machine cannot make (no root, no second user, no access lists) skips
// alone.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "brookvault/staged_file.hpp"
#include "peers/acl_targets.hpp"
#include "peers/door_checks.hpp"

namespace nebrix::testing {

// A writer of a user's file, driven as the page drives it.
struct UserFileWriter {
  std::string lead;  // the lead of its refusals, as it hands it to the door
  std::string ext;   // the extension of the names it is given
  std::string old;   // the bytes of the file a case puts at the name (a file it can open)
  // It needs a file there to begin (a truncate, a viewer's save): the new-file case is not one.
  bool creates = true;
  // It opens what it writes first (a viewer's save): a name it cannot open, or a file it may
  // not write, it refuses before the door sees it, with its own sentence (tested with it).
  bool opens_first = false;
  ReplaceFile write;  // the error, or nothing when done
};

// What a case put in its folder, and what must hold after the writer ran.
struct Planted {
  std::filesystem::path name;                // given to the writer
  std::vector<std::filesystem::path> files;  // regular files that must all hold the result
  std::vector<std::filesystem::path> links;  // links that must stay as they were
  std::optional<std::string> refused;        // the sentence after the lead; nothing: written
  bool in_place = false;                     // files[0] keeps its inode
  std::optional<Access> access;              // files[0]'s after; nothing: as before
  std::set<std::string> gone;                // names that must be gone (a stale temporary)
  std::set<std::string> made;                // names the writer makes (a new file)
  std::function<void()> check;               // more to check
};

struct UserFileCase {
  const char* name;
  bool as_nobody = false;     // the writer runs as uid and gid 65534 (needs root to become it)
  bool needs_root = false;    // the writer runs as root
  bool new_name = false;      // nothing is there to open: left out for writers that need a file
  bool not_openable = false;  // a viewer cannot open it (no regular file, or not writable)
  // Plants the case in `dir`, a folder of its own (0777), with the file bytes `old`; an empty
  // answer's name skips the case with `why`.
  std::function<Planted(const std::filesystem::path& dir, const UserFileWriter& w,
                        std::string& why)>
      plant;
};

namespace user_file_detail {

namespace fs = std::filesystem;

inline void put(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

inline bool make_socket(const fs::path& p) {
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
    ::close(fd);
  }
  return made;
}

inline mode_t type_of(const fs::path& p) {
  struct stat st{};
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & S_IFMT : 0;
}

inline ino_t inode_of(const fs::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Runs `w` on `name` in a child that is uid and gid 65534 without other groups (raw calls: the
// parent may have threads); the writer's error, or nothing when done.
inline std::optional<std::string> run_as_nobody(const UserFileWriter& w, const fs::path& name) {
  int fds[2];
  if (::pipe(fds) != 0) {
    return std::string("no pipe");
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    std::string out;
    if (::syscall(SYS_setgroups, 0, nullptr) != 0 ||
        ::syscall(SYS_setresgid, 65534, 65534, 65534) != 0 ||
        ::syscall(SYS_setresuid, 65534, 65534, 65534) != 0) {
      out = "F cannot act as uid 65534";
    } else {
      const auto r = w.write(name);
      out = r ? "E" + *r : "D";
    }
    const char* at = out.data();
    std::size_t left = out.size();
    while (left > 0) {
      const ssize_t n = ::write(fds[1], at, left);
      if (n <= 0) {
        break;
      }
      at += n;
      left -= static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string got;
  char buf[4096];
  for (ssize_t n = 0; (n = ::read(fds[0], buf, sizeof buf)) > 0;) {
    got.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  ::waitpid(pid, nullptr, 0);
  if (got.starts_with("D")) {
    return std::nullopt;
  }
  return got.empty() ? std::string("the child died") : got.substr(1);
}

// A temporary of `target` left by a writer that is gone.
inline std::string stale_temporary_of(const fs::path& target) {
  const pid_t gone = ::fork();
  if (gone == 0) {
    ::_exit(0);
  }
  ::waitpid(gone, nullptr, 0);
  std::string tmp = staged_file::temp_path(target).filename().string();
  const std::string mine = ".tmp-" + std::to_string(::getpid()) + "-";
  tmp.replace(tmp.rfind(mine), mine.size(), ".tmp-" + std::to_string(gone) + "-");
  put(target.parent_path() / tmp, "half a write");
  return tmp;
}

inline std::string not_regular(const char* kind) {
  return std::string("is ") + kind + ", not a regular file";
}

}  // namespace user_file_detail

// The cases of the door's table (staged_file.hpp).
inline const std::vector<UserFileCase>& user_file_cases() {
  namespace fs = std::filesystem;
  namespace d = user_file_detail;
  static const std::vector<UserFileCase> cases = [] {
    std::vector<UserFileCase> c;
    c.push_back({"NothingAtTheName", false, false, true, false,
                 [](const fs::path& dir, const UserFileWriter& w, std::string&) {
                   Planted p;
                   p.name = dir / ("new." + w.ext);
                   p.files = {p.name};
                   p.made = {p.name.filename().string()};
                   // Run under umask 022: what open(2) with 0666 gives.
                   p.access = Access{::geteuid(), ::getegid(), 0644, std::nullopt, std::nullopt};
                   return p;
                 }});
    auto through = [](const char* name, int shape) {
      return UserFileCase{name,
                          false,
                          false,
                          false,
                          false,
                          [shape](const fs::path& dir, const UserFileWriter& w, std::string&) {
                            Planted p;
                            fs::create_directories(dir / "real");
                            fs::create_directories(dir / "links");
                            const fs::path real = dir / "real" / ("data." + w.ext);
                            d::put(real, w.old);
                            ::chmod(real.c_str(), 0640);
                            p.files = {real};
                            if (shape == 0) {
                              p.name = dir / "links" / ("link." + w.ext);
                              fs::create_symlink(real, p.name);
                              p.links = {p.name};
                            } else if (shape == 1) {
                              p.name = dir / "real" / ("beside." + w.ext);
                              fs::create_symlink(real.filename(), p.name);
                              p.links = {p.name};
                            } else {
                              const fs::path first = dir / "links" / ("first." + w.ext);
                              fs::create_symlink(real, first);
                              p.name = dir / "links" / ("second." + w.ext);
                              fs::create_symlink(first, p.name);
                              p.links = {first, p.name};
                            }
                            return p;
                          }};
    };
    c.push_back(through("ALinkInAnotherFolder", 0));
    c.push_back(through("ARelativeLinkBesideTheFile", 1));
    c.push_back(through("ALinkToALink", 2));
    c.push_back({"ADanglingLink", false, false, false, true,
                 [](const fs::path& dir, const UserFileWriter& w, std::string&) {
                   Planted p;
                   const fs::path nowhere = dir / ("nowhere." + w.ext);
                   p.name = dir / ("dangling." + w.ext);
                   fs::create_symlink(nowhere, p.name);
                   p.links = {p.name};
                   p.refused = "is a link to a file that does not exist";
                   p.check = [nowhere] {
                     EXPECT_FALSE(fs::exists(fs::symlink_status(nowhere)))
                         << "the link chose where a file was made";
                   };
                   return p;
                 }});
    auto node = [](const char* name, const char* kind, mode_t type) {
      return UserFileCase{
          name,
          false,
          false,
          false,
          true,
          [kind, type](const fs::path& dir, const UserFileWriter& w, std::string& why) {
            Planted p;
            p.name = dir / ("node." + w.ext);
            bool made = false;
            if (type == S_IFIFO) {
              made = ::mkfifo(p.name.c_str(), 0666) == 0;
            } else if (type == S_IFSOCK) {
              made = d::make_socket(p.name);
            } else if (type == S_IFDIR) {
              made = fs::create_directory(p.name);
              d::put(p.name / "kept", "kept");
            } else if (type == S_IFCHR) {
              made = ::mknod(p.name.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0;
            } else {  // a link to a FIFO
              made = ::mkfifo((dir / "pipe").c_str(), 0666) == 0;
              fs::create_symlink(dir / "pipe", p.name);
              p.links = {p.name};
            }
            if (!made) {
              why = std::string("cannot make ") + kind + ": " + std::strerror(errno);
              return Planted{};
            }
            p.refused = d::not_regular(kind);
            const fs::path at = p.name;
            const mode_t want = type == S_IFLNK ? mode_t{S_IFLNK} : type;
            p.check = [at, want, dir] {
              EXPECT_EQ(d::type_of(at), want) << "what stood at the name was replaced";
              if (want == S_IFDIR) {
                EXPECT_EQ(door_slurp(at / "kept"), "kept");
              }
              if (want == S_IFCHR) {
                struct stat st{};
                EXPECT_EQ(::stat(at.c_str(), &st), 0);
                EXPECT_EQ(st.st_rdev, ::makedev(1, 3));
              }
            };
            return p;
          }};
    };
    c.push_back(node("ANamedPipe", "a named pipe", S_IFIFO));
    c.push_back(node("ASocket", "a socket", S_IFSOCK));
    c.push_back(node("AFolder", "a folder", S_IFDIR));
    c.push_back(node("ACharacterDevice", "a character device", S_IFCHR));
    c.push_back(node("ALinkToANamedPipe", "a named pipe", S_IFLNK));
    c.push_back({"AFileWithASecondHardLink", false, false, false, false,
                 [](const fs::path& dir, const UserFileWriter& w, std::string&) {
                   Planted p;
                   p.name = dir / ("shared." + w.ext);
                   d::put(p.name, w.old);
                   fs::create_directory(dir / "other");
                   fs::create_hard_link(p.name, dir / "other" / "name");
                   p.files = {p.name, dir / "other" / "name"};
                   p.in_place = true;
                   return p;
                 }});
    c.push_back({"TheUsersOwnReadOnlyFile", true, false, false, true,
                 [](const fs::path& dir, const UserFileWriter& w, std::string&) {
                   Planted p;
                   p.name = dir / ("mine." + w.ext);
                   d::put(p.name, w.old);
                   ::chown(p.name.c_str(), 65534, 65534);
                   ::chmod(p.name.c_str(), 0444);
                   p.files = {p.name};
                   p.refused = "is read-only";
                   return p;
                 }});
    for (const mode_t folder : {mode_t{0777}, mode_t{02777}}) {
      c.push_back({folder == 0777 ? "AnotherUsersFileInAFolderTheUserMayWrite"
                                  : "AnotherUsersFileInASetgidFolder",
                   true, false, false, true,
                   [folder](const fs::path& dir, const UserFileWriter& w, std::string&) {
                     Planted p;
                     ::chmod(dir.c_str(), folder);
                     p.name = dir / ("roots." + w.ext);
                     d::put(p.name, w.old);
                     ::chmod(p.name.c_str(), 0644);
                     p.files = {p.name};
                     p.refused = "is another user's file that you may not write";
                     return p;
                   }});
    }
    c.push_back({"AnotherUsersWritableFileInAStickyFolder", true, false, false, false,
                 [](const fs::path& dir, const UserFileWriter& w, std::string&) {
                   Planted p;
                   ::chmod(dir.c_str(), 01777);
                   p.name = dir / ("open." + w.ext);
                   d::put(p.name, w.old);
                   ::chmod(p.name.c_str(), 0666);
                   p.files = {p.name};
                   p.in_place = true;  // the sticky bit refuses the rename
                   return p;
                 }});
    c.push_back({"AnotherUsersSetIdFileWrittenByRoot", false, true, false, false,
                 [](const fs::path& dir, const UserFileWriter& w, std::string&) {
                   Planted p;
                   p.name = dir / ("set-id." + w.ext);
                   d::put(p.name, w.old);
                   ::chown(p.name.c_str(), 65534, 65534);
                   ::chmod(p.name.c_str(), 06755);
                   p.files = {p.name};
                   p.access = Access{65534, 65534, 0755, std::nullopt, std::nullopt};
                   return p;
                 }});
    c.push_back({"AFileWithAnAccessListAndAUserAttribute", false, false, false, false,
                 [](const fs::path& dir, const UserFileWriter& w, std::string& why) {
                   Planted p;
                   p.name = dir / ("listed." + w.ext);
                   d::put(p.name, w.old);
                   const std::string acl = shared_acl();
                   if (::setxattr(p.name.c_str(), acl_access, acl.data(), acl.size(), 0) != 0 ||
                       ::setxattr(p.name.c_str(), "user.note", "kept", 4, 0) != 0) {
                     why = std::string("no access lists or user attributes here: ") +
                           std::strerror(errno);
                     return Planted{};
                   }
                   p.files = {p.name};
                   return p;
                 }});
    c.push_back({"AStaleTemporaryOfADeadWriter", false, false, false, false,
                 [](const fs::path& dir, const UserFileWriter& w, std::string&) {
                   Planted p;
                   p.name = dir / ("swept." + w.ext);
                   d::put(p.name, w.old);
                   p.files = {p.name};
                   p.gone = {d::stale_temporary_of(p.name)};
                   return p;
                 }});
    return c;
  }();
  return cases;
}

// For INSTANTIATE_TEST_SUITE_P: the cases by index, named by the case.
inline std::vector<std::size_t> user_file_case_ids() {
  std::vector<std::size_t> ids;
  for (std::size_t i = 0; i < user_file_cases().size(); ++i) {
    ids.push_back(i);
  }
  return ids;
}
inline std::string user_file_case_name(const ::testing::TestParamInfo<std::size_t>& info) {
  return user_file_cases()[info.param].name;
}

// Runs case `id` of the table against `w` in a folder of its own under `root` (which uid 65534
// must be able to enter). The result's bytes are those `w` writes onto a fresh copy of `old`.
inline void expect_user_file_case(const std::filesystem::path& root, std::size_t id,
                                  const UserFileWriter& w) {
  namespace fs = std::filesystem;
  namespace d = user_file_detail;
  const UserFileCase& c = user_file_cases()[id];
  if (c.new_name && !w.creates) {
    GTEST_SKIP() << "this writer needs a file there";
  }
  if (c.not_openable && w.opens_first) {
    GTEST_SKIP() << "this writer opens what it writes first, and refuses this itself";
  }
  if ((c.as_nobody || c.needs_root) && ::geteuid() != 0) {
    GTEST_SKIP() << "needs root, to become uid 65534 or to give a file to it";
  }
  const mode_t old_mask = ::umask(022);
  struct Restore {
    mode_t mask;
    ~Restore() { ::umask(mask); }
  } restore{old_mask};
  ::chmod(root.c_str(), 0755);
  // What the writer makes of `old` on a plain file of its own.
  const fs::path reference_dir = root / (std::string(c.name) + "-reference");
  fs::create_directories(reference_dir);
  const fs::path reference = reference_dir / ("reference." + w.ext);
  d::put(reference, w.old);
  ASSERT_EQ(w.write(reference).value_or("done"), "done");
  const std::string want = door_slurp(reference);

  const fs::path dir = root / c.name;
  fs::create_directories(dir);
  ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
  std::string why;
  const Planted p = c.plant(dir, w, why);
  if (p.name.empty()) {
    GTEST_SKIP() << why;
  }
  std::vector<Access> before_access;
  std::vector<std::string> before_bytes;
  std::vector<ino_t> before_inode;
  for (const auto& f : p.files) {
    before_access.push_back(fs::exists(f) ? access_of(f) : Access{});
    before_bytes.push_back(door_slurp(f));
    before_inode.push_back(d::inode_of(f));
  }
  std::vector<fs::path> link_text;
  for (const auto& l : p.links) {
    link_text.push_back(fs::read_symlink(l));
  }
  // Every name in the case's folders, before.
  auto all_names = [&] {
    std::set<std::string> out;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator();
         ++it) {
      out.insert(fs::relative(it->path(), dir).string());
      if (it->is_directory() && !it->is_symlink() && it->path().filename() == "node." + w.ext) {
        it.disable_recursion_pending();
      }
    }
    return out;
  };
  std::set<std::string> want_names = all_names();
  for (const auto& g : p.gone) {
    want_names.erase(g);
  }
  want_names.insert(p.made.begin(), p.made.end());

  const auto answer = c.as_nobody ? d::run_as_nobody(w, p.name) : w.write(p.name);

  if (p.refused) {
    EXPECT_EQ(answer.value_or("done"), staged_file::refusal(w.lead, p.name, *p.refused));
  } else {
    EXPECT_EQ(answer.value_or("done"), "done");
  }
  for (std::size_t i = 0; i < p.files.size(); ++i) {
    SCOPED_TRACE(p.files[i].string());
    EXPECT_EQ(door_slurp(p.files[i]), p.refused ? before_bytes[i] : want);
    EXPECT_EQ(d::type_of(p.files[i]), mode_t{S_IFREG});
  }
  if (!p.files.empty()) {
    const Access now = access_of(p.files[0]);
    EXPECT_EQ(now, p.access && !p.refused ? *p.access : before_access[0]);
    if (p.in_place || p.refused) {
      EXPECT_EQ(d::inode_of(p.files[0]), before_inode[0]) << "the file was replaced";
    }
  }
  for (std::size_t i = 0; i < p.links.size(); ++i) {
    EXPECT_EQ(d::type_of(p.links[i]), mode_t{S_IFLNK}) << p.links[i] << " was replaced";
    std::error_code ec;
    EXPECT_EQ(fs::read_symlink(p.links[i], ec), link_text[i]);
  }
  // Nothing else beside: no temporary of the writer, the stale one swept.
  EXPECT_EQ(all_names(), want_names);
  if (p.check) {
    p.check();
  }
}

}  // namespace nebrix::testing
