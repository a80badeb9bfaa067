#pragma once
// Start-up steps that main() runs in order; split out so tests can drive them.
#include <expected>
#include <filesystem>
#include <string>

#include "app_state.hpp"

namespace nebrix::startup {

// Login-shell environment import and tool folders on PATH (once per process).
void prepare_environment();

// prepare_environment() on its own thread; child programs (credential plug-ins) wait for it
// through the kube environment gate. The sentence when the thread did not start.
std::expected<void, const char*> start_environment_read();

// Builds the application context: configuration, permission tables, asset index.
bool build_context();

// $XDG_DATA_HOME/<identifier> (default ~/.local/share/<identifier>) and the config twin.
std::expected<AppPaths, std::string> resolve_paths();

// Resolves and creates the data folder and opens nebrix.db into state.kv_db. Errors are the
// exact stop messages ("Failed to create app data directory: ...").
std::expected<void, std::string> setup_hook(AppState& state);

}  // namespace nebrix::startup
