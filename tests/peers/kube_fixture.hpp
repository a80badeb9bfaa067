#pragma once
// Starts kube_fixture.py (a TLS Kubernetes API server on 127.0.0.1) for one test: makes a CA,
// a server certificate and client certificates with openssl, writes a kubeconfig for it, and
// drives its state through the control endpoints. Stops the server when destroyed.
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <sys/types.h>

namespace nebrix::testing {

class KubeFixture {
 public:
  // `state`: {"tokens": {token: user}, "forbidden": {user: [plural]}, "objects": [...],
  // "logs": {"ns/pod/container": [lines]}}. `client_cns`: client certificates to make.
  explicit KubeFixture(const nlohmann::json& state, std::vector<std::string> client_cns = {},
                       std::vector<std::string> extra_args = {});
  ~KubeFixture();
  KubeFixture(const KubeFixture&) = delete;
  KubeFixture& operator=(const KubeFixture&) = delete;

  int port() const { return port_; }
  std::string server() const { return "https://127.0.0.1:" + std::to_string(port_); }
  const std::filesystem::path& dir() const { return dir_; }
  std::string ca_pem() const;
  std::filesystem::path client_cert(const std::string& cn) const;
  std::filesystem::path client_key(const std::string& cn) const;

  // A kubeconfig with cluster "fx" and one context per user entry. `users_yaml` is the YAML
  // list of users; `contexts` maps context name to user name.
  std::filesystem::path write_kubeconfig(
      const std::string& users_yaml,
      const std::vector<std::pair<std::string, std::string>>& contexts,
      const std::string& current = "", const std::string& file = "kubeconfig") const;

  // A control call: apply, delete, compact, log, requests, state.
  nlohmann::json control(const std::string& op, const nlohmann::json& body = nullptr) const;

  void stop();
  // Starts again on the same port with the initial state.
  void start();

  // Writes an executable script into the fixture's folder and returns its path.
  std::filesystem::path script(const std::string& name, const std::string& body) const;

 private:
  std::filesystem::path dir_;
  std::vector<std::string> extra_args_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// Runs kubectl with KUBECONFIG set; `out` gets its standard output and error. Answers the exit
// status, or -1 when it did not exit normally.
int run_kubectl(const std::string& kubeconfig, const std::string& args, std::string& out);

}  // namespace nebrix::testing
