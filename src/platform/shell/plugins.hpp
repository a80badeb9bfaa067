#pragma once
// The shell's plug-ins (`plugin:<name>|<call>`): the permission set as data, checked in one
// place, and the table of plug-in calls both transports route to.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "command_table.hpp"

namespace nebrix {
struct AppState;
}

namespace nebrix::shell::plugins {

enum class Transport { window, bridge };

// Whether the permission set grants `plugin|call` to the page.
bool allowed(std::string_view plugin, std::string_view call);
// The refusal for a call outside the permission set.
std::string not_allowed(std::string_view plugin, std::string_view call);

using PluginHandler = std::function<CommandResult(const Json& args)>;

class Registry {
 public:
  void add(std::string plugin, std::string call, PluginHandler handler);
  // Checks the permission set, then runs the call on the caller's thread (it may block: the
  // window transport calls it from a worker). Arguments must be a JSON object.
  CommandResult invoke(std::string_view plugin, std::string_view call, const Json& args) const;

 private:
  std::map<std::pair<std::string, std::string>, PluginHandler, std::less<>> calls_;
};

// What the plug-ins may reach: the transport they answer through and the managed state.
struct Environment {
  Transport transport = Transport::bridge;
  AppState* state = nullptr;
};

// Registers every plug-in, in order: process, updater, dialog, file system, log, HTTP, opener.
void register_all(Registry& registry, const Environment& env);

// Plug-in groups, one source file each.
void register_app(Registry& registry, const Environment& env);
void register_log(Registry& registry, const Environment& env);

}  // namespace nebrix::shell::plugins
