#pragma once
// The parallel filter of an open JSON Lines file: tests on flattened columns joined by all/any, a
// quick search or the bad lines, with a raw-byte prefilter that rules most lines out before they
// are parsed. The tests are the shared kernels of table_filter; the quick search comes from the
// CSV filter.
#include <atomic>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <roaring/roaring64map.hh>

#include "brookvault/csv_filter.hpp"
#include "brookvault/jsonl_service.hpp"
#include "brookvault/table_filter.hpp"
#include "brookvault/table_scan.hpp"
#include "json_io.hpp"

namespace nebrix::jsonl_filter {

using csv_filter::Combine;
using csv_filter::CompareOp;
using csv_filter::QuickSearch;
using csv_filter::TextOp;

enum class PredicateKind : std::uint8_t { compare, text, is_null };
using Predicate = table_filter::Predicate<PredicateKind>;

struct FilterSpec {
  std::vector<Predicate> predicates;
  Combine combine = Combine::all;
  std::optional<QuickSearch> quickSearch;
  bool badLinesOnly = false;
};

struct Prefilter {
  std::vector<std::string> all;
  std::vector<std::string> any;
};

struct Counters {
  std::uint64_t parsed = 0;
  std::uint64_t skipped_by_prefilter = 0;
  std::uint64_t type_mismatches = 0;
};

struct FilterProgress {
  std::atomic<std::uint64_t> lines_scanned{0};
  std::atomic<std::uint64_t> matches{0};
  std::atomic<bool> cancel{false};
  std::atomic<bool> done{false};
};

struct WorkerResult {
  csv_service::MatchSet lines;  // this worker's range only
  Counters counters;
  std::uint64_t scanned = 0;
};

// The bitmap library does not mark its moves noexcept.
struct ScanOutcome {  // NOLINT(bugprone-exception-escape)
  Roaring64Map matches;
  std::uint64_t lines_scanned = 0;
  Counters counters;
  bool cancelled = false;
};

struct FilterPreview {
  std::uint64_t linesTotal = 0;
  std::uint64_t bytesTotal = 0;
  bool prefilterable = false;
  std::vector<std::string> scanFields;
  std::vector<std::string> notes;
  static constexpr auto json_fields =
      std::make_tuple(json_io::field("linesTotal", &FilterPreview::linesTotal),
                      json_io::field("bytesTotal", &FilterPreview::bytesTotal),
                      json_io::field("prefilterable", &FilterPreview::prefilterable),
                      json_io::field("scanFields", &FilterPreview::scanFields),
                      json_io::field("notes", &FilterPreview::notes));
};

// No predicates, no quick-search text, not bad-lines-only.
bool is_empty_spec(const FilterSpec& spec);

FilterPreview preview(const jsonl_service::OpenFile& file, const FilterSpec& spec);
std::optional<Prefilter> prefilter_literals(const FilterSpec& spec);
bool eval_predicate(std::string_view line, const Predicate& p,
                    const std::vector<jsonl_service::JsonlColumn>& columns, Counters& counters);
bool line_matches(std::string_view line, const FilterSpec& spec,
                  const std::optional<Prefilter>& prefilter,
                  const std::vector<jsonl_service::JsonlColumn>& columns, Counters& counters);

// The paths a filter reads, each once however many terms name it, and where each term finds its
// value in the lookup's answer.
struct LinePlan {
  static constexpr std::size_t none = static_cast<std::size_t>(-1);
  std::optional<jsonl_service::PathLookup> lookup;
  std::vector<std::size_t> predicate_slots;  // one per predicate, none past the columns
  std::vector<std::size_t> quick_slots;
  // The tests built once: a compare value or a text test per predicate, and the quick search.
  std::vector<table_filter::CompareValue> values;
  std::vector<std::optional<table_filter::TextKernel>> texts;
  std::optional<table_filter::TextKernel> quick;
  std::string error;  // a test that cannot be built; the plan matches nothing
  LinePlan(const FilterSpec& spec, const std::vector<jsonl_service::JsonlColumn>& columns);
};
bool line_matches(std::string_view line, const FilterSpec& spec,
                  const std::optional<Prefilter>& prefilter, const LinePlan& plan,
                  Counters& counters);
std::expected<WorkerResult, std::string> scan_range(const jsonl_service::OpenFile& file,
                                                    const FilterSpec& spec,
                                                    const std::optional<Prefilter>& prefilter,
                                                    std::uint64_t start, std::uint64_t end,
                                                    FilterProgress& progress);
// Each worker holds one line (at most max_line_bytes) and its parse at a time; lines past a
// reader's buffer are held only within the shared line budget, so that the number of workers does
// not bound what a filter holds.
inline constexpr unsigned max_workers = 64;
// 1 below 8 MiB, else every core, at most max_workers.
unsigned default_workers(std::uint64_t size);
// Cuts the lines into pieces of about `piece_bytes` at the index's checkpoints and runs them on
// the workers (`workers` 0 picks default_workers()), each taking the next piece when it is free.
std::expected<ScanOutcome, std::string> run(const jsonl_service::OpenFile& file,
                                            const FilterSpec& spec, FilterProgress& progress,
                                            unsigned workers = 0,
                                            std::uint64_t piece_bytes = table_scan::piece_bytes);

}  // namespace nebrix::jsonl_filter

namespace nebrix::json_io {
template <>
struct Codec<jsonl_filter::FilterSpec> {
  static Result<jsonl_filter::FilterSpec> decode(const Json& j);
};
template <>
struct Codec<jsonl_filter::Predicate> {
  static Result<jsonl_filter::Predicate> decode(const Json& j);
};
}  // namespace nebrix::json_io
