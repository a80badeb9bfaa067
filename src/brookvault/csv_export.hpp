#pragma once
// Streamed export of an open CSV file to CSV (its own dialect) or typed JSON Lines in one forward
// pass through the file, skipping by the index's checkpoints only stretches with no wanted row;
// a whole unedited CSV export is a plain file copy. Both run through export_pipeline, every byte
// read checked against the index's digests; either ends synced to the disk, and only while the
// file is still the one indexed.
#include <atomic>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "brookvault/csv_service.hpp"
#include "json_io.hpp"
#include "platform/runtime/channel.hpp"

namespace nebrix::export_pipeline {
class Budget;
}  // namespace nebrix::export_pipeline

namespace nebrix::csv_export {

enum class ExportFormat : std::uint8_t { csv, jsonl };
constexpr auto json_enum(ExportFormat) {
  return std::array{std::pair{ExportFormat::csv, std::string_view("csv")},
                    std::pair{ExportFormat::jsonl, std::string_view("jsonl")}};
}

struct ExportOptions {
  ExportFormat format = ExportFormat::csv;
  std::string path;
  std::vector<std::uint64_t> columns;
  bool matchesOnly = false;
  bool header = false;
  std::optional<std::uint64_t> rowStart;
  std::optional<std::uint64_t> rowEnd;
  std::optional<std::vector<std::uint64_t>> rows;
};

struct ExportOutcome {
  std::uint64_t rows_written = 0;
  std::uint64_t bytes_written = 0;
  bool cancelled = false;
  bool fast_path = false;
};

// The rows an export writes, in order.
std::vector<std::uint64_t> selected_rows(const csv_service::OpenFile& file,
                                         const ExportOptions& options);
// The JSON Lines value of one cell (nothing: the record has no such field).
std::string json_value(const std::optional<std::string>& field);

// Writes the export of the snapshot `file` beside `options.path` and puts it in the target's
// place (staged_file::StagedFile::for_export: a link there is followed to the file it names,
// anything but a regular file the user may write refused); a stopped export puts there the rows
// written so far, whole (the plain file copy is never stopped: it has no rows to stop between).
// Each record is read as a read of it alone through the index reads it, edits applied. Fails with
// table_files::export_refused_text when a byte it read is not the indexed one, the file ends
// before the indexed end, or it is no longer the one indexed once every read is done; a failed
// export leaves the target as it was.
std::expected<ExportOutcome, std::string> run(const csv_service::OpenFile& file,
                                              const ExportOptions& options,
                                              const std::atomic<bool>& cancel,
                                              const runtime::Channel& channel);

// How run() shares the work: pieces of about `piece_bytes` of the file (0: the filter's piece
// size) made by `workers` threads (0: one per core, at most 8, for a file of 8 MiB or more,
// else 1) while the calling thread writes them in order; the rows to write are walked, never
// listed.
// `budget`: what the run takes its bytes from (none: the process's export budget).
struct Tuning {
  unsigned workers = 0;
  std::uint64_t piece_bytes = 0;
  export_pipeline::Budget* budget = nullptr;
};
std::expected<ExportOutcome, std::string> run_tuned(const csv_service::OpenFile& file,
                                                    const ExportOptions& options,
                                                    const std::atomic<bool>& cancel,
                                                    const runtime::Channel& channel, Tuning tuning);

}  // namespace nebrix::csv_export

namespace nebrix::json_io {
template <>
struct Codec<csv_export::ExportOptions> {
  static Result<csv_export::ExportOptions> decode(const Json& j);
};
}  // namespace nebrix::json_io
