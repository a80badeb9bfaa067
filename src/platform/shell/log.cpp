#include "platform/shell/log.hpp"

#include <mutex>
#include <string>

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

namespace nebrix::shell::log {

std::shared_ptr<spdlog::logger> logger(std::string_view target) {
  static std::mutex mu;  // guards creation of loggers
  // Standard output carries the bridge's address line; logs stay off it.
  static auto sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
  std::lock_guard lock(mu);
  std::string name(target);
  if (auto existing = spdlog::get(name)) {
    return existing;
  }
  auto made = std::make_shared<spdlog::logger>(name, sink);
  made->set_level(spdlog::level::info);
  made->set_pattern("%Y-%m-%dT%H:%M:%S%z %^%l%$ %n: %v");
  spdlog::register_logger(made);
  return made;
}

}  // namespace nebrix::shell::log
