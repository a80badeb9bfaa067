#pragma once
// The parallel filter of an open CSV file: column tests joined by all/any, a quick search or the
// ragged rows, with a raw-byte prefilter that rules most rows out before they are split.
// The tests themselves are the shared kernels of table_filter; the quick search is shared with
// the JSON Lines filter.
#include <atomic>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <roaring/roaring64map.hh>

#include "brookvault/csv_service.hpp"
#include "brookvault/table_filter.hpp"
#include "brookvault/table_scan.hpp"
#include "json_io.hpp"

namespace nebrix::csv_filter {

using table_filter::Combine;
using table_filter::CompareOp;
using table_filter::lower;
using table_filter::text_match;
using table_filter::TextOp;

struct QuickSearch {
  std::string text;
  std::vector<std::uint64_t> columns;  // empty: every column
  bool caseSensitive = false;
};

enum class PredicateKind : std::uint8_t { compare, text, is_empty };
using Predicate = table_filter::Predicate<PredicateKind>;

struct FilterSpec {
  std::vector<Predicate> predicates;
  Combine combine = Combine::all;
  std::optional<QuickSearch> quickSearch;
  bool raggedOnly = false;
};

struct Prefilter {
  std::vector<std::string> required;
  std::vector<std::string> alternatives;
};

struct Counters {
  std::uint64_t parsed = 0;
  std::uint64_t skipped_by_prefilter = 0;
  std::uint64_t type_mismatches = 0;
};

struct FilterProgress {
  std::atomic<std::uint64_t> rows_scanned{0};
  std::atomic<std::uint64_t> matches{0};
  std::atomic<bool> cancel{false};
  std::atomic<bool> finished{false};
};

struct WorkerResult {
  csv_service::MatchSet rows;  // this worker's range only
  Counters counters;
  std::uint64_t scanned = 0;
};

struct ScanOutcome {
  csv_service::MatchSet matches;
  std::uint64_t rows_scanned = 0;
  Counters counters;
  bool cancelled = false;
};

struct FilterPreview {
  std::uint64_t rowsTotal = 0;
  std::uint64_t bytesTotal = 0;
  bool prefilterable = false;
  std::vector<std::string> scanFields;
  std::vector<std::string> notes;
  static constexpr auto json_fields =
      std::make_tuple(json_io::field("rowsTotal", &FilterPreview::rowsTotal),
                      json_io::field("bytesTotal", &FilterPreview::bytesTotal),
                      json_io::field("prefilterable", &FilterPreview::prefilterable),
                      json_io::field("scanFields", &FilterPreview::scanFields),
                      json_io::field("notes", &FilterPreview::notes));
};

// A spec with nothing to test: no predicates, no quick-search text, not ragged-only.
bool is_empty_spec(const FilterSpec& spec);

FilterPreview preview(const csv_service::OpenFile& file, const FilterSpec& spec);
std::optional<Prefilter> prefilter_literals(const FilterSpec& spec);
bool eval_predicate(const std::vector<std::string>& cells, const Predicate& p, Counters& counters);
std::expected<WorkerResult, std::string> scan_range(const csv_service::OpenFile& file,
                                                    const FilterSpec& spec,
                                                    const std::optional<Prefilter>& prefilter,
                                                    std::uint64_t first_row, std::uint64_t end_row,
                                                    FilterProgress& progress);
// Each worker holds the bytes of one piece at a time, so the workers bound what a filter holds.
inline constexpr unsigned max_workers = 64;
// 1 below 8 MiB, else every core, at most max_workers.
unsigned default_workers(std::uint64_t size);
// The instruction sets the record cut can classify its bytes with, narrowest first.
enum class CutIsa : std::uint8_t { sse2, avx2, avx512 };
// Those this CPU has; the cut takes the last.
std::vector<CutIsa> cut_isas();
// Makes the cut take `isa` (sse2 where the CPU lacks it), so tests can run each.
void use_cut_isa(CutIsa isa);

// Bytes a worker reads at a time: its core's cache holds them while they are cut.
inline constexpr std::size_t read_window = std::size_t{256} << 10;
// Cuts the rows into pieces of about `piece_bytes` at the index's checkpoints and runs them on the
// workers (`workers` 0 picks default_workers()), each taking the next piece when it is free and
// reading it `window` bytes at a time.
std::expected<ScanOutcome, std::string> run(const csv_service::OpenFile& file,
                                            const FilterSpec& spec, FilterProgress& progress,
                                            unsigned workers = 0,
                                            std::uint64_t piece_bytes = table_scan::piece_bytes,
                                            std::size_t window = read_window);

}  // namespace nebrix::csv_filter

namespace nebrix::json_io {
template <>
struct Codec<csv_filter::FilterSpec> {
  static Result<csv_filter::FilterSpec> decode(const Json& j);
};
template <>
struct Codec<csv_filter::QuickSearch> {
  static Result<csv_filter::QuickSearch> decode(const Json& j);
};
template <>
struct Codec<csv_filter::Predicate> {
  static Result<csv_filter::Predicate> decode(const Json& j);
};
}  // namespace nebrix::json_io
