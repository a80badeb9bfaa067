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

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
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

// What an export keeps of an existing file's mode.
constexpr mode_t plain_bits(mode_t mode) { return mode & 0777; }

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

// The fstat of what `path` names through one O_PATH descriptor, `flags` added: O_PATH opens
// nothing, so a FIFO never blocks, a device sees no open, and no read or write right is needed.
std::optional<struct stat> look_at(const std::filesystem::path& path, int flags) {
  const int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC | flags);
  if (fd < 0) {
    return std::nullopt;
  }
  struct stat st{};
  const bool seen = ::fstat(fd, &st) == 0;
  ::close(fd);
  return seen ? std::optional(st) : std::nullopt;
}

// What stands at an export's target name (see StagedFile::for_export): the regular file there,
// nothing, or the refusal.
std::expected<std::optional<struct stat>, std::string> judge_export_target(
    const std::filesystem::path& target) {
  const auto here = look_at(target, O_NOFOLLOW);
  if (!here || S_ISREG(here->st_mode)) {
    return here;
  }
  if (!S_ISLNK(here->st_mode)) {
    return std::unexpected(not_regular(target, here->st_mode));
  }
  // Only looked through to word a refusal; the export replaces the link itself.
  if (const auto named = look_at(target, 0); named && !S_ISREG(named->st_mode)) {
    return std::unexpected(not_regular(target, named->st_mode));
  }
  return std::nullopt;
}

bool all_digits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

std::filesystem::path temp_path(const std::filesystem::path& target) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  char tail[48];
  std::snprintf(tail, sizeof tail, "%ld-%016llx", static_cast<long>(::getpid()),
                static_cast<unsigned long long>(ns < 0 ? 0 : ns));
  std::string name = target.filename().string();
  if (name.empty()) {
    name = "csv";
  }
  return target.parent_path() / ("." + name + ".tmp-" + tail);
}

std::optional<long> temp_owner(std::string_view name, std::string_view target_name) {
  if (target_name.empty() || name.size() <= target_name.size() + 1 || name[0] != '.' ||
      name.substr(1, target_name.size()) != target_name) {
    return std::nullopt;
  }
  std::string_view tail = name.substr(1 + target_name.size());
  constexpr std::string_view mark = ".tmp-";
  if (!tail.starts_with(mark)) {
    return std::nullopt;
  }
  tail.remove_prefix(mark.size());
  const auto dash = tail.find('-');
  if (dash == std::string_view::npos) {
    return std::nullopt;
  }
  const std::string_view pid = tail.substr(0, dash);
  const std::string_view hex = tail.substr(dash + 1);
  // Exactly what temp_path writes: a decimal pid without leading zeros, 16 hex digits.
  if (!all_digits(pid) || pid[0] == '0' || hex.size() != 16 ||
      hex.find_first_not_of("0123456789abcdef") != std::string_view::npos) {
    return std::nullopt;
  }
  long value = 0;
  auto [end, ec] = std::from_chars(pid.data(), pid.data() + pid.size(), value);
  if (ec != std::errc() || end != pid.data() + pid.size() ||
      value > std::numeric_limits<pid_t>::max()) {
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
  // NOLINTNEXTLINE(concurrency-mt-unsafe): the stream is this call's own
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name(e->d_name);
    auto pid = temp_owner(name, target_name);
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

std::expected<void, std::string> take_owner_and_mode(int fd, const struct stat& original) {
  if (auto owner = take_owner(fd, original); !owner) {
    return owner;
  }
  if (::fchmod(fd, original.st_mode & 07777) != 0) {
    return std::unexpected(sys_text(errno));
  }
  return {};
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
  struct stat st{};
  if (keep_mode_of_target && ::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    if (auto kept = take_owner_and_mode(fd_, st); !kept) {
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
    return std::unexpected(std::string(lead) + staged.error());
  }
  staged->replaced_ = *standing;
  return staged;
}

std::expected<void, std::string> StagedFile::commit_created(const std::filesystem::path& target) {
  mode_t mode = 0666 & ~creation_mask();
  if (replaced_) {
    mode = plain_bits(replaced_->st_mode);
    if (auto owner = take_owner(fd_, *replaced_); !owner) {
      discard();
      return owner;
    }
  }
  if (::fchmod(fd_, mode) != 0) {
    const int e = errno;
    discard();
    return std::unexpected(sys_text(e));
  }
  return commit(target, false);
}

void StagedFile::discard() {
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
