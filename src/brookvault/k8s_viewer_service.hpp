#pragma once
// The live node viewer: a model of one cluster's nodes and pods fed by two watches, its
// snapshots, and the session that keeps it live and streams it over the page's channel.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "brookvault/k8s_client.hpp"
#include "json_io.hpp"
#include "platform/kube/watcher.hpp"
#include "platform/runtime/channel.hpp"

namespace nebrix::k8s_viewer_service {

// ---- Quantities ------------------------------------------------------------------------------

// Bytes of a memory or storage quantity ("1.5Gi", "129e6", "500m"); 0 for what does not parse.
std::int64_t parse_mem_to_bytes(std::string_view text);
// Millicores ("250m", "2", "0.5").
std::int64_t parse_cpu_milli(std::string_view text);
// A pod count ("110"; "1.5" rounds to 2).
std::int64_t parse_pod_count(std::string_view text);

struct Requests {
  std::int64_t cpu_milli = 0;
  std::int64_t mem_bytes = 0;
  std::int64_t ephemeral_bytes = 0;
};
struct Limits {
  std::int64_t cpu_milli = 0;
  std::int64_t mem_bytes = 0;
};
Requests container_requests(const Json& requests);
Limits container_limits(const Json& limits);

// ---- Model -------------------------------------------------------------------------------------

struct TaintView {
  std::string key;
  std::optional<std::string> value;
  std::string effect;
};
struct AddressView {
  std::string kind;
  std::string address;
};
struct NodeConditionView {
  std::string type_name;
  std::string status;
  std::optional<std::string> reason;
  std::optional<std::string> message;
  std::optional<std::string> last_heartbeat;
  std::optional<std::string> last_transition;
};

using StringMap = std::map<std::string, std::string>;

struct NodeInfo {
  std::string uid;
  std::string status = "Unknown";
  bool ready = false;
  bool cordoned = false;
  bool deleting = false;
  bool unschedulable = false;
  std::int64_t age_seconds = 0;
  std::optional<std::string> created_at;
  std::vector<std::string> roles;
  std::optional<std::string> kubelet_version, os_image, kernel_version, architecture,
      operating_system, container_runtime, machine_id, system_uuid, boot_id, provider_id,
      instance_type;
  std::string capacity_type = "unknown";
  std::optional<std::string> zone, region, nodepool;
  // Shared with the snapshots built from the model.
  std::shared_ptr<const StringMap> labels;
  std::shared_ptr<const StringMap> annotations;
  std::shared_ptr<const std::vector<TaintView>> taints;
  std::shared_ptr<const std::vector<AddressView>> addresses;
  std::shared_ptr<const std::vector<NodeConditionView>> conditions;
  std::int64_t cpu_capacity_milli = 0, mem_capacity_bytes = 0, ephemeral_capacity_bytes = 0,
               pods_capacity = 0;
  std::int64_t cpu_allocatable_milli = 0, mem_allocatable_bytes = 0,
               ephemeral_allocatable_bytes = 0, pods_allocatable = 0;
};

struct PodInfo {
  std::string uid;
  std::string name;
  std::string namespace_;
  std::string phase;
  bool ready = false;
  std::int64_t age_seconds = 0;
  Requests requests;
  Limits limits;
  std::optional<std::string> node_name;
};

NodeInfo distill_node(const Json& node,
                      std::chrono::system_clock::time_point now = std::chrono::system_clock::now());
PodInfo distill_pod(const Json& pod,
                    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());
std::string node_key(const Json& node);

struct ClusterState {
  std::unordered_map<std::string, NodeInfo> nodes;
  std::unordered_map<std::string, PodInfo> pods;
  std::optional<std::unordered_map<std::string, NodeInfo>> node_buffer;
  std::optional<std::unordered_map<std::string, PodInfo>> pod_buffer;
  bool nodes_listed = false;
  bool pods_listed = false;

  // The "snapshot" message: sessionId, revision, summary, nodes (sorted by name).
  Json build_snapshot(const std::string& session_id, std::uint64_t revision) const;
};

void apply_node_event(ClusterState& model, const kube::WatcherEvent& event);
void apply_pod_event(ClusterState& model, const kube::WatcherEvent& event);

// ---- Session -----------------------------------------------------------------------------------

struct StartOptions {
  std::string session_id;
  k8s_client::ConnectionSpec connection;
  std::optional<std::string> node_selector;
  static constexpr std::string_view json_name = "StartOptions";
  static constexpr auto json_fields =
      std::tuple{json_io::field("sessionId", &StartOptions::session_id),
                 json_io::field("connection", &StartOptions::connection),
                 json_io::field("nodeSelector", &StartOptions::node_selector)};
};

// What a session waits with; tests replace the sleeper to see (and skip) the retry waits.
struct SessionEnv {
  // Sleeps `d` unless stopped first; false when stopped.
  std::function<bool(std::chrono::milliseconds d, std::stop_token stop)> sleep;
  std::chrono::milliseconds tick{400};
  std::chrono::milliseconds first_list_wait{8000};
  std::optional<std::chrono::seconds> refresh_every;  // default 3600 s kubeconfig, 600 s EKS
  std::chrono::milliseconds probe_limit_first{20000};
  std::chrono::milliseconds probe_limit_later{8000};
  // Backoff of the watches' own retries after a stream error.
  std::chrono::milliseconds watch_backoff{1000};
};
SessionEnv default_env();

void status(const runtime::Channel& channel, const std::string& session_id, std::string_view state,
            const std::optional<std::string>& message);
void conn_log(const runtime::Channel& channel, const std::string& session_id,
              std::string_view level, std::string_view step, std::string_view message);
k8s_client::ConnLogSink make_conn_sink(const runtime::Channel& channel,
                                       const std::string& session_id);

// Runs one session until `stop` or the twelfth failure in a row.
void run_session(const StartOptions& options, const runtime::Channel& channel,
                 k8s_client::ClientRegistry& cache, const SessionEnv& env, std::stop_token stop);

}  // namespace nebrix::k8s_viewer_service
