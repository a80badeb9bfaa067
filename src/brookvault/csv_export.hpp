#pragma once
// Streamed export of an open CSV file to CSV (its own dialect) or typed JSON Lines, row by row
// through the index; a whole unedited CSV export is a plain file copy.
#include <atomic>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "brookvault/csv_service.hpp"
#include "json_io.hpp"
#include "platform/runtime/channel.hpp"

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

std::expected<ExportOutcome, std::string> run(const csv_service::OpenFile& file,
                                              const ExportOptions& options,
                                              const std::atomic<bool>& cancel,
                                              const runtime::Channel& channel);

}  // namespace nebrix::csv_export

namespace nebrix::json_io {
template <>
struct Codec<csv_export::ExportOptions> {
  static Result<csv_export::ExportOptions> decode(const Json& j);
};
}  // namespace nebrix::json_io
