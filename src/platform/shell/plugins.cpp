/*
 * Holds the permission set, the table of plug-in handlers and the file-system scope. A call passes
 * Registry::invoke, which checks the grant, the table and the arguments in that order before it
 * runs the handler. Start-up has to remember the command line before make_environment, which
 * copies it, and register_all then hands that environment to each plug-in group. The scope is
 * shared by pointer, so a path picked in a dialog counts at once for every holder.
 */
#include "platform/shell/plugins.hpp"

#include <algorithm>
#include <cstdlib>
#include <iterator>

#include "app_state.hpp"

namespace nebrix::shell::plugins {

namespace {

struct Grant {
  std::string_view plugin;
  std::string_view call;
};

// What the page may call besides the application's own commands. File-system and opener calls
// are further limited to their scopes by the plug-ins themselves.
constexpr Grant permission_set[] = {
    {"app", "identifier"},
    {"app", "name"},
    {"app", "version"},
    {"app", "shell_version"},
    {"event", "listen"},
    {"event", "unlisten"},
    {"event", "emit"},
    {"event", "emit_to"},
    {"window", "inner_size"},
    {"window", "outer_size"},
    {"window", "inner_position"},
    {"window", "outer_position"},
    {"window", "current_monitor"},
    {"window", "primary_monitor"},
    {"window", "available_monitors"},
    {"window", "scale_factor"},
    {"window", "theme"},
    {"window", "title"},
    {"window", "is_fullscreen"},
    {"window", "is_minimized"},
    {"window", "is_maximized"},
    {"window", "is_focused"},
    {"window", "is_decorated"},
    {"window", "is_resizable"},
    {"window", "is_visible"},
    {"window", "cursor_position"},
    {"window", "get_all_windows"},
    {"window", "set_title"},
    {"window", "toggle_maximize"},
    {"dialog", "ask"},
    {"dialog", "confirm"},
    {"dialog", "message"},
    {"dialog", "open"},
    {"dialog", "save"},
    {"fs", "open"},
    {"fs", "create"},
    {"fs", "exists"},
    {"fs", "read"},
    {"fs", "read_dir"},
    {"fs", "read_file"},
    {"fs", "read_text_file"},
    {"fs", "read_text_file_lines"},
    {"fs", "read_text_file_lines_next"},
    {"fs", "seek"},
    {"fs", "stat"},
    {"fs", "lstat"},
    {"fs", "fstat"},
    {"fs", "truncate"},
    {"fs", "ftruncate"},
    {"fs", "write"},
    {"fs", "write_file"},
    {"fs", "write_text_file"},
    {"fs", "copy_file"},
    {"fs", "rename"},
    {"fs", "remove"},
    {"fs", "watch"},
    {"fs", "unwatch"},
    {"http", "fetch"},
    {"http", "fetch_send"},
    {"http", "fetch_read_body"},
    {"http", "fetch_cancel"},
    {"log", "log"},
    {"opener", "open_url"},
    {"opener", "reveal_item_in_dir"},
    {"process", "exit"},
    {"process", "restart"},
    {"updater", "check"},
    {"updater", "download"},
    {"updater", "install"},
    {"updater", "download_and_install"},
    {"path", "resolve_directory"},
    {"path", "resolve"},
    {"path", "normalize"},
    {"path", "join"},
    {"path", "dirname"},
    {"path", "extname"},
    {"path", "basename"},
    {"path", "is_absolute"},
    {"resources", "close"},
    {"menu", "new"},
    {"tray", "new"},
};

}  // namespace

// Both names must match exactly, case included; there are no wildcards, so a new call needs its
// own entry in the set.
bool allowed(std::string_view plugin, std::string_view call) {
  return std::any_of(std::begin(permission_set), std::end(permission_set),
                     [&](const Grant& g) { return g.plugin == plugin && g.call == call; });
}

std::string not_allowed(std::string_view plugin, std::string_view call) {
  return "plugin:" + std::string(plugin) + "|" + std::string(call) +
         " not allowed: the permission set of this window does not grant it";
}

// A second handler for the same pair replaces the first without notice. The table has no lock, so
// registration must be over before other threads invoke.
void Registry::add(std::string plugin, std::string call, PluginHandler handler) {
  calls_.insert_or_assign({std::move(plugin), std::move(call)}, std::move(handler));
}

CommandResult Registry::invoke(std::string_view plugin, std::string_view call, const Json& args,
                               std::shared_ptr<runtime::ChannelSink> sink) const {
  // Asked before the table, so registering a handler does not make it callable: its pair has to be
  // in the permission set too.
  if (!allowed(plugin, call)) {
    return std::unexpected(not_allowed(plugin, call));
  }
  auto it = calls_.find(std::pair{std::string(plugin), std::string(call)});
  if (it == calls_.end()) {
    return std::unexpected("plugin:" + std::string(plugin) + "|" + std::string(call) +
                           " is not available in this build");
  }
  if (!args.is_object()) {
    return std::unexpected("plugin:" + std::string(plugin) + "|" + std::string(call) +
                           ": the arguments must be a JSON object");
  }
  try {
    // The call holds views and a reference to the caller's arguments, so a handler must copy
    // whatever it uses after it returns. `sink` may be null.
    return it->second(PluginCall{plugin, call, args, std::move(sink)});
  } catch (const std::exception& e) {
    return std::unexpected(std::string("Internal error: ") + e.what());
  }
}

void register_all(Registry& registry, const Environment& env) {
  register_process(registry, env);
  register_updater(registry, env);
  register_dialog(registry, env);
  register_fs(registry, env);
  register_log(registry, env);
  register_http(registry, env);
  register_opener(registry, env);
  register_app(registry, env);
}

namespace {

// Built on first use, so it does not depend on the order in which other files' statics are
// initialised.
std::vector<std::string>& command_line() {
  static std::vector<std::string> args;
  return args;
}

}  // namespace

void remember_command_line(int argc, char** argv) { command_line().assign(argv, argv + argc); }

// `state` is kept as a plain pointer and must outlive the environment. `dialogs` stays null here,
// for the window too, until the caller sets it.
Environment make_environment(Transport transport, AppState& state) {
  Environment env;
  env.transport = transport;
  env.state = &state;
  const char* home = std::getenv("HOME");  // NOLINT(concurrency-mt-unsafe)
  // Without HOME the scope gets an empty path and so no entries from the home folder.
  env.scope = std::make_shared<FsScope>(state.paths.data_dir, home ? home : "");
  env.argv = command_line();
  return env;
}

FsScope::FsScope(const std::filesystem::path& data_dir, const std::filesystem::path& home) {
  // Resolves links in the part of the path that exists, so entries compare equal to the resolved
  // paths given to contains; on an error it only tidies the path as text.
  auto resolved = [](const std::filesystem::path& p) {
    std::error_code ec;
    auto r = std::filesystem::weakly_canonical(p, ec);
    return ec ? p.lexically_normal() : r;
  };
  if (!data_dir.empty()) {
    entries_.push_back({resolved(data_dir), true});
  }
  if (!home.empty() && home.is_absolute()) {
    entries_.push_back({resolved(home / "Downloads"), true});              // downloads-dir
    // Not covered by the folder entry below when the file is a link: the entry then holds the
    // link's target, which may lie elsewhere.
    entries_.push_back({resolved(home / ".aws" / "credentials"), false});  // aws-credentials
    entries_.push_back({resolved(home / ".aws"), true});                   // aws-config-dir
  }
}

// Compares paths as text and never touches the disk, so a path with unresolved links or ".." must
// be resolved by the caller first.
bool FsScope::contains(const std::filesystem::path& path) const {
  std::lock_guard lock(mu_);
  for (const auto& e : entries_) {
    if (path == e.path) {
      return true;
    }
    if (!e.recursive) {
      continue;
    }
    // Under /home/u/Downloads, the path /home/u/Downloads/a/b gives "a/b" and is inside;
    // /home/u/Downloads2/x gives "../Downloads2/x" and is outside, where a plain string prefix
    // would accept it.
    auto rel = path.lexically_relative(e.path);
    if (!rel.empty() && *rel.begin() != ".." && rel.is_relative()) {
      return true;
    }
  }
  return false;
}

// Resolves the path before taking the lock, so slow disk access does not hold up contains. Entries
// are only added, never removed, and a path picked twice is stored twice without changing the
// answer.
void FsScope::allow_picked(const std::filesystem::path& path, bool recursive) {
  std::error_code ec;
  auto r = std::filesystem::weakly_canonical(path, ec);
  std::lock_guard lock(mu_);
  entries_.push_back({ec ? path.lexically_normal() : r, recursive});
}

}  // namespace nebrix::shell::plugins
