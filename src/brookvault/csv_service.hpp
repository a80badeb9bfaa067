#pragma once
// Open CSV files: the text layer (records, fields, quoting, dialect, value kinds), the open-file
// record and its map, record reads and windows from the nearest checkpoint, column inference and
// the file facts the page lays its grid out by. Errors are user sentences.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include <roaring/roaring64map.hh>

#include "brookvault/csv_index.hpp"
#include "brookvault/mapped_memory.hpp"
#include "brookvault/record_hold.hpp"
#include "brookvault/table_files.hpp"
#include "json_io.hpp"

namespace nebrix::csv_service {

// ---- text layer -------------------------------------------------------------------------------

// The bytes as UTF-8, each invalid sequence replaced by U+FFFD. Valid input comes back unchanged.
std::string utf8_lossy(std::string_view bytes);
// The size of utf8_lossy(bytes), without making it.
std::size_t utf8_lossy_size(std::string_view bytes);
// utf8_lossy(bytes) into `out`, sized for it once: a long record's text never grows by doubling.
void utf8_lossy_into(std::string_view bytes, mapped_memory::String& out);
// Whether utf8_lossy would give the bytes back unchanged.
bool is_valid_utf8(std::string_view bytes);
// Whether the bytes are UTF-8 but for one character that may be cut off at their very end (a head
// read from a longer file).
bool is_utf8_but_cut_end(std::string_view bytes);
// Unicode White_Space trimmed from both ends.
std::string_view trim_ws(std::string_view s);

// Records of a text: cut at line feeds outside quotes, one CR before the LF dropped.
class RecordIter {
 public:
  RecordIter(std::string_view text, char delimiter, char quote)
      : text_(text), delimiter_(delimiter), quote_(quote) {}
  std::optional<std::string_view> next();
  // Offset just past the record last returned.
  std::size_t position() const { return pos_; }

 private:
  std::string_view text_;
  char delimiter_;
  char quote_;
  std::size_t pos_ = 0;
  // Position of the next quote at or after the scan (the text's size for none); -1 unknown.
  std::size_t next_quote_ = static_cast<std::size_t>(-1);
};

// Whether `record`, cut from `text`, ends at a line feed outside quotes: the last record of a
// window may instead end inside a quoted line break that the window's end cut.
bool record_ended(std::string_view text, std::string_view record);

using Span = std::pair<std::size_t, std::size_t>;
std::vector<Span> field_spans(std::string_view record, char delimiter, char quote);
// The same into a caller's vector, so hot loops reuse its storage; only the first `limit` spans
// (a reader of some columns needs no more, and a long record of many fields would otherwise make
// a span of each).
void field_spans_into(std::string_view record, char delimiter, char quote, std::vector<Span>& out,
                      std::size_t limit = static_cast<std::size_t>(-1));
// The spans field_spans() gives, one at a time: a record of many fields is walked without a
// list of them.
class FieldCursor {
 public:
  FieldCursor(std::string_view record, char delimiter, char quote)
      : record_(record), delimiter_(delimiter), quote_(quote) {}
  // The next field's span; none past the last.
  std::optional<Span> next();

 private:
  std::string_view record_;
  char delimiter_;
  char quote_;
  std::size_t start_ = 0;
  std::size_t i_ = 0;
  bool in_quote_ = false;
  bool begun_ = false;
  bool done_ = false;
};
std::string unquote(std::string_view field, char quote);
// The same into a caller's string, so hot loops reuse its storage.
void unquote_into(std::string_view field, char quote, std::string& out);
// The same into a long field's buffer, reserved for the field's size first (its unquoted text is
// never longer), so that it never grows by doubling.
void unquote_into(std::string_view field, char quote, mapped_memory::String& out);
// The same over the field's own bytes, which it may overwrite: its unquoted text is the first
// ones; answers how many. A long field needs no second buffer.
std::size_t unquote_in_place(char* field, std::size_t size, char quote);
std::string quote_field(std::string_view value, char delimiter, char quote);
// The same appended to a caller's string, so hot loops reuse its storage.
void append_quoted_field(std::string& out, std::string_view value, char delimiter, char quote);
std::string replace_field(std::string_view record, std::size_t column, std::string_view value,
                          char delimiter, char quote);
// Every field of a record, unquoted.
std::vector<std::string> fields_of(std::string_view record, char delimiter, char quote);

struct Dialect {
  bool has_header = true;
  char delimiter = ',';
  char quote = '"';
};
Dialect sniff_dialect(std::string_view sample);

// "null", "boolean", "integer", "float", "temporal" or "string".
std::string_view classify(std::string_view value);
class ColumnSet;
// The names of a header record's fields, each added to `out`: trimmed, "column_<n>" for an empty
// one, "_<k>" after a name's k-th use.
void add_header_names(std::string_view record, char delimiter, char quote, ColumnSet& out);

// ---- records ----------------------------------------------------------------------------------

struct CsvColumn {
  std::uint64_t index = 0;
  std::string name;
  std::string dataType;
  std::string family;
  std::uint64_t present = 0;
  std::uint64_t sampled = 0;
  std::vector<std::string> observedTypes;
  std::uint64_t empty = 0;

