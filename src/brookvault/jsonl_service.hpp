#pragma once
// Open JSON Lines files: the value model (kinds, display text, lookups along dotted paths), the
// edit overlay, line reads through the sparse index, column discovery by flattening sampled
// lines, windows and cells, and the open-file record and its map. Errors are user sentences.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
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

#include <roaring/roaring64map.hh>

#include "brookvault/csv_service.hpp"
#include "brookvault/jsonl_file.hpp"
#include "brookvault/jsonl_index.hpp"
#include "brookvault/line_budget.hpp"
#include "brookvault/mapped_memory.hpp"
#include "brookvault/table_files.hpp"
#include "json_io.hpp"

namespace nebrix::jsonl_service {

// The most one line may bring into memory; a longer line is a bad line in windows and filters.
inline constexpr std::uint64_t max_line_bytes = 64ull << 20;

// The bytes a parse in place may read past a line's end (the parser's padding).
inline constexpr std::size_t line_padding = 64;

// JSON's blanks (and \f, \v) cut from both ends; a loop, since a search per byte for one of a
// set of blanks costs a library call each.
inline std::string_view trim_blank(std::string_view s) {
  auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  std::size_t b = 0;
  std::size_t e = s.size();
  while (b < e && blank(s[b])) {
    ++b;
  }
  while (e > b && blank(s[e - 1])) {
    --e;
  }
  return s.substr(b, e - b);
}

// ---- value model ------------------------------------------------------------------------------

// "null", "boolean", "integer", "float", "string" or "nested", from the text alone.
std::string_view family_of(std::string_view raw);
// The display text: strings decoded (a lone surrogate as U+FFFD), null absent, everything else
// as written.
std::optional<std::string> render_value(std::string_view raw);
// The same as a view into `raw`, or into `scratch` for a string that had to be decoded.
std::optional<std::string_view> render_view(std::string_view raw, std::string& scratch);
// The same, decoding into text of its own mapping when long (an export's long value).
std::optional<std::string_view> render_view(std::string_view raw, mapped_memory::String& scratch);

// One object's members as written: (key, raw value) in key order, duplicates kept. The views
// point into `text`, which must stay alive.
struct Members {
  std::vector<std::pair<std::string, std::string_view>> items;
  // The later pair wins for a duplicated key, as in an object map.
  std::optional<std::string_view> find(std::string_view key) const;
};
// Nothing when `text` is not exactly one JSON object, as json_text::is_one_value decides.
std::optional<Members> parse_object(std::string_view text);

// The raw value along `path` (the first segment looked up in `top`).
std::optional<std::string> raw_in(const Members& top, const std::vector<std::string>& path);
std::optional<std::string> raw_at(std::string_view line, const std::vector<std::string>& path);

// Several paths looked up in one read of a line: the objects along the paths are walked in the
// same pass as the line, each read as parse_object reads it. Answers what raw_at answers.
class PathLookup {
 public:
  explicit PathLookup(const std::vector<const std::vector<std::string>*>& paths);
  std::size_t size() const { return paths_.size(); }
  // `out[i]` is path i's raw value, a view into `line`; false, every value absent, when `line`
  // is not exactly one JSON object.
  bool read(std::string_view line, std::vector<std::optional<std::string_view>>& out) const;
  // The same, parsed where it lies: line_padding bytes past `line` must be readable (a view
  // from LineReader).
  bool read_in_place(std::string_view line,
                     std::vector<std::optional<std::string_view>>& out) const;
  // Asked every stop_every_keys keys of a line whether to give it up: a run's cancel is then
  // answered within one line of millions of keys. Given up, the read answers false with every
  // value absent and `stopped` set.
  using Stop = std::function<bool(std::uint64_t keys)>;
  static constexpr std::uint64_t stop_every_keys = 4096;
  bool read_in_place(std::string_view line, std::vector<std::optional<std::string_view>>& out,
                     const Stop& stop, bool& stopped) const;

