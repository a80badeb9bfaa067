#include "brookvault/staged_file.hpp"

#include <algorithm>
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
#include <unistd.h>

#include "platform/runtime/thread_guard.hpp"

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

// What the door says of something at a name that is not a regular file.
std::string not_regular(mode_t mode) {
  const char* kind = S_ISCHR(mode)    ? "a character device"
                     : S_ISBLK(mode)  ? "a block device"
                     : S_ISFIFO(mode) ? "a named pipe"
                     : S_ISSOCK(mode) ? "a socket"
                     : S_ISDIR(mode)  ? "a folder"
                                      : "a special file";
  return fmt::format("is {}, not a regular file", kind);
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

// The longest chain of links the door follows, as the kernel does (MAXSYMLINKS).
constexpr int max_links = 40;

// What a write of `target` writes (see the door's table): the file its links lead to, with an
// O_PATH descriptor of it and its fstat, or fd -1 for nothing there (a new file at `file`).
struct Judged {
  int fd = -1;
  struct stat st{};
  std::filesystem::path file;
};

std::filesystem::path proc_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// The link the O_PATH descriptor `fd` of a link names, read through that descriptor.
std::optional<std::filesystem::path> link_text(int fd) {
  std::string buf(4096, '\0');
  const ssize_t n = ::readlinkat(fd, "", buf.data(), buf.size());
  if (n < 0 || static_cast<std::size_t>(n) >= buf.size()) {
    return std::nullopt;
  }
  buf.resize(static_cast<std::size_t>(n));
  return std::filesystem::path(buf);
}

std::expected<Judged, std::string> judge(const std::filesystem::path& target, std::string_view lead,
                                         std::string_view system_lead) {
  std::filesystem::path at = target;
  for (int hops = 0;; ++hops) {
    const auto here = look_at(at, O_NOFOLLOW);
    if (!here) {
      const int err = errno;
      if (hops == 0) {
        // Nothing there, or a name that cannot be looked at: the temporary gives the reason.
        return Judged{-1, {}, at};
      }
      if (err == ENOENT) {
        return std::unexpected(refusal(lead, target, "is a link to a file that does not exist"));
      }
      return std::unexpected(std::string(system_lead) + sys_text(err));
    }
    if (S_ISREG(here->st.st_mode)) {
      return Judged{here->fd, here->st, at};
    }
    if (!S_ISLNK(here->st.st_mode)) {
      ::close(here->fd);
      return std::unexpected(refusal(lead, target, not_regular(here->st.st_mode)));
    }
    const auto dest = link_text(here->fd);
    ::close(here->fd);
    if (!dest) {
      return std::unexpected(std::string(system_lead) + sys_text(ENAMETOOLONG));
    }
    if (hops == max_links) {
      return std::unexpected(refusal(lead, target, "is a loop of links"));
    }
    at = dest->is_absolute() ? *dest : at.parent_path() / *dest;
  }
}

// judge(), then the user's right to write the regular file found: never got round by a rename.
std::expected<Judged, std::string> judge_for_write(const std::filesystem::path& target,
                                                   std::string_view lead,
                                                   std::string_view system_lead) {
  auto judged = judge(target, lead, system_lead);
  if (!judged || judged->fd < 0) {
    return judged;
  }
  // The descriptor's own file, whatever is at the name now; without /proc nothing is refused.
  if (::faccessat(AT_FDCWD, proc_path(judged->fd).c_str(), W_OK, AT_EACCESS) != 0 &&
      (errno == EACCES || errno == EPERM || errno == EROFS)) {
    const int err = errno;
    ::close(judged->fd);
    if (err == EROFS) {
      return std::unexpected(refusal(lead, target, "is on a read-only file system"));
    }
    return std::unexpected(refusal(lead, target,
                                   judged->st.st_uid == ::geteuid()
                                       ? "is read-only"
                                       : "is another user's file that you may not write"));
  }
  return judged;
}

// Whether a file this process makes may be given the owner and group of the file `st` describes:
// they are its own, or it is root.
bool may_keep_owner(const struct stat& st) {
  if (::geteuid() == 0) {
    return true;
  }
  if (st.st_uid != ::geteuid()) {
    return false;
  }
  if (st.st_gid == ::getegid()) {
    return true;
  }
  std::vector<gid_t> groups(static_cast<std::size_t>(std::max(0, ::getgroups(0, nullptr))));
  const int n = ::getgroups(static_cast<int>(groups.size()), groups.data());
  for (int i = 0; i < n; ++i) {
    if (groups[static_cast<std::size_t>(i)] == st.st_gid) {
      return true;
    }
  }
  return false;
}

// Writes all of `data` at `offset` of `fd`; the errno or 0.
int pwrite_all(int fd, const char* data, std::size_t size, off_t offset) {
  while (size > 0) {
    const ssize_t n = ::pwrite(fd, data, size, offset);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return n < 0 ? errno : EIO;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
    offset += n;
  }
  return 0;
}

// Copies the `size` bytes of `from` into `to` from the start and cuts `to` there; the errno or 0.
int copy_into(int from, int to, std::uint64_t size) {
  std::vector<char> buf(std::size_t{1} << 20);
  std::uint64_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(from, buf.data(), buf.size(), static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return n < 0 ? errno : EIO;
    }
    if (const int err =
            pwrite_all(to, buf.data(), static_cast<std::size_t>(n), static_cast<off_t>(done));
        err != 0) {
      return err;
    }
    done += static_cast<std::uint64_t>(n);
  }
  return ::ftruncate(to, static_cast<off_t>(size)) == 0 ? 0 : errno;
}

