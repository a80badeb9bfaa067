#pragma once
// The open-file registry the table viewers (CSV, JSON Lines, Parquet) share: file ids, the map
// behind one mutex with the entries an abnormal failure left half changed, the flags an entry
// shares with its background work, and the column texts of a window.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "brookvault/table_scan.hpp"
#include "json_io.hpp"

namespace nebrix::table_files {

// "<prefix><Unix nanoseconds in hex>".
std::string clock_id(std::string_view prefix);

// An export's suggested name: "<stem>[-filtered]-<local YYYYmmdd-HHMMSS>.<extension>".
std::string stamped_name(const std::string& stem, bool matches_only, std::string_view extension);

using Flag = std::shared_ptr<std::atomic<bool>>;
inline Flag new_flag() { return std::make_shared<std::atomic<bool>>(false); }

// Raises `flag` if it is down: false when another holder has it raised.
inline bool claim(const Flag& flag) {
  bool expected = false;
  return flag->compare_exchange_strong(expected, true, std::memory_order_acq_rel);
}

// Lowers a claimed flag on every path out of the scope that claimed it.
class Release {
 public:
  explicit Release(Flag flag) : flag_(std::move(flag)) {}
  Release(const Release&) = delete;
  Release& operator=(const Release&) = delete;
  Release(Release&&) = delete;
  Release& operator=(Release&&) = delete;
  ~Release() { flag_->store(false, std::memory_order_release); }

 private:
  Flag flag_;
};

// Which file on disk an index was read from. A copy renamed into place has another inode, a
// rewrite in place another change time (which no caller can set back), a cut or growth another
// size: any of them makes the index, and everything numbered by it, another file's.
struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

// The stamp of `path` now; nothing when it cannot be read (gone, no access).
std::optional<FileStamp> stamp_of(const std::filesystem::path& path);

// How an open file's rows are numbered: the file as it was when it was indexed, and a generation
// raised whenever its rows are numbered again (a save, a new dialect or header setting, a file
// found changed and read again). A filter's result carries the generation of the snapshot it ran
// on and is stored only while that generation is still the file's.
struct Numbering {
  std::optional<FileStamp> stamp;
  std::uint64_t generation = 0;
  // A later stamp under which the file was read back and found to hold other bytes: reads under
  // it are refused without reading the file again.
  std::optional<FileStamp> refuted;

