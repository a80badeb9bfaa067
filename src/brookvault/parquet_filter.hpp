#pragma once
// The filter of an open Parquet file: typed predicates on top-level columns joined by all/any and
// a quick search, ruled out row group by row group from the footer statistics, then evaluated
// over only the columns it needs, row groups side by side on a bounded pool of workers (fewer
// row groups than cores are split at the page starts of their offset index, or else decode
// their columns side by side). Text columns are read with their dictionary pages as indices and
// tested once per distinct value; PLAIN pages (ZSTD or uncompressed) are tested a piece at a time
// as they decompress, without arrays. Row groups whose statistics prove every row matches are
// taken without reading. The text tests are the shared kernels of table_filter, folding case as
// ILIKE does.
#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "brookvault/table_filter.hpp"
#include "json_io.hpp"
#include "platform/parquet/array.hpp"

namespace nebrix::parquet_service {
struct OpenFile;
}

namespace nebrix::parquet_filter {

using table_filter::Combine;
using table_filter::CompareOp;
using table_filter::TextOp;

struct QuickSearch {
  std::string text;
  std::vector<std::uint64_t> columns;  // empty: every column
  bool caseSensitive = false;
};

enum class PredicateKind : std::uint8_t { compare, text, is_null };
using Predicate = table_filter::Predicate<PredicateKind>;

struct FilterSpec {
  std::vector<Predicate> predicates;
  Combine combine = Combine::all;
  std::optional<QuickSearch> quickSearch;
  // The sorted distinct top-level columns the filter reads, for a file of `count` of them.
  std::vector<std::uint64_t> scan_columns(std::uint64_t count) const;
};

// No predicates and no quick-search text (not trimmed: a blank is a search).
bool is_empty(const FilterSpec& spec);

inline constexpr std::size_t match_cap = 5'000'000;

// A filter result; never changed once stored.
struct MatchSet {
  std::vector<std::uint64_t> rows;  // file rows, ascending, distinct
  std::uint64_t rows_scanned = 0;
  std::uint64_t row_groups_skipped = 0;
  std::uint64_t row_groups_total = 0;
  bool truncated = false;
};

struct FilterPreview {
  std::uint64_t rowGroupsTotal = 0;
  std::uint64_t rowGroupsKept = 0;
  std::uint64_t rowsTotal = 0;
  std::uint64_t rowsToScan = 0;
  std::uint64_t bytesToScan = 0;
  std::uint64_t bytesTotal = 0;
  std::vector<std::string> scanColumns;
  std::vector<std::string> notes;
  static constexpr auto json_fields =
      std::make_tuple(json_io::field("rowGroupsTotal", &FilterPreview::rowGroupsTotal),
                      json_io::field("rowGroupsKept", &FilterPreview::rowGroupsKept),
                      json_io::field("rowsTotal", &FilterPreview::rowsTotal),
                      json_io::field("rowsToScan", &FilterPreview::rowsToScan),
                      json_io::field("bytesToScan", &FilterPreview::bytesToScan),
                      json_io::field("bytesTotal", &FilterPreview::bytesTotal),
                      json_io::field("scanColumns", &FilterPreview::scanColumns),
                      json_io::field("notes", &FilterPreview::notes));
};

struct FilterStatus {
  bool active = false;
  std::uint64_t matches = 0;
  bool truncated = false;
  std::uint64_t rowsScanned = 0;
  std::uint64_t rowGroupsSkipped = 0;
  std::uint64_t rowGroupsTotal = 0;
  static constexpr auto json_fields =
      std::make_tuple(json_io::field("active", &FilterStatus::active),
                      json_io::field("matches", &FilterStatus::matches),
                      json_io::field("truncated", &FilterStatus::truncated),
                      json_io::field("rowsScanned", &FilterStatus::rowsScanned),
                      json_io::field("rowGroupsSkipped", &FilterStatus::rowGroupsSkipped),
                      json_io::field("rowGroupsTotal", &FilterStatus::rowGroupsTotal));
};

// Called after every row group with (rows scanned, matches so far, row groups done), on the
// thread that runs the filter.
using Progress = std::function<void(std::uint64_t, std::uint64_t, std::uint64_t)>;

}  // namespace nebrix::parquet_filter

namespace nebrix::json_io {
template <>
struct Codec<parquet_filter::FilterSpec> {
  static Result<parquet_filter::FilterSpec> decode(const Json& j);
};
template <>
struct Codec<parquet_filter::QuickSearch> {
  static Result<parquet_filter::QuickSearch> decode(const Json& j);
};
template <>
struct Codec<parquet_filter::Predicate> {
  static Result<parquet_filter::Predicate> decode(const Json& j);
};
}  // namespace nebrix::json_io

namespace nebrix::parquet_filter {

// One keep flag per row group: false when the footer statistics prove no row can match.
std::vector<bool> prune_row_groups(const parquet_service::OpenFile& file, const FilterSpec& spec);
FilterPreview preview(const parquet_service::OpenFile& file, const FilterSpec& spec);
// One flag per batch row (true: the row matches) for a batch of the scan columns `columns`, in
// that order; the first failure is the filter's message.
std::expected<std::vector<bool>, std::string> evaluate(const FilterSpec& spec,
                                                       const columnar::RecordBatch& batch,
                                                       const std::vector<std::uint64_t>& columns);
// The scan over the scan columns (local file or URL), several row groups at once and their
// matches joined in row order; blocking. Once `cancel` is set it stops at its next check and
// answers the set of the row groups joined so far.
std::expected<MatchSet, std::string> run_filter(const parquet_service::OpenFile& file,
                                                const FilterSpec& spec,
                                                const std::atomic<bool>& cancel,
                                                const Progress& progress);

}  // namespace nebrix::parquet_filter