 private:
  // The keys a read has passed, and whether it gave up.
  struct Stopper {
    const Stop* stop = nullptr;
    std::uint64_t keys = 0;
    bool stopped = false;
    // One key more; true when the read gives up.
    bool tick() {
      ++keys;
      if (stop != nullptr && keys % stop_every_keys == 0 && (*stop)(keys)) {
        stopped = true;
      }
      return stopped;
    }
  };
  bool read_from(std::string_view line, bool padded,
                 std::vector<std::optional<std::string_view>>& out, Stopper& stopper) const;
  // Hashes a key given as any string type, so that a lookup never copies it.
  struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  struct Node {
    std::vector<std::pair<std::string, std::uint32_t>> children;
    // The children by key (their place in `children`) once there are more than a few: searched
    // one by one, a wide object's keys would cost its width each.
    std::unordered_map<std::string, std::uint32_t, KeyHash, std::equal_to<>> by_key;
    std::vector<std::uint32_t> ends;   // the paths that stop here
    std::vector<std::uint32_t> below;  // the paths that stop here or further down
  };
  std::vector<Node> nodes_;
  std::vector<std::vector<std::string>> paths_;
  template <class Object, class Document>
  bool walk(Object& obj, std::uint32_t node, Document& doc, std::string_view text, const char* base,
            std::vector<std::optional<std::string_view>>& out, Stopper& stopper) const;
  void clear(std::uint32_t node, std::vector<std::optional<std::string_view>>& out) const;
  // The slow way's walk, over an object parsed whole: each member looked up once, as walk()
  // does, where a search of the members for each path would cost their number each.
  void walk_members(const Members& m, std::uint32_t node,
                    std::vector<std::optional<std::string_view>>& out) const;
  // The child of `node` named `key`; 0 (the root, never a child) when it has none.
  std::uint32_t child(std::uint32_t node, std::string_view key) const;
  // The same, trying first the child at `next` in `node`'s order, then just past the one found:
  // keys met in the order of the paths cost one comparison each, where a hash lookup in a wide
  // node's table, far larger than a cache, cost most of a wide line's export.
  std::uint32_t child(std::uint32_t node, std::string_view key, std::size_t& next) const;
  class Strict;
};

// ---- columns ----------------------------------------------------------------------------------

struct JsonlColumn {
  std::uint64_t index = 0;
  std::string name;
  std::vector<std::string> path;
  std::string dataType;
  std::string family;
  std::uint64_t present = 0;
  std::uint64_t sampled = 0;
  std::vector<std::string> observedTypes;

  static constexpr std::string_view json_name = "JsonlColumn";
  static constexpr auto json_fields = std::make_tuple(
      json_io::field("index", &JsonlColumn::index), json_io::field("name", &JsonlColumn::name),
      json_io::field("path", &JsonlColumn::path),
      json_io::field("dataType", &JsonlColumn::dataType),
      json_io::field("family", &JsonlColumn::family),
      json_io::field("present", &JsonlColumn::present),
      json_io::field("sampled", &JsonlColumn::sampled),
      json_io::field("observedTypes", &JsonlColumn::observedTypes));
};

struct PathStat {
  std::vector<std::string> kinds;  // first-seen order
  std::uint64_t first_seen = 0;
  std::uint64_t present = 0;
};
using StatMap = std::unordered_map<std::string, PathStat>;

// The leaves the last line met, in order, with their stats: the next line, whose keys mostly come
// in the same order, finds each with one comparison, not a lookup in a table of every column
// (far larger than a cache on a wide line). `at` goes back to 0 before each line.
struct WalkOrder {
  std::vector<std::pair<std::string, PathStat*>> seen;
  std::size_t at = 0;
};

// Flattens one object into `stats` down to `depth` levels. `object_text` is parsed where it
// lies: line_padding bytes past it must be readable (a LineReader's view, or any part of one).
void walk(std::string_view object_text, std::vector<std::string>& stack, std::uint64_t level,
          std::uint64_t depth, StatMap& stats, std::uint64_t& counter, WalkOrder& order);

// ---- edits ------------------------------------------------------------------------------------

// Edits by line number.
struct EditOverlay : table_files::TextOverlay {
  static constexpr std::size_t max_lines = max_records;

