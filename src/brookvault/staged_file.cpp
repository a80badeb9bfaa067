#include "brookvault/staged_file.hpp"

#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <limits>
#include <system_error>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace nebrix::staged_file {

namespace {

std::string sys_text(int err) { return std::error_code(err, std::generic_category()).message(); }

// The list the signal handler reads: fixed slots, so the handler only loads atomics and calls
// unlink. 0: free, 1: being filled, 2: listed.
struct Slot {
  std::atomic<int> state{0};
  std::array<char, 4096> path{};
};
constexpr std::size_t slot_count = 128;
std::array<Slot, slot_count>& slots() {
  static std::array<Slot, slot_count> s;
  return s;
}

struct sigaction previous_term{};
struct sigaction previous_int{};

void on_signal(int sig) {
  const int saved = errno;
  for (auto& slot : slots()) {
    if (slot.state.load() == 2) {
      ::unlink(slot.path.data());
    }
  }
  const struct sigaction& before = sig == SIGTERM ? previous_term : previous_int;
  if ((before.sa_flags & SA_SIGINFO) == 0 && before.sa_handler != SIG_DFL &&
      before.sa_handler != SIG_IGN) {
    errno = saved;
    before.sa_handler(sig);
    return;
  }
  // Installed with SA_RESETHAND: the signal, raised again, now ends the process as before.
  ::raise(sig);
  errno = saved;
}

// The creation mask, read without setting it: umask(2) can only swap it, and a swap would hand
// files other threads create meanwhile a mask of its own. Unreadable, it counts as private.
mode_t creation_mask() {
  constexpr mode_t fallback = 077;
  std::FILE* f = std::fopen("/proc/self/status", "re");
  if (f == nullptr) {
    return fallback;
  }
  mode_t mask = fallback;
  char line[256];
  constexpr std::string_view key = "Umask:";
  while (std::fgets(line, sizeof line, f) != nullptr) {
    std::string_view text(line);
    if (!text.starts_with(key)) {
      continue;
    }
    text.remove_prefix(key.size());
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
      text.remove_prefix(1);
    }
    unsigned value = 0;
    if (auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 8);
        ec == std::errc() && end != text.data()) {
      mask = static_cast<mode_t>(value & 0777);
    }
    break;
  }
  std::fclose(f);
  return mask;
}

// Gives `fd` the owner and group of the file `target` describes, as far as the process may: only
// a privileged one may give a file away, and only to a group it belongs to otherwise. Before the
// mode is set, since a change of owner may clear setuid and setgid bits.
std::expected<void, std::string> take_owner(int fd, const struct stat& target) {
  struct stat own{};
  if (::fstat(fd, &own) != 0) {
    return std::unexpected(sys_text(errno));
  }
  if (own.st_uid == target.st_uid && own.st_gid == target.st_gid) {
    return {};
  }
  if (::fchown(fd, target.st_uid, target.st_gid) == 0) {
    return {};
  }
  if (errno != EPERM) {
    return std::unexpected(sys_text(errno));
  }
  if (own.st_gid != target.st_gid && ::fchown(fd, static_cast<uid_t>(-1), target.st_gid) != 0 &&
      errno != EPERM) {
    return std::unexpected(sys_text(errno));
  }
  return {};
}

constexpr const char* acl_name = "system.posix_acl_access";
constexpr const char* default_acl_name = "system.posix_acl_default";

bool unsupported(int err) { return err == ENOTSUP || err == EOPNOTSUPP; }

// Reads what `call` answers when handed a buffer, sized first by a call without one (the kernel
// bounds both: 64 KiB a list, 64 KiB a value); the errno on failure.
template <class Call>
std::expected<std::string, int> read_sized(Call&& call) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    const ssize_t size = call(nullptr, 0);
    if (size < 0) {
      return std::unexpected(errno);
    }
    std::string buf(static_cast<std::size_t>(size), '\0');
    if (size == 0) {
      return buf;
    }
    const ssize_t n = call(buf.data(), buf.size());
    if (n >= 0) {
      buf.resize(static_cast<std::size_t>(n));
      return buf;
    }
    if (errno != ERANGE) {  // ERANGE: it grew between the two calls
      return std::unexpected(errno);
    }
  }
  return std::unexpected(ERANGE);
}

