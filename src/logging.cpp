#include "logging.hpp"

#include <mutex>
#include <string>

#include <spdlog/sinks/stdout_color_sinks.h>

namespace nebrix::logging {
namespace {

struct Registry {
  std::mutex mu;  // guards level and creation of loggers
  spdlog::level::level_enum level = spdlog::level::info;
  spdlog::sink_ptr sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
};

Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

std::shared_ptr<spdlog::logger> logger(std::string_view target) {
  auto& r = registry();
  std::lock_guard lock(r.mu);
  std::string name(target);
  if (auto existing = spdlog::get(name)) {
    return existing;
  }
  auto made = std::make_shared<spdlog::logger>(name, r.sink);
  made->set_level(r.level);
  made->set_pattern("%Y-%m-%dT%H:%M:%S%z %^%l%$ %n: %v");
  spdlog::register_logger(made);
  return made;
}

void set_level(spdlog::level::level_enum level) {
  auto& r = registry();
  std::lock_guard lock(r.mu);
  r.level = level;
  spdlog::apply_all([level](const std::shared_ptr<spdlog::logger>& l) { l->set_level(level); });
}

}  // namespace nebrix::logging
