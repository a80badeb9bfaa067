// Who may open a staged file, asked of the kernel by a child process that becomes each user in
// turn: at every step of the staging (made, owner taken, attributes, list, bits, just before the
// rename) the temporary is open to nobody the replaced file shut out, and the finished file gives
// no one more than the old one did, also where its owner or group cannot be kept.
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "brookvault/access_copy.hpp"
#include "brookvault/folder_file_helper.hpp"
#include "brookvault/staged_file.hpp"
#include "brookvault/table_save.hpp"
#include "brookvault/table_scan.hpp"
#include "peers/acl_targets.hpp"

namespace fs = std::filesystem;
namespace sf = nebrix::staged_file;
namespace ac = nebrix::access_copy;
namespace t = nebrix::testing;

namespace {

constexpr uid_t nobody = 65534;

struct Who {
  const char* name;
  uid_t uid;
  std::vector<gid_t> groups;  // the first is the primary group
};

// The owner of the replaced files, a member of their group, a user their list names, members of
// the groups a non-root writer's files fall to, a user a folder's default names, and a stranger.
const std::vector<Who>& everyone() {
  static const std::vector<Who> all = {{"the owner", 4100, {4100}},
                                       {"a member of the file's group", 4201, {4200}},
                                       {"the user the list names", 4300, {4300}},
                                       {"a member of group 1", 4401, {1}},
                                       {"a member of nobody's group", 4501, {nobody}},
                                       {"the user the folder's default names", 4600, {4600}},
                                       {"a stranger", 4700, {4700}}};
  return all;
}

// 1: `who` may open `p` for reading, 2: for writing. Asked by a child that becomes `who`
// (raw calls only: the parent may have threads). A writer that kept root as its saved id
// becomes root again first.
int opens(const fs::path& p, const Who& who) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::syscall(SYS_setresuid, 0, 0, 0) != 0 ||
        ::syscall(SYS_setgroups, who.groups.size(), who.groups.data()) != 0 ||
        ::syscall(SYS_setresgid, who.groups[0], who.groups[0], who.groups[0]) != 0 ||
        ::syscall(SYS_setresuid, who.uid, who.uid, who.uid) != 0) {
      ::_exit(100);
    }
    int bits = 0;
    for (const auto& [flag, bit] : {std::pair{O_RDONLY, 1}, std::pair{O_WRONLY, 2}}) {
      const int fd = ::open(p.c_str(), flag | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
      if (fd >= 0) {
        bits |= bit;
        ::close(fd);
      }
    }
    ::_exit(bits);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

std::vector<int> opens_for_everyone(const fs::path& p) {
  std::vector<int> out;
  for (const auto& who : everyone()) {
    out.push_back(opens(p, who));
  }
  return out;
}

std::string what(int bits) {
  return bits == 3 ? "read and write" : bits == 2 ? "write" : bits == 1 ? "read" : "nothing";
}

// Where someone may open `now` for more than `before` allowed, one line each.
std::string wider(const std::vector<int>& now, const std::vector<int>& before) {
  std::string out;
  for (std::size_t i = 0; i < now.size(); ++i) {
    if ((now[i] & ~before[i]) != 0) {
      out += std::string(everyone()[i].name) + " may " + what(now[i]) + ", had " + what(before[i]) +
             "; ";
    }
  }
  return out;
}

// Probes the temporary at every step of the staging against what the replaced file allowed,
// for as long as it lives: `faults` names each step where it was more open, `seen` every step.
class WindowWatch {
 public:
  explicit WindowWatch(std::vector<int> allowed)
      : allowed_(std::move(allowed)),
        created_(sf::Stage::created, probe("made")),
        before_rename_(sf::Stage::before_rename, probe("before the rename")),
        owner_(ac::Stage::owner_taken, probe("owner taken")),
        attributes_(ac::Stage::attributes_taken, probe("attributes taken")),
        list_(ac::Stage::list_taken, probe("list taken")),
        bits_(ac::Stage::bits_taken, probe("bits taken")) {}
  std::string faults;
  std::string seen;

 private:
  std::function<void(int)> probe(const char* step) {
    return [this, step](int fd) {
      seen += std::string(step) + "; ";
      const fs::path tmp = fs::read_symlink("/proc/self/fd/" + std::to_string(fd));
      if (auto w = wider(opens_for_everyone(tmp), allowed_); !w.empty()) {
        faults += std::string(step) + ": " + w + "\n";
      }
    };
  }
  std::vector<int> allowed_;
  sf::Holds::Hold created_;
  sf::Holds::Hold before_rename_;
  ac::Holds::Hold owner_;
  ac::Holds::Hold attributes_;
  ac::Holds::Hold list_;
  ac::Holds::Hold bits_;
};

// One writer of a user's file: the error, or nothing when the file was replaced.
using Writer = std::function<std::optional<std::string>(const fs::path&)>;

std::optional<std::string> write_and_commit(sf::StagedFile& staged, const fs::path& target) {
  if (::write(staged.fd(), "new\n", 4) != 4) {
    return std::string("write failed");
  }
  if (auto s = staged.sync(); !s) {
    return s.error();
  }
  auto c = staged.commit_created(target);
  return c ? std::nullopt : std::optional(c.error());
}

// An export onto the name.
std::optional<std::string> export_over(const fs::path& target) {
  auto staged = sf::StagedFile::for_export(target, "export: ");
  if (!staged) {
    return staged.error();
  }
  return write_and_commit(*staged, target);
}

// A Parquet save's: through the door with the save's leads.
std::optional<std::string> save_keeping(const fs::path& target) {
  auto staged = sf::StagedFile::for_export(
      target, "Could not save the file: ", "Cannot create the new file: ");
  if (!staged) {
    return staged.error();
  }
  return write_and_commit(*staged, target);
}

// A CSV or JSON Lines save's rewrite: the original read whole, the new text, the rename.
std::optional<std::string> rewrite(const fs::path& target) {
  std::ifstream in(target, std::ios::binary);
  const std::string old((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  nebrix::table_scan::PieceFeeder feeder(0);
  feeder.feed(old.data(), old.size());
  auto rw = nebrix::table_save::Rewrite::open(target, feeder.finish(), old.size());
  if (!rw) {
    return rw.error();
  }
  char buf[256];
  while (rw->read(buf, sizeof buf) > 0) {
  }
  rw->out().put("new\n");
  auto c = rw->commit();
  return c ? std::nullopt : std::optional(c.error());
}

// Runs `write` on `target` in a child that acts as `as` (its uid and groups, root kept as the
// saved id so that the probes can become other users) with a WindowWatch allowing `allowed`.
// Answers the child's report: the writer's error, the steps seen and the faults.
struct Report {
  std::string error;
  std::string seen;
  std::string faults;
};
Report run_as(const Who& as, const Writer& write, const fs::path& target,
              const std::vector<int>& allowed) {
  int pipe_fds[2];
  EXPECT_EQ(::pipe(pipe_fds), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    std::string out;
    if (as.uid != 0 && (::syscall(SYS_setgroups, as.groups.size(), as.groups.data()) != 0 ||
                        ::syscall(SYS_setresgid, as.groups[0], as.groups[0], 0) != 0 ||
                        ::syscall(SYS_setresuid, as.uid, as.uid, 0) != 0)) {
      out = std::string("cannot act as the writer: ") + std::strerror(errno) + "\n\n";
    } else {
      WindowWatch watch(allowed);
      out = write(target).value_or("") + "\n" + watch.seen + "\n" + watch.faults;
    }
    const char* at = out.data();
    std::size_t left = out.size();
    while (left > 0) {
      const ssize_t n = ::write(pipe_fds[1], at, left);
      if (n <= 0) {
        break;
      }
      at += n;
      left -= static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string got;
  char buf[4096];
  for (ssize_t n = 0; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) {
    got.append(buf, static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  ::waitpid(pid, nullptr, 0);
  Report r;
  const auto first = got.find('\n');
  const auto second = first == std::string::npos ? first : got.find('\n', first + 1);
  if (second == std::string::npos) {
    r.error = "the writer's child reported nothing";
    return r;
  }
  r.error = got.substr(0, first);
  r.seen = got.substr(first + 1, second - first - 1);
  r.faults = got.substr(second + 1);
  return r;
}

// A folder everyone may pass through, fresh for each test.
class Folder {
 public:
  Folder() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ = fs::temp_directory_path() /
            ("nebrix-staged-" + std::to_string(::getpid()) + "-" + info->name());
    fs::remove_all(path_);
    fs::create_directories(path_);
    ::chmod(path_.c_str(), 0755);
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  // A subfolder `name` of group `gid` and mode `mode`, with `default_acl` when given.
  fs::path sub(const std::string& name, gid_t gid, mode_t mode,
               const std::optional<std::string>& default_acl = std::nullopt) const {
    const fs::path p = path_ / name;
    fs::create_directories(p);
    EXPECT_EQ(::chown(p.c_str(), 0, gid), 0);
    EXPECT_EQ(::chmod(p.c_str(), mode), 0);
    if (default_acl) {
      EXPECT_EQ(::setxattr(p.c_str(), t::acl_default, default_acl->data(), default_acl->size(), 0),
                0)
          << std::strerror(errno);
    }
    return p;
  }

 private:
  fs::path path_;
};

// A file `p` of `uid`:`gid` with `mode`, and `acl` when given, holding a line.
void make_file(const fs::path& p, uid_t uid, gid_t gid, mode_t mode,
               const std::optional<std::string>& acl = std::nullopt) {
  std::ofstream(p) << "old\n";
  (void)::removexattr(p.c_str(), t::acl_access);  // none of a folder's default
  ASSERT_EQ(::chown(p.c_str(), uid, gid), 0);
  ASSERT_EQ(::chmod(p.c_str(), mode), 0);
  if (acl) {
    ASSERT_EQ(::setxattr(p.c_str(), t::acl_access, acl->data(), acl->size(), 0), 0)
        << std::strerror(errno);
  }
}

// The owner reads and writes, user 4300 too, the owning group nothing though the bits show 0660.
std::string shared_acl() {
  return t::acl_value({{t::acl_user_obj, 6},
                       {t::acl_user, 6, 4300},
                       {t::acl_group_obj, 0},
                       {t::acl_mask, 6},
                       {t::acl_other, 0}});
}

// A folder default giving user 4600 everything, the group and others reading.
std::string generous_default() {
  return t::acl_value({{t::acl_user_obj, 7},
                       {t::acl_user, 7, 4600},
                       {t::acl_group_obj, 5},
                       {t::acl_mask, 7},
                       {t::acl_other, 5}});
}

// Skips a test on a machine where a child cannot act as another user or a folder takes no list.
bool can_probe(const fs::path& dir) {
  const fs::path probe = dir / "probe";
  std::ofstream(probe) << "x";
  ::chmod(probe.c_str(), 0600);
  const std::string acl = shared_acl();
  const bool lists = ::setxattr(probe.c_str(), t::acl_access, acl.data(), acl.size(), 0) == 0;
  const bool users = opens(probe, everyone()[6]) == 0 && opens(probe, everyone()[2]) == 3;
  fs::remove(probe);
  return lists && users;
}

// The page's save of bytes to a file.
std::optional<std::string> save_bytes(const fs::path& target) {
  const std::string text = "new\n";
  const std::vector<std::uint8_t> bytes(text.begin(), text.end());
  auto saved = nebrix::folder_file_helper::save_file_to_disk(target.string(), bytes);
  return saved ? std::nullopt : std::optional(saved.error());
}

struct Op {
  const char* name;
  Writer write;
  bool staged;  // through StagedFile, whose steps before and after take the access are seen too
};
const std::vector<Op>& ops() {
  static const std::vector<Op> all = {{"export", export_over, true},
                                      {"save keeping the target's access", save_keeping, true},
                                      {"rewrite", rewrite, true},
                                      {"the page's save of bytes", save_bytes, false}};
  return all;
}

}  // namespace

// Root replaces 4100:4200's file, with or without the shared list, in a plain folder and under
// a generous default: at no step may the file's group, the default's user or a stranger open the
// temporary, and the finished file lets each user do exactly what the old one did.
TEST(StagedAccess, TheTemporaryIsNeverMoreOpenThanTheFileItReplaces_Issue63) {
  const Folder root;
  if (!can_probe(root.sub("probe", 0, 0755))) {
    GTEST_SKIP() << "no access lists here, or a child cannot act as another user";
  }
  const fs::path plain = root.sub("plain", 0, 0755);
  const fs::path defaulted = root.sub("defaulted", 0, 0755, generous_default());
  const Who as_root{"root", 0, {0}};
  int n = 0;
  for (const auto& op : ops()) {
    for (const auto& [folder_name, folder] :
         {std::pair{"plain", plain}, {"defaulted", defaulted}}) {
      for (const bool with_list : {false, true}) {
        SCOPED_TRACE(std::string(op.name) + " in a " + folder_name + " folder" +
                     (with_list ? ", with the shared list" : ""));
        const fs::path file = folder / ("case" + std::to_string(n++) + ".csv");
        make_file(file, 4100, 4200, 0640, with_list ? std::optional(shared_acl()) : std::nullopt);
        const auto before = opens_for_everyone(file);
        const Report r = run_as(as_root, op.write, file, before);
        EXPECT_EQ(r.error, "");
        EXPECT_NE(r.seen.find("bits taken; "), std::string::npos) << r.seen;
        if (op.staged) {
          EXPECT_NE(r.seen.find("before the rename; "), std::string::npos) << r.seen;
        }
        EXPECT_EQ(r.faults, "");
        EXPECT_EQ(opens_for_everyone(file), before);
        EXPECT_EQ(t::access_of(file).acl, with_list ? std::optional(shared_acl()) : std::nullopt);
      }
    }
  }
}

// Nobody exports over root's 0640 file, which nobody may not write, in a setgid folder of group 1
// and in a plain one: refused with the door's sentence, never replaced by a rename around its
// permissions, so the file keeps its owner, group, bits and list, and nobody opens no more of it.
TEST(StagedAccess, AnotherUsersFileTheUserMayNotWriteIsRefusedAndKept_Issue67) {
  const Folder root;
  if (!can_probe(root.sub("probe", 0, 0755))) {
    GTEST_SKIP() << "no access lists here, or a child cannot act as another user";
  }
  const Who as_nobody{"nobody", nobody, {nobody}};
  struct Case {
    const char* name;
    fs::path folder;
    std::optional<std::string> acl;
  };
  const std::vector<Case> cases = {
      {"setgid folder of group 1", root.sub("setgid", 1, 02777), std::nullopt},
      {"plain folder", root.sub("plain", 0, 0777), std::nullopt},
      {"setgid folder, a list giving the group read", root.sub("setgid-acl", 1, 02777),
       t::acl_value({{t::acl_user_obj, 6},
                     {t::acl_user, 6, 4300},
                     {t::acl_group_obj, 4},
                     {t::acl_mask, 6},
                     {t::acl_other, 0}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = c.folder / "report.csv";
    make_file(file, 0, 0, 0640, c.acl);
    const auto before = opens_for_everyone(file);
    const t::Access access = t::access_of(file);
    const Report r = run_as(as_nobody, export_over, file, before);
    EXPECT_EQ(r.error, "export: '" + file.string() +
                           "' is another user's file that you may not write. Choose another file "
                           "name.");
    EXPECT_EQ(r.seen, "");
    EXPECT_EQ(r.faults, "");
    EXPECT_EQ(t::access_of(file), access);
    EXPECT_EQ(opens_for_everyone(file), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(c.folder), fs::directory_iterator()), 1);
  }
}

// A setuid or setgid bit never survives a write through the door: not root's, which keeps the
// owner, not nobody's, who may write the file and writes it in place, not even the owner's. The
// same through every writer.
TEST(StagedAccess, SetuidAndSetgidNeverSurviveAChangeOfOwnerOrGroup_Issue63) {
  const Folder root;
  if (!can_probe(root.sub("probe", 0, 0755))) {
    GTEST_SKIP() << "no access lists here, or a child cannot act as another user";
  }
  const fs::path folder = root.sub("open", 0, 0777);
  struct Case {
    Who as;
    mode_t mode;
    mode_t want;
    uid_t owner;
  };
  const std::vector<Case> cases = {
      {{"root", 0, {0}}, 06755, 0755, 4100},
      {{"nobody", nobody, {nobody}}, 04757, 0757, 4100},
      {{"nobody", nobody, {nobody}}, 02757, 0757, 4100},
      {{"nobody", nobody, {nobody}}, 06757, 0757, 4100},
      {{"the owner", 4100, {4200}}, 06755, 0755, 4100},
  };
  int n = 0;
  for (const auto& op : ops()) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(op.name) + " by " + c.as.name + " over mode 0" +
                   fmt::format("{:o}", c.mode));
      const fs::path file = folder / ("prog" + std::to_string(n++));
      make_file(file, 4100, 4200, c.mode);
      const Report r = run_as(c.as, op.write, file, opens_for_everyone(file));
      EXPECT_EQ(r.error, "");
      struct stat st{};
      ASSERT_EQ(::stat(file.c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, c.owner);
      EXPECT_EQ(st.st_mode & 07777, c.want) << fmt::format("0{:o}", st.st_mode & 07777);
    }
  }
}