  std::expected<void, std::string> set(std::uint64_t line, std::string text) {
    return put(line, std::move(text), "lines");
  }
  std::vector<std::uint64_t> deleted_lines() const { return sorted_deleted(); }
};

// ---- open files -------------------------------------------------------------------------------

using Source = csv_service::Source;

using ErrorSlot = table_files::ErrorSlot;

// The flags (cancel, prefetch, save) are shared with background work, which may outlive the
// entry. The bitmap library does not mark its moves noexcept.
struct OpenFile : table_files::Background {  // NOLINT(bugprone-exception-escape)
  Source source;
  std::optional<std::uint64_t> remote_total;
  std::optional<Roaring64Map> matches;
  std::filesystem::path path;
  jsonl_index::LineIndex index;
  table_files::Numbering numbering;  // of `index`: the file it was read from, its generation
  std::vector<JsonlColumn> columns;
  EditOverlay edits;
  std::uint64_t flatten_depth = 2;
  std::uint64_t sampled_lines = 0;
  bool read_only = false;
  bool preview = false;
  bool range_ignored = false;
  bool remote_changed = false;
};

// An independent copy whose flags and error slot stay shared with the original.
inline OpenFile snapshot(const OpenFile& f) { return f; }

using JsonlState = table_files::Registry<OpenFile>;

// ---- reads ------------------------------------------------------------------------------------

// What the readers need of a file.
struct LineSource {
  const std::filesystem::path& path;
  const jsonl_index::LineIndex& index;
  const EditOverlay& edits;
};
inline LineSource source_of(const OpenFile& f) { return {f.path, f.index, f.edits}; }

struct LinesRead {
  std::vector<std::optional<std::string>> lines;
  // Positions (in request order) of lines longer than max_line_bytes; their text is absent.
  std::vector<std::size_t> too_long;
  std::uint64_t bytes_read = 0;
  bool is_too_long(std::size_t i) const;
};
// Gets each wanted position in order (its index into `numbers`): the line's text (edits
// applied; the callee may take it), or none when the line is absent or too long (`too_long`).
using LineVisitor = std::function<void(std::size_t at, std::string* text, bool too_long)>;
// Lines by number (ascending), one at a time, so that no more than one line is held at once.
// Answers the bytes read from the file.
std::expected<std::uint64_t, std::string> each_line(const LineSource& src,
                                                    const std::vector<std::uint64_t>& numbers,
                                                    const LineVisitor& visit);
// Runs of consecutive lines read in large blocks into one buffer kept from run to run, each line
// handed over as a view with line_padding readable bytes after it, so that it can be parsed where
// it lies: no copy or allocation per line, and UTF-8 checked once per block (a broken line is
// mended into a copy). The buffer grows only for a line longer than itself, up to the per-line
// bound, and is given back after such a run.
//
// A line longer than the buffer is measured before it is read, and read only once its bytes (and
// what `parse` may make of it) are taken from the shared line budget; they are given back when
// the reader moves past it.
class LineReader {
 public:
  explicit LineReader(const LineSource& src,
                      line_budget::Parse parse = line_budget::Parse::on_demand)
      : src_(src), parse_(parse) {}
  // Called before the reader waits for budget for a long line (it holds none then); answers
  // false to stop the run there. With a gate, a long line that fits the line budget's share for
  // lines read ahead (Budget::try_ahead) is read at once, with no call.
  void before_long_line(std::function<bool()> gate) { gate_ = std::move(gate); }
  // Long lines take from `lines` instead of the process's line budget.
  void take_lines_from(line_budget::Budget& lines) { lines_ = &lines; }
  // A wait for budget for a long line ends, and the run stops there, once `stop` is raised.
  void stop_waiting_on(const std::atomic<bool>* stop) { stop_ = stop; }
  // Sees every run of bytes read from the file, as read (an export checks them against its
  // index); not the bytes a long line is measured by, which are read again.
  void on_read(std::function<void(std::uint64_t pos, const char* data, std::size_t n)> tap) {
    tap_ = std::move(tap);
  }
  struct Reached {
    std::uint64_t bytes_read = 0;
    std::uint64_t next = 0;  // the first line not handed over
  };
  // A line's text (valid until the next call), or none when it is longer than max_line_bytes.
  // Answers false to stop.
  using Visit = std::function<bool(std::uint64_t line, std::optional<std::string_view> text)>;
  // Hands over the lines of [first, last] in order, edits applied, until the file ends (which
  // may be early, when it shrank under its index) or `visit` stops.
  std::expected<Reached, std::string> run(std::uint64_t first, std::uint64_t last,
                                          const Visit& visit);
  // The edit that replaces `line`, padded like a line read.
  std::optional<std::string_view> edited(std::uint64_t line);