  // The rows were numbered again, over the file as `now` finds it.
  void renumber(std::optional<FileStamp> now) {
    stamp = now;
    refuted.reset();
    ++generation;
  }
  // Whether `path` is still the file this numbering was read from.
  bool unchanged(const std::filesystem::path& path) const {
    return stamp.has_value() && stamp_of(path) == stamp;
  }
};

// What a filter's channel says when its result was dropped because the rows it numbered were
// numbered again before it ended.
inline constexpr std::string_view renumbered_text =
    "The file was read again while this filter ran, so its matches no longer fit the rows. Run "
    "the filter again.";

// What a read through an open file's index says when the file on disk is no longer the one the
// index was read from (rewritten, cut or replaced): its offsets would point into other bytes.
inline constexpr std::string_view changed_on_disk_text =
    "The file changed on disk since it was read, so its rows are not shown from the old index. "
    "Read it again.";

// What a save says when the file changed on disk before or while it was saved: the save wrote
// nothing, and the unsaved edits are still there.
inline constexpr std::string_view save_refused_text =
    "The file changed on disk since it was read, so nothing was saved and your edits are kept. "
    "They were made on its rows as they were then: discard them, then read the file again.";

// What an export says when the bytes it read are no longer, or never were, the file's: it left
// no export behind, and a file that was already at the target name is as it was.
inline constexpr std::string_view export_refused_text =
    "The file changed on disk while it was exported, so no export was written and any file "
    "already at that name was left as it was. Read the file again, then export again.";

// A source's short name: what follows the last "/" or "\" of its path or URL (all of it when
// there is neither). A URL's query and fragment go first: a signed link's query may hold
// unencoded slashes of its own.
std::string last_piece(std::string_view location, bool is_url);

// A source's location as the page may show it: a URL without user information, query or
// fragment, since a signed link's query is a bearer credential; a path as it is.
std::string shown_location(std::string_view location, bool is_url);

// Whether `a` and `b` name one existing file, by device and inode (a link or another spelling of
// the path included). Writing onto the file being read would destroy it while it is read.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);

// What an export of any viewer says, after its words for a target it cannot create, when the
// target is the file it reads.
inline constexpr std::string_view onto_source_text =
    "that is the file being exported. Choose another name.";

// What an export of any viewer says, before the system's reason, when its finished (or stopped)
// file could not take the target's name: the rename into place failed.
inline constexpr std::string_view placing_failed_lead = "Could not move the export into place: ";

// What an export's read of its file says when it fails: the file changed on disk under the
// index becomes what that means for the export (nothing written, an earlier file left); any other
// failure as it is.
inline std::string as_export_refusal(std::string error) {
  if (error == changed_on_disk_text) {
    return std::string(export_refused_text);
  }
  return error;
}

// Why a file changed on disk is not read again while it has unsaved edits: they are numbered by
// the old rows and would land on others.
inline constexpr std::string_view changed_under_edits_text =
    "The file changed on disk since it was read, and your unsaved edits were made on its rows as "
    "they were then. Discard them, then read it again.";

// The stamp under which `path` was read back whole and found to hold the `size` bytes whose
// digests are `pieces`, unmoved across that read; nothing when the bytes differ, the file cannot
// be read, or it moved meanwhile. Reads the whole file: never call it with a registry lock held.
std::optional<FileStamp> same_bytes_stamp(const std::filesystem::path& path,
                                          const std::vector<table_scan::Piece>& pieces,
                                          std::uint64_t size);

// Whether `f`'s index still numbers the file at `f.path`, by a stat of it now: `f` is a snapshot
// here (index_current() at an export's end), so no lock is held and none is needed. A download
// its prefetch is growing changes with its index, step by step, and passes. Reads of an entry
// under the registry's lock use the overload below, which stats nothing.
template <class File>
std::expected<void, std::string> stamp_current(const File& f) {
  if (f.prefetch_running->load(std::memory_order_acquire) || f.numbering.unchanged(f.path)) {
    return {};
  }
  return std::unexpected(std::string(changed_on_disk_text));
}

// The same with the file's lock held, over the stamp `seen` that settle() took outside it: no
// stat runs under the registry's lock.
template <class File>
std::expected<void, std::string> stamp_current(const File& f,
                                               const std::optional<FileStamp>& seen) {
  if (f.prefetch_running->load(std::memory_order_acquire) ||
      (f.numbering.stamp.has_value() && f.numbering.stamp == seen)) {
    return {};
  }
  return std::unexpected(std::string(changed_on_disk_text));
}

// On a snapshot, no lock held, after the last read of a run (an export's end): whether the bytes
// the snapshot's index numbers are still the file's, by its stamp, or when that moved (touch,
// chmod, a new link) by reading the file back against the index's digests.
template <class File>
std::expected<void, std::string> index_current(const File& f) {
  if (stamp_current(f)) {
    return {};
  }
  // Without a stamp (none could be taken) the digests alone decide.
  if (same_bytes_stamp(f.path, f.index.pieces, f.index.file_size)) {
    return {};
  }
  return std::unexpected(std::string(changed_on_disk_text));
}

// Guarded text slot shared by an open file and its running prefetch.
struct ErrorSlot {
  std::mutex mu;  // guards text
  std::optional<std::string> text;
};

// The flags a text-table file shares with its background work, which may outlive the entry:
// copies of the file (snapshots) keep pointing at the same ones.
struct Background {
  Flag filter_cancel = new_flag();
  Flag export_cancel = new_flag();
  Flag prefetch_stop = new_flag();
  Flag prefetch_running = new_flag();
  std::shared_ptr<ErrorSlot> prefetch_error = std::make_shared<ErrorSlot>();
  // Held by settle() across a read-back of the file, so that reads at once share one.
  std::shared_ptr<std::mutex> settle_mu = std::make_shared<std::mutex>();
  // Raised while a save rewrites the file (table_save): edits, and changes of the columns, the
  // dialect or the numbering, are refused meanwhile.
  Flag saving = new_flag();
};

// Managed state: file id to the open file, behind one plain mutex. Hold the lock for one lookup
// or one short change, never across a scan, a network wait or a channel send.
template <class File>
struct Registry {
  std::mutex mu;  // guards files, poisoned
  std::unordered_map<std::string, File> files;
  // Files whose operation failed abnormally while holding mu: their entry may be half changed,
  // so they refuse further work until closed. The other files are untouched by it.
  std::unordered_set<std::string> poisoned;

