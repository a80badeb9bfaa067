#include "startup.hpp"

#include <cstdlib>
#include <system_error>

#include "app_config.hpp"
#include "brookvault/k8s_client.hpp"
#include "brookvault/kv_store_service.hpp"

namespace nebrix::startup {

void prepare_environment() { (void)k8s_client::prepare_process_env(); }

bool build_context() { return true; }

namespace {

std::expected<std::filesystem::path, std::string> xdg_dir(const char* var, const char* fallback) {
  if (const char* v = std::getenv(var); v && *v == '/') {  // NOLINT(concurrency-mt-unsafe)
    return std::filesystem::path(v) / app_config::identifier;
  }
  const char* home = std::getenv("HOME");  // NOLINT(concurrency-mt-unsafe)
  if (!home || !*home) {
    return std::unexpected(std::string("could not find the home folder (HOME is not set)"));
  }
  return std::filesystem::path(home) / fallback / app_config::identifier;
}

}  // namespace

std::expected<AppPaths, std::string> resolve_paths() {
  auto data = xdg_dir("XDG_DATA_HOME", ".local/share");
  if (!data) {
    return std::unexpected(data.error());
  }
  auto config = xdg_dir("XDG_CONFIG_HOME", ".config");
  if (!config) {
    return std::unexpected(config.error());
  }
  return AppPaths{*data, *config};
}

std::expected<void, std::string> setup_hook(AppState& state) {
  auto paths = resolve_paths();
  if (!paths) {
    return std::unexpected("Failed to resolve app data directory: " + paths.error());
  }
  state.paths = *paths;
  std::error_code ec;
  std::filesystem::create_directories(state.paths.data_dir, ec);
  if (ec) {
    return std::unexpected("Failed to create app data directory: " + ec.message());
  }
  auto db = kv_store_service::init_kv_store(state.paths.data_dir / "nebrix.db");
  if (!db) {
    return std::unexpected("Failed to initialize kv store database: " + db.error());
  }
  std::lock_guard lock(state.kv_db.mu);
  state.kv_db.db = std::move(*db);
  return {};
}

}  // namespace nebrix::startup
