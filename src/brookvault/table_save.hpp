#pragma once
// Saving a text table's edits by rewriting its file (CSV, JSON Lines): the free-space check, the
// original read again while a private temporary beside it (staged_file: 0600, O_EXCL|O_NOFOLLOW)
// takes the new text through one buffer, then synced and renamed over the original, whose
// permission bits it keeps. A failed or stopped save leaves the original as it was. The rename
// happens only when what the save read was the file as indexed, byte for byte, and the file is
// still that one just before it: another writer's change is never replaced or mixed in.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "brookvault/file_commands.hpp"
#include "brookvault/jsonl_file.hpp"
#include "brookvault/stage_hold.hpp"
#include "brookvault/staged_file.hpp"
#include "brookvault/table_files.hpp"
#include "brookvault/table_scan.hpp"

namespace nebrix::table_save {

// Points an edit, a save or a new dialect of a text table passes, where a test may hold the run
// to change something beside it: the save's last read done (before its checks), the file
// replaced (before it is indexed again), a new dialect's rows found (before they are installed),
// a cell edit's row read (before the edit is stored).
enum class Stage { after_last_read, after_replace, dialect_built, cell_read };
inline constexpr std::size_t stage_count = 4;

// The test holds at those points (stage_hold): `at(stage)` runs the one set for `stage` on the
// caller's thread, nothing in the product; a scoped `Hold(stage, fn)` sets it and puts back what
// was there on every path out of it, so a test that fails cannot leave its hold to the next.
using Holds = stage_hold::Holds<Stage, stage_count>;
using Hold = Holds::Hold;
inline void at(Stage stage) { Holds::at(stage); }

inline constexpr std::string_view read_only_text =
    "This file is read-only. Save a local copy before editing it.";

// What an edit (a change, a deletion mark, a revert or a discard) or a change of the columns, the
// dialect or the numbering says while a save rewrites its file: the save writes the edits it
// began with and then clears them all, so one taken meanwhile would vanish; and it installs the
// index and columns it found with the settings it began with, over any set meanwhile.
inline constexpr std::string_view saving_text =
    "This file is being saved. Try again when the save ends.";

// What a cell edit says when its row's pending text changed between the read the edit was made
// on and its store: storing it would silently undo the other edit.
inline constexpr std::string_view edited_meanwhile_text =
    "This row was edited again while this edit was made, so it was not kept. Make it again.";

// What an edit made on a read of its row says when the rows were numbered again before it was
// stored (a save, a new dialect or header setting, a re-read): it would land on another row.
inline constexpr std::string_view renumbered_edit_text =
    "The file's rows were numbered again while this edit was made, so it was not kept. Make it "
    "again.";

// Refuses a change to `file`'s edits, columns, dialect or numbering while a save of it runs.
template <class File>
std::expected<void, std::string> not_saving(const File& file) {
  if (file.saving->load(std::memory_order_acquire)) {
    return std::unexpected(std::string(saving_text));
  }
  return {};
}

// The same for open file `id` of `st`, under its lock; the lookup's own refusals otherwise. Asked
// before the file is settled: during the save's own rename the file on disk is not the indexed
// one, and that is no other writer's change to tell the user about.
template <class File>
std::expected<void, std::string> not_saving(table_files::Registry<File>& st,
                                            const std::string& id) {
  return file_commands::with_file(
      st, id, [](const File& f) -> std::expected<void, std::string> { return not_saving(f); });
}

// Whether `file` takes a new edit now; the sentence refusing it otherwise.
template <class File>
std::expected<void, std::string> editable(const File& file) {
  if (file.read_only) {
    return std::unexpected(std::string(read_only_text));
  }
  return not_saving(file);
}

// What a save says while another save of the same file runs.
inline constexpr std::string_view already_saving_text = "This file is already being saved.";

// Refuses a save of open file `id` of `st` while another one runs, before the file is looked at
// on disk: after that save's rename the file is not the indexed one, yet nothing changed it but
// the save.
template <class File>
std::expected<void, std::string> no_save_running(table_files::Registry<File>& st,
                                                 const std::string& id) {
  return file_commands::with_file(st, id, [](const File& f) -> std::expected<void, std::string> {
    if (f.saving->load(std::memory_order_acquire)) {
      return std::unexpected(std::string(already_saving_text));
    }
    return {};
  });
}

// What an edit made on a read of its row (a cell edit) must still find when it is stored: the
// numbering it was read under, and the row's pending text then.
struct EditBase {
  std::uint64_t generation = 0;
  std::optional<std::string> pending;
};

// `key` is the overlay's number of the row (a CSV record, a JSON Lines line).
template <class File>
EditBase base_of(const File& f, std::uint64_t key) {
  auto it = f.edits.replaced.find(key);
  return {f.numbering.generation,
          it == f.edits.replaced.end() ? std::nullopt : std::optional(it->second)};
}

// Runs `op` on open file `id` of `st`, with the lock held, for an edit made on what it reads:
// refused while a save runs and on a read-only file (editable()), then with
// table_files::changed_on_disk_text when the file on disk is no longer the one its index numbers
// (settled first, as file_commands::with_current_file does).
template <class File, class F>
auto read_for_edit(table_files::Registry<File>& st, const std::string& id, F&& op)
    -> decltype(op(std::declval<File&>())) {
  if (auto ok = not_saving(st, id); !ok) {
    return std::unexpected(ok.error());
  }
  const auto seen = table_files::settle(st, id);
  return file_commands::with_file(st, id, [&](File& f) -> decltype(op(f)) {
    if (auto ok = editable(f); !ok) {
      return std::unexpected(ok.error());
    }
    if (auto ok = table_files::stamp_current(f, seen); !ok) {
      return std::unexpected(ok.error());
    }
    return op(f);
  });
}

// The one store of an edit made on a read of row `key` under `base`, in both viewers: `store(f)`
// runs with the lock held only while the file takes edits and is still the file it was read from
// (read_for_edit()), numbers its rows as then (renumbered_edit_text) and the row's pending text
// is as then (edited_meanwhile_text): otherwise the edit would land on another row, carry another
// file's bytes, or silently undo the other edit.
template <class File, class Store>
auto store_edit(table_files::Registry<File>& st, const std::string& id, std::uint64_t key,
                const EditBase& base, Store&& store) -> decltype(store(std::declval<File&>())) {
  return read_for_edit(st, id, [&](File& f) -> decltype(store(f)) {
    if (f.numbering.generation != base.generation) {
      return std::unexpected(std::string(renumbered_edit_text));
    }
    auto it = f.edits.replaced.find(key);
    if ((it == f.edits.replaced.end()) != !base.pending ||
        (base.pending && it->second != *base.pending)) {
      return std::unexpected(std::string(edited_meanwhile_text));
    }
    return store(f);
  });
}

// What a save's read of its file says when it fails: the file changed on disk under the index
// the edits were made on becomes what that means for the save; any other failure as it is.
inline std::string as_save_refusal(std::string error) {
  if (error == table_files::changed_on_disk_text) {
    return std::string(table_files::save_refused_text);
  }
  return error;
}

// Where the free-space figure comes from; tests pass their own.
using SpaceProbe = std::function<std::optional<std::uint64_t>(const std::filesystem::path&)>;

// The sentence refusing a rewrite of a file of `size` bytes at `path` when its volume has less
// free than that and a margin; nothing when it fits or the figure is unknown.
std::optional<std::string> refuse_space(const std::filesystem::path& path, std::uint64_t size,
                                        const SpaceProbe& space);

// Writes to a descriptor through one 1 MiB buffer (a longer piece goes straight through); the
// first failure's errno sticks.
class Writer {
 public:
  explicit Writer(int fd) : fd_(fd) { buf_.reserve(cap); }
  bool put(std::string_view s);
  bool flush();
  // The system's reason for the failure.
  std::string error_text() const;

