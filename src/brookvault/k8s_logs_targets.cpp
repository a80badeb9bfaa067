/*
 * Lists pods and workloads, and resolves a chosen log target to either one pod name or a label
 * selector text. API objects are read through small helpers that fall back to an empty or default
 * value when a field is missing. The `kinds` table drives both listing and resolving, supplying
 * the API path and title of each kind. Nothing is kept between calls, and a resolved selector text
 * has the form that list_pods accepts.
 */
#include "brookvault/k8s_logs_targets.hpp"

#include <algorithm>

#include "brookvault/k8s_client.hpp"
#include "brookvault/k8s_logs_parse.hpp"
#include "brookvault/k8s_logs_service.hpp"
#include "brookvault/unicode_text.hpp"

namespace nebrix::k8s_logs_service {
namespace {

std::string meta_name(const Json& obj) {
  auto m = obj.find("metadata");
  if (m != obj.end() && m->is_object()) {
    if (auto n = m->find("name"); n != m->end() && n->is_string()) {
      return n->get<std::string>();
    }
    if (auto g = m->find("generateName"); g != m->end() && g->is_string()) {
      return g->get<std::string>();
    }
  }
  return {};
}

std::string meta_namespace(const Json& obj, const std::string& fallback) {
  auto m = obj.find("metadata");
  if (m != obj.end() && m->is_object()) {
    if (auto n = m->find("namespace"); n != m->end() && n->is_string()) {
      return n->get<std::string>();
    }
  }
  return fallback;
}

std::vector<std::string> container_names(const Json& spec, const char* key) {
  std::vector<std::string> out;
  if (!spec.is_object()) {
    return out;
  }
  auto it = spec.find(key);
  if (it == spec.end() || !it->is_array()) {
    return out;
  }
  for (const auto& c : *it) {
    if (c.is_object() && c.contains("name") && c["name"].is_string()) {
      out.push_back(c["name"].get<std::string>());
    }
  }
  return out;
}

std::optional<std::string> opt_ns(const std::string& ns) {
  return ns.empty() ? std::nullopt : std::optional(ns);
}

// An absent count reads as 0, which fits the API: Kubernetes leaves zero counts such as
// readyReplicas out of the status.
std::int64_t count(const Json& status, const char* key) {
  auto it = status.find(key);
  return it != status.end() && it->is_number_integer() ? it->get<std::int64_t>() : 0;
}

// A deployment with readyReplicas 2 and replicas 3 gives "2/3"; a job gives just its succeeded
// count, such as "1". Cron jobs and objects without a status give no value, which is distinct from
// "0/0".
std::optional<std::string> ready_text(WorkloadKind kind, const Json& obj) {
  auto st = obj.find("status");
  if (kind == WorkloadKind::cron_job || st == obj.end() || !st->is_object()) {
    return std::nullopt;
  }
  switch (kind) {
    case WorkloadKind::deployment:
    case WorkloadKind::stateful_set:
    case WorkloadKind::replica_set:
      return std::to_string(count(*st, "readyReplicas")) + "/" +
             std::to_string(count(*st, "replicas"));
    case WorkloadKind::daemon_set:
      return std::to_string(count(*st, "numberReady")) + "/" +
             std::to_string(count(*st, "desiredNumberScheduled"));
    case WorkloadKind::job:
      return std::to_string(count(*st, "succeeded"));
    case WorkloadKind::cron_job:
      break;
  }
  return std::nullopt;
}

struct KindInfo {
  WorkloadKind kind;
  const char* group_version;
  const char* plural;
  const char* title;
};
// Row order matters twice: info() falls back to the first row, and list_workloads() queries in
// this order, which decides between equal names.
constexpr KindInfo kinds[] = {
    {WorkloadKind::deployment, "apps/v1", "deployments", "Deployment"},
    {WorkloadKind::stateful_set, "apps/v1", "statefulsets", "StatefulSet"},
    {WorkloadKind::daemon_set, "apps/v1", "daemonsets", "DaemonSet"},
    {WorkloadKind::replica_set, "apps/v1", "replicasets", "ReplicaSet"},
    {WorkloadKind::job, "batch/v1", "jobs", "Job"},
    {WorkloadKind::cron_job, "batch/v1", "cronjobs", "CronJob"},
};

const KindInfo& info(WorkloadKind k) {
  for (const auto& i : kinds) {
    if (i.kind == k) {
      return i;
    }
  }
  return kinds[0];
}

template <class T>
void sort_by_namespace_name(std::vector<T>& rows) {
  // The stable sort keeps rows with equal namespace and name in the order they came, so a
  // Deployment `web` stays ahead of a StatefulSet `web`.
  std::stable_sort(rows.begin(), rows.end(), [](const T& a, const T& b) {
    return std::tie(a.namespace_, a.name) < std::tie(b.namespace_, b.name);
  });
}

}  // namespace

// A pod without status or spec still gives a result: the phase stays "Unknown" and the container
// lists stay empty. `namespace_` is used only when the metadata has no namespace.
PodRef pod_ref(const Json& pod, const std::string& namespace_) {
  PodRef r;
  r.name = meta_name(pod);
  r.namespace_ = meta_namespace(pod, namespace_);
  r.phase = "Unknown";
  if (auto st = pod.find("status"); st != pod.end() && st->is_object()) {
    if (auto ph = st->find("phase"); ph != st->end() && ph->is_string()) {
      r.phase = ph->get<std::string>();
    }
  }
  if (auto spec = pod.find("spec"); spec != pod.end()) {
    r.containers = container_names(*spec, "containers");
    r.init_containers = container_names(*spec, "initContainers");
  }
  return r;
}

std::expected<std::vector<PodRef>, std::string> list_pods(
    const kube::Client& client, const std::string& namespace_,
    const std::optional<std::string>& label_selector) {
  kube::ListOptions lo;
  if (label_selector) {
    lo.label_selector = std::string(unicode_text::trim(*label_selector));
  }
  auto page = client.list(kube::collection_path("v1", "pods", opt_ns(namespace_)), lo);
  if (!page) {
    return std::unexpected(k8s_client::describe_kube_error(page.error()));
  }
  std::vector<PodRef> out;
  out.reserve(page->items.size());
  for (const auto& p : page->items) {
    out.push_back(pod_ref(p, namespace_));
  }
  sort_by_namespace_name(out);
  return out;
}

// There is no error result: a failed request, whatever the cause, just drops that kind, so an
// empty list can mean no workloads or no successful request.
std::vector<WorkloadRef> list_workloads(const kube::Client& client, const std::string& namespace_) {
  std::vector<WorkloadRef> out;
  for (const auto& k : kinds) {
    if (k.kind == WorkloadKind::replica_set) {
      continue;  // replica sets are resolved but never offered
    }
    auto page =
        client.list(kube::collection_path(k.group_version, k.plural, opt_ns(namespace_)), {});
    if (!page) {
      continue;  // a kind the user may not list is left out
    }
    for (const auto& obj : page->items) {
      out.push_back(WorkloadRef{k.kind, meta_name(obj), meta_namespace(obj, namespace_),
                                ready_text(k.kind, obj)});
    }
  }
  sort_by_namespace_name(out);
  return out;
}

std::expected<ResolvedTarget, std::string> resolve_selector(const kube::Client& client,
                                                            const std::string& namespace_,
                                                            const LogSelector& selector) {
  using Kind = LogSelector::Kind;
  // A pod needs no request, so a name that does not exist goes unnoticed here.
  if (selector.kind == Kind::pod) {
    return ResolvedTarget{ResolvedTarget::Kind::pod, selector.name};
  }
  if (selector.kind == Kind::labels) {
    auto t = unicode_text::trim(selector.selector);
    if (t.empty()) {
      return std::unexpected(std::string("Label selector is empty"));
    }
    return ResolvedTarget{ResolvedTarget::Kind::labels, std::string(t)};
  }
  const auto& k = info(selector.workload_kind);
  // The name is encoded because it becomes one path segment; a slash in it would otherwise change
  // the path.
  auto path = kube::collection_path(k.group_version, k.plural, opt_ns(namespace_)) + "/" +
              kube::encode_component(selector.name);
  auto obj = client.get_json(path);
  if (!obj) {
    return std::unexpected(k8s_client::describe_kube_error(obj.error()));
  }
  const auto labels = [](std::string text) {
    return ResolvedTarget{ResolvedTarget::Kind::labels, std::move(text)};
  };
  // A cron job's pods belong to the Jobs it creates, so those are looked up by owner. The cron job
  // itself was still fetched above, which makes a missing one fail with the API's error and not
  // with the message about having no Jobs.
  if (selector.workload_kind == WorkloadKind::cron_job) {
    auto jobs = client.list(kube::collection_path("batch/v1", "jobs", opt_ns(namespace_)), {});
    if (!jobs) {
      return std::unexpected(k8s_client::describe_kube_error(jobs.error()));
    }
    std::string names;
    for (const auto& job : jobs->items) {
      const Json& owners = job.contains("metadata") && job["metadata"].is_object()
                               ? job["metadata"].value("ownerReferences", Json::array())
                               : Json::array();
      bool owned = false;
      for (const auto& o : owners.is_array() ? owners : Json::array()) {
        // Owners match by kind and name together, so a Job owned by another kind of object with
        // the same name is left out.
        owned = owned || (o.is_object() && o.value("kind", "") == "CronJob" &&
                          o.value("name", "") == selector.name);
      }
      if (owned) {
        names += (names.empty() ? "" : ",") + meta_name(job);
      }
    }
    if (names.empty()) {
      return std::unexpected("CronJob '" + selector.name +
                             "' has no Jobs yet, so there are no pods to read logs from");
    }
    // Jobs nightly-1 and nightly-2 give "batch.kubernetes.io/job-name in (nightly-1,nightly-2)".
    // The text names the Jobs found now; one created later is matched only after resolving again.
    return labels("batch.kubernetes.io/job-name in (" + names + ")");
  }
  auto spec = obj->find("spec");
  if (spec == obj->end() || !spec->is_object()) {
    return std::unexpected(std::string(k.title) + " has no spec");
  }
  auto sel = spec->find("selector");
  const Json selector_json = sel != spec->end() ? *sel : Json::object();
  auto text = label_selector_to_string(selector_json);
  // A job whose selector is missing or cannot be written as text still resolves, through the label
  // that the job controller puts on its pods.
  if (selector.workload_kind == WorkloadKind::job) {
    if (sel != spec->end() && text) {
      return labels(*text);
    }
    return labels("batch.kubernetes.io/job-name=" + selector.name);
  }
  // The remaining kinds have no such fallback, so a missing, empty or unsupported selector reaches
  // the caller as the conversion's error.
  if (!text) {
    return std::unexpected(text.error());
  }
  return labels(*text);
}

}  // namespace nebrix::k8s_logs_service
