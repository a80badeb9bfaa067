#pragma once
// Exports of an open Parquet file to CSV, JSON Lines or ZSTD Parquet, streamed batch by batch
// from the source (local or URL) into a temporary file beside the target that is renamed into
// place at the end, so a failed export leaves no half-written file.
#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "brookvault/parquet_service.hpp"
#include "json_io.hpp"
#include "platform/parquet/array.hpp"
#include "platform/parquet/metadata.hpp"

namespace nebrix::parquet_export {

enum class ExportFormat : std::uint8_t { csv, json, parquet };
constexpr auto json_enum(ExportFormat) {
  return std::array{std::pair{ExportFormat::csv, std::string_view("csv")},
                    std::pair{ExportFormat::json, std::string_view("json")},
                    std::pair{ExportFormat::parquet, std::string_view("parquet")}};
}
std::string_view extension(ExportFormat format);

struct ExportOptions {
  ExportFormat format = ExportFormat::csv;
  std::string path;
  std::vector<std::uint64_t> columns;  // sorted and distinct once decoded; empty: all
  bool matchesOnly = false;
  bool header = true;
  std::uint64_t rowStart = 0;
  std::optional<std::uint64_t> rowEnd;
};

// The export schema: the file's own with `columns` empty, else those fields in order.
columnar::SchemaPtr projected_schema(const parquet_service::OpenFile& file,
                                     const std::vector<std::uint64_t>& columns);
std::uint64_t total_rows(const parquet_service::OpenFile& file, const ExportOptions& options,
                         const std::vector<std::uint64_t>* matches);
std::uint64_t output_size(const std::filesystem::path& path);
std::string suggest_filename(const parquet_service::Source& source, ExportFormat format);

// One of the three writers over an open output file.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual std::expected<void, std::string> write(const columnar::RecordBatch& batch) = 0;
  virtual std::expected<void, std::string> finish() = 0;
};
// Writes to `fd` (the caller owns and closes it). A Parquet sink writes `elements` as its
// schema when given (the source's, so types stay as stored).
std::expected<std::unique_ptr<Sink>, std::string> make_sink(
    int fd, const ExportOptions& options, columnar::SchemaPtr schema,
    std::optional<std::vector<parquet::SchemaElement>> elements = std::nullopt);

// (rows written, rows total) after each written batch.
using Progress = std::function<void(std::uint64_t, std::uint64_t)>;

// The whole export; blocking. Answers the rows written (a cancel stops between units and keeps a
// complete file of what was written) or an error text. Refuses the open file itself as target.
std::expected<std::uint64_t, std::string> export_file(const parquet_service::OpenFile& file,
                                                      const ExportOptions& options,
                                                      const std::vector<std::uint64_t>* matches,
                                                      const std::atomic<bool>& cancel,
                                                      const Progress& progress);

}  // namespace nebrix::parquet_export

namespace nebrix::json_io {
template <>
struct Codec<parquet_export::ExportOptions> {
  static Result<parquet_export::ExportOptions> decode(const Json& j);
};
}  // namespace nebrix::json_io