  static constexpr std::string_view json_name = "CsvColumn";
  static constexpr auto json_fields = std::make_tuple(
      json_io::field("index", &CsvColumn::index), json_io::field("name", &CsvColumn::name),
      json_io::field("dataType", &CsvColumn::dataType),
      json_io::field("family", &CsvColumn::family), json_io::field("present", &CsvColumn::present),
      json_io::field("sampled", &CsvColumn::sampled),
      json_io::field("observedTypes", &CsvColumn::observedTypes),
      json_io::field("empty", &CsvColumn::empty));
};

// What the sample saw of one column: a bit for each kind classify gave, and its counts.
struct ColumnStat {
  std::uint8_t kinds = 0;
  std::uint32_t present = 0;
  std::uint32_t empty = 0;

  // One sampled value of kind `kind` (one of classify's answers).
  void add(std::string_view kind);
};

// An open file's columns, kept by their bytes: the names back to back and a few fixed bytes a
// column, so that a record of millions of short fields costs about its own size. The page gets
// each column as a CsvColumn, made when it is asked for.
class ColumnSet {
 public:
  std::uint64_t sampled = 0;  // records the sample classified

  std::size_t size() const { return ends_.size(); }
  bool empty() const { return ends_.empty(); }
  std::string_view name(std::size_t c) const {
    const std::size_t from = c == 0 ? 0 : ends_[c - 1];
    return std::string_view(names_).substr(from, ends_[c] - from);
  }
  ColumnStat& stat(std::size_t c) { return stats_[c]; }
  const ColumnStat& stat(std::size_t c) const { return stats_[c]; }
  void add(std::string_view name);
  // Column `c` as the page gets it: its observed types in name order, the type they make.
  CsvColumn column(std::size_t c) const;
  std::vector<CsvColumn> all() const;

 private:
  std::string names_;
  std::vector<std::uint64_t> ends_;  // where each name ends in names_
  std::vector<ColumnStat> stats_;
};

// The file to open, tagged by "kind": "local" with `path` or "url" with `url`.
struct Source {
  enum class Kind : std::uint8_t { local, url };
  Kind kind = Kind::local;
  std::string location;  // path or URL as the page sent it

  bool is_url() const { return kind == Kind::url; }
  // The short display name: after the last "/" or "\", before the first "?".
  std::string name() const;
  // The location as the page may show it: a URL without user information, query or fragment,
  // since a signed link's query is a bearer credential; a path as it is.
  std::string shown() const;
};

// Edits by record number (the header is record 0 when the file has one), with the columns a
// cell edit touched.
struct EditOverlay : table_files::TextOverlay {
  std::unordered_map<std::uint64_t, std::set<std::uint64_t>> edited_columns;

  std::expected<void, std::string> set(std::uint64_t record, std::string text) {
    return put(record, std::move(text), "rows");
  }
  void mark_column(std::uint64_t record, std::uint64_t column);
  void revert(std::uint64_t record);
  void clear();
  std::vector<std::uint64_t> deleted_rows() const { return sorted_deleted(); }
};

using ErrorSlot = table_files::ErrorSlot;

// Roaring64Map declares a copy assignment and so has no move operations: every std::move of
// one copies all its containers. This is the same set with real, non-throwing moves.
class MatchSet : public Roaring64Map {
 public:
  MatchSet() = default;
  MatchSet(const MatchSet&) = default;
  MatchSet& operator=(const MatchSet&) = default;
  MatchSet(MatchSet&& other) noexcept { swap(other); }
  MatchSet& operator=(MatchSet&& other) noexcept {
    MatchSet gone(std::move(other));
    swap(gone);
    return *this;
  }
  ~MatchSet() = default;
};

// The flags (cancel, prefetch, save) are shared with background work, which may outlive the
// entry.
struct OpenFile : table_files::Background {
  Source source;
  std::filesystem::path path;
  std::optional<std::uint64_t> remote_total;
  csv_index::RecordIndex index;
  table_files::Numbering numbering;  // of `index`: the file it was read from, its generation
  ColumnSet columns;
  std::uint64_t sampled_rows = 0;
  std::uint64_t ragged_sampled = 0;
  char delimiter = ',';
  char quote = '"';
  bool has_header = true;
  EditOverlay edits;
  std::optional<MatchSet> matches;
  bool read_only = false;
  bool preview = false;
  bool range_ignored = false;
  bool remote_changed = false;