  void insert(const std::string& id, File file) {
    std::lock_guard lock(mu);
    files.insert_or_assign(id, std::move(file));
  }

  // Forgets the entry and its poisoning; nothing for an unknown id.
  void close(const std::string& id) {
    std::lock_guard lock(mu);
    files.erase(id);
    poisoned.erase(id);
  }

  // Runs `op` on entry `id` with the lock held, unless it is gone or poisoned (work that
  // finishes after a close, or lands on a half-changed entry, is dropped).
  template <class F>
  bool if_open(const std::string& id, F&& op) {
    std::lock_guard lock(mu);
    auto it = files.find(id);
    if (it == files.end() || poisoned.contains(id)) {
      return false;
    }
    op(it->second);
    return true;
  }

  // A copy of entry `id` (for files whose members are all shared handles), or `missing`.
  std::expected<File, std::string> copy(const std::string& id, std::string missing) {
    std::lock_guard lock(mu);
    auto it = files.find(id);
    if (it == files.end()) {
      return std::unexpected(std::move(missing));
    }
    return it->second;
  }
};

// Whole-file read-backs settle() has run in this process, for tests that check a refusal is
// remembered and that reads at once share one read-back.
std::uint64_t read_backs();

// The stamp `path` has when it was read back whole and found to hold the `size` bytes whose
// digests are `pieces` with `at` unmoved across the read; `refuted` when the bytes differ under
// `at`; `moved` when the stamp moved while it was read (or the file could not be read), which
// proves nothing either way. Counted in read_backs(). Never call it with a registry lock held.
enum class ReadBack { same, refuted, moved };
ReadBack read_back(const std::filesystem::path& path, const std::vector<table_scan::Piece>& pieces,
                   std::uint64_t size, const FileStamp& at);

// Before a read of open file `id`, without its lock: the file's stamp now, taken outside the
// registry's lock (a hung mount stalls only this read), for the read to compare with the entry's
// under it (stamp_current(f, seen)). When the stamp moved since the file was indexed but its bytes
// are the ones indexed (a touch, a chmod, a new hard link, an extended attribute), the new stamp
// is taken, so the read and the unsaved edits go on. The file is read back outside the lock, one
// read-back at a time per file: reads that come meanwhile wait for its answer. Bytes found other
// under a stamp are remembered with it (Numbering::refuted), so later reads under that stamp are
// refused without reading the file again; the entry is otherwise left as it was.
template <class File>
std::optional<FileStamp> settle(Registry<File>& st, const std::string& id) {
  std::filesystem::path path;
  std::shared_ptr<std::mutex> one_at_a_time;
  {
    std::lock_guard lock(st.mu);
    auto it = st.files.find(id);
    if (it == st.files.end() || st.poisoned.contains(id)) {
      return std::nullopt;
    }
    path = it->second.path;
    one_at_a_time = it->second.settle_mu;
  }
  // Whether the entry needs no read-back under `now`: it numbers that stamp, grows with its
  // download, has no stamp to settle, or has found other bytes under it already.
  auto decided = [&](const std::optional<FileStamp>& now) {
    std::lock_guard lock(st.mu);
    auto it = st.files.find(id);
    if (it == st.files.end() || st.poisoned.contains(id)) {
      return true;
    }
    const File& f = it->second;
    return !now || f.prefetch_running->load(std::memory_order_acquire) || !f.numbering.stamp ||
           f.numbering.stamp == now || f.numbering.refuted == now;
  };
  auto now = stamp_of(path);
  if (decided(now)) {
    return now;
  }
  std::lock_guard check(*one_at_a_time);
  // The read-back before this one may have answered for this stamp, or it moved meanwhile.
  now = stamp_of(path);
  if (decided(now)) {
    return now;
  }
  std::optional<FileStamp> was;
  std::uint64_t generation = 0;
  std::vector<table_scan::Piece> pieces;
  std::uint64_t size = 0;
  {
    std::lock_guard lock(st.mu);
    auto it = st.files.find(id);
    if (it == st.files.end()) {
      return now;
    }
    const File& f = it->second;
    was = f.numbering.stamp;
    generation = f.numbering.generation;
    pieces = f.index.pieces;
    size = f.index.file_size;
  }
  const ReadBack found = read_back(path, pieces, size, *now);
  if (found == ReadBack::moved) {
    return stamp_of(path);
  }
  std::lock_guard lock(st.mu);
  auto it = st.files.find(id);
  // Numbered again meanwhile, the entry is another index's: what was found is not about it.
  if (it != st.files.end() && !st.poisoned.contains(id) &&
      it->second.numbering.generation == generation && it->second.numbering.stamp == was) {
    if (found == ReadBack::same) {
      it->second.numbering.stamp = now;
    } else {
      it->second.numbering.refuted = now;
    }
  }
  return now;
}

// The unsaved edits of a text table: replaced texts and deletion marks by record (CSV) or line
// (JSON Lines) number, bounded in count and bytes so an overlay never outgrows what a save may
// hold in memory.
struct TextOverlay {
  std::unordered_map<std::uint64_t, std::string> replaced;
  std::unordered_set<std::uint64_t> deleted;
  std::uint64_t bytes = 0;

