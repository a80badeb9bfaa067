// The app and log plug-ins: build facts and the page's forwarded log lines.
#include <string>

#include <spdlog/spdlog.h>

#include "app_config.hpp"
#include "logging.hpp"
#include "platform/shell/plugins.hpp"

namespace nebrix::shell::plugins {

// The four handlers answer with build constants; they ignore their arguments and capture nothing,
// so the environment is not needed. Both version calls give the same value.
void register_app(Registry& registry, const Environment&) {
  registry.add("app", "identifier", [](const PluginCall&) {
    return CommandResult(Reply{Json(app_config::identifier)});
  });
  registry.add("app", "name", [](const PluginCall&) {
    return CommandResult(Reply{Json(app_config::product_name)});
  });
  registry.add("app", "version",
               [](const PluginCall&) { return CommandResult(Reply{Json(app_config::version)}); });
  registry.add("app", "shell_version",
               [](const PluginCall&) { return CommandResult(Reply{Json(app_config::version)}); });
}

// Checks the page's line, drops low levels and passes the rest to a logger named after its
// location. A dropped line is answered with null like a written one, so the page cannot tell them
// apart.
void register_log(Registry& registry, const Environment&) {
  // Page levels: trace 1, debug 2, info 3, warn 4, error 5. Below Info is dropped.
  registry.add("log", "log", [](const PluginCall& c) -> CommandResult {
    const Json& args = c.args;
    auto level = args.find("level");
    auto message = args.find("message");
    // Type checks come before the conversions below, so a missing or mistyped field gives this
    // sentence instead of a JSON exception.
    if (level == args.end() || !level->is_number_integer() || message == args.end() ||
        !message->is_string()) {
      return std::unexpected(
          std::string("plugin:log|log expects a numeric `level` and a text `message`"));
    }
    const auto n = level->get<int>();
    if (n < 3) {
      return Reply{Json(nullptr)};
    }
    std::string where = "webview";
    if (auto loc = args.find("location"); loc != args.end() && loc->is_string()) {
      where = "webview:" + loc->get<std::string>();
    }
    // Only 3 and 4 have their own case; 5 and anything above it become errors.
    const auto lvl =
        n == 3 ? spdlog::level::info : (n == 4 ? spdlog::level::warn : spdlog::level::err);
    // The page's text is passed as an argument, not as the format, so braces in it are printed as
    // they are.
    logging::logger(where)->log(lvl, "{}", message->get<std::string>());
    return Reply{Json(nullptr)};
  });
}

}  // namespace nebrix::shell::plugins
