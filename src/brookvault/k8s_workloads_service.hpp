/*
 * Declares the data and entry points that turn Kubernetes workload objects into JSON for the page.
 * A row builder takes one object as JSON plus a point in time and needs no client, while the
 * functions that read the cluster take a Client and mostly return either a result or an error
 * sentence. Usage travels apart from the rows: a PodMetrics is fetched first and attach_usage then
 * folds it into them, so a list is still complete when metrics are not available. A Budget carries
 * one deadline through the list calls. The memory of metrics failures is reached through free
 * functions and is therefore shared by all callers in the process.
 */
#pragma once
// Workload family of the cluster viewer: the list rows of the seven workload kinds (pure
// builders, shared with the section watch), pod usage from the Metrics API with its failure
// memory, the kind lists, the namespace overview, the object detail and a Deployment's
// revisions. Every function may run on any thread; errors are sentences for the page.
#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "brookvault/k8s_client.hpp"
#include "brookvault/k8s_network_flow_service.hpp"
#include "brookvault/k8s_resources.hpp"
#include "json_io.hpp"

namespace nebrix::k8s_workloads_service {

using Client = k8s_client::Client;
using Clock = std::chrono::system_clock;
using Map = std::map<std::string, std::string>;

// The JSON text of a kind comes from json_enum, so a new enumerator also needs a pair there, as
// well as an answer from kind_name, rows_kind, group_version and plural.
enum class ResourceKind : std::uint8_t {
  deployment,
  pod,
  replica_set,
  daemon_set,
  stateful_set,
  job,
  cron_job
};
// The array size is deduced from the list, and the literals decay to const char* inside std::pair,
// which gives the elements the one type std::array needs. These texts are singular camelCase:
// replica_set is "replicaSet" here but "replicaSets" in rows_kind, so the two are not
// interchangeable.
constexpr auto json_enum(ResourceKind) {
  return std::array{std::pair{ResourceKind::deployment, "deployment"},
                    std::pair{ResourceKind::pod, "pod"},
                    std::pair{ResourceKind::replica_set, "replicaSet"},
                    std::pair{ResourceKind::daemon_set, "daemonSet"},
                    std::pair{ResourceKind::stateful_set, "statefulSet"},
                    std::pair{ResourceKind::job, "job"},
                    std::pair{ResourceKind::cron_job, "cronJob"}};
}
// "Deployment", "Pod", ...
std::string_view kind_name(ResourceKind kind);
// "deployments", "pods", "replicaSets", ...
std::string_view rows_kind(ResourceKind kind);
// The API group/version and plural of the kind's objects.
std::string_view group_version(ResourceKind kind);
// The Kubernetes API writes resource plurals in lower case, such as "replicasets", so the
// camelCase text of rows_kind cannot stand in for this one in a request path.
std::string_view plural(ResourceKind kind);

// ---- Rows --------------------------------------------------------------------------------------

struct RowBase {
  // The builders choose this through row_name's fallback order, so it can be a generateName prefix
  // or empty; uid is the better key for telling rows apart.
  std::string name;
  // The underscore is there because `namespace` is a C++ keyword; the JSON key is plain
  // "namespace".
  std::string namespace_;
  std::string uid;
  // Measured against the `now` handed to the builder, so it is a snapshot that does not advance
  // while the row is held.
  std::int64_t age_seconds = 0;
  // Empty means that usage is unknown, which the page must be able to tell from a measured 0. The
  // same holds for mem_bytes.
  std::optional<std::int64_t> cpu_milli;
  std::optional<std::int64_t> mem_bytes;
};

// Expands to six comma-separated fields and not to a tuple, so that a row can place them at the
// front of its own std::tuple. RowBase has no json_fields itself; each row names itself as T, and
// the lookup of T::name finds the inherited member.
#define NEBRIX_WORKLOAD_HEAD(T)                                                      \
  json_io::field("name", &T::name), json_io::field("namespace", &T::namespace_),     \
      json_io::field("uid", &T::uid), json_io::field("ageSeconds", &T::age_seconds), \
      json_io::field("cpuMilli", &T::cpu_milli), json_io::field("memBytes", &T::mem_bytes)

// `ready` is text in this row, while ReplicaSetRow and DaemonSetRow send a number under the same
// JSON key, so a reader has to know the kind before using it.
struct PodRow : RowBase {
  std::string ready;
  std::string status;
  std::int32_t restarts = 0;
  // This field, the reason and the restart count match the three members of RestartSummary in
  // type, so pod_restart_summary supplies one consistent set.
  std::optional<std::string> last_restart;
  std::optional<std::string> last_restart_reason;
  // A pod that has not been scheduled has no node, and its address is assigned later still, so
  // both stay optional.
  std::optional<std::string> node;
  std::optional<std::string> pod_ip;
  // Names only; images, resources and probes belong to ContainerView in the detail.
  std::vector<std::string> containers;
  // The initializer of a static member sees only what is declared above it, so json_fields has to
  // stay below the members it points to. A member without an entry here has no JSON key.
  static constexpr auto json_fields =
      std::tuple{NEBRIX_WORKLOAD_HEAD(PodRow),
                 json_io::field("ready", &PodRow::ready),
                 json_io::field("status", &PodRow::status),
                 json_io::field("restarts", &PodRow::restarts),
                 json_io::field("lastRestart", &PodRow::last_restart),
                 json_io::field("lastRestartReason", &PodRow::last_restart_reason),
                 json_io::field("node", &PodRow::node),
                 json_io::field("podIp", &PodRow::pod_ip),
                 json_io::field("containers", &PodRow::containers)};
};

// Kubernetes leaves counters that are zero out of an object's status, so an absent field and the
// default 0 mean the same in these counts.
struct DeploymentRow : RowBase {
  std::string ready;
  std::int32_t desired = 0;
  std::int32_t updated = 0;
  std::int32_t available = 0;
  bool progressing = false;
  static constexpr auto json_fields =
      std::tuple{NEBRIX_WORKLOAD_HEAD(DeploymentRow),
                 json_io::field("ready", &DeploymentRow::ready),
                 json_io::field("desired", &DeploymentRow::desired),
                 json_io::field("updated", &DeploymentRow::updated),
                 json_io::field("available", &DeploymentRow::available),
                 json_io::field("progressing", &DeploymentRow::progressing)};
};

struct ReplicaSetRow : RowBase {
  std::int32_t desired = 0;
  std::int32_t current = 0;
  std::int32_t ready = 0;
  // Kept as text, as revision_of returns it. A ReplicaSet that was not made by a Deployment
  // normally carries no revision, hence the optional.
  std::optional<std::string> revision;
  static constexpr auto json_fields = std::tuple{
      NEBRIX_WORKLOAD_HEAD(ReplicaSetRow), json_io::field("desired", &ReplicaSetRow::desired),
      json_io::field("current", &ReplicaSetRow::current),
      json_io::field("ready", &ReplicaSetRow::ready),
      json_io::field("revision", &ReplicaSetRow::revision)};
};

// A DaemonSet has no replica count in its spec: the number desired follows from how many nodes its
// pods should run on, and it changes as nodes come and go.
struct DaemonSetRow : RowBase {
  std::int32_t desired = 0;
  std::int32_t current = 0;
  std::int32_t ready = 0;
  std::int32_t up_to_date = 0;
  std::int32_t available = 0;
  // Nodes that run the daemon pod although they should not. They are not a subset of `desired`, so
  // the two must not be subtracted from each other.
  std::int32_t misscheduled = 0;
  static constexpr auto json_fields =
      std::tuple{NEBRIX_WORKLOAD_HEAD(DaemonSetRow),
                 json_io::field("desired", &DaemonSetRow::desired),
                 json_io::field("current", &DaemonSetRow::current),
                 json_io::field("ready", &DaemonSetRow::ready),
                 json_io::field("upToDate", &DaemonSetRow::up_to_date),
                 json_io::field("available", &DaemonSetRow::available),
                 json_io::field("misscheduled", &DaemonSetRow::misscheduled)};
};

// `ready` is display text; `desired` is there as a number so that nothing has to parse that text
// to compare counts.
struct StatefulSetRow : RowBase {
  std::string ready;
  std::int32_t desired = 0;
  static constexpr auto json_fields = std::tuple{
      NEBRIX_WORKLOAD_HEAD(StatefulSetRow), json_io::field("ready", &StatefulSetRow::ready),
      json_io::field("desired", &StatefulSetRow::desired)};
};

struct JobRow : RowBase {
  std::string completions;
  // Empty when there is no duration to give, which differs from 0, a job that took less than a
  // second.
  std::optional<std::int64_t> duration_seconds;
  std::int32_t active = 0;
  std::int32_t failed = 0;
  std::string status;
  static constexpr auto json_fields =
      std::tuple{NEBRIX_WORKLOAD_HEAD(JobRow),
                 json_io::field("completions", &JobRow::completions),
                 json_io::field("durationSeconds", &JobRow::duration_seconds),
                 json_io::field("active", &JobRow::active),
                 json_io::field("failed", &JobRow::failed),
                 json_io::field("status", &JobRow::status)};
};

// Suspending a CronJob stops new runs but leaves Jobs that have already started alone, so
// `suspend` may be true while `active` is above 0.
struct CronJobRow : RowBase {
  std::string schedule;
  bool suspend = false;
  std::int32_t active = 0;
  // A CronJob that has not fired yet has no last schedule time.
  std::optional<std::string> last_schedule;
  // When empty, Kubernetes reads the schedule in the time zone of its controller manager, so the
  // page should not assume UTC or the viewer's own zone.
  std::optional<std::string> time_zone;
  static constexpr auto json_fields =
      std::tuple{NEBRIX_WORKLOAD_HEAD(CronJobRow),
                 json_io::field("schedule", &CronJobRow::schedule),
                 json_io::field("suspend", &CronJobRow::suspend),
                 json_io::field("active", &CronJobRow::active),
                 json_io::field("lastSchedule", &CronJobRow::last_schedule),
                 json_io::field("timeZone", &CronJobRow::time_zone)};
};

#undef NEBRIX_WORKLOAD_HEAD

// The row name of an object: metadata.name, else generateName, else "".
std::string row_name(const Json& metadata);
// Builds just the shared head. The name is a separate argument, so the caller settles it first,
// for instance with row_name. The default `now` is evaluated anew at each call; pass one value for
// a whole list, or the ages of its rows are measured from slightly different moments.
RowBase base_of(const Json& metadata, std::string name, Clock::time_point now = Clock::now());
// Takes no metrics, so cpu_milli and mem_bytes have to come from a later attach_usage call.
PodRow pod_to_row(const Json& pod, Clock::time_point now = Clock::now());
DeploymentRow deployment_to_row(const Json& obj, Clock::time_point now = Clock::now());
// `ready` is a plain count here, to be read against `desired`, with no text pair as in the
// Deployment and StatefulSet rows.
ReplicaSetRow replica_set_to_row(const Json& obj, Clock::time_point now = Clock::now());
DaemonSetRow daemon_set_to_row(const Json& obj, Clock::time_point now = Clock::now());
StatefulSetRow stateful_set_to_row(const Json& obj, Clock::time_point now = Clock::now());
// `now` matters twice for a Job, as both its age and the duration of a run can depend on it; a
// test that fixes `now` gets a repeatable row.
JobRow job_to_row(const Json& obj, Clock::time_point now = Clock::now());
CronJobRow cron_job_to_row(const Json& obj, Clock::time_point now = Clock::now());

// The one JSON value of an object's row, as lists and the section watch send it.
Json row_json(ResourceKind kind, const Json& obj, Clock::time_point now = Clock::now());

// Takes the whole pod because status.phase alone says too little: a pod whose container waits in
// CrashLoopBackOff can still have the phase Running, and a deletion in progress shows only in the
// metadata.
std::string pod_display_status(const Json& pod);
// One answer for a whole pod, whereas RestartView in the overview speaks of a single container.
// The two optionals may be empty next to a valid count of 0.
struct RestartSummary {
  std::int32_t restarts = 0;
  std::optional<std::string> last_restart;
  std::optional<std::string> last_restart_reason;
};
RestartSummary pod_restart_summary(const Json& pod);
// Gives display text of the type PodRow::ready holds, not a value to calculate with.
std::string pod_ready_pair(const Json& pod);
// `status` may be null (no status); `completions` is spec.completions.
std::string job_status_text(const Json& status, std::optional<std::int32_t> completions);
// An empty result means there is nothing to measure and should be passed on as such, not turned
// into 0.
std::optional<std::int64_t> job_duration_seconds(const Json& status,
                                                 Clock::time_point now = Clock::now());
// Takes the object's metadata, not the object itself; passing the whole object also compiles,
// since both are Json.
std::optional<std::string> revision_of(const Json& metadata);
// CPU millicores of `map[key]`; nothing when the map or key is absent.
std::optional<std::int64_t> quantity_milli(const Json& map, std::string_view key);
// True when the pod's labels hold every pair of `match_labels` (which must not be empty).
bool labels_match(const Json& match_labels, const Json& pod);

// ---- Pod usage ---------------------------------------------------------------------------------

struct ContainerUsage {
  // The figures below are not optional as they are in RowBase: an entry stands for a container
  // that was measured, so 0 is a real reading.
  std::string container;
  std::int64_t cpu_milli = 0;
  std::int64_t mem_bytes = 0;
  static constexpr auto json_fields =
      std::tuple{json_io::field("container", &ContainerUsage::container),
                 json_io::field("cpuMilli", &ContainerUsage::cpu_milli),
                 json_io::field("memBytes", &ContainerUsage::mem_bytes)};
};
// Namespace and pod name together identify an entry, since two namespaces may each hold a pod of
// the same name. The Metrics API reports usage per container, so the pod's own figures have to be
// sums over `containers`.
struct PodUsage {
  std::string namespace_;
  std::string pod;
  std::int64_t cpu_milli = 0;
  std::int64_t mem_bytes = 0;
  std::vector<ContainerUsage> containers;
  static constexpr auto json_fields = std::tuple{
      json_io::field("namespace", &PodUsage::namespace_), json_io::field("pod", &PodUsage::pod),
      json_io::field("cpuMilli", &PodUsage::cpu_milli),
      json_io::field("memBytes", &PodUsage::mem_bytes),
      json_io::field("containers", &PodUsage::containers)};
};
// Carries failure as a value, which is how fetch_pod_metrics can promise never to fail. A
// default-constructed object counts as unavailable and has no reason. `available` with an empty
// `pods` is a different case: the API answered but listed nothing.
struct PodMetrics {
  bool available = false;
  std::optional<std::string> unavailable_reason;
  std::vector<PodUsage> pods;
  static constexpr auto json_fields =
      std::tuple{json_io::field("available", &PodMetrics::available),
                 json_io::field("unavailableReason", &PodMetrics::unavailable_reason),
                 json_io::field("pods", &PodMetrics::pods)};
};

// Adds the usage of `pods` (those with a Metrics API entry) to the row; leaves it null when
// usage is unavailable or no pod matched.
void attach_usage(RowBase& row, const PodMetrics& metrics, const std::vector<const Json*>& pods);

// "250m" → 250, "1.5" → 1500, "123456789n" → 123; what does not read is 0.
std::int64_t cpu_usage_milli(std::string_view text);

// "/apis/metrics.k8s.io/v1beta1/pods", or ".../namespaces/<ns>/pods" (the name encoded).
std::string metrics_path(const std::string& ns);
// The failure memory: keyed by the client's cache key and the path, so one cluster's missing
// metrics server never hides another's usage. A reason counts for 60 s.
std::string metrics_failure_key(std::string_view cluster_key, std::string_view path);
// Expects a key from metrics_failure_key. An empty result means no reason counts at present, so
// the request is worth making. The reason is returned by value, so the caller holds no reference
// into memory that other threads may change.
std::optional<std::string> cached_metrics_failure(const std::string& key);
// Needs the same key that the lookup uses; a key built from another path or cluster would leave
// the reason unfound.
void remember_metrics_failure(const std::string& key, std::string reason);
// Takes no key, so it is not limited to one cluster. Tests that share a process need it between
// cases, or a reason remembered by one would answer for the next.
void reset_metrics_failure_cache();
// Test seam: the monotonic clock the memory reads.
using SteadyNow = std::chrono::steady_clock::time_point (*)();
// SteadyNow is a plain function pointer, so a lambda with captures does not convert to it; a test
// has to keep its fake time in a static or global variable. The setting is shared by the process
// and stays until it is set again.
void set_metrics_clock(SteadyNow now);

// Reads pod usage under 4 s; never fails. `cluster_key` is the connection's cache key.
PodMetrics fetch_pod_metrics(const Client& client, const std::string& cluster_key,
                             const std::string& ns);

// ---- Time budget -------------------------------------------------------------------------------

// One overall limit for a command's requests: each request is bounded by its own limit and by
// what is left of the whole, so the work ends by the deadline on its own.
struct Budget {
  // An absolute point in time and not a duration, so copying a Budget or passing it on never
  // restarts the limit. The maximum value stands for no overall limit.
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
  // For example, with 5 s left of the whole, a request whose own limit is 20 s gets 5 s; with 60 s
  // left it keeps its 20 s.
  std::chrono::milliseconds cap(std::chrono::milliseconds own) const;
  // Lets a command with several steps stop between two requests instead of starting one that has
  // no time left.
  bool expired() const;
  // Works through the default of `deadline`; changing that initializer would also limit each call
  // that leaves its budget argument out.
  static Budget unlimited() { return {}; }
  // The limit starts to run at this call, so create the Budget once at the start of a command and
  // hand the same one to every step.
  static Budget of(std::chrono::seconds limit);
};

// One kind's objects in pages of 500 (`continue` from page to page), each page handed to `page`
// as it arrives, all under 20 s ("Timed out after 20s listing cluster objects. ...").
std::expected<void, std::string> list_pages(const Client& client, std::string_view group_version,
                                            std::string_view plural, const std::string& ns,
                                            const Budget& budget, const kube::ListOptions& options,
                                            const std::function<void(std::vector<Json>&&)>& page);
// One kind's objects under 20 s ("Timed out after 20s listing cluster objects. ...").
std::expected<std::vector<Json>, std::string> list_items(
    const Client& client, std::string_view group_version, std::string_view plural,
    const std::string& ns, const Budget& budget = {}, const kube::ListOptions& options = {});

// ---- Lists -------------------------------------------------------------------------------------

struct WorkloadListResult {
  // Untyped because the element type depends on the kind: pods give PodRow items and jobs give
  // JobRow items, so no single row struct fits. One item is what row_json returns.
  Json rows;  // {kind, items}
  // Tells the page why usage is null in the rows: false means no figures could be had, true means
  // that the pods in question had no entry.
  bool metrics_available = false;
  std::optional<std::string> metrics_unavailable_reason;
  static constexpr auto json_fields = std::tuple{
      json_io::field("rows", &WorkloadListResult::rows),
      json_io::field("metricsAvailable", &WorkloadListResult::metrics_available),
      json_io::field("metricsUnavailableReason", &WorkloadListResult::metrics_unavailable_reason)};
};

// Two kinds of trouble are kept apart: a failed list is the error of the std::expected, while
// missing metrics still give rows, with the reason inside the result. cluster_key has to belong to
// the same connection as `client`, or metrics failures are remembered for the wrong cluster.
std::expected<WorkloadListResult, std::string> list_workloads(const Client& client,
                                                              const std::string& cluster_key,
                                                              const std::string& ns,
                                                              ResourceKind kind,
                                                              const Budget& budget = {});

// ---- Overview ----------------------------------------------------------------------------------

struct KindCount {
  // Plain text here, not a ResourceKind, so json_enum does not check the spelling.
  std::string kind;
  std::int64_t total = 0;
  std::int64_t ready = 0;
  static constexpr auto json_fields = std::tuple{json_io::field("kind", &KindCount::kind),
                                                 json_io::field("total", &KindCount::total),
                                                 json_io::field("ready", &KindCount::ready)};
};
// One entry speaks of one container, so a pod with two restarting containers can appear twice.
struct RestartView {
  std::string namespace_;
  std::string pod;
  std::string container;
  std::int32_t restarts = 0;
  std::optional<std::string> reason;
  std::optional<std::string> at;
  // 0 is also the default, so this number alone does not prove that a time is known; `at` does.
  std::int64_t seconds_ago = 0;
  static constexpr auto json_fields =
      std::tuple{json_io::field("namespace", &RestartView::namespace_),
                 json_io::field("pod", &RestartView::pod),
                 json_io::field("container", &RestartView::container),
                 json_io::field("restarts", &RestartView::restarts),
                 json_io::field("reason", &RestartView::reason),
                 json_io::field("at", &RestartView::at),
                 json_io::field("secondsAgo", &RestartView::seconds_ago)};
};
struct AbnormalUsageView {
  std::string namespace_;
  std::string pod;
  std::string container;
  std::int64_t cpu_milli = 0;
  // A container may run without a limit, so the limits are optional although the usage itself is
  // always a number.
  std::optional<std::int64_t> cpu_limit_milli;
  // Usage over limit in percent: 180 millicores with a limit of 200 is 90. Without a limit there
  // is nothing to divide by, so the value stays empty and must not be shown as 0.
  std::optional<std::int64_t> cpu_percent_of_limit;
  std::int64_t mem_bytes = 0;
  std::optional<std::int64_t> mem_limit_bytes;
  std::optional<std::int64_t> mem_percent_of_limit;
  static constexpr auto json_fields =
      std::tuple{json_io::field("namespace", &AbnormalUsageView::namespace_),
                 json_io::field("pod", &AbnormalUsageView::pod),
                 json_io::field("container", &AbnormalUsageView::container),
                 json_io::field("cpuMilli", &AbnormalUsageView::cpu_milli),
                 json_io::field("cpuLimitMilli", &AbnormalUsageView::cpu_limit_milli),
                 json_io::field("cpuPercentOfLimit", &AbnormalUsageView::cpu_percent_of_limit),
                 json_io::field("memBytes", &AbnormalUsageView::mem_bytes),
                 json_io::field("memLimitBytes", &AbnormalUsageView::mem_limit_bytes),
                 json_io::field("memPercentOfLimit", &AbnormalUsageView::mem_percent_of_limit)};
};
struct WorkloadsOverview {
  std::string namespace_;
  std::vector<KindCount> counts;
  std::vector<k8s_resources::EventView> recent_warnings;
  std::vector<RestartView> recent_restarts;
  // Read an empty list together with metrics_available: without metrics it says nothing about how
  // close the containers are to their limits.
  std::vector<AbnormalUsageView> abnormal_usage;
  // Sent back with the result so that the page can name the limit that applied. The 70 is only
  // this struct's default; workloads_overview has no default for `threshold`, so its caller has to
  // choose one.
  std::int64_t usage_threshold_percent = 70;
  bool metrics_available = false;
  std::optional<std::string> metrics_unavailable_reason;
  static constexpr auto json_fields = std::tuple{
      json_io::field("namespace", &WorkloadsOverview::namespace_),
      json_io::field("counts", &WorkloadsOverview::counts),
      json_io::field("recentWarnings", &WorkloadsOverview::recent_warnings),
      json_io::field("recentRestarts", &WorkloadsOverview::recent_restarts),
      json_io::field("abnormalUsage", &WorkloadsOverview::abnormal_usage),
      json_io::field("usageThresholdPercent", &WorkloadsOverview::usage_threshold_percent),
      json_io::field("metricsAvailable", &WorkloadsOverview::metrics_available),
      json_io::field("metricsUnavailableReason", &WorkloadsOverview::metrics_unavailable_reason)};
};

// `threshold` is in whole percent, so 70 means 70 and not 0.7. The budget matters more here than
// for one list, since counts, warnings and usage come from several requests that share the
// deadline.
std::expected<WorkloadsOverview, std::string> workloads_overview(const Client& client,
                                                                 const std::string& cluster_key,
                                                                 const std::string& ns,
                                                                 std::int64_t threshold,
                                                                 const Budget& budget = {});

// ---- Detail ------------------------------------------------------------------------------------

struct ConditionView {
  // Kubernetes calls this field "type"; the JSON key for the page is "typeName".
  std::string type_name;
  // Text and not a bool, because a Kubernetes condition can be "True", "False" or "Unknown".
  std::string status;
  std::optional<std::string> reason;
  std::optional<std::string> message;
  std::optional<std::string> last_transition;
  static constexpr auto json_fields =
      std::tuple{json_io::field("typeName", &ConditionView::type_name),
                 json_io::field("status", &ConditionView::status),
                 json_io::field("reason", &ConditionView::reason),
                 json_io::field("message", &ConditionView::message),
                 json_io::field("lastTransition", &ConditionView::last_transition)};
};
// Only the node selector keeps its key and value structure. Affinity, topology spread and
// tolerations are reduced to lines of text, so they can be shown but not applied again.
struct SchedulingView {
  Map node_selector;
  std::vector<std::string> node_affinity;
  std::vector<std::string> topology_spread;
  std::vector<std::string> tolerations;
  std::optional<std::string> priority_class;
  std::optional<std::string> service_account;
  static constexpr auto json_fields =
      std::tuple{json_io::field("nodeSelector", &SchedulingView::node_selector),
                 json_io::field("nodeAffinity", &SchedulingView::node_affinity),
                 json_io::field("topologySpread", &SchedulingView::topology_spread),
                 json_io::field("tolerations", &SchedulingView::tolerations),
                 json_io::field("priorityClass", &SchedulingView::priority_class),
                 json_io::field("serviceAccount", &SchedulingView::service_account)};
};
struct ContainerView {
  std::string name;
  std::string image;
  // An empty request or limit means that none is set, which Kubernetes treats differently from an
  // explicit 0.
  std::optional<std::int64_t> cpu_request_milli;
  std::optional<std::int64_t> cpu_limit_milli;
  std::optional<std::int64_t> mem_request_bytes;
  std::optional<std::int64_t> mem_limit_bytes;
  std::vector<std::string> ports;
  bool is_init = false;
  // Kubernetes declares a sidecar among the init containers, with restartPolicy Always, so is_init
  // alone does not tell a container that runs once from one that keeps running.
  bool is_sidecar = false;
  // Kept as Json because the shape of a probe varies with its handler, such as an HTTP request, a
  // TCP connection or a command.
  std::vector<Json> probes;
  static constexpr auto json_fields =
      std::tuple{json_io::field("name", &ContainerView::name),
                 json_io::field("image", &ContainerView::image),
                 json_io::field("cpuRequestMilli", &ContainerView::cpu_request_milli),
                 json_io::field("cpuLimitMilli", &ContainerView::cpu_limit_milli),
                 json_io::field("memRequestBytes", &ContainerView::mem_request_bytes),
                 json_io::field("memLimitBytes", &ContainerView::mem_limit_bytes),
                 json_io::field("ports", &ContainerView::ports),
                 json_io::field("isInit", &ContainerView::is_init),
                 json_io::field("isSidecar", &ContainerView::is_sidecar),
                 json_io::field("probes", &ContainerView::probes)};
};
// One shape for kinds that count differently, so a 0 may mean that the kind has no such counter.
struct ReplicaSummary {
  std::int32_t desired = 0;
  std::int32_t updated = 0;
  std::int32_t ready = 0;
  std::int32_t available = 0;
  static constexpr auto json_fields =
      std::tuple{json_io::field("desired", &ReplicaSummary::desired),
                 json_io::field("updated", &ReplicaSummary::updated),
                 json_io::field("ready", &ReplicaSummary::ready),
                 json_io::field("available", &ReplicaSummary::available)};
};
using IngressAccessView = k8s_network_flow_service::IngressAccessView;

// Has no json_fields tuple: detail_json makes the JSON, so a member added here also has to be
// added there to reach the page.
struct WorkloadDetail {
  ResourceKind kind = ResourceKind::deployment;
  std::string name;
  std::string namespace_;
  std::string uid;
  std::int64_t age_seconds = 0;
  std::optional<std::string> created_at;
  // std::map sorts by key, so labels and annotations come out in key order whatever order the API
  // sent.
  Map labels;
  Map annotations;
  std::vector<std::string> strategy;
  std::vector<ConditionView> conditions;
  SchedulingView scheduling;
  std::vector<ContainerView> containers;
  ReplicaSummary replicas;
  // Optional because not every kind has a pod selector; a CronJob, for one, has none in its spec.
  std::optional<std::string> selector;
  Map extra;
  // The same row type as in the pod list, so the page can show both with the same columns.
  std::vector<PodRow> pods;
  bool metrics_available = false;
  std::optional<std::string> metrics_unavailable_reason;
  std::vector<IngressAccessView> ingress_access;  // the key is left out when empty
};
Json detail_json(const WorkloadDetail& d);

// Groups what one pod spec yields, so that a pod's own spec and the pod template of a controller
// can be handled alike.
struct PodSpecViews {
  std::vector<ContainerView> containers;
  SchedulingView scheduling;
};
// pod_ip is empty for a pod template, which has no address yet; only a running pod can supply one.
PodSpecViews from_pod_spec(const Json& spec, const std::optional<std::string>& pod_ip);
// is_init has to be passed in because a container object does not say whether it came from
// initContainers or containers.
ContainerView container_view(const Json& container, bool is_init,
                             const std::optional<std::string>& pod_ip);

// The ingress paths that reach a pod through the Services selecting it; [] on any failure.
std::vector<IngressAccessView> ingress_access_for_running_pod(const Client& client,
                                                              const std::string& ns,
                                                              const Json& pod);
// `ns` and `name` have the same type, so swapping them compiles and asks for the wrong object.
// Unlike the list and overview calls it takes no Budget, so a caller cannot shorten it from
// outside.
std::expected<WorkloadDetail, std::string> workload_detail(const Client& client,
                                                           const std::string& cluster_key,
                                                           ResourceKind kind, const std::string& ns,
                                                           const std::string& name);

// ---- Revisions ---------------------------------------------------------------------------------

struct RevisionView {
  std::string name;
  std::optional<std::string> revision;
  // The revision as a number, for ordering: as text, "10" would sort before "9". Empty when there
  // is no number to give, and sort_revisions places such entries first.
  std::optional<std::int64_t> revision_number;
  std::int32_t desired = 0;
  std::int32_t ready = 0;
  std::int64_t age_seconds = 0;
  // A list, since a pod template can hold several containers, each with its own image.
  std::vector<std::string> images;
  bool active = false;
  std::optional<std::string> change_cause;
  static constexpr auto json_fields =
      std::tuple{json_io::field("name", &RevisionView::name),
                 json_io::field("revision", &RevisionView::revision),
                 json_io::field("revisionNumber", &RevisionView::revision_number),
                 json_io::field("desired", &RevisionView::desired),
                 json_io::field("ready", &RevisionView::ready),
                 json_io::field("ageSeconds", &RevisionView::age_seconds),
                 json_io::field("images", &RevisionView::images),
                 json_io::field("active", &RevisionView::active),
                 json_io::field("changeCause", &RevisionView::change_cause)};
};
// Takes a ReplicaSet because a Deployment keeps each of its revisions as one; the Deployment
// object itself holds only the current template.
RevisionView revision_view(const Json& replica_set, Clock::time_point now = Clock::now());
// Null revision numbers first (by name), then highest number first; ties keep API order.
void sort_revisions(std::vector<RevisionView>& revisions);
// Has no kind parameter because it serves Deployments only, and no cluster_key because revisions
// carry no usage. An empty vector is a valid answer and differs from the error.
std::expected<std::vector<RevisionView>, std::string> workload_revisions(const Client& client,
                                                                         const std::string& ns,
                                                                         const std::string& name);

// The object path of a kind's collection in a namespace (the namespace encoded as one segment).
std::string collection_of(ResourceKind kind, const std::string& ns);

}  // namespace nebrix::k8s_workloads_service
