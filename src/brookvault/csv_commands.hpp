#pragma once
// The IPC surface of the CSV viewer: argument records, the open-file lookup and one service call
// per command. Long work (index builds, filter, save, export, prefetch) runs on a snapshot of the
// open file, never under the map's lock.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "brookvault/csv_service.hpp"
#include "brookvault/file_commands.hpp"
#include "command_table.hpp"
#include "json_io.hpp"

namespace nebrix {
struct AppState;
}

namespace nebrix::csv_commands {

struct ProbeResult {
  bool exists = false;
  std::uint64_t fileSize = 0;
  bool indexed = false;
  bool large = false;
  bool compressed = false;
  bool utf16 = false;
  bool invalidUtf8 = false;
  std::string delimiter = ",";
  bool hasHeader = true;
  static constexpr auto json_fields =
      std::make_tuple(json_io::field("exists", &ProbeResult::exists),
                      json_io::field("fileSize", &ProbeResult::fileSize),
                      json_io::field("indexed", &ProbeResult::indexed),
                      json_io::field("large", &ProbeResult::large),
                      json_io::field("compressed", &ProbeResult::compressed),
                      json_io::field("utf16", &ProbeResult::utf16),
                      json_io::field("invalidUtf8", &ProbeResult::invalidUtf8),
                      json_io::field("delimiter", &ProbeResult::delimiter),
                      json_io::field("hasHeader", &ProbeResult::hasHeader));
};

struct EditedRow {
  std::uint64_t row = 0;
  std::vector<std::uint64_t> columns;
  static constexpr auto json_fields = std::make_tuple(
      json_io::field("row", &EditedRow::row), json_io::field("columns", &EditedRow::columns));
};

// The sidecar folder: the data folder's "csv-index", else the temporary folder's.
std::filesystem::path cache_dir(const AppState& state);
// One read of up to `n` bytes from the start of the file; the system error text on failure.
std::expected<std::string, std::string> read_head(const std::filesystem::path& path, std::size_t n);
// The head without a UTF-8 byte-order mark, invalid sequences replaced.
std::string head_text(std::string_view head);

// Runs `op` on the open file `id` with the map's lock held (see file_commands::with_file).
using file_commands::with_file;

void register_commands(CommandTable& table);

}  // namespace nebrix::csv_commands
