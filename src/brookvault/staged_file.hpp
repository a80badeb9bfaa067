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

// A temporary of work in flight, listed for the signal cleanup from construction (before the
// file exists) until destruction. A full list leaves the file to the stale cleanup.
class Live {
 public:
  explicit Live(const std::filesystem::path& tmp);
  // Lists nothing: for a temporary without a name.
  Live() = default;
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

// remove_stale for the file the name `path` leads to (its links followed, as a write follows
// them), where every writer of it stages its temporaries.
std::size_t remove_stale_of(const std::filesystem::path& path);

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

// The door every writer of a user's file takes: StagedFile::for_export opens the target, the
// writer fills fd(), sync() and commit_created() put the result in place. No writer applies a
// policy of its own around it; the same case gets the same answer, worded by refusal() from the
// writer's lead, from every writer. The policy, one row per case of what may stand at the name:
//
// Case at the name -> answer. Why.
// 1. Nothing -> created with 0666 under the umask, or under the folder's default ACL.
//    What open(2) with 0666 gives: the same file whichever writer made it.
// 2. A link (relative, or a chain) to a regular file -> that file is updated, the links stay.
//    The user named the file through the link; replacing the link leaves that file unchanged.
// 3. A dangling link -> refused: "is a link to a file that does not exist".
//    A link planted in a shared folder must never choose where a file is created.
// 4. A link to a device, FIFO, socket or folder -> refused as what it leads to ("is a named
//    pipe, not a regular file"); a chain past 40 links -> "is a loop of links".
//    The name stands for that thing.
// 5. A device, FIFO, socket or folder -> refused, naming what it is.
//    Never opened for reading or writing (O_PATH, judged by fstat): a FIFO never blocks, a
//    device sees no open; a file was asked for.
// 6. A regular file the user may not write (its bits, another user's, a read-only file system)
//    -> refused: "is read-only", "is another user's file that you may not write", "is on a
//    read-only file system". A rename would get round its permissions.
// 7. A regular file of the user's own (or any, for root), one name -> replaced by the finished
//    temporary, which takes its owner, group, bits, ACL and user.* attributes first.
//    Atomic: a reader sees the old file or the new one, and a failure leaves the old one whole.
// 8. Another user's file (or one of a group the user is not in) that the user may write ->
//    written in place, as in 10. Only root may give a file away: a replacement would be the
//    writer's, no longer theirs.
// 9. A file the user may write where the folder refuses the rename (its sticky bit, its own
//    bits) or a temporary beside it (then staged unnamed in the system's temporary folder) ->
//    written in place, as in 10. The folder's rule is about names, not the file's content.
// 10. A regular file with more than one hard link -> the finished, synced temporary's bytes are
//    written into the file itself from its start, the file cut to their length and synced.
//    Its other names keep sharing its content. The cost in atomicity: a crash during that copy
//    leaves a mix of old and new bytes, and a reader may see one; the temporary being complete
//    first keeps that window to one copy of bytes already on the disk.
// 11. A setuid, setgid or sticky bit -> gone, whoever writes (in place too: the kernel keeps
//    set-id bits for root, the door does not). Our bytes are data: they must never become a
//    privileged program, another user's or the owner's.
// 12. Its access list and user.* attributes -> kept: copied to the replacement (a list or user
//    attribute that cannot be copied fails the write, the file unchanged), or untouched in place.
//
// Every door sweeps the stale temporaries of dead writers of its target (remove_stale) and leaves
// none of its own on any failure. A dialog's "created or truncated" target is kept: the target
// ends with exactly the written bytes, under its name, as a created or truncated file would; the
// rename gives that atomically, and where a rename cannot keep what a truncate keeps (the other
// names of a hard-linked file, the sticky folder) the door truncates and writes in place.
// Removing or renaming a name (remove_entry, rename_entry) acts on the link itself, never on the
// file it names.

// "<lead>'<path>' <what>. Choose another file name.": every refusal of the door, so that a case
// reads the same from every writer. `what` begins with its verb ("is a named pipe, ...").
std::string refusal(std::string_view lead, const std::filesystem::path& path,
                    std::string_view what);

// Cuts the regular file at `path` to `length` bytes, judged as a write to it is (the links at
// the name followed to it, anything else refused by refusal(lead, ...)), through one descriptor
// of what was judged. Other errors are `system_lead` and the system's reason.
std::expected<void, std::string> truncate_user_file(const std::filesystem::path& path,
                                                    std::uint64_t length, std::string_view lead,
                                                    std::string_view system_lead);

// A descriptor for appending to the file at `path`, judged as a write is; a new file made with
// what a file created there with 0666 gets (never through a link). The caller writes, syncs and
// closes it. Errors as truncate_user_file's.
std::expected<int, std::string> open_for_append(const std::filesystem::path& path,
                                                std::string_view lead,
                                                std::string_view system_lead);

// Removes the name `path` (a link itself, never what it names; a folder only empty, or with what
// it holds when `recursive`, never following a link inside). The error is the system's reason.
std::expected<void, std::string> remove_entry(const std::filesystem::path& path, bool recursive);

// Renames the name `from` to `to` (a link itself, never what it names; whatever is at `to` is
// replaced as rename(2) does). The error is the system's reason.
std::expected<void, std::string> rename_entry(const std::filesystem::path& from,
                                              const std::filesystem::path& to);

class StagedFile {
 public:
  // The temporary is temp_path(target). The error is the system's reason.
  static std::expected<StagedFile, std::string> create(const std::filesystem::path& target);
  // The door's opening of `target` for a write (see the table above): the name's links are
  // followed one by one, each opened without following it, and what they lead to is judged by an
  // O_PATH descriptor's fstat, which it keeps. A refusal is refusal(lead, target, ...); any other
  // error is `system_lead` (or `lead`) and the system's reason. Stale temporaries of the file go
  // first. The temporary is made beside the file (where the folder refuses one, for a file the
  // user may write, an unnamed one in the system's temporary folder, written in place).
  static std::expected<StagedFile, std::string> for_export(const std::filesystem::path& target,
                                                           std::string_view lead);
  static std::expected<StagedFile, std::string> for_export(const std::filesystem::path& target,
                                                           std::string_view lead,
                                                           std::string_view system_lead);
  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&&) = delete;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  ~StagedFile();

