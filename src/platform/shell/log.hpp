#pragma once
// The shell's loggers: one sink (standard error) for the back end and the page's lines.
#include <memory>
#include <string_view>

#include <spdlog/logger.h>

namespace nebrix::shell::log {

// The logger for `target` (a module path or "webview:<location>"), level Info. Thread-safe.
std::shared_ptr<spdlog::logger> logger(std::string_view target);

}  // namespace nebrix::shell::log
