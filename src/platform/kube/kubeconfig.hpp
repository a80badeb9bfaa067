#pragma once
// Kubeconfig files: reading one file or the standard lookup (KUBECONFIG list merged in order,
// else ~/.kube/config), and turning a context into a client configuration.
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace nebrix::kube {

// An exec credential plug-in of a kubeconfig user.
struct ExecConfig {
  std::optional<std::string> command;
  std::vector<std::string> args;
  // Entries as written; an entry counts when it has both "name" and "value".
  std::vector<std::map<std::string, std::string>> env;
  std::optional<std::string> api_version;
  std::optional<std::string> interactive_mode;  // "Never", "IfAvailable", "Always"
  bool provide_cluster_info = false;
};

struct ClusterBody {
  std::string server;
  std::optional<std::string> certificate_authority;       // a file path (made absolute)
  std::optional<std::string> certificate_authority_data;  // Base64 of PEM
  bool insecure_skip_tls_verify = false;
  std::optional<std::string> tls_server_name;
  std::optional<std::string> proxy_url;
};

struct UserBody {
  std::optional<std::string> token;
  std::optional<std::string> token_file;
  std::optional<std::string> client_certificate;
  std::optional<std::string> client_certificate_data;
  std::optional<std::string> client_key;
  std::optional<std::string> client_key_data;
  std::optional<ExecConfig> exec;
};

struct ContextBody {
  std::string cluster;
  std::optional<std::string> user;
  std::optional<std::string> namespace_;
};

template <class Body>
struct Named {
  std::string name;
  std::optional<Body> body;
};

struct Kubeconfig {
  std::optional<std::string> current_context;
  std::vector<Named<ClusterBody>> clusters;
  std::vector<Named<UserBody>> users;
  std::vector<Named<ContextBody>> contexts;

  const Named<ContextBody>* context(std::string_view name) const;
  const Named<ClusterBody>* cluster(std::string_view name) const;
  const Named<UserBody>* user(std::string_view name) const;
};

// Parses kubeconfig YAML. Relative file paths inside are taken from `base_dir`. Errors are the
// YAML reader's text or a field that has the wrong shape.
std::expected<Kubeconfig, std::string> parse_kubeconfig(const std::string& text,
                                                        const std::filesystem::path& base_dir);

// Reads and parses one file. Errors: the file's read error or the parse error.
std::expected<Kubeconfig, std::string> load_kubeconfig_file(const std::filesystem::path& path);

// The standard lookup: every non-empty entry of KUBECONFIG (":"-separated) merged in order, the
// first file that sets a value or names an entry winning; otherwise $HOME/.kube/config.
std::expected<Kubeconfig, std::string> load_default_kubeconfig();

// What a client needs to reach one cluster as one user.
struct ClientConfig {
  std::string server;  // scheme://host:port[/prefix]
  std::string ca_pem;  // PEM bundle to trust instead of the system store; empty: system store
  bool insecure_skip_tls_verify = false;
  std::string tls_server_name;
  std::string proxy_url;
  std::string default_namespace = "default";
  std::string token;
  std::string token_file;
  std::string client_cert_pem;
  std::string client_key_pem;
  std::optional<ExecConfig> exec;
  std::vector<std::pair<std::string, std::string>> headers;  // extra request headers
};

// The configuration of `context` (or the current context). Errors name the missing piece
// ("context \"x\" not found in kubeconfig", an unreadable CA or key file, bad Base64).
std::expected<ClientConfig, std::string> config_for_context(
    const Kubeconfig& kc, const std::optional<std::string>& context);

// Standard Base64 with padding; nothing for anything else (white space is ignored).
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace nebrix::kube
