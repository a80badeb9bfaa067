// The workload rows: pure builders from one API object and the current time.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "brookvault/k8s_viewer_service.hpp"
#include "brookvault/k8s_workloads_service.hpp"
#include "platform/kube/client.hpp"

namespace nebrix::k8s_workloads_service {

using k8s_resources::at;
using k8s_resources::opt_str;
using k8s_resources::str;

namespace {

// Reads a count as 32 bits without wrapping: 5000000000 becomes 2147483647. A missing key, a
// string or a fraction reads as 0, so absent and zero look alike here; opt_i32 keeps them apart.
std::int32_t i32(const Json& j, std::string_view key) {
  const auto& v = at(j, key);
  if (v.is_number_integer()) {
    auto n = v.get<std::int64_t>();
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(
        n, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
  }
  return 0;
}

// Unset stays unset instead of becoming 0. Jobs need this, since a job without completions shows
// "?" as its total and must not count as finished at zero successes.
std::optional<std::int32_t> opt_i32(const Json& j, std::string_view key) {
  if (!at(j, key).is_number_integer()) {
    return std::nullopt;
  }
  return i32(j, key);
}

std::int32_t size_of(const Json& j) {
  return j.is_array() ? static_cast<std::int32_t>(j.size()) : 0;
}

// Gives nothing for a missing, non-string or unparsable time. Fractions of a second are rounded
// down, the same way as in seconds_of, so the two can be subtracted.
std::optional<std::int64_t> unix_seconds(const Json& v) {
  if (!v.is_string()) {
    return std::nullopt;
  }
  auto t = kube::parse_rfc3339(v.get<std::string>());
  if (!t) {
    return std::nullopt;
  }
  return std::chrono::floor<std::chrono::seconds>(t->time_since_epoch()).count();
}

std::int64_t seconds_of(Clock::time_point now) {
  return std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
}

bool has(const Json& j, std::string_view key) { return j.is_object() && j.contains(key); }

std::string ready_of(std::int32_t ready, std::int32_t total) {
  return std::to_string(ready) + "/" + std::to_string(total);
}

}  // namespace

std::string_view kind_name(ResourceKind kind) {
  switch (kind) {
    case ResourceKind::deployment:
      return "Deployment";
    case ResourceKind::pod:
      return "Pod";
    case ResourceKind::replica_set:
      return "ReplicaSet";
    case ResourceKind::daemon_set:
      return "DaemonSet";
    case ResourceKind::stateful_set:
      return "StatefulSet";
    case ResourceKind::job:
      return "Job";
    case ResourceKind::cron_job:
      return "CronJob";
  }
  return "";
}

// Camel-case plurals for the kind field of a list result. They are not interchangeable with
// plural, which spells the URL segment: "replicaSets" here, "replicasets" there.
std::string_view rows_kind(ResourceKind kind) {
  switch (kind) {
    case ResourceKind::deployment:
      return "deployments";
    case ResourceKind::pod:
      return "pods";
    case ResourceKind::replica_set:
      return "replicaSets";
    case ResourceKind::daemon_set:
      return "daemonSets";
    case ResourceKind::stateful_set:
      return "statefulSets";
    case ResourceKind::job:
      return "jobs";
    case ResourceKind::cron_job:
      return "cronJobs";
  }
  return "";
}

// Kinds not named here fall to apps/v1, so a new kind from another API group needs its own case or
// its requests go to the wrong path.
std::string_view group_version(ResourceKind kind) {
  switch (kind) {
    case ResourceKind::pod:
      return "v1";
    case ResourceKind::job:
    case ResourceKind::cron_job:
      return "batch/v1";
    default:
      return "apps/v1";
  }
}

std::string_view plural(ResourceKind kind) {
  switch (kind) {
    case ResourceKind::deployment:
      return "deployments";
    case ResourceKind::pod:
      return "pods";
    case ResourceKind::replica_set:
      return "replicasets";
    case ResourceKind::daemon_set:
      return "daemonsets";
    case ResourceKind::stateful_set:
      return "statefulsets";
    case ResourceKind::job:
      return "jobs";
    case ResourceKind::cron_job:
      return "cronjobs";
  }
  return "";
}

std::string collection_of(ResourceKind kind, const std::string& ns) {
  return kube::collection_path(group_version(kind), plural(kind),
                               ns.empty() ? std::nullopt : std::optional<std::string>(ns));
}

// Falls back to generateName for an object that has no name yet. attach_usage uses the same rule,
// so a row and its metrics are looked up by the same text.
std::string row_name(const Json& metadata) {
  if (auto n = opt_str(metadata, "name")) {
    return *n;
  }
  return str(metadata, "generateName");
}

RowBase base_of(const Json& metadata, std::string name, Clock::time_point now) {
  RowBase b;
  b.name = std::move(name);
  b.namespace_ = str(metadata, "namespace");
  b.uid = str(metadata, "uid");
  b.age_seconds = k8s_resources::age_seconds(metadata, now);
  return b;
}

namespace {

// Starts a row of a type derived from RowBase. The cast assigns the shared base part alone; the
// fields of the row type itself keep their defaults until the caller fills them.
template <class Row>
Row headed(const Json& obj, Clock::time_point now) {
  Row row;
  const auto& meta = at(obj, "metadata");
  static_cast<RowBase&>(row) = base_of(meta, row_name(meta), now);
  return row;
}

// "Reason", else "Signal:N", else "ExitCode:N" of a terminated state.
std::string terminated_text(const Json& t) {
  // An empty reason is treated as absent. Without a reason, signal 9 and exit code 137 give
  // "Signal:9", because the exit code is looked at only when the signal is 0.
  if (auto r = opt_str(t, "reason"); r && !r->empty()) {
    return *r;
  }
  auto signal = i32(t, "signal");
  if (signal != 0) {
    return "Signal:" + std::to_string(signal);
  }
  return "ExitCode:" + std::to_string(i32(t, "exitCode"));
}

}  // namespace

// Condenses a pod to one status text in stages, where a later stage overrides an earlier one: the
// reason or phase of the pod, then an unfinished init container or else the states of the main
// containers, and at last a pending deletion. A pod without a status stays "Unknown" unless it is
// being deleted.
std::string pod_display_status(const Json& pod) {
  const auto& status = at(pod, "status");
  const auto& spec = at(pod, "spec");
  std::string text = "Unknown";
  if (!status.is_null()) {
    if (auto r = opt_str(status, "reason"); r && !r->empty()) {
      text = *r;
    } else if (auto p = opt_str(status, "phase")) {
      text = *p;
    }
    const auto& inits = at(status, "initContainerStatuses");
    // The total comes from the spec, as the status list may not name all init containers yet; the
    // length of the status list is the fallback.
    std::size_t n = at(spec, "initContainers").is_array() ? at(spec, "initContainers").size()
                                                          : (inits.is_array() ? inits.size() : 0);
    bool initializing = false;
    if (inits.is_array()) {
      // Counts init containers that ended with exit code 0 and stops at the first other one. With
      // three of them and the first done, a plain wait shows "Init:1/3"; a failed one shows its
      // cause, such as "Init:Error".
      std::size_t i = 0;
      for (const auto& cs : inits) {
        const auto& state = at(cs, "state");
        auto progress = "Init:" + std::to_string(i) + "/" + std::to_string(n);
        if (state.is_null()) {
          text = progress;
          initializing = true;
          break;
        }
        if (const auto& t = at(state, "terminated"); !t.is_null()) {
          if (i32(t, "exitCode") == 0) {
            ++i;
            continue;
          }
          text = "Init:" + terminated_text(t);
          initializing = true;
          break;
        }
        auto reason = opt_str(at(state, "waiting"), "reason");
        // These two reasons are normal steps of starting up, so they show as progress; a reason
        // such as ImagePullBackOff is shown by name.
        if (reason && !reason->empty() && *reason != "ContainerCreating" &&
            *reason != "PodInitializing") {
          text = "Init:" + *reason;
        } else {
          text = progress;
        }
        initializing = true;
        break;
      }
    }
    if (!initializing) {
      bool live = false;
      const auto& statuses = at(status, "containerStatuses");
      if (statuses.is_array()) {
        // Walked from last to first, so the earliest container in the list writes the text last
        // and wins. With CrashLoopBackOff first and Completed second, the result is
        // CrashLoopBackOff. A waiting container without a reason leaves the text alone.
        for (auto it = statuses.rbegin(); it != statuses.rend(); ++it) {
          const auto& state = at(*it, "state");
          if (state.is_null()) {
            continue;
          }
          if (const auto& w = at(state, "waiting"); !w.is_null()) {
            if (auto r = opt_str(w, "reason"); r && !r->empty()) {
              text = *r;
            }
          } else if (const auto& t = at(state, "terminated"); !t.is_null()) {
            text = terminated_text(t);
          } else if (at(*it, "ready").is_boolean() && at(*it, "ready").get<bool>() &&
                     has(state, "running")) {
            live = true;
          }
        }
      }
      // One container has finished while another still runs and is ready, so "Completed" would
      // mislead. The Ready condition of the pod decides the text, compared without regard to case.
      if (text == "Completed" && live) {
        bool ready = false;
        const auto& conds = at(status, "conditions");
        if (conds.is_array()) {
          for (const auto& c : conds) {
            auto s = str(c, "status");
            std::transform(s.begin(), s.end(), s.begin(),
                           [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
            if (str(c, "type") == "Ready" && s == "true") {
              ready = true;
            }
          }
        }
        text = ready ? "Running" : "NotReady";
      }
    }
  }
  // Deletion overrides what was found above, even for a pod whose containers still run. A pod with
  // the reason NodeLost shows "Unknown" instead.
  if (has(at(pod, "metadata"), "deletionTimestamp") &&
      !at(at(pod, "metadata"), "deletionTimestamp").is_null()) {
    text = (!status.is_null() && str(status, "reason") == "NodeLost") ? "Unknown" : "Terminating";
  }
  return text;
}

RestartSummary pod_restart_summary(const Json& pod) {
  RestartSummary out;
  const auto& status = at(pod, "status");
  if (status.is_null()) {
    return out;
  }
  std::optional<std::int64_t> best;
  std::int64_t total = 0;
  for (const char* list : {"initContainerStatuses", "containerStatuses"}) {
    const auto& entries = at(status, list);
    if (!entries.is_array()) {
      continue;
    }
    for (const auto& cs : entries) {
      total += i32(cs, "restartCount");
      const auto& t = at(at(cs, "lastState"), "terminated");
      auto finished = unix_seconds(at(t, "finishedAt"));
      // Strictly newer, so on equal times the entry seen first stays, and init containers are seen
      // first. Time and reason are replaced together and so describe the same run.
      if (finished && (!best || *finished > *best)) {
        best = finished;
        out.last_restart = k8s_resources::timestamp_text(at(t, "finishedAt"));
        out.last_restart_reason = opt_str(t, "reason");
      }
    }
  }
  out.restarts = static_cast<std::int32_t>(std::clamp<std::int64_t>(
      total, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
  return out;
}

std::string pod_ready_pair(const Json& pod) {
  const auto& statuses = at(at(pod, "status"), "containerStatuses");
  std::int32_t ready = 0;
  if (statuses.is_array()) {
    for (const auto& cs : statuses) {
      if (at(cs, "ready").is_boolean() && at(cs, "ready").get<bool>()) {
        ++ready;
      }
    }
  }
  // The total is what the spec asks for, not what has reported: three containers in the spec with
  // two reported and one ready give "1/3". The reported count stands in when the pod has no spec.
  const auto& spec = at(pod, "spec");
  auto total = spec.is_null() ? size_of(statuses) : size_of(at(spec, "containers"));
  return ready_of(ready, total);
}

PodRow pod_to_row(const Json& pod, Clock::time_point now) {
  auto row = headed<PodRow>(pod, now);
  row.ready = pod_ready_pair(pod);
  row.status = pod_display_status(pod);
  auto restarts = pod_restart_summary(pod);
  row.restarts = restarts.restarts;
  row.last_restart = std::move(restarts.last_restart);
  row.last_restart_reason = std::move(restarts.last_restart_reason);
  row.node = opt_str(at(pod, "spec"), "nodeName");
  row.pod_ip = opt_str(at(pod, "status"), "podIP");
  const auto& containers = at(at(pod, "spec"), "containers");
  if (containers.is_array()) {
    for (const auto& c : containers) {
      row.containers.push_back(str(c, "name"));
    }
  }
  return row;
}

DeploymentRow deployment_to_row(const Json& obj, Clock::time_point now) {
  auto row = headed<DeploymentRow>(obj, now);
  const auto& status = at(obj, "status");
  row.desired = i32(at(obj, "spec"), "replicas");
  auto ready = i32(status, "readyReplicas");
  row.ready = ready_of(ready, row.desired);
  row.updated = i32(status, "updatedReplicas");
  row.available = i32(status, "availableReplicas");
  row.progressing = ready != row.desired;
  return row;
}

std::optional<std::string> revision_of(const Json& metadata) {
  return opt_str(at(metadata, "annotations"), "deployment.kubernetes.io/revision");
}

ReplicaSetRow replica_set_to_row(const Json& obj, Clock::time_point now) {
  auto row = headed<ReplicaSetRow>(obj, now);
  const auto& status = at(obj, "status");
  row.desired = i32(at(obj, "spec"), "replicas");
  row.current = i32(status, "replicas");
  row.ready = i32(status, "readyReplicas");
  row.revision = revision_of(at(obj, "metadata"));
  return row;
}

DaemonSetRow daemon_set_to_row(const Json& obj, Clock::time_point now) {
  auto row = headed<DaemonSetRow>(obj, now);
  const auto& s = at(obj, "status");
  row.desired = i32(s, "desiredNumberScheduled");
  row.current = i32(s, "currentNumberScheduled");
  row.ready = i32(s, "numberReady");
  row.up_to_date = i32(s, "updatedNumberScheduled");
  row.available = i32(s, "numberAvailable");
  row.misscheduled = i32(s, "numberMisscheduled");
  return row;
}

StatefulSetRow stateful_set_to_row(const Json& obj, Clock::time_point now) {
  auto row = headed<StatefulSetRow>(obj, now);
  row.desired = i32(at(obj, "spec"), "replicas");
  row.ready = ready_of(i32(at(obj, "status"), "readyReplicas"), row.desired);
  return row;
}

// The first condition of the three types that is "True" decides, ahead of the counters. Then an
// active pod means Running, and a job with completions 3 and succeeded 3 is Complete even before
// its condition appears. Without completions the counters can't prove the end, so the job stays
// Pending.
std::string job_status_text(const Json& status, std::optional<std::int32_t> completions) {
  const auto& conds = at(status, "conditions");
  if (conds.is_array()) {
    for (const auto& c : conds) {
      auto type = str(c, "type");
      if (str(c, "status") == "True" &&
          (type == "Suspended" || type == "Complete" || type == "Failed")) {
        return type;
      }
    }
  }
  if (i32(status, "active") > 0) {
    return "Running";
  }
  if (completions && i32(status, "succeeded") >= *completions) {
    return "Complete";
  }
  return "Pending";
}

// A job that has not completed is measured up to now. A start at 1000 and an end at 1060 give 60;
// a start ahead of the local clock gives 0 rather than a negative time.
std::optional<std::int64_t> job_duration_seconds(const Json& status, Clock::time_point now) {
  auto start = unix_seconds(at(status, "startTime"));
  if (!start) {
    return std::nullopt;
  }
  auto end = unix_seconds(at(status, "completionTime")).value_or(seconds_of(now));
  return std::max<std::int64_t>(0, end - *start);
}

JobRow job_to_row(const Json& obj, Clock::time_point now) {
  auto row = headed<JobRow>(obj, now);
  const auto& status = at(obj, "status");
  auto completions = opt_i32(at(obj, "spec"), "completions");
  auto succeeded = i32(status, "succeeded");
  row.completions = std::to_string(succeeded) + "/" +
                    (completions ? std::to_string(*completions) : std::string("?"));
  row.duration_seconds = status.is_null() ? std::nullopt : job_duration_seconds(status, now);
  row.active = i32(status, "active");
  row.failed = i32(status, "failed");
  row.status = job_status_text(status, completions);
  return row;
}

CronJobRow cron_job_to_row(const Json& obj, Clock::time_point now) {
  auto row = headed<CronJobRow>(obj, now);
  const auto& spec = at(obj, "spec");
  const auto& status = at(obj, "status");
  row.schedule = str(spec, "schedule");
  row.suspend = at(spec, "suspend").is_boolean() && at(spec, "suspend").get<bool>();
  row.active = size_of(at(status, "active"));
  row.last_schedule = k8s_resources::timestamp_text(at(status, "lastScheduleTime"));
  row.time_zone = opt_str(spec, "timeZone");
  return row;
}

Json row_json(ResourceKind kind, const Json& obj, Clock::time_point now) {
  switch (kind) {
    case ResourceKind::deployment:
      return json_io::encode(deployment_to_row(obj, now));
    case ResourceKind::pod:
      return json_io::encode(pod_to_row(obj, now));
    case ResourceKind::replica_set:
      return json_io::encode(replica_set_to_row(obj, now));
    case ResourceKind::daemon_set:
      return json_io::encode(daemon_set_to_row(obj, now));
    case ResourceKind::stateful_set:
      return json_io::encode(stateful_set_to_row(obj, now));
    case ResourceKind::job:
      return json_io::encode(job_to_row(obj, now));
    case ResourceKind::cron_job:
      return json_io::encode(cron_job_to_row(obj, now));
  }
  return Json::object();
}

// Gives nothing for a value that is not a string, so a missing limit stays apart from a limit of
// 0.
std::optional<std::int64_t> quantity_milli(const Json& map, std::string_view key) {
  const auto& v = at(map, key);
  if (!v.is_string()) {
    return std::nullopt;
  }
  return k8s_viewer_service::parse_cpu_milli(v.get<std::string>());
}

// True when the pod carries each selector label with the same value; extra labels on the pod don't
// matter. {app: web} matches a pod with app=web and tier=front. An empty or missing selector
// matches no pod, as it would otherwise claim all of them and pull foreign usage into a row.
bool labels_match(const Json& match_labels, const Json& pod) {
  if (!match_labels.is_object() || match_labels.empty()) {
    return false;
  }
  const auto& labels = at(at(pod, "metadata"), "labels");
  for (auto it = match_labels.begin(); it != match_labels.end(); ++it) {
    const auto& have = at(labels, it.key());
    if (!have.is_string() || have != it.value()) {
      return false;
    }
  }
  return true;
}

// Sums the usage of the given pods into the row. Each pod is searched for in the metrics list from
// its start, so the cost grows with pods times entries.
void attach_usage(RowBase& row, const PodMetrics& metrics, const std::vector<const Json*>& pods) {
  if (!metrics.available || pods.empty()) {
    return;
  }
  std::int64_t cpu = 0;
  std::int64_t mem = 0;
  bool matched = false;
  for (const Json* pod : pods) {
    const auto& meta = at(*pod, "metadata");
    auto name = row_name(meta);
    auto ns = str(meta, "namespace");
    for (const auto& u : metrics.pods) {
      if (u.pod == name && (ns.empty() || u.namespace_ == ns)) {
        cpu += u.cpu_milli;
        mem += u.mem_bytes;
        matched = true;
        break;
      }
    }
  }
  // Without a match the fields keep their old value, so missing data isn't shown as zero use; a
  // matched idle pod does give 0.
  if (matched) {
    row.cpu_milli = cpu;
    row.mem_bytes = mem;
  }
}

// Turns a CPU quantity into whole thousandths of a core, with 0 for text it can't read. The suffix
// picks the divisor: "250000000n" / 1e6 = 250, "1500u" / 1e3 = 1.5 rounds to 2, "250m" stays 250,
// and "0.25" without a suffix / 0.001 = 250.
std::int64_t cpu_usage_milli(std::string_view text) {
  auto b = text.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) {
    return 0;
  }
  auto e = text.find_last_not_of(" \t\r\n");
  auto t = text.substr(b, e - b + 1);
  double divisor = 0.001;
  switch (t.back()) {
    case 'n':
      divisor = 1e6;
      t.remove_suffix(1);
      break;
    case 'u':
      divisor = 1e3;
      t.remove_suffix(1);
      break;
    case 'm':
      divisor = 1;
      t.remove_suffix(1);
      break;
    default:
      break;
  }
  std::string s(t);
  s.erase(0, s.find_first_not_of(" \t\r\n"));
  s.erase(s.find_last_not_of(" \t\r\n") + 1);
  // strtod would also take forms such as "inf", "nan" or hexadecimal, so other characters are
  // refused first. A lone suffix such as "m" leaves an empty text and gives 0.
  if (s.empty() || s.find_first_not_of("0123456789.eE+-") != std::string::npos) {
    return 0;
  }
  char* end = nullptr;
  double v = std::strtod(s.c_str(), &end);
  if (end != s.c_str() + s.size() || !std::isfinite(v)) {
    return 0;
  }
  double q = std::round(v / divisor);
  // Converting a double outside the 64-bit range to an integer is undefined, so large values are
  // pinned to the limits; 9.2e18 lies just below 2^63.
  if (q >= 9.2e18 || q <= -9.2e18) {
    return q > 0 ? std::numeric_limits<std::int64_t>::max()
                 : std::numeric_limits<std::int64_t>::min();
  }
  return static_cast<std::int64_t>(q);
}

}  // namespace nebrix::k8s_workloads_service