 private:
  static constexpr std::size_t cap = std::size_t{1} << 20;
  bool write_all(std::string_view s);
  int fd_;
  int err_ = 0;
  std::string buf_;
};

// One rewrite in flight: the original open for reading, the temporary for writing. Destroyed
// before commit, it removes the temporary.
class Rewrite {
 public:
  // `pieces` are the digests of the `size` bytes the save's edits were made on (its index's).
  // `path` is opened through the door (staged_file::StagedFile::for_export): a link is followed
  // to the file it names, which is rewritten while the link stays; what the door refuses is
  // refused with "Could not save the file: " and its sentence. "Cannot read the file: " or
  // "Cannot create a temp file: " and the cause on other failures.
  static std::expected<Rewrite, std::string> open(const std::filesystem::path& path,
                                                  std::vector<table_scan::Piece> pieces,
                                                  std::uint64_t size);
  // The original's next bytes, in order, as read(2) gives them (EINTR retried): every byte a
  // save copies comes through here, so that the commit knows what it read.
  ssize_t read(char* buf, std::size_t n);
  Writer& out() { return writer_; }
  // Puts the new text in place of the original: table_files::save_refused_text when the bytes
  // read were not the indexed file's or the file changed since, "Flush failed: ", "Sync failed: "
  // or "Could not replace the file: " and the cause on failure (the temporary is gone then).
  std::expected<void, std::string> commit();

 private:
  Rewrite(std::filesystem::path path, jsonl_file::Fd in, staged_file::StagedFile staged,
          std::vector<table_scan::Piece> pieces, std::uint64_t size,
          std::optional<table_files::FileStamp> opened)
      : path_(std::move(path)),
        in_(std::move(in)),
        staged_(std::move(staged)),
        writer_(staged_.fd()),
        size_(size),
        opened_(opened),
        check_(std::move(pieces)) {}
  std::filesystem::path path_;
  jsonl_file::Fd in_;
  staged_file::StagedFile staged_;
  Writer writer_;
  std::uint64_t size_;
  std::optional<table_files::FileStamp> opened_;  // the original's stamp before its first read
  table_scan::PieceCheck check_;                  // what was read, against the index
};

// The refusals every save of an edited text file makes first, then its rewrite opened.
template <class File>
std::expected<Rewrite, std::string> begin(const File& file, const SpaceProbe& space) {
  if (file.read_only) {
    return std::unexpected(std::string(read_only_text));
  }
  if (file.edits.empty()) {
    return std::unexpected(std::string("There is nothing to save."));
  }
  if (auto refused = refuse_space(file.path, file.index.file_size, space)) {
    return std::unexpected(*refused);
  }
  return Rewrite::open(file.path, file.index.pieces, file.index.file_size);
}

}  // namespace nebrix::table_save
