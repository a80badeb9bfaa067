#pragma once
// Keeps an index-sidecar folder within a size limit, oldest sidecars first. The CSV and JSON
// Lines indexes share it.
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace nebrix::sidecar_prune {

// Deletes the oldest regular files named `prefix`…".idx" until they hold at most `limit` bytes;
// every other file is left alone. Never fails.
void prune(const std::filesystem::path& folder, std::string_view prefix, std::uint64_t limit);

}  // namespace nebrix::sidecar_prune
