#pragma once
// Log line parsing: the timestamp the API server puts in front of each line, the body's format
// (JSON object, logfmt pairs or plain text) and its level. Pure functions.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "brookvault/k8s_logs_records.hpp"

namespace nebrix::k8s_logs_service {

// One level word ("[ERROR]", "warning:", "Info") to its level, or nothing.
std::optional<LogLevel> level_from_token(std::string_view token);

// An RFC 3339 date-time with an offset (fraction of any length; "T", "t" or a blank between
// date and time) as Unix nanoseconds; nothing when it does not parse or does not fit.
std::optional<std::int64_t> parse_rfc3339_nanos(std::string_view text);

// `now` as RFC 3339 UTC with "+00:00" and 0, 3, 6 or 9 fraction digits.
std::string rfc3339_utc(std::chrono::system_clock::time_point now);

// The line as read from a container stream (no line terminator) to a LogLine with seq 0.
LogLine parse_log_line(std::shared_ptr<const LineSource> source, std::string_view raw,
                       std::chrono::system_clock::time_point now);
LogLine parse_log_line(std::string_view pod, std::string_view container, std::string_view raw);

}  // namespace nebrix::k8s_logs_service
