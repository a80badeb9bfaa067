#pragma once
// What an export or a save does to the access of the file it replaces: the file's access list
// (ACL), its other attributes, its owner and its bits stay as they were, in a plain folder, under
// a folder's default list and on a file system without lists; a new file gets what a file created
// there gets; and every name the file system takes can be written.
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace nebrix::testing {

// Entries of an access list, as `getfacl` shows them.
struct AclEntry {
  std::uint16_t tag;  // see the tags below
  std::uint16_t perm;
  std::uint32_t id = 0xffffffffu;  // a named user's or group's id; none for the others
};
inline constexpr std::uint16_t acl_user_obj = 0x01;
inline constexpr std::uint16_t acl_user = 0x02;
inline constexpr std::uint16_t acl_group_obj = 0x04;
inline constexpr std::uint16_t acl_group = 0x08;
inline constexpr std::uint16_t acl_mask = 0x10;
inline constexpr std::uint16_t acl_other = 0x20;
inline constexpr const char* acl_access = "system.posix_acl_access";
inline constexpr const char* acl_default = "system.posix_acl_default";

// The list as the kernel takes it in an attribute: version 2, then tag, perm and id per entry,
// little-endian. Entries in the kernel's order (owner, users, group, groups, mask, other).
inline std::string acl_value(std::initializer_list<AclEntry> entries) {
  std::string out;
  auto put = [&](std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) {
      out += static_cast<char>((v >> (8 * i)) & 0xff);
    }
  };
  put(2, 4);
  for (const auto& e : entries) {
    put(e.tag, 2);
    put(e.perm, 2);
    put(e.id, 4);
  }
  return out;
}

// The attribute `name` of `p` (not following a link), or nothing when it has none.
inline std::optional<std::string> attr_of(const std::filesystem::path& p, const char* name) {
  char buf[65536];
  const ssize_t n = ::lgetxattr(p.c_str(), name, buf, sizeof buf);
  if (n < 0) {
    return std::nullopt;
  }
  return std::string(buf, static_cast<std::size_t>(n));
}

// Who may do what with a file: owner, group, bits, access list and a user attribute.
struct Access {
  uid_t uid = 0;
  gid_t gid = 0;
  mode_t mode = 0;
  std::optional<std::string> acl;
  std::optional<std::string> note;  // user.note
  bool operator==(const Access&) const = default;
};

// An access list as tag:perm[:id] entries, in hex tags.
inline std::string acl_text(const std::optional<std::string>& acl) {
  if (!acl) {
    return "none";
  }
  std::ostringstream out;
  auto at = [&](std::size_t i) { return static_cast<unsigned char>((*acl)[i]); };
  for (std::size_t i = 4; i + 8 <= acl->size(); i += 8) {
    const unsigned tag = at(i) | (at(i + 1) << 8);
    const unsigned perm = at(i + 2);
    const std::uint32_t id = at(i + 4) | (at(i + 5) << 8) | (at(i + 6) << 16) |
                             (static_cast<std::uint32_t>(at(i + 7)) << 24);
    out << (i > 4 ? "," : "") << std::hex << tag << std::dec << ":" << perm;
    if (id != 0xffffffffu) {
      out << ":" << id;
    }
  }
  return out.str();
}

inline std::ostream& operator<<(std::ostream& os, const Access& a) {
  os << "uid " << a.uid << " gid " << a.gid << " mode 0" << std::oct << a.mode << std::dec
     << " acl " << acl_text(a.acl) << " note " << a.note.value_or("none");
  return os;
}

inline Access access_of(const std::filesystem::path& p) {
  struct stat st{};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return {st.st_uid, st.st_gid, st.st_mode & 07777, attr_of(p, acl_access),
          attr_of(p, "user.note")};
}

