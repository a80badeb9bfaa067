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

std::filesystem::path save_target(const std::filesystem::path& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
    return path;
  }
  std::error_code ec;
  auto named = std::filesystem::canonical(path, ec);
  if (ec || ::stat(named.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return path;
  }
  return named;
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
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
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
  Holds::at(Stage::before_rename, fd_);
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
  auto taken = replaced_ >= 0 ? access_copy::take_access(fd_, replaced_, 0777)
                              : access_copy::take_created_access(fd_, target.parent_path());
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
