#pragma once
// The IPC surface of the JSON Lines viewer: argument records, the open-file lookup and one
// service call per command. Long work runs on a snapshot of the open file, never under the
// map's lock.
#include <expected>
#include <filesystem>
#include <string>
#include <tuple>

#include "brookvault/file_commands.hpp"
#include "brookvault/jsonl_service.hpp"
#include "command_table.hpp"
#include "json_io.hpp"

namespace nebrix {
struct AppState;
}

namespace nebrix::jsonl_commands {

struct ProbeResult {
  bool exists = false;
  std::uint64_t fileSize = 0;
  bool indexed = false;
  bool large = false;
  std::optional<std::string> leading;
  bool compressed = false;
  static constexpr auto json_fields =
      std::make_tuple(json_io::field("exists", &ProbeResult::exists),
                      json_io::field("fileSize", &ProbeResult::fileSize),
                      json_io::field("indexed", &ProbeResult::indexed),
                      json_io::field("large", &ProbeResult::large),
                      json_io::field("leading", &ProbeResult::leading),
                      json_io::field("compressed", &ProbeResult::compressed));
};

struct EditStatus {
  std::uint64_t editedLines = 0;
  std::uint64_t deletedLines = 0;
  std::uint64_t bytes = 0;
  bool full = false;
  static constexpr auto json_fields = std::make_tuple(
      json_io::field("editedLines", &EditStatus::editedLines),
      json_io::field("deletedLines", &EditStatus::deletedLines),
      json_io::field("bytes", &EditStatus::bytes), json_io::field("full", &EditStatus::full));
};

struct PrefetchStatus {
  bool running = false;
  std::uint64_t bytesFetched = 0;
  std::optional<std::uint64_t> bytesTotal;
  std::uint64_t numLines = 0;
  bool preview = false;
  std::optional<std::string> error;
  bool stopping = false;
  static constexpr auto json_fields =
      std::make_tuple(json_io::field("running", &PrefetchStatus::running),
                      json_io::field("bytesFetched", &PrefetchStatus::bytesFetched),
                      json_io::field("bytesTotal", &PrefetchStatus::bytesTotal),
                      json_io::field("numLines", &PrefetchStatus::numLines),
                      json_io::field("preview", &PrefetchStatus::preview),
                      json_io::field("error", &PrefetchStatus::error),
                      json_io::field("stopping", &PrefetchStatus::stopping));
};

// The sidecar folder: the data folder's "jsonl-index", else the temporary folder's.
std::filesystem::path cache_dir(const AppState& state);

// Runs `op` on the open file `id` with the map's lock held (see file_commands::with_file).
using file_commands::with_file;

// Remote growth (jsonl_remote_commands.cpp): one more chunk, and the rest of the file.
CommandResult jsonl_extend(const Call& call);
CommandResult jsonl_prefetch(const Call& call);

void register_commands(CommandTable& table);

}  // namespace nebrix::jsonl_commands