// The extended attributes of the file open at one descriptor, read through it. The f*xattr calls
// refuse an O_PATH descriptor on some kernels; its /proc/self/fd entry names the same open file.
class AttrSource {
 public:
  explicit AttrSource(int fd) : fd_(fd), proc_("/proc/self/fd/" + std::to_string(fd)) {}
  std::expected<std::string, int> names() const {
    return read_sized([&](char* buf, std::size_t n) {
      const ssize_t r = ::flistxattr(fd_, buf, n);
      return r < 0 && errno == EBADF ? ::listxattr(proc_.c_str(), buf, n) : r;
    });
  }
  std::expected<std::string, int> value(const char* name) const {
    return read_sized([&](char* buf, std::size_t n) {
      const ssize_t r = ::fgetxattr(fd_, name, buf, n);
      return r < 0 && errno == EBADF ? ::getxattr(proc_.c_str(), name, buf, n) : r;
    });
  }

 private:
  int fd_;
  std::string proc_;
};

// Which attributes a file that replaces another takes from it. Those that decide who may read
// and write it must come along; the security and trusted classes, which only a privileged process
// may set, where they can; file capabilities are a privilege, never handed on, and the other
// system names are the file system's own (a default ACL is a folder's).
enum class Keep { must, may, never };
Keep keep_rule(std::string_view name) {
  if (name == acl_name || name.starts_with("user.")) {
    return Keep::must;
  }
  if (name == "security.capability") {
    return Keep::never;
  }
  if (name.starts_with("security.") || name.starts_with("trusted.")) {
    return Keep::may;
  }
  return Keep::never;
}

std::string not_kept(std::string_view name, int err) {
  if (name == acl_name) {
    return "the access list (ACL) of the file it replaces could not be copied: " + sys_text(err);
  }
  return fmt::format("the extended attribute {} of the file it replaces could not be copied: {}",
                     name, sys_text(err));
}

struct Attr {
  std::string name;
  std::string value;
};

// The attributes of the file open at `fd` that a file replacing it takes; none on a file system
// without them.
std::expected<std::vector<Attr>, std::string> attributes_to_keep(int fd) {
  const AttrSource source(fd);
  auto names = source.names();
  if (!names) {
    if (unsupported(names.error())) {
      return std::vector<Attr>{};
    }
    return std::unexpected("the extended attributes of the file it replaces could not be read: " +
                           sys_text(names.error()));
  }
  std::vector<Attr> out;
  std::string_view list = *names;
  while (!list.empty()) {
    const auto end = list.find('\0');
    const std::string name(list.substr(0, end));
    list.remove_prefix(end == std::string_view::npos ? list.size() : end + 1);
    const Keep rule = keep_rule(name);
    if (name.empty() || rule == Keep::never) {
      continue;
    }
    auto value = source.value(name.c_str());
    if (value) {
      out.push_back({name, std::move(*value)});
    } else if (rule == Keep::must && value.error() != ENODATA) {  // ENODATA: removed meanwhile
      return std::unexpected(not_kept(name, value.error()));
    }
  }
  return out;
}

// Gives `fd` the attributes `attrs` but the access list, before its mode: a user attribute needs
// the right to write the file, which the replaced file's bits may not give.
std::expected<void, std::string> put_attributes(int fd, const std::vector<Attr>& attrs) {
  for (const auto& a : attrs) {
    if (a.name != acl_name &&
        ::fsetxattr(fd, a.name.c_str(), a.value.data(), a.value.size(), 0) != 0 &&
        keep_rule(a.name) == Keep::must) {
      return std::unexpected(not_kept(a.name, errno));
    }
  }
  return {};
}

// Gives `fd` the access list among `attrs`, after its mode, since setting a list sets the bits;
// or none, where the folder's default put one on the new file and the replaced file had none.
std::expected<void, std::string> put_acl(int fd, const std::vector<Attr>& attrs) {
  for (const auto& a : attrs) {
    if (a.name == acl_name) {
      if (::fsetxattr(fd, acl_name, a.value.data(), a.value.size(), 0) != 0) {
        return std::unexpected(not_kept(acl_name, errno));
      }
      return {};
    }
  }
  if (::fremovexattr(fd, acl_name) != 0 && errno != ENODATA && !unsupported(errno)) {
    return std::unexpected(not_kept(acl_name, errno));
  }
  return {};
}

