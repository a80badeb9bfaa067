#pragma once
// Kubernetes client building, the client cache and the process environment for CLI tools.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json_io.hpp"
#include "platform/kube/client.hpp"
#include "platform/kube/kubeconfig.hpp"

namespace nebrix::k8s_client {

// What the tool-path step did: the folders put in front of PATH (in insertion order, that is
// from the last candidate to the first) and whether PATH changed.
struct CliPathOutcome {
  std::vector<std::string> prepended;
  bool changed = false;
};

// Once per process: imports selected variables from the user's login shell, then prepends the
// usual tool folders that exist to PATH. Returns the import's lines, plus one line naming the
// prepended folders when PATH changed. Never fails. Start-up runs it on its own thread; the
// variables are published so that threads reading the environment meanwhile stay safe.
std::vector<std::string> prepare_process_env();

// The once-per-process login-shell import; later calls return the stored lines. Calls made
// while another thread runs it wait for its lines.
std::vector<std::string> import_login_shell_env();

// The time limit of that import (5 s); a test host that holds the login shell on purpose
// lengthens it before start-up.
void set_login_shell_limit(std::chrono::milliseconds limit);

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

// ---- Connection specifications -----------------------------------------------------------

struct KubeconfigSpec {
  std::optional<std::string> context;
  std::optional<std::string> path;
  static constexpr std::string_view json_name = "Kubeconfig";
  static constexpr auto json_fields =
      std::tuple{json_io::field("context", &KubeconfigSpec::context),
                 json_io::field("path", &KubeconfigSpec::path)};
};

struct EksSpec {
  std::string endpoint;
  std::string ca_data;
  std::string region;
  std::string cluster_name;
  std::string access_key_id;
  std::string secret_access_key;
  std::optional<std::string> session_token;
  static constexpr std::string_view json_name = "Eks";
  static constexpr auto json_fields =
      std::tuple{json_io::field("endpoint", &EksSpec::endpoint),
                 json_io::field("caData", &EksSpec::ca_data),
                 json_io::field("region", &EksSpec::region),
                 json_io::field("clusterName", &EksSpec::cluster_name),
                 json_io::field("accessKeyId", &EksSpec::access_key_id),
                 json_io::field("secretAccessKey", &EksSpec::secret_access_key),
                 json_io::field("sessionToken", &EksSpec::session_token)};
};

// How a command reaches a cluster: a kubeconfig context or an EKS cluster with AWS keys. Read
// from JSON tagged by "kind"; never written back (it holds secrets).
struct ConnectionSpec {
  std::variant<KubeconfigSpec, EksSpec> v;

  bool is_eks() const { return std::holds_alternative<EksSpec>(v); }
  // The client-cache key. Kubeconfig: "kubeconfig:<context or <current>>[#path]". EKS:
  // "eks:<region>:<cluster>:<endpoint>:<access key id>#<hash>", where the hash is of the secret
  // key and session token so that new keys for the same id get a new client.
  std::string cache_key() const;
  // The connection's name in connection-log lines.
  std::string label() const;
};

// ---- Connection log ------------------------------------------------------------------------

// Receives connection-log lines (level "info"/"warn"/"error", step, message). Called from any
// thread, possibly with the client cache's lock held: it must return quickly and never touch the
// cache.
using ConnLogSink =
    std::function<void(const std::string& level, const std::string& step, std::string message)>;

// Writes "[step] message" to the application log at the level's severity and passes the line
// to the sink.
void conn_log(const ConnLogSink& sink, std::string_view level, std::string_view step,
              std::string_view message);

// A sink for request/response commands: logs "[step] message" again under `target` (warn and
// error at their level, anything else at debug) and sends nothing to the page.
ConnLogSink log_only_sink(std::string target);

// ---- Kubeconfig contexts -------------------------------------------------------------------

struct KubeContextInfo {
  std::string name;
  std::string cluster;
  std::string user;
  std::optional<std::string> namespace_;
  static constexpr auto json_fields =
      std::tuple{json_io::field("name", &KubeContextInfo::name),
                 json_io::field("cluster", &KubeContextInfo::cluster),
                 json_io::field("user", &KubeContextInfo::user),
                 json_io::field("namespace", &KubeContextInfo::namespace_)};
};

struct KubeContextList {
  std::vector<KubeContextInfo> contexts;
  std::optional<std::string> current_context;
  std::string source;
  static constexpr auto json_fields =
      std::tuple{json_io::field("contexts", &KubeContextList::contexts),
                 json_io::field("currentContext", &KubeContextList::current_context),
                 json_io::field("source", &KubeContextList::source)};
};

// With a path: "Failed to read kubeconfig <path>: <reason>"; without: the standard lookup,
// "Failed to read kubeconfig: <reason>".
std::expected<kube::Kubeconfig, std::string> read_kubeconfig(
    const std::optional<std::string>& path);
std::expected<KubeContextList, std::string> list_kube_contexts(
    const std::optional<std::string>& path);

// ---- Error wording -------------------------------------------------------------------------

// The one sentence for a failed API request (401/403/404/other status, transport, other).
std::string describe_kube_error(const kube::Error& error);

// ---- Exec credential plug-ins --------------------------------------------------------------

struct ExecNormalization {
  std::vector<std::string> notes;
  std::vector<std::string> missing;
  std::size_t forced = 0;
};

std::optional<std::string> resolve_command_on_path(const std::string& command);
ExecNormalization normalize_exec_auth(kube::Kubeconfig& kc);
std::string diagnose_missing_exec(const std::vector<std::string>& missing);
std::string describe_context_exec(const kube::Kubeconfig& kc,
                                  const std::optional<std::string>& context);
std::optional<kube::ExecConfig> exec_config_for_context(const kube::Kubeconfig& kc,
                                                        const std::optional<std::string>& context);
// Runs the plug-in once to capture its own error output; writes "exec" lines only. The child is
// killed when `limit` passes.
void preflight_exec_plugin(const kube::ExecConfig& exec, const ConnLogSink& sink,
                           std::chrono::milliseconds limit = std::chrono::seconds(45));
std::string hint_for_exec_stderr(std::string_view stderr_text);
std::string truncate_middle(std::string_view text, std::size_t max);
// A command line for the log: the command, its leading subcommands and option names; option
// values and later arguments are shown as "<…>" (they can hold secrets).
std::string command_line_by_name(const std::string& command, const std::vector<std::string>& args);
// "1.5s", "850.25ms": the largest fitting unit, no trailing zeros.
std::string duration_text(std::chrono::nanoseconds d);

// ---- EKS -------------------------------------------------------------------------------------

std::string aws_uri_encode(std::string_view text);
std::string sha256_hex(std::string_view bytes);
std::string hmac_sha256(std::string_view key, std::string_view message);
// "k8s-aws-v1." + unpadded Base64url of a presigned STS GetCallerIdentity URL valid 60 s, with
// the signed headers host and x-k8s-aws-id (the cluster name).
std::string mint_eks_token(
    const std::string& access_key_id, const std::string& secret_access_key,
    const std::optional<std::string>& session_token, const std::string& region,
    const std::string& cluster_name,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());
std::string sts_host(const std::string& region);
// The DER certificates of a Base64 PEM bundle, in order.
std::expected<std::vector<std::string>, std::string> decode_ca_bundle(const std::string& ca_data);

// ---- Client building and the cache ---------------------------------------------------------

using Client = kube::Client;

struct BuildLimits {
  std::chrono::milliseconds preflight{45000};
  std::chrono::milliseconds construction{90000};
};

// One client for `spec`, narrated into `sink`; the error is the one sentence for the user.
std::expected<Client, std::string> build_client(const ConnectionSpec& spec, const ConnLogSink& sink,
                                                const BuildLimits& limits = {});

using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;
using Builder =
    std::function<std::expected<Client, std::string>(const ConnectionSpec&, const ConnLogSink&)>;

// Clients by cache key, one build at a time per key. Its mutex is held only for
// lookups and stores, never across a build.
class ClientRegistry {
 public:
  ClientRegistry();

