#pragma once
// Saving the edit overlay by rewriting the file: a temporary copy beside the target with the
// edits applied, flushed, synced and renamed over it. Shared with the Parquet saves: the
// free-space check and the temporary name.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "brookvault/csv_service.hpp"
#include "platform/runtime/channel.hpp"

namespace nebrix::csv_edit {

struct SaveOutcome {
  std::uint64_t records_written = 0;
  std::uint64_t bytes_written = 0;
  std::uint64_t records_deleted = 0;
  bool cancelled = false;
};

// Free bytes of the volume whose mount point is the longest leading part of `path`.
std::optional<std::uint64_t> available_space(const std::filesystem::path& path);
// staged_file::temp_path: "." + file name + ".tmp-" + process id + "-" + Unix nanoseconds in
// hex, beside the target; a name too long for that is cut and tagged with its digest.
std::filesystem::path temp_path(const std::filesystem::path& target);
// The one record `text` holds, without its line ending; refuses a second record.
std::expected<std::string, std::string> validate_record(std::string_view text, char delimiter,
                                                        char quote);

// Where the free-space figure comes from; tests pass their own.
using SpaceProbe = std::function<std::optional<std::uint64_t>(const std::filesystem::path&)>;

// Rewrites the snapshot's file with its overlay. Sends "progress" every 5000 records.
std::expected<SaveOutcome, std::string> save(const csv_service::OpenFile& file,
                                             const std::atomic<bool>& cancel,
                                             const runtime::Channel& channel,
                                             const SpaceProbe& space = available_space);

}  // namespace nebrix::csv_edit