// For `fd`, which replaces the file open at `original`: its owner and group, its attributes,
// its mode under `bits`, then its access list (see take_owner_and_mode).
std::expected<void, std::string> take_over(int fd, int original, mode_t bits) {
  struct stat st{};
  if (::fstat(original, &st) != 0) {
    return std::unexpected(sys_text(errno));
  }
  auto attrs = attributes_to_keep(original);
  if (!attrs) {
    return std::unexpected(attrs.error());
  }
  if (auto owner = take_owner(fd, st); !owner) {
    return owner;
  }
  if (auto put = put_attributes(fd, *attrs); !put) {
    return put;
  }
  if (::fchmod(fd, st.st_mode & bits) != 0) {
    return std::unexpected(sys_text(errno));
  }
  return put_acl(fd, *attrs);
}

// Tags of the entries of an access list as the kernel gives it: a 4-byte version (2), then per
// entry a 2-byte tag, 2-byte permissions and a 4-byte id, little-endian.
constexpr unsigned acl_user_obj = 0x01;
constexpr unsigned acl_group_obj = 0x04;
constexpr unsigned acl_mask = 0x10;
constexpr unsigned acl_other = 0x20;
constexpr std::size_t acl_header = 4;
constexpr std::size_t acl_entry = 8;

unsigned load16(const std::string& b, std::size_t at) {
  return static_cast<unsigned char>(b[at]) |
         (static_cast<unsigned>(static_cast<unsigned char>(b[at + 1])) << 8);
}

// The access list a file created with `mode` gets from a folder's default list `def`: the owner,
// mask (the group's entry when there is no mask) and other entries cut to the mode's bits, as the
// kernel does; nothing when `def` is not a list.
std::optional<std::string> created_acl(std::string def, mode_t mode) {
  if (def.size() < acl_header || (def.size() - acl_header) % acl_entry != 0 ||
      load16(def, 0) != 2 || load16(def, 2) != 0) {
    return std::nullopt;
  }
  bool has_mask = false;
  for (std::size_t at = acl_header; at < def.size(); at += acl_entry) {
    has_mask = has_mask || load16(def, at) == acl_mask;
  }
  for (std::size_t at = acl_header; at < def.size(); at += acl_entry) {
    const unsigned tag = load16(def, at);
    unsigned allowed = 7;
    if (tag == acl_user_obj) {
      allowed = (mode >> 6) & 7;
    } else if (tag == acl_mask || (tag == acl_group_obj && !has_mask)) {
      allowed = (mode >> 3) & 7;
    } else if (tag == acl_other) {
      allowed = mode & 7;
    }
    def[at + 2] = static_cast<char>(static_cast<unsigned char>(def[at + 2]) & allowed);
  }
  return def;
}

// What a file created in `dir` with mode 0666 gets, given to `fd`: the folder's default access
// list cut to that mode where it has one (the creation mask does not apply then), 0666 under the
// creation mask otherwise.
std::expected<void, std::string> take_created_mode(int fd, const std::filesystem::path& dir) {
  constexpr mode_t created = 0666;
  std::optional<std::string> acl;
  const int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    if (auto def = AttrSource(dfd).value(default_acl_name); def && !def->empty()) {
      acl = created_acl(std::move(*def), created);
    }
    ::close(dfd);
  }
  if (acl) {
    if (::fsetxattr(fd, acl_name, acl->data(), acl->size(), 0) != 0) {
      return std::unexpected("the folder's default access list (ACL) could not be applied: " +
                             sys_text(errno));
    }
    return {};
  }
  if (::fchmod(fd, created & ~creation_mask()) != 0) {
    return std::unexpected(sys_text(errno));
  }
  return {};
}

std::string not_regular(const std::filesystem::path& target, mode_t mode) {
  const char* kind = S_ISCHR(mode)    ? "a character device"
                     : S_ISBLK(mode)  ? "a block device"
                     : S_ISFIFO(mode) ? "a named pipe"
                     : S_ISSOCK(mode) ? "a socket"
                     : S_ISDIR(mode)  ? "a folder"
                                      : "a special file";
  return fmt::format(
      "Could not write the export: '{}' is {}, not a regular file. Choose another file name.",
      target.string(), kind);
}