// A folder on a file system without access lists or user attributes (a ramfs mounted for the
// test's life, in a private mount namespace of the test's own, so that a test that dies leaves no
// mount behind), or the reason there is none. Without such a namespace nothing is mounted: a
// mount in the machine's own would outlive a test that dies. Make it before anything starts
// threads: a process with threads cannot take a namespace of its own.
class NoAclFolder {
 public:
  NoAclFolder() {
    static std::atomic<int> n{0};
    path_ = std::filesystem::temp_directory_path() /
            ("nebrix-noacl-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
    std::filesystem::create_directories(path_);
    if (::unshare(CLONE_NEWNS) != 0) {
      skipped_ = std::string("no mount namespace of the test's own (") + std::strerror(errno) + ")";
      return;
    }
    // Mounts made from here on must not reach the machine's namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      skipped_ =
          std::string("the test's mounts could not be made private (") + std::strerror(errno) + ")";
      return;
    }
    if (::mount("nebrix-noacl", path_.c_str(), "ramfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0) {
      skipped_ = std::string("no ramfs could be mounted (") + std::strerror(errno) + ")";
      return;
    }
    mounted_ = true;
    const auto probe = path_ / "probe";
    std::ofstream(probe) << "x";
    const std::string acl = acl_value({{acl_user_obj, 6}, {acl_group_obj, 0}, {acl_other, 0}});
    if (::setxattr(probe.c_str(), acl_access, acl.data(), acl.size(), 0) == 0) {
      skipped_ = "the mounted ramfs takes access lists";
    }
    std::filesystem::remove(probe);
  }
  NoAclFolder(const NoAclFolder&) = delete;
  NoAclFolder& operator=(const NoAclFolder&) = delete;
  ~NoAclFolder() {
    if (mounted_) {
      (void)::umount2(path_.c_str(), MNT_DETACH);
    }
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  // Why the folder is not what it should be; nothing when it is.
  const std::optional<std::string>& skipped() const { return skipped_; }

 private:
  std::filesystem::path path_;
  bool mounted_ = false;
  std::optional<std::string> skipped_;
};

// Writes the file a case replaces (what the format's opener or exporter needs there).
using WriteFile = std::function<void(const std::filesystem::path&)>;
// Replaces the file: an export onto it, or an edit and a save of it. The error, or nothing when
// it ended "done".
using ReplaceFile = std::function<std::optional<std::string>(const std::filesystem::path&)>;

// An access list another user shares: the owner reads and writes, user 65534 too, the owning
// group nothing, though the bits show 0660 (the group bits show the mask).
inline std::string shared_acl() {
  return acl_value(
      {{acl_user_obj, 6}, {acl_user, 6, 65534}, {acl_group_obj, 0}, {acl_mask, 6}, {acl_other, 0}});
}

// A folder default that would give user 65533 everything and the group and others reading.
inline std::string generous_default() {
  return acl_value(
      {{acl_user_obj, 7}, {acl_user, 7, 65533}, {acl_group_obj, 5}, {acl_mask, 7}, {acl_other, 5}});
}

// Replaces, by `replace`, a file `write` made, in each case: without `no_acl`, a plain 0640
// file, a file with the shared list, and each of those in a folder with a generous default list;
// with `no_acl`, a plain file on that file system without lists. Each keeps exactly its owner,
// group, bits, list (or none: not the folder's) and user attribute, and was replaced (a new
// inode). A machine that cannot make the cases skips the test.
inline void expect_access_kept(const std::filesystem::path& dir, const NoAclFolder* no_acl,
                               const std::string& ext, const WriteFile& write,
                               const ReplaceFile& replace) {
  namespace fs = std::filesystem;
  struct Case {
    const char* name;
    fs::path folder;
    bool acl;
  };
  std::vector<Case> cases;
  if (no_acl != nullptr) {
    if (no_acl->skipped()) {
      GTEST_SKIP() << "no file system without access lists: " << *no_acl->skipped();
    }
    cases.push_back({"file on a file system without access lists", no_acl->path(), false});
  } else {
    const fs::path plain = dir / "plain";
    const fs::path defaulted = dir / "defaulted";
    fs::create_directories(plain);
    fs::create_directories(defaulted);
    const std::string def = generous_default();
    if (::setxattr(defaulted.c_str(), acl_default, def.data(), def.size(), 0) != 0) {
      GTEST_SKIP() << "the test folder takes no access lists (" << std::strerror(errno) << ")";
    }
    cases = {{"plain file", plain, false},
             {"file with an access list", plain, true},
             {"plain file under a default list", defaulted, false},
             {"file with an access list under a default list", defaulted, true}};
  }
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = c.folder / ("case" + std::to_string(n++) + "." + ext);
    write(file);
    // A file made under a default list has one of its own; a plain file there has none.
    (void)::removexattr(file.c_str(), acl_access);
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    if (c.acl) {
      const std::string acl = shared_acl();
      ASSERT_EQ(::setxattr(file.c_str(), acl_access, acl.data(), acl.size(), 0), 0);
    }
    const std::string note = "kept";
    const bool noted = ::setxattr(file.c_str(), "user.note", note.data(), note.size(), 0) == 0;
    EXPECT_EQ(noted, no_acl == nullptr || c.folder != no_acl->path())
        << "user attributes: " << std::strerror(errno);
    const Access before = access_of(file);
    EXPECT_EQ(before.mode, c.acl ? 0660u : 0640u);
    struct stat old{};
    ASSERT_EQ(::stat(file.c_str(), &old), 0);

    EXPECT_EQ(replace(file).value_or("done"), "done");
    struct stat now{};
    ASSERT_EQ(::lstat(file.c_str(), &now), 0);
    EXPECT_TRUE(S_ISREG(now.st_mode));
    EXPECT_NE(now.st_ino, old.st_ino) << "the file was not replaced";
    EXPECT_EQ(access_of(file), before);
  }
}

// Exports `format` through `replace` to a new name in a plain folder, under a default list and
// on a file system without lists: each new file gets the bits and list a file created there with
// mode 0666 gets (the reference, made beside it by open(2)).
inline void expect_new_file_as_created(const std::filesystem::path& dir, const NoAclFolder& no_acl,
                                       const std::string& ext, const ReplaceFile& replace) {
  namespace fs = std::filesystem;
  const auto old_mask = ::umask(027);
  const fs::path plain = dir / "new-plain";
  const fs::path defaulted = dir / "new-defaulted";
  fs::create_directories(plain);
  fs::create_directories(defaulted);
  const std::string def = generous_default();
  if (::setxattr(defaulted.c_str(), acl_default, def.data(), def.size(), 0) != 0) {
    ::umask(old_mask);
    GTEST_SKIP() << "the test folder takes no access lists (" << std::strerror(errno) << ")";
  }
  std::vector<fs::path> folders = {plain, defaulted};
  if (!no_acl.skipped()) {
    folders.push_back(no_acl.path());
  }
  for (const auto& folder : folders) {
    SCOPED_TRACE(folder.filename().string());
    const fs::path reference = folder / ("reference." + ext);
    const int fd = ::open(reference.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    ASSERT_GE(fd, 0);
    ::close(fd);
    const fs::path file = folder / ("new." + ext);
    EXPECT_EQ(replace(file).value_or("done"), "done");
    const Access want = access_of(reference);
    EXPECT_EQ(access_of(file), want);
    if (folder == defaulted) {
      // The folder's default, cut to 0666: user 65533 may read and write, not more.
      EXPECT_EQ(want.acl, acl_value({{acl_user_obj, 6},
                                     {acl_user, 7, 65533},
                                     {acl_group_obj, 5},
                                     {acl_mask, 6},
                                     {acl_other, 4}}));
    } else {
      EXPECT_EQ(want.mode, 0640u);
    }
  }
  ::umask(old_mask);
}

// A name of `bytes` bytes: `lead` ASCII letters, then three-byte characters, ASCII filling up to
// the extension. Leads 0, 1 and 2 put a temporary's cut inside a character for any cut length.
inline std::string wide_name(std::size_t bytes, std::size_t lead, const std::string& ext) {
  const std::string dot_ext = "." + ext;
  std::string name(lead, 'w');
  const std::string cjk = "\xe8\xa1\xa8";  // one character, three bytes
  while (name.size() + cjk.size() + dot_ext.size() <= bytes) {
    name += cjk;
  }
  name.append(bytes - name.size() - dot_ext.size(), 'x');
  return name + dot_ext;
}

// Names of 230, 240, 250 and 255 bytes in ASCII, and of 255 and 254 bytes mostly of three-byte
// characters, each written by `write` in `dir` and replaced by `replace`: done, replaced (a new
// inode), and nothing but the file left.
inline void expect_long_names_replaced(const std::filesystem::path& dir, const std::string& ext,
                                       const WriteFile& write, const ReplaceFile& replace) {
  namespace fs = std::filesystem;
  const std::string dot_ext = "." + ext;
  auto ascii = [&](std::size_t bytes) {
    return std::string(bytes - dot_ext.size(), 'n') + dot_ext;
  };
  int n = 0;
  for (const std::string& name :
       {ascii(230), ascii(240), ascii(250), ascii(255), wide_name(255, 0, ext),
        wide_name(255, 1, ext), wide_name(254, 2, ext)}) {
    SCOPED_TRACE(std::to_string(name.size()) + " bytes, " + name.substr(0, 3));
    const fs::path folder = dir / ("long-" + std::to_string(n++));
    fs::create_directories(folder);
    const fs::path file = folder / name;
    write(file);
    struct stat old{};
    ASSERT_EQ(::stat(file.c_str(), &old), 0);
    EXPECT_EQ(replace(file).value_or("done"), "done");
    struct stat now{};
    ASSERT_EQ(::stat(file.c_str(), &now), 0);
    EXPECT_NE(now.st_ino, old.st_ino) << "the file was not replaced";
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) {
      names.push_back(e.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{name});
  }
}

}  // namespace nebrix::testing
