#pragma once
// Kubernetes client building, the client cache and the process environment for CLI tools.
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace nebrix::k8s_client {

// Managed state: clients by cache key (filled in by the cluster-access module).
struct ClientCache {
  std::mutex mu;  // guards the cache
};

// What the tool-path step did: the folders put in front of PATH (in insertion order, that is
// from the last candidate to the first) and whether PATH changed.
struct CliPathOutcome {
  std::vector<std::string> prepended;
  bool changed = false;
};

// Once per process: imports selected variables from the user's login shell, then prepends the
// usual tool folders that exist to PATH. Returns the import's lines, plus one line naming the
// prepended folders when PATH changed. Never fails. Call before other threads read the
// environment (start-up does).
std::vector<std::string> prepare_process_env();

// The once-per-process login-shell import; later calls return the stored lines.
std::vector<std::string> import_login_shell_env();

// The login-shell import itself: runs $SHELL (or /bin/zsh) as `-l -c "env -0"` for at most
// `limit` (its whole process group is killed past that) and imports the listed variables the
// process lacks, merging PATH. Returns one line saying what happened. Changes the environment.
std::vector<std::string> import_login_shell_env_uncached(std::chrono::milliseconds limit);

// The once-per-process tool-path step; later calls return the stored outcome.
CliPathOutcome ensure_cli_path_for_exec();

// The tool-path step itself over the usual candidates.
CliPathOutcome ensure_cli_path_for_exec_uncached();

// The tool-path step over the given candidates, in order.
CliPathOutcome prepend_existing_dirs(const std::vector<std::filesystem::path>& candidates);

// True when two PATH entries name the same folder ("/usr/bin" and "/usr/bin/").
bool same_path_entry(std::string_view a, std::string_view b);

}  // namespace nebrix::k8s_client