  std::uint64_t header_offset() const { return has_header ? 1 : 0; }
  // Data rows: records less the header, not below 0.
  std::uint64_t data_rows() const {
    return index.num_records > header_offset() ? index.num_records - header_offset() : 0;
  }
};

// An independent copy whose cancel flags and error slot stay shared with the original.
inline OpenFile snapshot(const OpenFile& f) { return f; }

using CsvState = table_files::Registry<OpenFile>;

// ---- reads ------------------------------------------------------------------------------------

using ReadResult = std::expected<std::string, std::string>;
// Up to `want` bytes of `fd` from `at` into `out`: fewer only where the file ends. A failed read
// is the sentence the viewers show ("Cannot seek: …", "Read failed: …").
std::expected<std::size_t, std::string> read_upto(int fd, char* out, std::size_t want,
                                                  std::uint64_t at);
// Bytes [start, end) of the file as lossy UTF-8.
ReadResult read_range(const std::filesystem::path& path, std::uint64_t start, std::uint64_t end);

struct RecordsRead {
  std::vector<std::optional<std::string>> records;
  std::uint64_t bytes_read = 0;
};
// Records by number (ascending), edits applied.
std::expected<RecordsRead, std::string> read_records(const OpenFile& file,
                                                     const std::vector<std::uint64_t>& numbers);
// Gets each wanted number in order (its index into `numbers`): the record's text, edits applied,
// valid during the call, or none when the file has no such record.
using RecordVisitor = std::function<void(std::size_t at, std::optional<std::string_view> text)>;
// Records by number (ascending), one checkpoint's span read at a time into one buffer, so that
// what is held grows with the longest record, not with how many are asked for. A span past
// read_base_bytes (with what the visitor may make of it, see span_charge) is taken from `hold`
// before it is read, and given back once its records are visited. Answers the bytes read.
inline constexpr std::uint64_t read_base_bytes = std::uint64_t{1} << 20;
std::uint64_t span_charge(std::uint64_t span_bytes);
std::expected<std::uint64_t, std::string> each_record(const OpenFile& file,
                                                      const std::vector<std::uint64_t>& numbers,
                                                      record_hold::Hold& hold,
                                                      const RecordVisitor& visit);

using ColumnData = table_files::ColumnData;

struct RowWindow {
  std::uint64_t start = 0;
  std::uint32_t len = 0;
  std::vector<std::uint64_t> columnIndices;
  std::vector<ColumnData> columns;
  std::uint32_t elapsedMs = 0;
  std::uint64_t bytesRead = 0;
  std::uint64_t bytesDownloaded = 0;
  std::optional<std::vector<std::uint64_t>> rowIndices;
  std::vector<std::uint32_t> badRows;
  static constexpr auto json_fields = std::make_tuple(
      json_io::field("start", &RowWindow::start), json_io::field("len", &RowWindow::len),
      json_io::field("columnIndices", &RowWindow::columnIndices),
      json_io::field("columns", &RowWindow::columns),
      json_io::field("elapsedMs", &RowWindow::elapsedMs),
      json_io::field("bytesRead", &RowWindow::bytesRead),
      json_io::field("bytesDownloaded", &RowWindow::bytesDownloaded),
      json_io::field("rowIndices", &RowWindow::rowIndices),
      json_io::field("badRows", &RowWindow::badRows));
};

// ---- reads outside the registry's lock ----
// What a read of some records needs of an open file, taken under the registry's lock, so that the
// read itself and its wait for room in the budget run without it: the dialect, the index's
// checkpoints that cover the records, and their edits. Small: it grows with the records asked
// for, not with the file.
struct RecordsView {
  OpenFile file;  // only what each_record reads of it
  std::vector<std::uint64_t> numbers;
};
// `numbers` ascending.
RecordsView records_view(const OpenFile& file, std::vector<std::uint64_t> numbers);

// A window: its rows chosen (through the match set) under the lock.
struct WindowView {
  RecordsView records;
  std::uint64_t start = 0;
  std::vector<std::uint64_t> columns;
  std::size_t column_count = 0;
  std::optional<std::vector<std::uint64_t>> row_indices;  // the matched rows shown
};
WindowView window_view(const OpenFile& file, std::uint64_t start, std::uint32_t limit,
                       const std::vector<std::uint64_t>& columns);
std::expected<RowWindow, std::string> read_window_of(const WindowView& view);
std::expected<RowWindow, std::string> read_window(const OpenFile& file, std::uint64_t start,
                                                  std::uint32_t limit,
                                                  const std::vector<std::uint64_t>& columns);

// One data row's record (none: past the end).
struct RowView {
  std::optional<RecordsView> records;
};
RowView row_view(const OpenFile& file, std::uint64_t row);
std::expected<std::optional<std::string>, std::string> read_record_of(const RowView& view);
std::expected<std::optional<std::string>, std::string> read_record_text(const OpenFile& file,
                                                                        std::uint64_t row);

struct CellView {
  RowView row;
  std::uint64_t column = 0;
};
CellView cell_view(const OpenFile& file, std::uint64_t row, std::uint64_t column);
std::expected<std::optional<std::string>, std::string> read_cell_of(const CellView& view);
std::expected<std::optional<std::string>, std::string> read_cell(const OpenFile& file,
                                                                 std::uint64_t row,
                                                                 std::uint64_t column);

struct Inferred {
  ColumnSet columns;
  std::uint64_t sampled = 0;
  std::uint64_t ragged = 0;
};
std::expected<Inferred, std::string> infer_columns(const OpenFile& file);

// ---- file facts -------------------------------------------------------------------------------

struct FileInfo {
  std::string id;
  std::string name;
  std::string sourceLabel;
  std::uint64_t fileSize = 0;
  std::uint64_t numRows = 0;
  std::uint64_t numRecords = 0;
  std::uint64_t numBlocks = 0;
  std::vector<CsvColumn> columns;
  std::string delimiter;
  std::string quote;
  bool hasHeader = false;
  std::uint64_t sampledRows = 0;
  std::uint64_t raggedSampled = 0;
  std::uint64_t avgRecordBytes = 0;
  std::uint64_t maxRecordBytes = 0;
  std::uint32_t suggestedPageRows = 0;
  bool readOnly = false;
  bool preview = false;
  std::optional<std::uint64_t> remoteTotalBytes;
  bool rangeIgnored = false;
  bool remoteChanged = false;
  std::uint64_t indexMs = 0;
  bool indexCached = false;
  std::uint32_t elapsedMs = 0;
  // Raised whenever the rows were numbered again: the match set is gone then.
  std::uint64_t indexGeneration = 0;

