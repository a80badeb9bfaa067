// The process plug-in (exit, restart), the opener (HTTPS links and folders to the system) and
// the dialog plug-in's routing (native dialogs in the window, "unavailable" over the bridge).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "json_io.hpp"
#include "platform/http/url.hpp"
#include "platform/shell/bridge.hpp"
#include "platform/shell/detail/http_text.hpp"
#include "platform/shell/links.hpp"
#include "platform/shell/plugins.hpp"

namespace nebrix::shell::plugins {

// Carries requests of the page out of the page: ending or restarting the process, opening an
// address or folder with the system, and showing native dialogs. Each handler checks its own
// arguments and answers an error text when it refuses. The dialog handler also changes shared
// state, since paths picked in it are added to the file-system scope in the environment.
void register_process(Registry& registry, const Environment& env) {
  registry.add("process", "exit", [](const PluginCall& c) -> CommandResult {
    int code = 0;
    // A missing or non-integer `code` ends the process with 0.
    if (auto it = c.args.find("code"); it != c.args.end() && it->is_number_integer()) {
      code = it->get<int>();
    }
    // _Exit runs no destructors or atexit handlers and need not flush stdio, so buffered output
    // would be lost without these two calls.
    std::fflush(stdout);
    std::fflush(stderr);
    // Sessions and background work end with the process, as when the window closes.
    std::_Exit(code);
  });
  std::vector<std::string> argv = env.argv;
  registry.add("process", "restart", [argv](const PluginCall&) -> CommandResult {
    if (argv.empty()) {
      return std::unexpected(std::string("Failed to restart: the command line is not known"));
    }
    // execv wants writable char pointers. `args` points into the strings of `copy`, so `copy` must
    // not change or go away before the exec.
    std::vector<std::string> copy = argv;
    std::vector<char*> args;
    args.reserve(copy.size() + 1);
    for (auto& a : copy) {
      args.push_back(a.data());
    }
    // execv finds the end of the list by this null pointer: three arguments make four entries.
    args.push_back(nullptr);
    // A successful exec discards this process's memory, unwritten stdio buffers included.
    std::fflush(stdout);
    std::fflush(stderr);
    // Sockets and files are close-on-exec; the new image starts afresh with the same arguments.
    if (const std::string resume = bridge::resume(); !resume.empty()) {
      ::setenv(bridge::resume_variable, resume.c_str(), 1);  // NOLINT(concurrency-mt-unsafe)
    }
    ::execv("/proc/self/exe", args.data());
    ::unsetenv(bridge::resume_variable);  // NOLINT(concurrency-mt-unsafe)
    // Reached only when execv failed, as it does not return on success. The process then carries
    // on, with the resume variable removed again.
    return std::unexpected(std::string("Failed to restart: ") +
                           std::strerror(errno));  // NOLINT(concurrency-mt-unsafe): exec failed
  });
}

void register_opener(Registry& registry, const Environment&) {
  registry.add("opener", "open_url", [](const PluginCall& c) -> CommandResult {
    auto it = c.args.find("url");
    if (it == c.args.end() || !it->is_string()) {
      return std::unexpected(std::string("plugin:opener|open_url: missing text argument `url`"));
    }
    const std::string url = it->get<std::string>();
    auto parts = http::split_url(url);
    if (!parts || http_text::to_lower(parts->scheme) != "https" || !parts->user_info.empty()) {
      return std::unexpected("plugin:opener|open_url: only HTTPS addresses may be opened, not " +
                             http::redact(url));
    }
    std::string error;
    if (!links::open_with_system(url, &error)) {
      return std::unexpected(error);
    }
    return Reply{Json(nullptr)};
  });
  registry.add("opener", "reveal_item_in_dir", [](const PluginCall& c) -> CommandResult {
    auto it = c.args.find("path");
    if (it == c.args.end() || !it->is_string()) {
      return std::unexpected(
          std::string("plugin:opener|reveal_item_in_dir: missing text argument `path`"));
    }
    std::filesystem::path p(it->get<std::string>());
    // A C string ends at the first NUL, so the system would otherwise see a shorter path than the
    // one given.
    if (json_io::holds_nul(p.native())) {
      return std::unexpected("plugin:opener|reveal_item_in_dir: " +
                             std::string(json_io::nul_in_path));
    }
    std::error_code ec;
    // With `ec` a failed lookup counts as not existing instead of throwing.
    if (!p.is_absolute() || !std::filesystem::exists(p, ec)) {
      return std::unexpected("plugin:opener|reveal_item_in_dir: no such file: " + p.string());
    }
    std::string error;
    // /a/b.txt opens /a, while a directory /a/b opens itself.
    const auto folder = std::filesystem::is_directory(p, ec) ? p : p.parent_path();
    // Encoded because a `#`, `?` or `%` in a folder name would otherwise be read as URL syntax.
    if (!links::open_with_system("file://" + http::percent_encode(folder.string(), true), &error)) {
      return std::unexpected(error);
    }
    return Reply{Json(nullptr)};
  });
}

void register_dialog(Registry& registry, const Environment& env) {
  for (const char* call : {"ask", "confirm", "message", "open", "save"}) {
    // One handler serves all five names and tells them apart by `c.call`; it holds its own copies
    // of `dialogs` and `scope`.
    registry.add("dialog", call,
                 [dialogs = env.dialogs, scope = env.scope](const PluginCall& c) -> CommandResult {
                   if (!dialogs) {
                     // The page falls back to its own prompt on this word.
                     return std::unexpected(
                         std::string("unavailable: native dialogs need the application window"));
                   }
                   auto answer = dialogs->run(c.call, c.args);
                   // Errors go back unchanged, and so do the answers of ask, confirm and message,
                   // which name no path.
                   if (!answer || !scope || (c.call != "open" && c.call != "save")) {
                     return answer;
                   }
                   // What the user picked joins the file-system scope for this run.
                   const Json* picked = std::get_if<Json>(&*answer);
                   // True only for an `open` that asked for directories; a `save` is always added
                   // as a file. `contains` must come first, since reading a missing key of a const
                   // Json is undefined.
                   const bool folder = c.call == "open" && c.args.contains("options") &&
                                       c.args["options"].is_object() &&
                                       c.args["options"].value("directory", false);
                   auto add = [&](const Json& p) {
                     // Anything but a text, null included, adds nothing to the scope.
                     if (p.is_string()) {
                       scope->allow_picked(p.get<std::string>(), folder);
                     }
                   };
                   if (picked && picked->is_array()) {
                     for (const auto& p : *picked) {
                       add(p);
                     }
                   } else if (picked) {
                     add(*picked);
                   }
                   return answer;
                 });
  }
}

}  // namespace nebrix::shell::plugins