// One O_PATH descriptor of what `path` names, `flags` added, and its fstat: O_PATH opens nothing,
// so a FIFO never blocks, a device sees no open, and no read or write right is needed.
struct Look {
  int fd;
  struct stat st;
};
std::optional<Look> look_at(const std::filesystem::path& path, int flags) {
  const int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC | flags);
  if (fd < 0) {
    return std::nullopt;
  }
  struct stat st{};
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  return Look{fd, st};
}

// What stands at an export's target name (see StagedFile::for_export): a descriptor of the
// regular file there, -1 for nothing, or the refusal.
std::expected<int, std::string> judge_export_target(const std::filesystem::path& target) {
  const auto here = look_at(target, O_NOFOLLOW);
  if (!here) {
    return -1;
  }
  if (S_ISREG(here->st.st_mode)) {
    return here->fd;
  }
  ::close(here->fd);
  if (!S_ISLNK(here->st.st_mode)) {
    return std::unexpected(not_regular(target, here->st.st_mode));
  }
  // Only looked through to word a refusal; the export replaces the link itself.
  if (const auto named = look_at(target, 0)) {
    ::close(named->fd);
    if (!S_ISREG(named->st.st_mode)) {
      return std::unexpected(not_regular(target, named->st.st_mode));
    }
  }
  return -1;
}

constexpr std::string_view temp_mark = ".tmp-";
constexpr std::size_t stamp_digits = 16;
constexpr std::size_t digest_bytes = 9;  // "~" and 8 hex digits

// The bytes of a temporary's name left for the part of the target's name, for a writer whose
// process id has `pid_digits` digits: the rest is ".", the mark, the id, "-" and the stamp.
std::size_t room_for_name(std::size_t name_max, std::size_t pid_digits) {
  const std::size_t fixed = 1 + temp_mark.size() + pid_digits + 1 + stamp_digits;
  return name_max > fixed ? name_max - fixed : 0;
}

// FNV-1a: the same digest in every build, so a later run still knows an older run's names.
std::uint32_t digest(std::string_view s) {
  std::uint32_t h = 2166136261u;
  for (char c : s) {
    h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  }
  return h;
}

// The part of `name` a temporary's name holds when `room` bytes are left for it: all of it, or
// its beginning cut before a UTF-8 sequence (never inside one) and the digest of the whole.
std::string copied_part(std::string_view name, std::size_t room) {
  if (name.size() <= room) {
    return std::string(name);
  }
  const bool tagged = room > digest_bytes;
  std::size_t cut = tagged ? room - digest_bytes : room;
  // Back over at most three continuation bytes, to the sequence's first byte.
  for (int i = 0; i < 3 && cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80; ++i) {
    --cut;
  }
  std::string part(name.substr(0, cut));
  if (tagged) {
    part += fmt::format("~{:08x}", digest(name));
  }
  return part;
}

// The longest file name the file system holding `dir` takes.
std::size_t name_max_of(const std::filesystem::path& dir) {
  const long n = ::pathconf(dir.empty() ? "." : dir.c_str(), _PC_NAME_MAX);
  return n > 0 ? static_cast<std::size_t>(n) : usual_name_max;
}

}  // namespace

std::filesystem::path temp_path(const std::filesystem::path& target) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  char stamp[stamp_digits + 1];
  std::snprintf(stamp, sizeof stamp, "%016llx", static_cast<unsigned long long>(ns < 0 ? 0 : ns));
  const std::string pid = std::to_string(::getpid());
  std::string name = target.filename().string();
  if (name.empty()) {
    name = "csv";
  }
  const std::filesystem::path dir = target.parent_path();
  const std::string part = copied_part(name, room_for_name(name_max_of(dir), pid.size()));
  return dir / ("." + part + std::string(temp_mark) + pid + "-" + stamp);
}

