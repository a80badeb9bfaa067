#pragma once
// Kubernetes client building, the client cache and the process environment for CLI tools.
#include <mutex>
#include <string>
#include <vector>

namespace nebrix::k8s_client {

// Managed state: clients by cache key (filled in by the cluster-access module).
struct ClientCache {
  std::mutex mu;  // guards the cache
};

// Once per process: imports selected variables from the user's login shell and prepends the
// usual tool folders that exist to PATH. Returns the log lines of the import. Never fails.
std::vector<std::string> prepare_process_env();

}  // namespace nebrix::k8s_client
