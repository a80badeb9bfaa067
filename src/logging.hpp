#pragma once
// The one log of the process. Every module logs through a logger named by its module path
// ("nebrix::csv_service"); entries below Info are dropped. Never log keys, tokens, signed URLs,
// Authorization values or request bodies.
#include <memory>
#include <string>
#include <string_view>

#include <spdlog/spdlog.h>

namespace nebrix::logging {

// The logger for `target`, created on first use; all share one sink. Thread-safe.
std::shared_ptr<spdlog::logger> logger(std::string_view target);

// Sets the level of every logger (the log plug-in uses Info).
void set_level(spdlog::level::level_enum level);

// `text` with every control character written as an escape ("\n", "\r", "\t", "\x1b",
// "\u0085" for C1 controls, "\u2028"/"\u2029" for the Unicode line breaks), so a logged value
// can never start a line of its own. Every logger's name and message pass through it; console
// lines written outside the log use it too.
std::string escape_controls(std::string_view text);

}  // namespace nebrix::logging