  static constexpr auto json_fields = std::make_tuple(
      json_io::field("id", &FileInfo::id), json_io::field("name", &FileInfo::name),
      json_io::field("sourceLabel", &FileInfo::sourceLabel),
      json_io::field("fileSize", &FileInfo::fileSize),
      json_io::field("numRows", &FileInfo::numRows),
      json_io::field("numRecords", &FileInfo::numRecords),
      json_io::field("numBlocks", &FileInfo::numBlocks),
      json_io::field("columns", &FileInfo::columns),
      json_io::field("delimiter", &FileInfo::delimiter), json_io::field("quote", &FileInfo::quote),
      json_io::field("hasHeader", &FileInfo::hasHeader),
      json_io::field("sampledRows", &FileInfo::sampledRows),
      json_io::field("raggedSampled", &FileInfo::raggedSampled),
      json_io::field("avgRecordBytes", &FileInfo::avgRecordBytes),
      json_io::field("maxRecordBytes", &FileInfo::maxRecordBytes),
      json_io::field("suggestedPageRows", &FileInfo::suggestedPageRows),
      json_io::field("readOnly", &FileInfo::readOnly),
      json_io::field("preview", &FileInfo::preview),
      json_io::field("remoteTotalBytes", &FileInfo::remoteTotalBytes),
      json_io::field("rangeIgnored", &FileInfo::rangeIgnored),
      json_io::field("remoteChanged", &FileInfo::remoteChanged),
      json_io::field("indexMs", &FileInfo::indexMs),
      json_io::field("indexCached", &FileInfo::indexCached),
      json_io::field("elapsedMs", &FileInfo::elapsedMs),
      json_io::field("indexGeneration", &FileInfo::indexGeneration));
};

std::uint32_t suggested_page_rows(std::uint64_t avg_record_bytes);
// A byte as one character: 0x80..0xFF become U+0080..U+00FF.
std::string byte_char(char b);
FileInfo file_info(const std::string& id, const OpenFile& file, bool index_cached,
                   std::uint32_t elapsed_ms);
// The same as JSON text, its columns written one at a time from `file` by `write` (the answers'
// JSON writer), so that a file of many columns costs the answer's bytes, not a JSON value (or a
// copy) of every column at once. Fails with the writer's sentence.
using JsonWriter = std::expected<std::string, std::string> (*)(const Json&);
std::expected<std::string, std::string> file_info_text(const std::string& id, const OpenFile& file,
                                                       bool index_cached, std::uint32_t elapsed_ms,
                                                       JsonWriter write);

// ASCII case-insensitive equality, `b` given in lower case ("true", "nan").
bool iequals_ascii(std::string_view a, std::string_view b);

}  // namespace nebrix::csv_service

namespace nebrix::json_io {
template <>
struct Codec<csv_service::Source> {
  static Result<csv_service::Source> decode(const Json& j);
  static Json encode(const csv_service::Source& s);
};
}  // namespace nebrix::json_io
