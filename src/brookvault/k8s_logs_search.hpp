#pragma once
// The read side of a session's buffer: search by substring or regular expression, and the text
// or JSON Lines rendering of an export. Both run under the buffer lock their caller holds.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brookvault/k8s_logs_buffer.hpp"
#include "brookvault/k8s_logs_records.hpp"

namespace nebrix::k8s_logs_service {

struct LogSearchResult {
  std::uint64_t total_matches = 0;
  std::vector<LinePtr> lines;
  bool truncated = false;
  std::uint64_t searched = 0;
};
// The search answer's JSON text, the lines written straight from the buffer: no value per line.
std::string search_text(const LogSearchResult& r);

// Errors: "Invalid regular expression: " and the engine's description.
std::expected<LogSearchResult, std::string> search_buffer(const LogBuffer& buffer,
                                                          const LogSearchQuery& query);

// The export file's bytes: "ts pod/container message" lines, or one line JSON object per line.
std::string render_buffer(const LogBuffer& buffer, bool json_lines,
                          std::optional<std::int64_t> since_millis,
                          std::optional<std::int64_t> until_millis);

}  // namespace nebrix::k8s_logs_service
