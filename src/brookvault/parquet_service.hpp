#pragma once
// Open Parquet files: the opened-file record every command reads from, the file facts and
// schema tree of `parquet_open`, windows of display text and single cells, and the statistics
// read from the footer. Local files are read with pread, URL files through the range reader over
// the file's byte cache (parquet_range.hpp).
//
// Threading: an OpenFile is immutable once built and shared between threads; every read builds
// its own byte source and reader, so reads of one file may run side by side.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "brookvault/parquet_range.hpp"
#include "brookvault/parquet_watch.hpp"
#include "brookvault/record_hold.hpp"
#include "brookvault/stage_hold.hpp"
#include "brookvault/table_files.hpp"
#include "json_io.hpp"
#include "platform/parquet/array.hpp"
#include "platform/parquet/byte_source.hpp"
#include "platform/parquet/reader.hpp"

namespace nebrix::parquet_service {

struct Source {
  enum class Kind : std::uint8_t { local, url };
  Kind kind = Kind::local;
  std::string location;  // the path or the URL, as given
  bool is_url() const { return kind == Kind::url; }
  // The last piece after "/" or "\" of the path (a URL cut at its first "?"); the whole text when
  // that piece is empty.
  std::string display_name() const;
  // The location as the page may show it: a URL without user information, query or fragment,
  // since a signed link's query is a bearer credential; a path as it is.
  std::string shown() const;
};

struct ColumnInfo {
  std::uint64_t leafIndex = 0;
  std::string name;  // the dotted path
  std::string physicalType;
  std::optional<std::string> logicalType;
  std::string repetition;
  std::int16_t maxDefLevel = 0;
  std::int16_t maxRepLevel = 0;
  std::string family;
  static constexpr auto json_fields =
      std::make_tuple(json_io::field("leafIndex", &ColumnInfo::leafIndex),
                      json_io::field("name", &ColumnInfo::name),
                      json_io::field("physicalType", &ColumnInfo::physicalType),
                      json_io::field("logicalType", &ColumnInfo::logicalType),
                      json_io::field("repetition", &ColumnInfo::repetition),
                      json_io::field("maxDefLevel", &ColumnInfo::maxDefLevel),
                      json_io::field("maxRepLevel", &ColumnInfo::maxRepLevel),
                      json_io::field("family", &ColumnInfo::family));
};

struct GridColumn {
  std::uint64_t index = 0;
  std::string name;
  std::string dataType;
  std::string family;
  bool nullable = true;
  std::uint64_t compressedSize = 0;
  std::uint64_t bytesPerRow = 0;
  static constexpr auto json_fields = std::make_tuple(
      json_io::field("index", &GridColumn::index), json_io::field("name", &GridColumn::name),
      json_io::field("dataType", &GridColumn::dataType),
      json_io::field("family", &GridColumn::family),
      json_io::field("nullable", &GridColumn::nullable),
      json_io::field("compressedSize", &GridColumn::compressedSize),
      json_io::field("bytesPerRow", &GridColumn::bytesPerRow));
};

struct SchemaNode {
  std::string name;
  std::string path;
  std::optional<std::uint64_t> leafIndex;
  std::optional<std::string> physicalType;
  std::optional<std::string> logicalType;
  std::optional<std::string> repetition;
  std::int16_t maxDefLevel = 0;
  std::int16_t maxRepLevel = 0;
  std::string family;
  std::vector<SchemaNode> children;
  Json to_json() const;
};

// One opened file; never changed after it is built.
struct OpenFile {
  Source source;
  std::vector<std::uint64_t> row_group_starts;  // one per row group, plus the total
  std::vector<ColumnInfo> leaf_columns;
  std::vector<GridColumn> grid_columns;
  parquet::ParsedFile parsed;        // footer (shared), schema descriptor, columnar schema (shared)
  std::shared_ptr<ByteCache> cache;  // URL files: shared by every reader of this file
  // Local files: what every reader of this file read, and whether it is still the file's.
  std::shared_ptr<parquet_watch::ContentWatch> watch;
  std::uint64_t file_size = 0;

