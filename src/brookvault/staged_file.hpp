#pragma once
// A file written beside its target under a hidden temporary name and renamed over the target
// only when complete, so a failed or stopped write never leaves a half-written target. The
// temporary file is created private (0600, O_EXCL|O_NOFOLLOW: never through a planted link or
// over a planted file) and removed again unless it was put in place.
//
// Every temporary in flight is listed for the process's SIGTERM/SIGINT handling, which removes
// them before the process dies, and holds an advisory lock while it is open, so that the cleanup
// of stale temporaries (after a crash or SIGKILL) never takes one a live writer still holds.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "brookvault/access_copy.hpp"
#include "brookvault/stage_hold.hpp"
#include "platform/runtime/thread_guard.hpp"

namespace nebrix::staged_file {

// The longest file name most file systems take, and what a folder that does not say is given.
inline constexpr std::size_t usual_name_max = 255;

// ".<name>.tmp-<pid>-<hex>" beside `target`: the writer's process id in decimal, then Unix
// nanoseconds as 16 lower-case hex digits. When that would be longer than the folder's file
// system takes, <name> is the target's name cut at a character boundary followed by "~" and 8
// hex digits of a digest of the whole name, so that every name the file system takes can be
// written through a temporary, and two long names that begin alike keep their temporaries apart.
std::filesystem::path temp_path(const std::filesystem::path& target);

// Whether `name` is exactly a name temp_path gives for a target named `target_name` in a folder
// whose names may be `name_max` bytes long, with a process id a writer can have (1 up to the
// largest pid_t); the writer's process id when it is.
std::optional<long> temp_owner(std::string_view name, std::string_view target_name,
                               std::size_t name_max = usual_name_max);

// Where a test may look at a temporary `fd` as it stands: just made, and finished (its data and
// access set) just before it is closed and renamed over the target.
enum class Stage { created, before_rename };
using Holds = stage_hold::Holds<Stage, 2, int>;

// The file a save of `path` rewrites: the regular file its links name, so that the save updates
// that file and leaves the links in place; `path` itself when it is no link or names no regular
// file (a dangling link, a link to a folder or device, which a save replaces or refuses as it
// would without one).
std::filesystem::path save_target(const std::filesystem::path& path);

// A temporary of work in flight, listed for the signal cleanup from construction (before the
// file exists) until destruction. A full list leaves the file to the stale cleanup.
class Live {
 public:
  explicit Live(const std::filesystem::path& tmp);
  Live(Live&& other) noexcept : slot_(other.slot_) { other.slot_ = -1; }
  Live& operator=(Live&&) = delete;
  Live(const Live&) = delete;
  Live& operator=(const Live&) = delete;
  ~Live();
  // Takes the advisory lock on the freshly created temporary `fd` (held until it is closed).
  static void hold(int fd);

 private:
  int slot_ = -1;
};

// SIGTERM and SIGINT remove the listed temporaries, then end the process as the signal would
// have. A signal the process ignores stays ignored. Call once, before other threads start.
void install_signal_cleanup();

// Removes from `dir` the temporaries of the file named `target_name` (see temp_owner) that no
// live process holds: the writer's process is gone and nobody holds the lock. Files of other
// names, other owners or other types are never touched; an empty name touches nothing. Answers
// how many were removed.
std::size_t remove_stale(const std::filesystem::path& dir, std::string_view target_name);

// The replaced file's access handed to a new one (see access_copy).
using access_copy::take_owner_and_mode;

// Starts the writeback of a file's data, a stretch of a few MiB at a time, on a thread of its
// own while the writer goes on, so that the fsync which makes the file durable has little left
// to wait for. Only a start: the fsync still decides what is on the disk. The writer never waits
// for the disk here; when no thread starts, nothing is started early. Destroy it before `fd` is
// closed.
class EarlyWriteback {
 public:
  static constexpr std::uint64_t stretch_bytes = std::uint64_t{8} << 20;
  // `from`: where the data still to be written back begins.
  EarlyWriteback(int fd, std::uint64_t from);
  EarlyWriteback(const EarlyWriteback&) = delete;
  EarlyWriteback& operator=(const EarlyWriteback&) = delete;
  ~EarlyWriteback() = default;
  // The file holds `end` bytes now.
  void written(std::uint64_t end);

 private:
  void run(const std::stop_token& stop);
  int fd_;
  std::uint64_t told_;  // the writer's side: the end last handed over
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::uint64_t end_;  // guarded by mu_
  std::uint64_t from_;
  runtime::Thread thread_;  // last: started once the rest is set up, stopped first
};

class StagedFile {
 public:
  // The temporary is temp_path(target). The error is the system's reason.
  static std::expected<StagedFile, std::string> create(const std::filesystem::path& target);
  // The file of an export to `target`, which every export is written through. The name is opened
  // once, without following a link and without opening what stands there for reading or writing
  // (so a FIFO never blocks and a device sees no open), and judged by that descriptor's fstat:
  // - nothing there passes; so does a name that cannot be looked at, whose temporary then gives
  //   the system's reason;
  // - a regular file passes and hands on its owner, group and permission bits at commit_created;
  // - a link passes and is replaced by the export, never followed, so neither a dangling link's
  //   destination nor another file it names is written; a link to something that is not a
  //   regular file is refused as that thing would be, since the name stands for it;
  // - a device, FIFO, socket or folder is refused: it would be replaced where the user asked for
  //   a file.
  // The refusal is the whole sentence, naming the target and what it is; any other error is
  // `lead` followed by the system's reason. Stale temporaries of the target (see remove_stale)
  // go first. A name swapped after the look is harmless: only the temporary is written, and
  // the rename replaces whatever entry is there, never writing into it.
  static std::expected<StagedFile, std::string> for_export(const std::filesystem::path& target,
                                                           std::string_view lead);
  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&&) = delete;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  ~StagedFile();

  int fd() const { return fd_; }
  const std::filesystem::path& path() const { return tmp_; }
  // Flushes data and metadata to the disk; answers the file's size.
  std::expected<std::uint64_t, std::string> sync();
  // Renames the temporary over `target`. With `keep_mode_of_target` an existing target's
  // owner, group and permission bits carry over (take_owner_and_mode); otherwise the file stays
  // 0600. On failure the temporary goes.
  std::expected<void, std::string> commit(const std::filesystem::path& target,
                                          bool keep_mode_of_target);
  // commit() for an export (see for_export): it gets the read, write and execute bits of the
  // regular file it replaces, which truncating that file would have kept, its access ACL and
  // other extended attributes, and its owner and group as far as the process may set them (a
  // refusal, EPERM, leaves the writer's own, and then access never widens; see
  // take_owner_and_mode); otherwise, a link or nothing having stood there, what a file created
  // there gets: 0666 under the process's creation mask, or under the folder's default ACL where it
  // has one. Never setuid, setgid or sticky: an export is data, not the program or folder marker
  // that was there.
  std::expected<void, std::string> commit_created(const std::filesystem::path& target);
  // Closes and removes the temporary (errors ignored: it may already be gone).
  void discard();

 private:
  StagedFile(std::filesystem::path tmp, int fd, Live live)
      : tmp_(std::move(tmp)), fd_(fd), live_(std::move(live)) {}
  void drop_replaced();
  std::filesystem::path tmp_;
  int fd_ = -1;
  bool done_ = false;
  Live live_;
  // for_export: an O_PATH descriptor of the regular file found at the target, whose owner, bits
  // and attributes the export takes at commit_created; -1 when there was none.
  int replaced_ = -1;
};

}  // namespace nebrix::staged_file