std::optional<long> temp_owner(std::string_view name, std::string_view target_name,
                               std::size_t name_max) {
  // Read from the end: 16 hex digits, "-", the process id, the mark; the rest after the leading
  // "." is the part of the target's name.
  if (target_name.empty() || name.size() < stamp_digits + 1) {
    return std::nullopt;
  }
  const std::string_view hex = name.substr(name.size() - stamp_digits);
  std::string_view rest = name.substr(0, name.size() - stamp_digits);
  if (hex.find_first_not_of("0123456789abcdef") != std::string_view::npos || !rest.ends_with('-')) {
    return std::nullopt;
  }
  rest.remove_suffix(1);
  const auto before_pid = rest.find_last_not_of("0123456789");
  if (before_pid == std::string_view::npos) {
    return std::nullopt;
  }
  const std::string_view pid = rest.substr(before_pid + 1);
  rest = rest.substr(0, before_pid + 1);
  if (!rest.ends_with(temp_mark) || !rest.starts_with('.')) {
    return std::nullopt;
  }
  rest.remove_suffix(temp_mark.size());
  rest.remove_prefix(1);
  // Exactly what temp_path writes: a decimal pid without leading zeros.
  if (pid.empty() || pid[0] == '0') {
    return std::nullopt;
  }
  long value = 0;
  auto [end, ec] = std::from_chars(pid.data(), pid.data() + pid.size(), value);
  if (ec != std::errc() || end != pid.data() + pid.size() ||
      value > std::numeric_limits<pid_t>::max()) {
    return std::nullopt;
  }
  if (rest != copied_part(target_name, room_for_name(name_max, pid.size()))) {
    return std::nullopt;
  }
  return value;
}

Live::Live(const std::filesystem::path& tmp) {
  const std::string& text = tmp.native();
  for (std::size_t i = 0; i < slot_count; ++i) {
    Slot& slot = slots()[i];
    int free = 0;
    if (!slot.state.compare_exchange_strong(free, 1)) {
      continue;
    }
    if (text.size() >= slot.path.size()) {
      slot.state.store(0);
      return;
    }
    std::memcpy(slot.path.data(), text.c_str(), text.size() + 1);
    slot.state.store(2);
    slot_ = static_cast<int>(i);
    return;
  }
}

Live::~Live() {
  if (slot_ >= 0) {
    slots()[static_cast<std::size_t>(slot_)].state.store(0);
  }
}

void Live::hold(int fd) {
  // Fresh and exclusive, so nobody else can hold it yet; a file system without locks leaves the
  // process-id check alone to guard it.
  (void)::flock(fd, LOCK_EX | LOCK_NB);
}

void install_signal_cleanup() {
  for (int sig : {SIGTERM, SIGINT}) {
    struct sigaction before{};
    if (::sigaction(sig, nullptr, &before) != 0 || before.sa_handler == SIG_IGN) {
      continue;
    }
    (sig == SIGTERM ? previous_term : previous_int) = before;
    struct sigaction act{};
    act.sa_handler = on_signal;
    ::sigemptyset(&act.sa_mask);
    act.sa_flags = SA_RESETHAND | SA_RESTART;
    ::sigaction(sig, &act, nullptr);
  }
}

std::size_t remove_stale(const std::filesystem::path& dir, std::string_view target_name) {
  if (target_name.empty()) {
    return 0;
  }
  const std::filesystem::path where = dir.empty() ? std::filesystem::path(".") : dir;
  int dfd = ::open(where.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) {
    return 0;
  }
  DIR* d = ::fdopendir(dfd);
  if (d == nullptr) {
    ::close(dfd);
    return 0;
  }
  std::size_t removed = 0;
  const long self = ::getpid();
  const long name_max = ::fpathconf(dfd, _PC_NAME_MAX);
  const std::size_t max = name_max > 0 ? static_cast<std::size_t>(name_max) : usual_name_max;
  // NOLINTNEXTLINE(concurrency-mt-unsafe): the stream is this call's own
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name(e->d_name);
    auto pid = temp_owner(name, target_name, max);
    if (!pid || *pid == self) {
      continue;
    }
    // A writer whose process still runs may be between creating the file and locking it.
    if (::kill(static_cast<pid_t>(*pid), 0) == 0 || errno != ESRCH) {
      continue;
    }
    int fd = ::openat(dfd, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      continue;
    }
    struct stat st{};
    struct stat again{};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::fstatat(dfd, e->d_name, &again, AT_SYMLINK_NOFOLLOW) == 0 && again.st_dev == st.st_dev &&
        again.st_ino == st.st_ino && ::unlinkat(dfd, e->d_name, 0) == 0) {
      ++removed;
    }
    ::close(fd);
  }
  ::closedir(d);
  return removed;
}