  const parquet::FileMetaData& meta() const { return *parsed.meta; }
  std::uint64_t num_rows() const;
  std::size_t num_row_groups() const { return parsed.meta->row_groups.size(); }
  std::size_t num_roots() const { return parsed.schema->fields.size(); }
  // The loaded footer carries offset indexes, so single pages can be read.
  bool has_page_index() const;
};
using OpenFilePtr = std::shared_ptr<const OpenFile>;

struct KeyValueInfo {
  std::string key;
  std::optional<std::string> value;
  static constexpr auto json_fields = std::make_tuple(
      json_io::field("key", &KeyValueInfo::key), json_io::field("value", &KeyValueInfo::value));
};

// The reply of parquet_open (the schema tree is added by to_json).
struct FileInfo {
  std::string id;
  std::string name;
  std::string sourceLabel;
  std::uint64_t fileSize = 0;
  std::uint64_t numRows = 0;
  std::uint64_t numRowGroups = 0;
  std::uint64_t numColumns = 0;
  std::optional<std::string> createdBy;
  std::int32_t version = 0;
  bool hasPageIndex = false;
  bool hasBloomFilters = false;
  std::vector<std::string> codecs;
  std::vector<KeyValueInfo> keyValueMetadata;
  SchemaNode schema;
  std::vector<ColumnInfo> columns;
  std::vector<GridColumn> gridColumns;
  std::vector<std::uint64_t> rowGroupStarts;
  std::vector<std::uint64_t> rowGroupRows;
  std::uint32_t suggestedPageRows = 32;
  std::uint64_t avgRowBytes = 0;
  std::uint32_t elapsedMs = 0;
  Json to_json() const;
};

// "pq-<pid>-<unix nanoseconds>-<counter>": the counter keeps two opens in one clock tick apart.
std::string new_file_id();

// Blocking. Reads the footer (and page index) of a local file; its stamp is taken first.
std::expected<OpenFile, std::string> open_local(const std::string& path);
// Reads the footer through a range reader over a new cache, which the file keeps.
std::expected<OpenFile, std::string> open_url(const std::string& url);
FileInfo file_info(const std::string& id, const OpenFile& file, std::uint32_t elapsed_ms);
SchemaNode schema_tree(const OpenFile& file, std::vector<ColumnInfo>* leaves = nullptr);
// Leaves under the given top-level fields (by name), ascending; every leaf for an empty list.
std::vector<std::size_t> leaf_indices_for_roots(const OpenFile& file,
                                                const std::vector<std::uint64_t>& roots);

// A byte source for one read: the local file (each range it reads noted by the file's watch),
// or a range reader over the file's cache.
std::expected<std::unique_ptr<parquet::ByteSource>, std::string> open_source(const OpenFile& file);

// A read of a local file begins under the stamp begin_read answers and, after its last byte (or
// its failure: a read that failed on a changed file fails for that reason), asks end_read whether
// all it read is still the file's: a file whose bytes changed fails both with
// changed_on_disk_text. A URL file's reads are pinned to one version; once an answer was of
// another, both fail with changed_at_source_text.
struct ReadTicket {
  std::optional<table_files::FileStamp> stamp;
};
std::expected<ReadTicket, std::string> begin_read(const OpenFile& file);
std::expected<void, std::string> end_read(const OpenFile& file, const ReadTicket& ticket);

// Points a long read passes, with a count, where a test may hold it to change its file beside
// it: a save's row group read (its number) and its commit (the rows written); an export's unit
// written (its number) and its commit (the rows written); on an export's worker threads, a
// unit's reads about to start and done (its number).
enum class Stage : std::uint8_t {
  save_row_group,
  save_commit,
  export_read,
  export_read_done,
  export_unit,
  export_commit
};
using Holds = stage_hold::Holds<Stage, 6, std::uint64_t>;
using Hold = Holds::Hold;
inline void at_stage(Stage stage, std::uint64_t count) { Holds::at(stage, count); }

// ---- windows and cells ----

struct WindowPlan {
  std::vector<std::size_t> row_groups;
  std::uint64_t start = 0;
  std::uint64_t skip = 0;
  // Compressed bytes of the chunks (or, with an offset index, the pages) the rows lie in.
  std::uint64_t estimate = 0;
  std::uint32_t len = 0;
};

struct RowsPlan {
  std::vector<std::size_t> row_groups;
  parquet::RowSelection selection;
  std::uint64_t estimate = 0;
  std::uint32_t len = 0;
};

inline constexpr std::size_t cut_chars = 200;
// What the decoded pages of one window, rows or cell read may take at once.
inline constexpr std::uint64_t read_memory_budget = std::uint64_t{512} << 20;
inline constexpr std::uint32_t max_window_rows = 4096;

using ColumnData = table_files::ColumnData;

struct RowWindow {
  std::uint64_t start = 0;
  std::uint32_t len = 0;
  std::vector<std::uint64_t> columnIndices;
  std::vector<ColumnData> columns;
  std::uint32_t elapsedMs = 0;
  std::uint64_t bytesRead = 0;
  std::uint64_t bytesDownloaded = 0;
  std::vector<std::uint64_t> rowGroupsTouched;
  std::optional<std::vector<std::uint64_t>> rowIndices;
  static constexpr auto json_fields = std::make_tuple(
      json_io::field("start", &RowWindow::start), json_io::field("len", &RowWindow::len),
      json_io::field("columnIndices", &RowWindow::columnIndices),
      json_io::field("columns", &RowWindow::columns),
      json_io::field("elapsedMs", &RowWindow::elapsedMs),
      json_io::field("bytesRead", &RowWindow::bytesRead),
      json_io::field("bytesDownloaded", &RowWindow::bytesDownloaded),
      json_io::field("rowGroupsTouched", &RowWindow::rowGroupsTouched),
      json_io::field("rowIndices", &RowWindow::rowIndices));
};

// The row group holding `row` (row groups of 0 rows starting there are passed over).
std::size_t row_group_of(const OpenFile& file, std::uint64_t row);
WindowPlan plan_window(const OpenFile& file, std::uint64_t start, std::uint32_t limit,
                       const std::vector<std::uint64_t>& roots);
std::uint64_t estimate_bytes(const OpenFile& file, const std::vector<std::size_t>& row_groups,
                             const std::vector<std::uint64_t>& roots, std::uint64_t first,
                             std::uint64_t end);
// `rows` ascending and distinct.
RowsPlan plan_rows(const OpenFile& file, const std::vector<std::uint64_t>& rows,
                   const std::vector<std::uint64_t>& roots);

// Display texts of `count` values from `offset`, cut at 200 characters, with the cut positions.
std::pair<std::vector<std::optional<std::string>>, std::vector<std::uint32_t>> format_column(
    const columnar::Array& array, std::int64_t offset, std::int64_t count);
// The whole display text of value 0; nothing for a null or a type the display cannot show.
std::optional<std::string> render_one(const columnar::Array& array);

// A top-level column index the file does not have, as the window and cell commands refuse it.
std::optional<std::string> check_roots(const OpenFile& file,
                                       const std::vector<std::uint64_t>& roots);

// Blocking (a URL file is read through the range reader). What a read's pages hold at once is
// taken from `budget` before each is decompressed, and given back when the read answers.
std::expected<RowWindow, std::string> read_window(
    const OpenFile& file, std::uint64_t start, std::uint32_t limit,
    const std::vector<std::uint64_t>& roots,
    export_pipeline::Budget& budget = export_pipeline::shared_budget());
// A window over listed file rows (ascending); `start` is reported as given.
std::expected<RowWindow, std::string> read_rows(const OpenFile& file, std::uint64_t start,
                                                const std::vector<std::uint64_t>& rows,
                                                const std::vector<std::uint64_t>& roots);
// One cell as a one-value array; nothing past the end.
std::expected<std::optional<columnar::ArrayPtr>, std::string> read_cell_array(
    const OpenFile& file, std::uint64_t row, std::uint64_t column,
    export_pipeline::Budget& budget = export_pipeline::shared_budget());
// One row of every column; nothing past the end.
std::expected<std::optional<columnar::RecordBatch>, std::string> read_row_batch(
    const OpenFile& file, std::uint64_t row);

// Batches of a reader over `file` with these options, one at a time, ended by nothing. The
// handler answers false to stop. `bytes_read` (when given) gets the compressed bytes read, and
// `bytes_downloaded` the bytes this read fetched from a remote source.
std::expected<void, std::string> for_each_batch(
    const OpenFile& file, const parquet::ReadOptions& options,
    const std::function<std::expected<bool, std::string>(const columnar::RecordBatch&)>& handle,
    std::string_view read_prefix = "Read failed: ", std::uint64_t* bytes_read = nullptr,
    std::uint64_t* bytes_downloaded = nullptr);

// ---- statistics ----

struct ColumnStat {
  std::uint64_t leafIndex = 0;
  std::string name;
  std::string family;
  std::string physicalType;
  std::optional<std::string> logicalType;
  std::string compression;
  std::vector<std::string> encodings;
  std::uint64_t numValues = 0;
  std::optional<std::uint64_t> nullCount;
  std::optional<double> nullRatio;
  std::optional<std::uint64_t> distinctCount;
  std::optional<std::string> min;
  std::optional<std::string> max;
  std::uint64_t compressedSize = 0;
  std::uint64_t uncompressedSize = 0;
  std::optional<double> compressionRatio;
  bool hasBloomFilter = false;
  static constexpr auto json_fields = std::make_tuple(
      json_io::field("leafIndex", &ColumnStat::leafIndex),
      json_io::field("name", &ColumnStat::name), json_io::field("family", &ColumnStat::family),
      json_io::field("physicalType", &ColumnStat::physicalType),
      json_io::field("logicalType", &ColumnStat::logicalType),
      json_io::field("compression", &ColumnStat::compression),
      json_io::field("encodings", &ColumnStat::encodings),
      json_io::field("numValues", &ColumnStat::numValues),
      json_io::field("nullCount", &ColumnStat::nullCount),
      json_io::field("nullRatio", &ColumnStat::nullRatio),
      json_io::field("distinctCount", &ColumnStat::distinctCount),
      json_io::field("min", &ColumnStat::min), json_io::field("max", &ColumnStat::max),
      json_io::field("compressedSize", &ColumnStat::compressedSize),
      json_io::field("uncompressedSize", &ColumnStat::uncompressedSize),
      json_io::field("compressionRatio", &ColumnStat::compressionRatio),
      json_io::field("hasBloomFilter", &ColumnStat::hasBloomFilter));
};

struct RowGroupStat {
  std::uint64_t rowGroup = 0;
  std::uint64_t numRows = 0;
  std::uint64_t numValues = 0;
  std::optional<std::uint64_t> nullCount;
  std::optional<std::uint64_t> distinctCount;
  std::optional<std::string> min;
  std::optional<std::string> max;
  std::uint64_t compressedSize = 0;
  std::uint64_t uncompressedSize = 0;
  static constexpr auto json_fields = std::make_tuple(
      json_io::field("rowGroup", &RowGroupStat::rowGroup),
      json_io::field("numRows", &RowGroupStat::numRows),
      json_io::field("numValues", &RowGroupStat::numValues),
      json_io::field("nullCount", &RowGroupStat::nullCount),
      json_io::field("distinctCount", &RowGroupStat::distinctCount),
      json_io::field("min", &RowGroupStat::min), json_io::field("max", &RowGroupStat::max),
      json_io::field("compressedSize", &RowGroupStat::compressedSize),
      json_io::field("uncompressedSize", &RowGroupStat::uncompressedSize));
};

std::vector<ColumnStat> column_stats(const OpenFile& file);
std::vector<RowGroupStat> row_group_stats(const OpenFile& file, std::uint64_t leaf);
std::pair<std::optional<std::string>, std::optional<std::string>> minmax_for(const OpenFile& file,
                                                                             std::size_t leaf);
std::uint32_t ms_since(std::chrono::steady_clock::time_point t0);

}  // namespace nebrix::parquet_service

namespace nebrix::json_io {
template <>
struct Codec<parquet_service::Source> {
  static Result<parquet_service::Source> decode(const Json& j);
};
}  // namespace nebrix::json_io