  struct Entry {
    Client client;
    std::chrono::steady_clock::time_point stored_at;
  };
  struct Fresh {
    Client client;
    std::chrono::seconds age;
  };
  // One permit per key; waiters queued behind a failed build take its error.
  struct BuilderLock {
    std::mutex permit;
    std::mutex mu;  // guards generation, failure
    std::uint64_t generation = 0;
    std::optional<std::pair<std::uint64_t, std::string>> failure;  // generation, error
  };

  std::optional<Fresh> get_fresh(const std::string& key, std::chrono::seconds max_age);
  std::shared_ptr<BuilderLock> builder_for(const std::string& key);
  void store(const std::string& key, const Client& client);
  // True when a client entry existed. The key's builder lock goes too when no one holds it.
  bool remove(const std::string& key);
  void invalidate(const std::string& key);
  bool has_entry(const std::string& key);
  bool has_builder(const std::string& key);

  // Seams for tests: the clock and the builder (default: build_client with `limits`).
  void set_clock(SteadyClock clock);
  void set_builder(Builder builder);
  void set_limits(BuildLimits limits);
  std::expected<Client, std::string> build(const ConnectionSpec& spec, const ConnLogSink& sink);
  std::chrono::steady_clock::time_point now();

 private:
  std::mutex mu_;  // guards clients_, builders_, clock_, builder_, limits_
  std::map<std::string, Entry> clients_;
  std::map<std::string, std::shared_ptr<BuilderLock>> builders_;
  SteadyClock clock_;
  Builder builder_;
  BuildLimits limits_;
};

// Managed state: a shared handle to the registry, so that live sessions keep it for as long as
// they run (they are shared by the state and every session task).
struct ClientCache {
  std::shared_ptr<ClientRegistry> registry = std::make_shared<ClientRegistry>();
};

std::expected<Client, std::string> acquire_client_no_older_than(ClientRegistry& cache,
                                                                const ConnectionSpec& spec,
                                                                const ConnLogSink& sink,
                                                                std::chrono::seconds max_age);
// 1800 s for kubeconfig, 600 s for EKS.
std::expected<Client, std::string> acquire_client(ClientRegistry& cache, const ConnectionSpec& spec,
                                                  const ConnLogSink& sink);
// 1800 s for kubeconfig, 180 s for EKS.
std::expected<Client, std::string> acquire_streaming_client(ClientRegistry& cache,
                                                            const ConnectionSpec& spec,
                                                            const ConnLogSink& sink);
void invalidate_client(ClientRegistry& cache, const ConnectionSpec& spec);
bool should_invalidate_client(std::string_view error_text);

}  // namespace nebrix::k8s_client

namespace nebrix::json_io {
template <>
struct Codec<k8s_client::ConnectionSpec> {
  static Result<k8s_client::ConnectionSpec> decode(const Json& j);
};
}  // namespace nebrix::json_io

namespace nebrix {
class CommandTable;
}
namespace nebrix::k8s_client {
// k8s_list_kube_contexts and k8s_client_evict.
void register_commands(CommandTable& table);
}  // namespace nebrix::k8s_client
