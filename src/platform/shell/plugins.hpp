#pragma once
// The shell's plug-ins (`plugin:<name>|<call>`): the permission set as data, checked in one
// place, and the table of plug-in calls both transports route to.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "command_table.hpp"
#include "platform/runtime/channel.hpp"

namespace nebrix {
struct AppState;
}

namespace nebrix::shell::plugins {

enum class Transport : std::uint8_t { window, bridge };

// Whether the permission set grants `plugin|call` to the page.
bool allowed(std::string_view plugin, std::string_view call);
// The refusal for a call outside the permission set.
std::string not_allowed(std::string_view plugin, std::string_view call);

// One plug-in call: its JSON arguments and the page's channel sink (for "__CHANNEL__:<id>").
struct PluginCall {
  std::string_view plugin;
  std::string_view call;
  const Json& args;
  std::shared_ptr<runtime::ChannelSink> sink;
};

using PluginHandler = std::function<CommandResult(const PluginCall&)>;

class Registry {
 public:
  void add(std::string plugin, std::string call, PluginHandler handler);
  // Checks the permission set, then runs the call on the caller's thread (it may block: the
  // window transport calls it from a worker). Arguments must be a JSON object.
  CommandResult invoke(std::string_view plugin, std::string_view call, const Json& args,
                       std::shared_ptr<runtime::ChannelSink> sink = nullptr) const;

 private:
  std::map<std::pair<std::string, std::string>, PluginHandler, std::less<>> calls_;
};

// The file-system scope: the fixed entries of the permission set plus the paths the user picked
// in an open or save dialog during this run. Thread-safe.
class FsScope {
 public:
  // `data_dir`: the application's local data folder; `home`: the user's home folder.
  FsScope(const std::filesystem::path& data_dir, const std::filesystem::path& home);

  // Whether `path` (absolute, already resolved) lies within the scope.
  bool contains(const std::filesystem::path& path) const;
  // A file (or, for a picked folder, the folder and everything below it) the user chose.
  void allow_picked(const std::filesystem::path& path, bool recursive);

 private:
  struct Entry {
    std::filesystem::path path;
    bool recursive;
  };
  mutable std::mutex mu_;  // guards entries_
  std::vector<Entry> entries_;
};

// Native dialogs of the window; absent over the bridge. Each call blocks its (worker) thread
// until the user answers and returns the JSON answer of the dialog call.
struct DialogHost {
  virtual ~DialogHost() = default;
  virtual CommandResult run(std::string_view call, const Json& args) = 0;
};

// What the plug-ins reach: the transport, the managed state and the shared scope.
struct Environment {
  Transport transport = Transport::bridge;
  AppState* state = nullptr;
  std::shared_ptr<FsScope> scope;       // shared by the fs and dialog plug-ins
  std::shared_ptr<DialogHost> dialogs;  // null over the bridge
  std::vector<std::string> argv;        // the command line, for restart
};

// Registers every plug-in, in order: process, updater, dialog, file system, log, HTTP, opener.
void register_all(Registry& registry, const Environment& env);

// Plug-in groups, one source file each.
void register_app(Registry& registry, const Environment& env);
void register_process(Registry& registry, const Environment& env);
void register_updater(Registry& registry, const Environment& env);
void register_dialog(Registry& registry, const Environment& env);
void register_fs(Registry& registry, const Environment& env);
void register_log(Registry& registry, const Environment& env);
void register_http(Registry& registry, const Environment& env);
void register_opener(Registry& registry, const Environment& env);

// The environment both transports build: scope from the state's data folder and $HOME.
Environment make_environment(Transport transport, AppState& state);

// Remembers the command line for the process plug-in's restart (called once by start-up).
void remember_command_line(int argc, char** argv);

}  // namespace nebrix::shell::plugins
