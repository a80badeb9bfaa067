#include "startup.hpp"

#include <filesystem>

#include "brookvault/k8s_client.hpp"
#include "brookvault/kv_store_service.hpp"
#include "logging.hpp"
#include "platform/kube/process.hpp"
#include "platform/runtime/thread_guard.hpp"
#include "private_files.hpp"

namespace nebrix::startup {

void prepare_environment() { (void)k8s_client::prepare_process_env(); }

std::expected<void, const char*> start_environment_read() {
  kube::environment_gate().close();
  // The gate opens on every way out, so child programs never wait for a read that ended.
  auto started = runtime::start_thread(
      "login-env", runtime::failed_sentence,
      [] {
        struct Open {
          Open() = default;
          Open(const Open&) = delete;
          Open& operator=(const Open&) = delete;
          ~Open() { kube::environment_gate().open(); }
        } open;
        prepare_environment();
      },
      [](const char*) noexcept {});
  if (!started) {
    kube::environment_gate().open();
    return std::unexpected(started.error());
  }
  started->detach();
  return {};
}

bool build_context() { return true; }

std::expected<AppPaths, std::string> resolve_paths() {
  auto data = private_files::app_dir("XDG_DATA_HOME", ".local/share");
  if (!data) {
    return std::unexpected(data.error());
  }
  auto config = private_files::app_dir("XDG_CONFIG_HOME", ".config");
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
  if (auto made = private_files::ensure_dir(state.paths.data_dir); !made) {
    return std::unexpected("Failed to create app data directory: " + made.error());
  }
  // The config folder is made when the secure store first writes; one left by an earlier run,
  // with a wider mode, is tightened now.
  if (std::filesystem::is_directory(state.paths.config_dir)) {
    if (auto tight = private_files::ensure_dir(state.paths.config_dir); !tight) {
      logging::logger("nebrix::startup")
          ->warn("the config folder {} cannot be made private: {}", state.paths.config_dir.string(),
                 tight.error());
    }
  }
  // SQLite gives the journal, WAL and shared-memory files the database's own mode, so an
  // owner-only database keeps all of them owner-only.
  const auto db_path = state.paths.data_dir / "nebrix.db";
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    auto file = db_path;
    file += suffix;
    auto ok = *suffix ? private_files::tighten(file) : private_files::prepare(file);
    if (!ok) {
      return std::unexpected("Failed to initialize kv store database: " + file.string() + ": " +
                             ok.error());
    }
  }
  auto db = kv_store_service::init_kv_store(db_path);
  if (!db) {
    return std::unexpected("Failed to initialize kv store database: " + db.error());
  }
  std::lock_guard lock(state.kv_db.mu);
  state.kv_db.db = std::move(*db);
  return {};
}

}  // namespace nebrix::startup