  static constexpr std::size_t max_records = 50000;
  static constexpr std::uint64_t max_bytes = 256ull << 20;

  // Stores `text` for `key`; a new key is refused once the overlay is full, with a sentence
  // that counts `unit` ("rows", "lines").
  std::expected<void, std::string> put(std::uint64_t key, std::string text, std::string_view unit);
  // Forgets the replaced text of `key`, if any.
  void drop(std::uint64_t key);
  void clear();
  // The deletion marks, ascending.
  std::vector<std::uint64_t> sorted_deleted() const;
  bool full() const { return replaced.size() >= max_records || bytes >= max_bytes; }
  bool empty() const { return replaced.empty() && deleted.empty(); }
};

// The facts of a text-table file's FileInfo that do not depend on its format: what it is,
// where it came from and how it was indexed, but its columns, for an answer that writes them from
// the file itself. The viewer adds its counts.
template <class Info, class File>
void facts_but_columns(Info& fi, const std::string& id, const File& file, bool index_cached,
                       std::uint32_t elapsed_ms) {
  fi.id = id;
  fi.name = file.source.name();
  fi.sourceLabel = file.source.shown();
  fi.fileSize = file.index.file_size;
  fi.numBlocks = file.index.blocks.size();
  fi.readOnly = file.read_only;
  fi.preview = file.preview;
  fi.remoteTotalBytes = file.remote_total;
  fi.rangeIgnored = file.range_ignored;
  fi.remoteChanged = file.remote_changed;
  fi.indexMs = file.index.scan_ms;
  fi.indexCached = index_cached;
  fi.elapsedMs = elapsed_ms;
}

// The same with the columns.
template <class Info, class File>
void common_facts(Info& fi, const std::string& id, const File& file, bool index_cached,
                  std::uint32_t elapsed_ms) {
  facts_but_columns(fi, id, file, index_cached, elapsed_ms);
  fi.columns = file.columns;
}

// The display texts of one column of a window, with the positions cut short.
struct ColumnData {
  std::vector<std::optional<std::string>> values;
  std::vector<std::uint32_t> truncated;
  static constexpr auto json_fields =
      std::make_tuple(json_io::field("values", &ColumnData::values),
                      json_io::field("truncated", &ColumnData::truncated));
};

}  // namespace nebrix::table_files