std::expected<void, std::string> take_owner_and_mode(int fd, int original) {
  return take_over(fd, original, 07777);
}

EarlyWriteback::EarlyWriteback(int fd, std::uint64_t from)
    : fd_(fd), told_(from), end_(from), from_(from), thread_([this](const std::stop_token& stop) {
        run(stop);
      }) {}

void EarlyWriteback::written(std::uint64_t end) {
  if (end - told_ < stretch_bytes) {
    return;
  }
  told_ = end;
  {
    const std::scoped_lock lock(mu_);
    end_ = end;
  }
  cv_.notify_one();
}

void EarlyWriteback::run(const std::stop_token& stop) {
  for (;;) {
    std::uint64_t end = 0;
    {
      std::unique_lock lock(mu_);
      if (!cv_.wait(lock, stop, [&] { return end_ > from_; })) {
        return;
      }
      end = end_;
    }
    // An error here shows again at the fsync, which reports it.
    (void)::sync_file_range(fd_, static_cast<off64_t>(from_), static_cast<off64_t>(end - from_),
                            SYNC_FILE_RANGE_WRITE);
    from_ = end;
  }
}

std::expected<StagedFile, std::string> StagedFile::create(const std::filesystem::path& target) {
  auto tmp = temp_path(target);
  Live live(tmp);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    return std::unexpected(sys_text(errno));
  }
  Live::hold(fd);
  return StagedFile(std::move(tmp), fd, std::move(live));
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : tmp_(std::move(other.tmp_)),
      fd_(other.fd_),
      done_(other.done_),
      live_(std::move(other.live_)),
      replaced_(other.replaced_) {
  other.fd_ = -1;
  other.done_ = true;
  other.replaced_ = -1;
}

StagedFile::~StagedFile() { discard(); }

std::expected<std::uint64_t, std::string> StagedFile::sync() {
  if (::fsync(fd_) != 0) {
    return std::unexpected(sys_text(errno));
  }
  struct stat st{};
  return ::fstat(fd_, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

std::expected<void, std::string> StagedFile::commit(const std::filesystem::path& target,
                                                    bool keep_mode_of_target) {
  // Through the name's links, as a write to it would go; judged and read through one descriptor.
  if (const auto original = keep_mode_of_target ? look_at(target, 0) : std::nullopt) {
    std::expected<void, std::string> kept;
    if (S_ISREG(original->st.st_mode)) {
      kept = take_owner_and_mode(fd_, original->fd);
    }
    ::close(original->fd);
    if (!kept) {
      discard();
      return kept;
    }
  }
  if (::close(fd_) != 0) {
    int e = errno;
    fd_ = -1;
    discard();
    return std::unexpected(sys_text(e));
  }
  fd_ = -1;
  if (::rename(tmp_.c_str(), target.c_str()) != 0) {
    int e = errno;
    discard();
    return std::unexpected(sys_text(e));
  }
  done_ = true;
  return {};
}

std::expected<StagedFile, std::string> StagedFile::for_export(const std::filesystem::path& target,
                                                              std::string_view lead) {
  auto standing = judge_export_target(target);
  if (!standing) {
    return std::unexpected(standing.error());
  }
  // Saves and exports that a crash or SIGKILL stopped left their temporaries in this folder.
  remove_stale(target.parent_path(), target.filename().string());
  auto staged = create(target);
  if (!staged) {
    if (*standing >= 0) {
      ::close(*standing);
    }
    return std::unexpected(std::string(lead) + staged.error());
  }
  staged->replaced_ = *standing;
  return staged;
}

std::expected<void, std::string> StagedFile::commit_created(const std::filesystem::path& target) {
  auto taken = replaced_ >= 0 ? take_over(fd_, replaced_, 0777)
                              : take_created_mode(fd_, target.parent_path());
  drop_replaced();
  if (!taken) {
    discard();
    return taken;
  }
  return commit(target, false);
}

void StagedFile::drop_replaced() {
  if (replaced_ >= 0) {
    ::close(replaced_);
    replaced_ = -1;
  }
}

void StagedFile::discard() {
  drop_replaced();
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!done_) {
    ::unlink(tmp_.c_str());
    done_ = true;
  }
}

}  // namespace nebrix::staged_file