 private:
  LineSource src_;
  line_budget::Parse parse_;
  line_budget::Budget* lines_ = &line_budget::shared();
  std::function<bool()> gate_;
  const std::atomic<bool>* stop_ = nullptr;
  std::function<void(std::uint64_t, const char*, std::size_t)> tap_;
  std::optional<jsonl_file::Fd> fd_;
  mapped_memory::Bytes buf_;
  std::size_t cap_ = 0;  // the bytes a read may fill; line_padding more are allocated
  std::string copy_;     // an edit or a mended line, padded
  void grow(std::size_t cap, std::size_t keep);
  // The length of the line whose first `have` bytes fill the buffer and whose rest begins at
  // file offset `pos`: up to its line feed, `end` or the file's end, at most max_line_bytes + 1.
  std::expected<std::size_t, std::string> line_length(std::uint64_t pos, std::uint64_t end,
                                                      std::size_t have) const;
  std::string_view padded_copy(std::string_view text);
};

// each_line through `reader`, each line a view valid during the call (parsed where it lies);
// `text` is absent for a line that is too long or not there.
using ViewVisitor =
    std::function<void(std::size_t at, std::optional<std::string_view> text, bool too_long)>;
std::expected<std::uint64_t, std::string> each_line_view(LineReader& reader,
                                                         const std::vector<std::uint64_t>& numbers,
                                                         const ViewVisitor& visit);

// Lines by number (ascending), edits applied.
std::expected<LinesRead, std::string> read_lines(const LineSource& src,
                                                 const std::vector<std::uint64_t>& numbers);
std::expected<std::optional<std::string>, std::string> read_line_text(const LineSource& src,
                                                                      std::uint64_t line);

struct Inferred {
  std::vector<JsonlColumn> columns;
  std::uint64_t sampled = 0;
};
// The columns of a sample of the lines from `first` on (200 from its start, up to 800 spread
// over the rest, fewer when lines are long).
std::expected<Inferred, std::string> infer_columns(const std::filesystem::path& path,
                                                   const jsonl_index::LineIndex& index,
                                                   std::uint64_t depth, const EditOverlay& edits,
                                                   std::uint64_t first = 0);
// The columns known from a sample of `current_sampled` lines, with the sample `fresh` of other
// lines added: known columns keep their place, new ones follow in the order first seen; types
// are united and counts summed, as one sample of both would give.
std::vector<JsonlColumn> merge_columns(const std::vector<JsonlColumn>& current,
                                       std::uint64_t current_sampled, const Inferred& fresh);

using ColumnData = table_files::ColumnData;
using RowWindow = csv_service::RowWindow;

// The largest window a page may ask for in one call.
inline constexpr std::uint32_t max_window_rows = 4096;

std::expected<RowWindow, std::string> read_window(const OpenFile& file, std::uint64_t start,
                                                  std::uint32_t limit,
                                                  const std::vector<std::uint64_t>& columns);
std::expected<std::optional<std::string>, std::string> read_cell(const OpenFile& file,
                                                                 std::uint64_t line,
                                                                 std::uint64_t column);

// ---- reads outside the registry's lock ----
// What a read of some lines needs of an open file, taken under the registry's lock, so that the
// read itself and its wait for room in the line budget run without it: the index's checkpoints
// that cover the lines, their edits, and the columns read. It grows with what is asked for, not
// with the file.
struct LinesView {  // NOLINT(bugprone-exception-escape): as OpenFile
  OpenFile file;    // only what the readers read of it
  std::vector<std::uint64_t> numbers;
  std::vector<std::uint64_t> columns;  // as asked; file.columns holds those that exist, in order
};
// `numbers` ascending.
LinesView lines_view(const OpenFile& file, std::vector<std::uint64_t> numbers,
                     const std::vector<std::uint64_t>& columns = {});

struct WindowView {
  LinesView lines;
  std::uint64_t start = 0;
  std::optional<std::vector<std::uint64_t>> row_indices;  // the matched lines shown
};
WindowView window_view(const OpenFile& file, std::uint64_t start, std::uint32_t limit,
                       const std::vector<std::uint64_t>& columns);
std::expected<RowWindow, std::string> read_window_of(const WindowView& view);

// One line (`numbers` holds it) and, for a cell, its column (none: no such column).
struct LineView {
  LinesView lines;
  std::uint64_t column = 0;
};
LineView line_view(const OpenFile& file, std::uint64_t line);
LineView cell_view(const OpenFile& file, std::uint64_t line, std::uint64_t column);
std::expected<std::optional<std::string>, std::string> read_line_of(const LineView& view);
std::expected<std::optional<std::string>, std::string> read_cell_of(const LineView& view);

// ---- file facts -------------------------------------------------------------------------------

struct FileInfo {
  std::string id;
  std::string name;
  std::string sourceLabel;
  std::uint64_t fileSize = 0;
  std::uint64_t numLines = 0;
  std::uint64_t numBlocks = 0;
  std::vector<JsonlColumn> columns;
  std::uint64_t flattenDepth = 0;
  std::uint64_t sampledLines = 0;
  std::vector<std::uint64_t> suspectLines;
  std::uint64_t suspectTotal = 0;
  std::uint64_t avgLineBytes = 0;
  std::uint64_t maxLineBytes = 0;
  std::uint32_t suggestedPageRows = 0;
  bool readOnly = false;
  bool preview = false;
  std::optional<std::uint64_t> remoteTotalBytes;
  bool rangeIgnored = false;
  bool remoteChanged = false;
  std::uint64_t indexMs = 0;
  bool indexCached = false;
  std::uint32_t elapsedMs = 0;