  int fd() const { return fd_; }
  const std::filesystem::path& path() const { return tmp_; }
  // for_export: the file written, the name's links followed; otherwise empty.
  const std::filesystem::path& target() const { return target_; }
  // Flushes data and metadata to the disk; answers the file's size.
  std::expected<std::uint64_t, std::string> sync();
  // Puts the finished temporary in place of the file for_export opened, by the table above:
  // a new file gets what a file created there gets (take_created_access); a replaced one its
  // owner, group, read, write and execute bits, access list and other attributes (take_access); a
  // hard-linked one, or one whose folder refuses the rename, the bytes written into itself.
  // `target` is the name the writer opened (the file it leads to is what is written). On failure
  // the temporary goes and the target is as it was (but for an in-place write cut short, see the
  // table).
  std::expected<void, std::string> commit_created(const std::filesystem::path& target);
  // Closes and removes the temporary (errors ignored: it may already be gone).
  void discard();

 private:
  StagedFile(std::filesystem::path tmp, int fd, Live live)
      : tmp_(std::move(tmp)), fd_(fd), live_(std::move(live)) {}
  void drop_replaced();
  std::expected<void, std::string> write_in_place();
  std::filesystem::path tmp_;
  int fd_ = -1;
  bool done_ = false;
  std::filesystem::path target_;  // for_export: the file the name leads to
  bool in_place_ = false;         // for_export: write into replaced_ rather than rename
  Live live_;
  // for_export: an O_PATH descriptor of the regular file found at the target, whose owner, bits
  // and attributes the export takes at commit_created; -1 when there was none.
  int replaced_ = -1;
};

}  // namespace nebrix::staged_file