// Opens for writing the regular file that the O_PATH descriptor `path_fd` (fstat `st`) holds, the
// same file and no other: the errno on failure.
std::expected<int, int> reopen_for_write(int path_fd, const struct stat& st) {
  const int fd = ::open(proc_path(path_fd).c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    return std::unexpected(errno);
  }
  struct stat now{};
  if (::fstat(fd, &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino) {
    ::close(fd);
    return std::unexpected(EIO);
  }
  return fd;
}

// After a write into a file: its setuid, setgid and sticky bits go, as a replacement's do (the
// kernel drops set-id bits for a writer without the privilege to keep them, not for root).
void drop_special_bits(int fd) {
  struct stat st{};
  if (::fstat(fd, &st) == 0 && (st.st_mode & 07000) != 0) {
    (void)::fchmod(fd, st.st_mode & 0777);
  }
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

std::string refusal(std::string_view lead, const std::filesystem::path& path,
                    std::string_view what) {
  return fmt::format("{}'{}' {}. Choose another file name.", lead, path.string(), what);
}

std::expected<void, std::string> truncate_user_file(const std::filesystem::path& path,
                                                    std::uint64_t length, std::string_view lead,
                                                    std::string_view system_lead) {
  auto judged = judge_for_write(path, lead, system_lead);
  if (!judged) {
    return std::unexpected(judged.error());
  }
  if (judged->fd < 0) {
    return std::unexpected(std::string(system_lead) + sys_text(ENOENT));
  }
  remove_stale(judged->file.parent_path(), judged->file.filename().string());
  auto fd = reopen_for_write(judged->fd, judged->st);
  ::close(judged->fd);
  if (!fd) {
    return std::unexpected(std::string(system_lead) + sys_text(fd.error()));
  }
  int err = ::ftruncate(*fd, static_cast<off_t>(length)) == 0 && ::fsync(*fd) == 0 ? 0 : errno;
  drop_special_bits(*fd);
  if (::close(*fd) != 0 && err == 0) {
    err = errno;
  }
  if (err != 0) {
    return std::unexpected(std::string(system_lead) + sys_text(err));
  }
  return {};
}

std::expected<int, std::string> open_for_append(const std::filesystem::path& path,
                                                std::string_view lead,
                                                std::string_view system_lead) {
  auto judged = judge_for_write(path, lead, system_lead);
  if (!judged) {
    return std::unexpected(judged.error());
  }
  remove_stale(judged->file.parent_path(), judged->file.filename().string());
  int fd = -1;
  if (judged->fd < 0) {
    // O_EXCL: a link or file planted since the look is never written through.
    fd = ::open(judged->file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  } else {
    auto opened = reopen_for_write(judged->fd, judged->st);
    ::close(judged->fd);
    fd = opened ? ::fcntl(*opened, F_SETFL, O_APPEND) == 0 ? *opened : -1 : -1;
    if (!opened) {
      errno = opened.error();
    } else if (fd < 0) {
      const int err = errno;
      ::close(*opened);
      errno = err;
    }
  }
  if (fd < 0) {
    return std::unexpected(std::string(system_lead) + sys_text(errno));
  }
  return fd;
}

std::expected<void, std::string> remove_entry(const std::filesystem::path& path, bool recursive) {
  std::error_code ec;
  // Both act on the name itself: unlink(2) or rmdir(2), and remove_all never descends a link.
  if (recursive) {
    std::filesystem::remove_all(path, ec);
  } else if (!std::filesystem::remove(path, ec) && !ec) {
    ec = std::make_error_code(std::errc::no_such_file_or_directory);
  }
  if (ec) {
    return std::unexpected(ec.message());
  }
  return {};
}

std::expected<void, std::string> rename_entry(const std::filesystem::path& from,
                                              const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return std::unexpected(sys_text(errno));
  }
  return {};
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

std::size_t remove_stale_of(const std::filesystem::path& path) {
  auto judged = judge(path, "", "");
  if (!judged) {
    return 0;
  }
  if (judged->fd >= 0) {
    ::close(judged->fd);
  }
  return remove_stale(judged->file.parent_path(), judged->file.filename().string());
}

namespace {

// A thread running `f`, or none when the system will not start one (no room for its stack).
template <class F>
runtime::Thread thread_or_none(F f) {
  auto started = runtime::start_thread("writeback", runtime::failed_sentence, std::move(f),
                                       [](const char*) noexcept {});
  return started ? std::move(*started) : runtime::Thread{};
}

}  // namespace

EarlyWriteback::EarlyWriteback(int fd, std::uint64_t from)
    : fd_(fd),
      told_(from),
      end_(from),
      from_(from),
      // Without a thread the fsync writes it all back: the file is written all the same.
      thread_(thread_or_none([this](const std::stop_token& stop) { run(stop); })) {}

void EarlyWriteback::written(std::uint64_t end) {
  if (!thread_.joinable() || end - told_ < stretch_bytes) {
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
  // Read and write: an in-place commit reads the finished bytes back.
  int fd = ::open(tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    return std::unexpected(sys_text(errno));
  }
  Live::hold(fd);
  Holds::at(Stage::created, fd);
  return StagedFile(std::move(tmp), fd, std::move(live));
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : tmp_(std::move(other.tmp_)),
      fd_(other.fd_),
      done_(other.done_),
      target_(std::move(other.target_)),
      in_place_(other.in_place_),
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

std::expected<StagedFile, std::string> StagedFile::for_export(const std::filesystem::path& target,
                                                              std::string_view lead) {
  return for_export(target, lead, lead);
}

std::expected<StagedFile, std::string> StagedFile::for_export(const std::filesystem::path& target,
                                                              std::string_view lead,
                                                              std::string_view system_lead) {
  auto judged = judge_for_write(target, lead, system_lead);
  if (!judged) {
    return std::unexpected(judged.error());
  }
  const std::filesystem::path file = judged->file;
  // Saves and exports that a crash or SIGKILL stopped left their temporaries in this folder.
  remove_stale(file.parent_path(), file.filename().string());
  auto created = create(file);
  std::optional<StagedFile> staged;
  if (created) {
    staged.emplace(std::move(*created));
  } else if (judged->fd >= 0) {
    // A folder that takes no new name still lets the user write a file there that they may
    // write: staged unnamed elsewhere and written in place.
    std::error_code ec;
    const auto tmp_dir = std::filesystem::temp_directory_path(ec);
    const int fd =
        ec ? -1 : ::open(tmp_dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd >= 0) {
      StagedFile unnamed({}, fd, Live());
      unnamed.done_ = true;  // nothing named to remove
      unnamed.in_place_ = true;
      staged.emplace(std::move(unnamed));
    }
  }
  if (!staged) {
    if (judged->fd >= 0) {
      ::close(judged->fd);
    }
    return std::unexpected(std::string(system_lead) + created.error());
  }
  staged->replaced_ = judged->fd;
  staged->target_ = file;
  // Its other names keep sharing its content; another user's file stays theirs.
  staged->in_place_ = staged->in_place_ ||
                      (judged->fd >= 0 && (judged->st.st_nlink > 1 || !may_keep_owner(judged->st)));
  return std::move(*staged);
}

std::expected<void, std::string> StagedFile::commit_created(const std::filesystem::path& target) {
  const std::filesystem::path file = target_.empty() ? target : target_;
  if (in_place_ && replaced_ >= 0) {
    return write_in_place();
  }
  std::expected<void, std::string> taken;
  if (replaced_ >= 0) {
    // Never a setuid, setgid or sticky bit: what the door writes is data, not the program or
    // marker that was there.
    taken = access_copy::take_access(fd_, replaced_, 0777);
  } else {
    taken = access_copy::take_created_access(fd_, file.parent_path());
  }
  if (!taken) {
    discard();
    return taken;
  }
  Holds::at(Stage::before_rename, fd_);
  if (::rename(tmp_.c_str(), file.c_str()) != 0) {
    const int e = errno;
    // A sticky folder keeps another user's name from being replaced, yet the user may write the
    // file itself; so may a folder whose own bits refuse the rename.
    if ((e == EPERM || e == EACCES) && replaced_ >= 0) {
      return write_in_place();
    }
    discard();
    return std::unexpected(sys_text(e));
  }
  done_ = true;
  drop_replaced();
  const int closed = ::close(fd_);
  const int e = errno;
  fd_ = -1;
  if (closed != 0) {
    return std::unexpected(sys_text(e));
  }
  return {};
}

std::expected<void, std::string> StagedFile::write_in_place() {
  struct stat st{};
  struct stat own{};
  int err = ::fstat(replaced_, &st) == 0 && ::fstat(fd_, &own) == 0 ? 0 : errno;
  std::expected<int, int> out = std::unexpected(err);
  if (err == 0) {
    out = reopen_for_write(replaced_, st);
    err = out ? 0 : out.error();
  }
  if (err == 0) {
    Holds::at(Stage::before_rename, fd_);
    err = copy_into(fd_, *out, static_cast<std::uint64_t>(own.st_size));
    if (err == 0 && ::fsync(*out) != 0) {
      err = errno;
    }
    drop_special_bits(*out);
    if (::close(*out) != 0 && err == 0) {
      err = errno;
    }
  }
  discard();
  if (err != 0) {
    return std::unexpected(sys_text(err));
  }
  return {};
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