  static constexpr auto json_fields =
      std::make_tuple(json_io::field("id", &FileInfo::id), json_io::field("name", &FileInfo::name),
                      json_io::field("sourceLabel", &FileInfo::sourceLabel),
                      json_io::field("fileSize", &FileInfo::fileSize),
                      json_io::field("numLines", &FileInfo::numLines),
                      json_io::field("numBlocks", &FileInfo::numBlocks),
                      json_io::field("columns", &FileInfo::columns),
                      json_io::field("flattenDepth", &FileInfo::flattenDepth),
                      json_io::field("sampledLines", &FileInfo::sampledLines),
                      json_io::field("suspectLines", &FileInfo::suspectLines),
                      json_io::field("suspectTotal", &FileInfo::suspectTotal),
                      json_io::field("avgLineBytes", &FileInfo::avgLineBytes),
                      json_io::field("maxLineBytes", &FileInfo::maxLineBytes),
                      json_io::field("suggestedPageRows", &FileInfo::suggestedPageRows),
                      json_io::field("readOnly", &FileInfo::readOnly),
                      json_io::field("preview", &FileInfo::preview),
                      json_io::field("remoteTotalBytes", &FileInfo::remoteTotalBytes),
                      json_io::field("rangeIgnored", &FileInfo::rangeIgnored),
                      json_io::field("remoteChanged", &FileInfo::remoteChanged),
                      json_io::field("indexMs", &FileInfo::indexMs),
                      json_io::field("indexCached", &FileInfo::indexCached),
                      json_io::field("elapsedMs", &FileInfo::elapsedMs));
};

FileInfo file_info(const std::string& id, const OpenFile& file, bool index_cached,
                   std::uint32_t elapsed_ms);

}  // namespace nebrix::jsonl_service
