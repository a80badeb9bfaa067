/*
 * Reads Kubernetes objects and pod metrics through a client and shapes them into list rows, an
 * overview, the detail of one object and the revisions of a deployment. A failed metrics read
 * marks usage as unavailable and lets the rest go on. Kind lists go through list_pages, which
 * follows continue tokens under one deadline and hands over each page, so rows can be built
 * without keeping the raw objects. The overview starts its reads as separate tasks, collects them
 * all and then merges them. The state kept between calls is the memory of metrics failures,
 * guarded by a mutex.
 */
#include "brookvault/k8s_workloads_service.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <unordered_map>

#include <malloc.h>

#include "brookvault/k8s_logs_service.hpp"
#include "brookvault/k8s_network_flow_service.hpp"
#include "brookvault/k8s_viewer_service.hpp"
#include "platform/runtime/thread_guard.hpp"

namespace nebrix::k8s_workloads_service {

using k8s_resources::at;
using k8s_resources::opt_str;
using k8s_resources::str;
using std::chrono::milliseconds;

namespace {

// The timeout text in fetch_pod_metrics names this limit as 4s, and the texts in list_pages name
// list_limit as 20s, so a changed value needs its text changed too.
constexpr milliseconds metrics_limit{4000};
constexpr milliseconds list_limit{20000};
// Lists come in pages of this many objects, as kubectl asks for them.
constexpr std::int64_t list_page_size = 500;
// After a listing of this many objects the freed memory goes back to the system.
constexpr std::size_t large_listing = 5000;
constexpr milliseconds events_limit{15000};

// Remembers, per cluster and path, when a metrics read failed and with which reason, so that a
// cluster without metrics doesn't cost a failing request on each refresh.
struct MetricsFailures {
  std::mutex mu;  // guards entries, now
  std::unordered_map<std::string, std::pair<std::chrono::steady_clock::time_point, std::string>>
      entries;
  // A function pointer that set_metrics_clock can swap. It is never null, since that setter puts
  // the steady clock in place of a null argument.
  SteadyNow now = &std::chrono::steady_clock::now;
};

// One instance for the process, built on first use; the language makes that first construction
// thread-safe. The members still need the lock.
MetricsFailures& failures() {
  static MetricsFailures f;
  return f;
}

// Missing and non-integer values read as 0, and values beyond 32 bits stop at the limits. Where
// unset and 0 mean different things, as with completions, the callers test is_number_integer
// first.
std::int32_t i32(const Json& j, std::string_view key) {
  const auto& v = at(j, key);
  if (!v.is_number_integer()) {
    return 0;
  }
  return static_cast<std::int32_t>(
      std::clamp<std::int64_t>(v.get<std::int64_t>(), INT32_MIN, INT32_MAX));
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// Entries whose value is not a string are left out, and anything but an object gives an empty map.
Map string_map(const Json& j) {
  Map out;
  if (j.is_object()) {
    for (auto it = j.begin(); it != j.end(); ++it) {
      if (it.value().is_string()) {
        out[it.key()] = it.value().get<std::string>();
      }
    }
  }
  return out;
}

// The Metrics API body as read; a missing required key fails the read.
struct MetricsUsage {
  // Both values may be absent; fetch_pod_metrics then parses an empty text in their place.
  std::optional<std::string> cpu;
  std::optional<std::string> memory;
  static constexpr std::string_view json_name = "MetricsUsage";
  static constexpr auto json_fields = std::tuple{json_io::field("cpu", &MetricsUsage::cpu),
                                                 json_io::field("memory", &MetricsUsage::memory)};
};
struct ContainerMetrics {
  std::string name;
  MetricsUsage usage;
  static constexpr std::string_view json_name = "ContainerMetrics";
  static constexpr auto json_fields = std::tuple{json_io::field("name", &ContainerMetrics::name),
                                                 json_io::field("usage", &ContainerMetrics::usage)};
};
struct MetricsMeta {
  std::string name;
  // The trailing underscore avoids the C++ keyword; the JSON key is plain "namespace", as
  // json_fields below states. An absent namespace becomes an empty text in the result.
  std::optional<std::string> namespace_;
  static constexpr std::string_view json_name = "MetricsMeta";
  static constexpr auto json_fields =
      std::tuple{json_io::field("name", &MetricsMeta::name),
                 json_io::field("namespace", &MetricsMeta::namespace_)};
};
struct MetricsItem {
  MetricsMeta metadata;
  // Optional, so a pod entry without containers is kept and has zero usage instead of failing the
  // whole read.
  std::optional<std::vector<ContainerMetrics>> containers;
  static constexpr std::string_view json_name = "MetricsItem";
  static constexpr auto json_fields =
      std::tuple{json_io::field("metadata", &MetricsItem::metadata),
                 json_io::field("containers", &MetricsItem::containers)};
};
// The items key is required. A body without it, such as an unrelated JSON object, is handled as a
// failed metrics read and not as an empty list.
struct MetricsList {
  std::vector<MetricsItem> items;
  static constexpr std::string_view json_name = "MetricsList";
  static constexpr auto json_fields = std::tuple{json_io::field("items", &MetricsList::items)};
};

PodMetrics unavailable(std::string reason) { return PodMetrics{false, std::move(reason), {}}; }

// Picks advice by searching the error text, and the first match wins: a text holding both "404"
// and "503" gets the advice to install metrics-server. The 403 and the last branch keep the
// original text, since there it is the part that helps.
std::string metrics_reason(const std::string& d) {
  if (contains(d, "404") || contains(d, "NotFound")) {
    return "The Kubernetes Metrics API (metrics.k8s.io) is not available on this cluster. "
           "Install metrics-server to see CPU and memory usage - on minikube, `minikube addons "
           "enable metrics-server`.";
  }
  if (contains(d, "403")) {
    return "Not allowed to read metrics.k8s.io on this cluster. " + d;
  }
  if (contains(d, "503")) {
    return "The Metrics API is registered but not serving (503). metrics-server is installed "
           "but its pod is not running - check `kubectl -n kube-system get pods -l "
           "k8s-app=metrics-server`.";
  }
  return "Could not read metrics.k8s.io: " + d;
}

// The pointers refer to elements of the given vector and are valid as long as it is neither
// changed nor destroyed. An empty selector gives an empty result, by the rule in labels_match.
std::vector<const Json*> pods_matching(const Json& match_labels, const std::vector<Json>& pods) {
  std::vector<const Json*> out;
  for (const auto& p : pods) {
    if (labels_match(match_labels, p)) {
      out.push_back(&p);
    }
  }
  return out;
}

template <class Row>
void sort_rows(std::vector<Row>& rows) {
  // Stable, so rows with the same name in different namespaces keep the order in which they
  // arrived.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const Row& a, const Row& b) { return a.name < b.name; });
}

}  // namespace

// ---- Failure memory ----------------------------------------------------------------------------

std::string metrics_path(const std::string& ns) {
  // An empty namespace selects the path for the whole cluster. The two forms are also separate
  // entries in the failure memory, because the path is part of the key.
  if (ns.empty()) {
    return "/apis/metrics.k8s.io/v1beta1/pods";
  }
  return "/apis/metrics.k8s.io/v1beta1/namespaces/" + kube::encode_component(ns) + "/pods";
}

// The newline keeps the two parts from running together: without it, "ab" + "c" and "a" + "bc"
// would share one entry.
std::string metrics_failure_key(std::string_view cluster_key, std::string_view path) {
  std::string key(cluster_key);
  key += '\n';
  key += path;
  return key;
}

std::optional<std::string> cached_metrics_failure(const std::string& key) {
  auto& f = failures();
  std::lock_guard lock(f.mu);
  auto it = f.entries.find(key);
  if (it == f.entries.end()) {
    return std::nullopt;
  }
  // A reason holds for less than 60 seconds. After a failure at second 10, a call at second 69
  // gets the remembered reason and a call at second 70 asks the server again. The old entry stays
  // in the map until it is overwritten or the memory is reset.
  if (f.now() - it->second.first >= std::chrono::seconds(60)) {
    return std::nullopt;
  }
  return it->second.second;
}

void remember_metrics_failure(const std::string& key, std::string reason) {
  auto& f = failures();
  std::lock_guard lock(f.mu);
  // Replaces an older entry for the key, so the 60 seconds start anew with the latest failure.
  f.entries[key] = {f.now(), std::move(reason)};
}

void reset_metrics_failure_cache() {
  auto& f = failures();
  std::lock_guard lock(f.mu);
  f.entries.clear();
}

void set_metrics_clock(SteadyNow now) {
  auto& f = failures();
  std::lock_guard lock(f.mu);
  // The swap happens under the same lock as the reads of the clock, so no lookup can see it
  // halfway. Entries already stored keep the times of the former clock.
  f.now = now ? now : &std::chrono::steady_clock::now;
}

// Reports failure inside the result and not as an error, so callers can go on without usage. The
// lock is taken for the lookup and again for the store, but not during the request; two calls for
// the same key at the same time may therefore both reach the server.
PodMetrics fetch_pod_metrics(const Client& client, const std::string& cluster_key,
                             const std::string& ns) {
  auto path = metrics_path(ns);
  auto key = metrics_failure_key(cluster_key, path);
  if (auto remembered = cached_metrics_failure(key)) {
    return unavailable(std::move(*remembered));
  }
  auto body = client.get_json(path, {}, kube::RequestOptions{metrics_limit});
  std::optional<std::string> failure;
  if (!body) {
    if (body.error().timed_out) {
      failure =
          "The Kubernetes Metrics API did not respond within 4s. This usually means "
          "metrics-server is installed but not running - check the metrics-server pod (`kubectl "
          "-n kube-system get pods -l k8s-app=metrics-server`).";
    } else {
      failure = metrics_reason(k8s_client::describe_kube_error(body.error()));
    }
  }
  // Stays empty exactly when failure is set, which is why it can be read without a test after the
  // early return below.
  std::optional<MetricsList> list;
  if (!failure) {
    auto decoded = json_io::decode<MetricsList>(*body);
    if (!decoded) {
      // A body that can't be decoded is wrapped as a client error, so it goes through the same
      // wording and the same failure memory as a failed request.
      kube::Error e{kube::ErrorKind::other, 0, "",
                    "Error deserializing response: " + decoded.error()};
      failure = metrics_reason(k8s_client::describe_kube_error(e));
    } else {
      list = std::move(*decoded);
    }
  }
  if (failure) {
    remember_metrics_failure(key, *failure);
    return unavailable(std::move(*failure));
  }
  // A good read empties the memory for all keys, so other namespaces and clusters are also asked
  // again at their next call.
  reset_metrics_failure_cache();
  PodMetrics out{true, std::nullopt, {}};
  for (const auto& item : list->items) {
    PodUsage u;
    u.namespace_ = item.metadata.namespace_.value_or("");
    u.pod = item.metadata.name;
    for (const auto& c : item.containers.value_or(std::vector<ContainerMetrics>{})) {
      // Container values are kept one by one for the overview and summed for the rows: containers
      // with 100 and 50 thousandths of a core give a pod value of 150.
      ContainerUsage cu{c.name, cpu_usage_milli(c.usage.cpu.value_or("")),
                        k8s_viewer_service::parse_mem_to_bytes(c.usage.memory.value_or(""))};
      u.cpu_milli += cu.cpu_milli;
      u.mem_bytes += cu.mem_bytes;
      u.containers.push_back(std::move(cu));
    }
    out.pods.push_back(std::move(u));
  }
  return out;
}

// ---- Budget and bounded lists ------------------------------------------------------------------

Budget Budget::of(std::chrono::seconds limit) {
  // Fixes the end as a point in time, so the budget shrinks on its own while it is passed from one
  // call to the next.
  return Budget{std::chrono::steady_clock::now() + limit};
}

// Gives a single request its own limit or the time left, whichever is shorter: with a limit of
// 20000 ms and 3500 ms left it is 3500. A spent budget gives 1 ms, never zero or a negative
// timeout. The largest time point stands for no deadline.
milliseconds Budget::cap(milliseconds own) const {
  if (deadline == std::chrono::steady_clock::time_point::max()) {
    return own;
  }
  auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
  return std::max(milliseconds(1), std::min(own, left));
}

bool Budget::expired() const { return std::chrono::steady_clock::now() >= deadline; }

// Delivers a listing page by page to the callback. On an error the pages already delivered are not
// taken back, so a caller that must not show a partial list has to drop what it gathered.
std::expected<void, std::string> list_pages(const Client& client, std::string_view gv,
                                            std::string_view plural, const std::string& ns,
                                            const Budget& budget, const kube::ListOptions& options,
                                            const std::function<void(std::vector<Json>&&)>& page) {
  auto api = k8s_resources::scoped_api(client, gv, plural, ns);
  // The 20 s hold for the whole listing, every page included.
  Budget whole{std::min(budget.deadline, std::chrono::steady_clock::now() + list_limit)};
  kube::ListOptions o = options;
  // A limit set by the caller wins; otherwise the page size applies, so large clusters don't
  // answer with one huge body.
  if (!o.limit) {
    o.limit = list_page_size;
  }
  while (true) {
    // The cap is worked out anew for each page. If the first pages took 15 s, the next request
    // gets about 5 s and not a fresh 20 s.
    auto got = client.list(api.collection(), o, kube::RequestOptions{whole.cap(list_limit)});
    if (!got) {
      if (got.error().timed_out) {
        return std::unexpected(std::string(
            "Timed out after 20s listing cluster objects. Pick a namespace to narrow the "
            "request."));
      }
      return std::unexpected(k8s_client::describe_kube_error(got.error()));
    }
    // Handed over before the token is looked at, so the last page is delivered too. Only the items
    // are moved from; the token in the same answer is still needed below.
    page(std::move(got->items));
    if (got->continue_token.empty()) {
      return {};
    }
    // Tested only when more pages remain, so a listing that is already complete can't fail here
    // for having taken long.
    if (whole.expired()) {
      return std::unexpected(std::string(
          "Timed out after 20s listing cluster objects. Pick a namespace to narrow the request."));
    }
    o.continue_token = std::move(got->continue_token);
  }
}

std::expected<std::vector<Json>, std::string> list_items(const Client& client, std::string_view gv,
                                                         std::string_view plural,
                                                         const std::string& ns,
                                                         const Budget& budget,
                                                         const kube::ListOptions& options) {
  // Keeps the raw objects of all pages at once, unlike a direct use of list_pages. After an error
  // the partial collection is dropped and only the text is returned.
  std::vector<Json> items;
  auto done = list_pages(client, gv, plural, ns, budget, options, [&](std::vector<Json>&& page) {
    items.insert(items.end(), std::make_move_iterator(page.begin()),
                 std::make_move_iterator(page.end()));
  });
  if (!done) {
    return std::unexpected(done.error());
  }
  return items;
}

namespace {
// malloc_trim is a glibc call that walks the heap, so small listings skip it. It helps only when
// the large containers have been released before the call.
void give_back_memory(std::size_t objects) {
  if (objects >= large_listing) {
    // The parsed pages are freed by now; hand the allocator's free lists back to the system.
    malloc_trim(0);
  }
}
}  // namespace

// ---- Lists -------------------------------------------------------------------------------------

namespace {

// What usage matching reads of a pod: its names, namespace and labels.
Json pod_for_usage(Json&& pod) {
  // Moves the few needed fields out of the pod and lets the rest go, which keeps memory low while
  // all pods of a namespace are held. The result has the same metadata shape as a real pod, so
  // labels_match and attach_usage work on it. A further field read by those two must be added to
  // the key list.
  Json meta = Json::object();
  if (auto m = pod.find("metadata"); m != pod.end() && m->is_object()) {
    for (const char* key : {"name", "generateName", "namespace", "labels"}) {
      if (auto v = m->find(key); v != m->end()) {
        meta[key] = std::move(*v);
      }
    }
  }
  return Json{{"metadata", std::move(meta)}};
}

// Rows of one kind, built page by page as the list arrives.
template <class Row, class Build>
std::expected<Json, std::string> usage_rows(const Client& client, ResourceKind kind,
                                            const std::string& ns, const Budget& budget,
                                            const PodMetrics& metrics,
                                            const std::vector<Json>& pods, std::size_t& objects,
                                            Build build) {
  std::vector<Row> rows;
  // One clock reading for all pages, so the ages in a list are comparable although the pages
  // arrive seconds apart.
  auto now = Clock::now();
  auto done = list_pages(
      client, group_version(kind), plural(kind), ns, budget, {}, [&](std::vector<Json>&& page) {
        // Adds to a counter shared with the earlier pod listing; the sum decides whether memory is
        // given back at the end.
        objects += page.size();
        for (const auto& o : page) {
          auto row = build(o, now);
          // Cron jobs have no usage of their own. A pod is matched with itself, and the other
          // kinds sum the pods that their selector picks. The pointer to the object is valid for
          // this page only, which is enough because attach_usage doesn't keep it.
          if constexpr (!std::is_same_v<Row, CronJobRow>) {
            if (kind == ResourceKind::pod) {
              attach_usage(row, metrics, {&o});
            } else {
              attach_usage(row, metrics,
                           pods_matching(at(at(at(o, "spec"), "selector"), "matchLabels"), pods));
            }
          }
          rows.push_back(std::move(row));
        }
      });
  if (!done) {
    return std::unexpected(done.error());
  }
  // Sorting waits for the last page, as the order of names across pages is settled only then.
  sort_rows(rows);
  return Json{{"kind", std::string(rows_kind(kind))}, {"items", json_io::encode(rows)}};
}

}  // namespace

// Builds the list for one kind in three steps: decide whether metrics are worth reading, list the
// pods if usage has to be summed from them, then build the rows. Failed metrics or a failed pod
// listing leave the rows without usage; only a failed listing of the kind itself is returned as an
// error.
std::expected<WorkloadListResult, std::string> list_workloads(const Client& client,
                                                              const std::string& cluster_key,
                                                              const std::string& ns,
                                                              ResourceKind kind,
                                                              const Budget& budget) {
  WorkloadListResult out;
  PodMetrics metrics;
  // Cron jobs skip metrics and give no reason, as nothing is lacking. Pods need the metrics answer
  // alone, so they are allowed across the cluster. The other kinds would also need a listing of
  // all pods, so without a namespace they get an explanation instead.
  if (kind == ResourceKind::cron_job) {
    metrics.unavailable_reason = std::nullopt;
  } else if (kind == ResourceKind::pod || !ns.empty()) {
    metrics = fetch_pod_metrics(client, cluster_key, ns);
  } else {
    metrics.unavailable_reason =
        "CPU and memory need every pod in the cluster to roll up onto this kind \u2014      pick "
        "one namespace to load usage, or use the Pods list.";
  }
  out.metrics_available = metrics.available;
  out.metrics_unavailable_reason = metrics.unavailable_reason;
  // Pods only for usage on the rows of another kind; a pod list is its own rows.
  std::vector<Json> pods;
  std::size_t objects = 0;
  if (kind != ResourceKind::pod && metrics.available) {
    // Each pod is cut down as its page arrives, so the full objects of two pages are not held
    // together by this code.
    auto listed = list_pages(client, "v1", "pods", ns, budget, {}, [&](std::vector<Json>&& page) {
      objects += page.size();
      for (auto& p : page) {
        pods.push_back(pod_for_usage(std::move(p)));
      }
    });
    if (!listed) {
      // A partial pod list would give totals that are too low, so it is dropped and the rows show
      // no usage at all.
      pods.clear();
    }
  }
  std::expected<Json, std::string> rows;
  // Turns the kind known at run time into the row type that usage_rows needs at compile time; each
  // case must pair its row type with the matching builder.
  switch (kind) {
    case ResourceKind::pod:
      rows =
          usage_rows<PodRow>(client, kind, ns, budget, metrics, pods, objects,
                             [](const Json& o, Clock::time_point n) { return pod_to_row(o, n); });
      break;
    case ResourceKind::deployment:
      rows = usage_rows<DeploymentRow>(
          client, kind, ns, budget, metrics, pods, objects,
          [](const Json& o, Clock::time_point n) { return deployment_to_row(o, n); });
      break;
    case ResourceKind::replica_set:
      rows = usage_rows<ReplicaSetRow>(
          client, kind, ns, budget, metrics, pods, objects,
          [](const Json& o, Clock::time_point n) { return replica_set_to_row(o, n); });
      break;
    case ResourceKind::daemon_set:
      rows = usage_rows<DaemonSetRow>(
          client, kind, ns, budget, metrics, pods, objects,
          [](const Json& o, Clock::time_point n) { return daemon_set_to_row(o, n); });
      break;
    case ResourceKind::stateful_set:
      rows = usage_rows<StatefulSetRow>(
          client, kind, ns, budget, metrics, pods, objects,
          [](const Json& o, Clock::time_point n) { return stateful_set_to_row(o, n); });
      break;
    case ResourceKind::job:
      rows =
          usage_rows<JobRow>(client, kind, ns, budget, metrics, pods, objects,
                             [](const Json& o, Clock::time_point n) { return job_to_row(o, n); });
      break;
    case ResourceKind::cron_job:
      rows = usage_rows<CronJobRow>(
          client, kind, ns, budget, metrics, pods, objects,
          [](const Json& o, Clock::time_point n) { return cron_job_to_row(o, n); });
      break;
  }
  // clear alone keeps the capacity, so the vector is also asked to shrink before the allocator is
  // told to return free memory. This runs ahead of the error test, so a listing that fails late
  // gives its memory back as well.
  pods.clear();
  pods.shrink_to_fit();
  give_back_memory(objects);
  if (!rows) {
    return std::unexpected(rows.error());
  }
  out.rows = std::move(*rows);
  return out;
}

// ---- Overview ----------------------------------------------------------------------------------

namespace {

// An object scaled to zero, or without a replica count, is not ready. A deployment with 0 replicas
// therefore adds to the total but not to the ready number.
bool replicas_ready(const Json& obj) {
  const auto& r = at(at(obj, "spec"), "replicas");
  if (!r.is_number_integer() || r.get<std::int64_t>() <= 0) {
    return false;
  }
  return i32(at(obj, "status"), "readyReplicas") == r.get<std::int64_t>();
}

// Returns a pointer into the metrics, or null when they have no entry for the pod. A pod without a
// namespace is matched by name alone.
const PodUsage* usage_of(const PodMetrics& m, const Json& pod) {
  const auto& meta = at(pod, "metadata");
  auto name = str(meta, "name");
  auto ns = str(meta, "namespace");
  for (const auto& u : m.pods) {
    if (u.pod == name && (ns.empty() || u.namespace_ == ns)) {
      return &u;
    }
  }
  return nullptr;
}

}  // namespace

// Merges nine reads into one picture. A failed listing leaves out its part and is not an error;
// only a spent budget fails the whole call. The namespace may be empty, which covers the cluster.
std::expected<WorkloadsOverview, std::string> workloads_overview(const Client& client,
                                                                 const std::string& cluster_key,
                                                                 const std::string& ns,
                                                                 std::int64_t threshold,
                                                                 const Budget& budget) {
  using Items = std::expected<std::vector<Json>, std::string>;
  // The inner function copies gv and pl, since they are parameters that end with this call. The
  // client, namespace and budget are held by reference and must outlive the tasks.
  auto start = [&](std::string_view gv, std::string_view pl) {
    return [&client, &ns, &budget, gv, pl]() -> Items {
      return list_items(client, gv, pl, ns, budget);
    };
  };
  runtime::Later metrics_f("k8s-metrics",
                           [&] { return fetch_pod_metrics(client, cluster_key, ns); });
  runtime::Later pods_f("k8s-pods", start("v1", "pods"));
  runtime::Later deploy_f("k8s-deploys", start("apps/v1", "deployments"));
  runtime::Later rs_f("k8s-replicasets", start("apps/v1", "replicasets"));
  runtime::Later ds_f("k8s-daemonsets", start("apps/v1", "daemonsets"));
  runtime::Later sts_f("k8s-statefulsets", start("apps/v1", "statefulsets"));
  runtime::Later job_f("k8s-jobs", start("batch/v1", "jobs"));
  runtime::Later cron_f("k8s-cronjobs", start("batch/v1", "cronjobs"));
  // Filters for warnings on the server and asks in a single request, with no page limit set and no
  // continue token followed, under its own shorter time cap.
  runtime::Later events_f("k8s-events", [&]() -> Items {
    kube::ListOptions o;
    o.field_selector = "type=Warning";
    auto api = k8s_resources::scoped_api(client, "v1", "events", ns);
    auto page = client.list(api.collection(), o, kube::RequestOptions{budget.cap(events_limit)});
    if (!page) {
      return std::unexpected(k8s_client::describe_kube_error(page.error()));
    }
    return std::move(page->items);
  });
  // All results are collected before the first return below, because the tasks use references to
  // the arguments and locals of this call.
  auto metrics = metrics_f.get();
  auto pods = pods_f.get();
  auto deploys = deploy_f.get();
  auto rss = rs_f.get();
  auto dss = ds_f.get();
  auto stss = sts_f.get();
  auto jobs = job_f.get();
  auto crons = cron_f.get();
  auto events = events_f.get();
  // Checked after the join: once the deadline has passed, lists may be missing for lack of time,
  // and the call reports that instead of a picture with holes.
  if (budget.expired()) {
    return std::unexpected(std::string(
        "Loading the workloads overview timed out after 25s. Pick a namespace or try Refresh."));
  }

  WorkloadsOverview out;
  out.namespace_ = ns;
  out.usage_threshold_percent = threshold;
  out.metrics_available = metrics.available;
  out.metrics_unavailable_reason = metrics.unavailable_reason;
  auto now = Clock::now();

  // The pod entry is pushed even when the listing failed, then as 0 of 0, while the other kinds
  // are left out in that case. Ready means the display status is exactly "Running", so a pod in
  // CrashLoopBackOff counts in the total alone.
  KindCount pod_count{"pod", 0, 0};
  if (pods) {
    pod_count.total = static_cast<std::int64_t>(pods->size());
    for (const auto& p : *pods) {
      pod_count.ready += pod_display_status(p) == "Running" ? 1 : 0;
    }
  }
  out.counts.push_back(pod_count);
  // Counts one kind with two rules: counted decides whether an object enters the total, ready_rule
  // whether it is also ready. The order of the calls below is the order of the entries in the
  // result.
  auto count = [&](const char* kind, const Items& items, auto ready_rule, auto counted) {
    if (!items) {
      return;
    }
    KindCount c{kind, 0, 0};
    for (const auto& o : *items) {
      if (!counted(o)) {
        continue;
      }
      ++c.total;
      c.ready += ready_rule(o) ? 1 : 0;
    }
    out.counts.push_back(c);
  };
  auto all = [](const Json&) { return true; };
  count("deployment", deploys, replicas_ready, all);
  // A deployment keeps its old replica sets at 0 replicas. Counting them would swell the total:
  // sets with 0, 0 and 2 wanted replicas count as one.
  count("replicaSet", rss, replicas_ready, [](const Json& o) {
    const auto& r = at(at(o, "spec"), "replicas");
    return r.is_number_integer() && r.get<std::int64_t>() > 0;
  });
  count(
      "daemonSet", dss,
      [](const Json& o) {
        // At least one scheduled pod is required, so a daemon set that fits no node has 0 equal to
        // 0 but is not shown as ready.
        auto desired = i32(at(o, "status"), "desiredNumberScheduled");
        return desired >= 1 && i32(at(o, "status"), "numberReady") == desired;
      },
      all);
  count("statefulSet", stss, replicas_ready, all);
  count(
      "job", jobs,
      [](const Json& o) {
        const auto& c = at(at(o, "spec"), "completions");
        std::optional<std::int32_t> completions;
        // Kept unset when the spec has no number, as job_status_text would take a 0 for a goal
        // already reached.
        if (c.is_number_integer()) {
          completions = i32(at(o, "spec"), "completions");
        }
        return job_status_text(at(o, "status"), completions) == "Complete";
      },
      all);
  count(
      "cronJob", crons,
      [](const Json& o) {
        // Ready here means not suspended; whether its jobs succeed plays no part.
        const auto& s = at(at(o, "spec"), "suspend");
        return !(s.is_boolean() && s.get<bool>());
      },
      all);

  if (events) {
    std::vector<k8s_resources::EventView> views;
    for (const auto& e : *events) {
      auto v = k8s_resources::event_view(e, now);
      // Keeps the last hour, with exactly 3600 seconds still included, and leaves out events about
      // nodes.
      if (v.last_seen_seconds_ago <= 3600 && v.object_kind != "Node") {
        views.push_back(std::move(v));
      }
    }
    // Sorted by age before the cut, so the 50 that stay are the newest.
    std::stable_sort(views.begin(), views.end(), [](const auto& a, const auto& b) {
      return a.last_seen_seconds_ago < b.last_seen_seconds_ago;
    });
    if (views.size() > 50) {
      views.resize(50);
    }
    out.recent_warnings = std::move(views);
  }

  if (pods) {
    auto now_s = std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
    for (const auto& p : *pods) {
      const auto& status = at(p, "status");
      if (status.is_null()) {
        continue;
      }
      const auto& meta = at(p, "metadata");
      for (const char* list : {"initContainerStatuses", "containerStatuses"}) {
        const auto& entries = at(status, list);
        if (!entries.is_array()) {
          continue;
        }
        for (const auto& cs : entries) {
          auto restarts = i32(cs, "restartCount");
          const auto& t = at(at(cs, "lastState"), "terminated");
          const auto& fin = at(t, "finishedAt");
          auto when = fin.is_string() ? kube::parse_rfc3339(fin.get<std::string>()) : std::nullopt;
          // An entry needs both a restart count and a readable end time of the former run; without
          // that time its age can't be told.
          if (restarts == 0 || !when) {
            continue;
          }
          // A time slightly ahead of the local clock gives 0 seconds rather than a negative age.
          auto ago = std::max<std::int64_t>(
              0,
              now_s - std::chrono::floor<std::chrono::seconds>(when->time_since_epoch()).count());
          if (ago > 3600) {
            continue;
          }
          // The count is the container's total so far, not the restarts within the hour. A
          // container with 12 restarts of which one was recent shows 12.
          out.recent_restarts.push_back(RestartView{str(meta, "namespace"), str(meta, "name"),
                                                    str(cs, "name"), restarts, opt_str(t, "reason"),
                                                    k8s_resources::timestamp_string(when), ago});
        }
      }
    }
    std::stable_sort(out.recent_restarts.begin(), out.recent_restarts.end(),
                     [](const auto& a, const auto& b) { return a.seconds_ago < b.seconds_ago; });
    if (out.recent_restarts.size() > 50) {
      out.recent_restarts.resize(50);
    }
  }

  if (pods && metrics.available) {
    for (const auto& p : *pods) {
      const auto& spec = at(p, "spec");
      if (spec.is_null()) {
        continue;
      }
      const auto* usage = usage_of(metrics, p);
      if (!usage) {
        continue;
      }
      const auto& meta = at(p, "metadata");
      for (const auto& cu : usage->containers) {
        // Looks for the container's spec by name among the main containers first and the init
        // containers next, since metrics can also name a running init container. Once one is found
        // the second list is skipped. Usage without a spec entry has no limits to compare with and
        // is left out.
        const Json* container = nullptr;
        for (const char* list : {"containers", "initContainers"}) {
          const auto& cs = at(spec, list);
          if (!cs.is_array() || container) {
            continue;
          }
          for (const auto& c : cs) {
            if (str(c, "name") == cu.container) {
              container = &c;
              break;
            }
          }
        }
        if (!container) {
          continue;
        }
        const auto& limits = at(at(*container, "resources"), "limits");
        AbnormalUsageView v;
        v.namespace_ = str(meta, "namespace");
        v.pod = str(meta, "name");
        v.container = cu.container;
        v.cpu_milli = cu.cpu_milli;
        v.mem_bytes = cu.mem_bytes;
        v.cpu_limit_milli = quantity_milli(limits, "cpu");
        if (auto m = opt_str(limits, "memory")) {
          v.mem_limit_bytes = k8s_viewer_service::parse_mem_to_bytes(*m);
        }
        // Without a positive limit there is no percentage, which also avoids a division by zero.
        // The integer division rounds down: 799 of 1000 gives 79, so a threshold of 80 is not
        // reached.
        if (v.cpu_limit_milli && *v.cpu_limit_milli > 0) {
          v.cpu_percent_of_limit = v.cpu_milli * 100 / *v.cpu_limit_milli;
        }
        if (v.mem_limit_bytes && *v.mem_limit_bytes > 0) {
          v.mem_percent_of_limit = v.mem_bytes * 100 / *v.mem_limit_bytes;
        }
        // Either resource is enough, and a value equal to the threshold counts. A container
        // without limits can't be reported.
        bool over = (v.cpu_percent_of_limit && *v.cpu_percent_of_limit >= threshold) ||
                    (v.mem_percent_of_limit && *v.mem_percent_of_limit >= threshold);
        if (over) {
          out.abnormal_usage.push_back(std::move(v));
        }
      }
    }
    // Orders by the worse of the two percentages, highest first, so 95 % memory with 10 % CPU
    // comes before 90 % of both. A missing percentage counts as 0.
    auto key = [](const AbnormalUsageView& v) {
      return std::max(v.cpu_percent_of_limit.value_or(0), v.mem_percent_of_limit.value_or(0));
    };
    std::stable_sort(out.abnormal_usage.begin(), out.abnormal_usage.end(),
                     [&](const auto& a, const auto& b) { return key(a) > key(b); });
  }
  return out;
}

// ---- Detail ------------------------------------------------------------------------------------

ContainerView container_view(const Json& container, bool is_init,
                             const std::optional<std::string>& pod_ip) {
  ContainerView v;
  v.name = str(container, "name");
  v.image = str(container, "image");
  const auto& res = at(container, "resources");
  // Requests and limits that are not set stay unset, so a reader can tell no limit from a limit of
  // 0.
  v.cpu_request_milli = quantity_milli(at(res, "requests"), "cpu");
  v.cpu_limit_milli = quantity_milli(at(res, "limits"), "cpu");
  if (auto m = opt_str(at(res, "requests"), "memory")) {
    v.mem_request_bytes = k8s_viewer_service::parse_mem_to_bytes(*m);
  }
  if (auto m = opt_str(at(res, "limits"), "memory")) {
    v.mem_limit_bytes = k8s_viewer_service::parse_mem_to_bytes(*m);
  }
  if (const auto& ports = at(container, "ports"); ports.is_array()) {
    for (const auto& p : ports) {
      // Gives "8080/TCP", or "http 8080/TCP" for a named port; TCP is the Kubernetes default for a
      // port without a protocol.
      std::string text = std::to_string(i32(p, "containerPort")) + "/" + str(p, "protocol", "TCP");
      if (auto n = opt_str(p, "name")) {
        text.insert(0, *n + " ");
      }
      v.ports.push_back(std::move(text));
    }
  }
  v.is_init = is_init;
  // Kubernetes marks a sidecar as an init container with the restart policy Always. The same
  // setting on a main container doesn't make it one.
  v.is_sidecar = is_init && str(container, "restartPolicy") == "Always";
  for (const auto& probe : k8s_resources::probes_of_container(container, pod_ip)) {
    v.probes.push_back(k8s_resources::probe_json(probe));
  }
  return v;
}

PodSpecViews from_pod_spec(const Json& spec, const std::optional<std::string>& pod_ip) {
  PodSpecViews out;
  // Init containers come first, which is also the order in which they start. The flag travels with
  // the list name so that container_view can tell them apart.
  for (const auto& [list, init] : {std::pair{"initContainers", true}, {"containers", false}}) {
    if (const auto& cs = at(spec, list); cs.is_array()) {
      for (const auto& c : cs) {
        out.containers.push_back(container_view(c, init, pod_ip));
      }
    }
  }
  auto& s = out.scheduling;
  s.node_selector = string_map(at(spec, "nodeSelector"));
  // Joins the values with commas, as in "ssd,nvme". Operators such as Exists have none, and the
  // line then ends after the operator and a space.
  auto values = [](const Json& req) {
    std::string text;
    if (const auto& v = at(req, "values"); v.is_array()) {
      for (std::size_t i = 0; i < v.size(); ++i) {
        text += (i ? "," : "") + (v[i].is_string() ? v[i].get<std::string>() : std::string());
      }
    }
    return text;
  };
  const auto& na = at(at(spec, "affinity"), "nodeAffinity");
  const auto& terms =
      at(at(na, "requiredDuringSchedulingIgnoredDuringExecution"), "nodeSelectorTerms");
  // Each expression becomes a line of its own, such as "required: disk In ssd,nvme". The lines
  // don't show which term an expression came from.
  if (terms.is_array()) {
    for (const auto& t : terms) {
      if (const auto& exprs = at(t, "matchExpressions"); exprs.is_array()) {
        for (const auto& e : exprs) {
          s.node_affinity.push_back("required: " + str(e, "key") + " " + str(e, "operator") + " " +
                                    values(e));
        }
      }
    }
  }
  if (const auto& pref = at(na, "preferredDuringSchedulingIgnoredDuringExecution");
      pref.is_array()) {
    for (const auto& t : pref) {
      if (const auto& exprs = at(at(t, "preference"), "matchExpressions"); exprs.is_array()) {
        for (const auto& e : exprs) {
          // The weight belongs to the whole preference, so it is repeated on the line of each of
          // its expressions.
          s.node_affinity.push_back("preferred (weight " + std::to_string(i32(t, "weight")) +
                                    "): " + str(e, "key") + " " + str(e, "operator") + " " +
                                    values(e));
        }
      }
    }
  }
  if (const auto& tsc = at(spec, "topologySpreadConstraints"); tsc.is_array()) {
    for (const auto& t : tsc) {
      s.topology_spread.push_back("maxSkew " + std::to_string(i32(t, "maxSkew")) + " on " +
                                  str(t, "topologyKey") + " (" + str(t, "whenUnsatisfiable") + ")");
    }
  }
  if (const auto& tol = at(spec, "tolerations"); tol.is_array()) {
    for (const auto& t : tol) {
      std::string line = str(t, "key", "*") + " " + str(t, "operator", "Equal");
      if (auto v = opt_str(t, "value")) {
        line += " " + *v;
      }
      line += " : " + str(t, "effect", "all effects");
      s.tolerations.push_back(std::move(line));
    }
  }
  s.priority_class = opt_str(spec, "priorityClassName");
  s.service_account = opt_str(spec, "serviceAccountName");
  return out;
}

// Writes the keys by hand, so a new field of the detail shows up in the answer only when it is
// added here.
Json detail_json(const WorkloadDetail& d) {
  Json j = Json::object();
  j["kind"] = json_io::encode(d.kind);
  j["name"] = d.name;
  j["namespace"] = d.namespace_;
  j["uid"] = d.uid;
  j["ageSeconds"] = d.age_seconds;
  j["createdAt"] = json_io::encode(d.created_at);
  j["labels"] = json_io::encode(d.labels);
  j["annotations"] = json_io::encode(d.annotations);
  j["strategy"] = d.strategy;
  j["conditions"] = json_io::encode(d.conditions);
  j["scheduling"] = json_io::encode(d.scheduling);
  j["containers"] = json_io::encode(d.containers);
  j["replicas"] = json_io::encode(d.replicas);
  j["selector"] = json_io::encode(d.selector);
  j["extra"] = json_io::encode(d.extra);
  j["pods"] = json_io::encode(d.pods);
  j["metricsAvailable"] = d.metrics_available;
  j["metricsUnavailableReason"] = json_io::encode(d.metrics_unavailable_reason);
  // The key is left out when there is nothing to show, so readers must accept its absence.
  if (!d.ingress_access.empty()) {
    j["ingressAccess"] = json_io::encode(d.ingress_access);
  }
  return j;
}

namespace {

std::vector<ConditionView> conditions_of(const Json& status) {
  std::vector<ConditionView> out;
  if (const auto& conds = at(status, "conditions"); conds.is_array()) {
    for (const auto& c : conds) {
      out.push_back(ConditionView{str(c, "type"), str(c, "status"), opt_str(c, "reason"),
                                  opt_str(c, "message"),
                                  k8s_resources::timestamp_text(at(c, "lastTransitionTime"))});
    }
  }
  return out;
}

std::vector<std::string> update_strategy(const Json& spec) {
  // No update strategy gives an empty list; one without a type is shown as RollingUpdate, the
  // Kubernetes default.
  const auto& s = at(spec, "updateStrategy");
  if (s.is_null()) {
    return {};
  }
  return {str(s, "type", "RollingUpdate")};
}

}  // namespace

// Follows the route to a pod backwards: its labels pick the services, and the service names pick
// the ingresses. This is extra information for the detail, so a failed listing gives an empty list
// and no error. Each step returns early when it finds nothing, which spares the next request.
std::vector<IngressAccessView> ingress_access_for_running_pod(const Client& client,
                                                              const std::string& ns,
                                                              const Json& pod) {
  const auto& labels = at(at(pod, "metadata"), "labels");
  if (!labels.is_object() || labels.empty()) {
    return {};
  }
  auto services = list_items(client, "v1", "services", ns);
  if (!services) {
    return {};
  }
  std::vector<std::string> names;
  for (const auto& s : *services) {
    // A service without a selector never matches here, as labels_match refuses an empty one.
    if (labels_match(at(at(s, "spec"), "selector"), pod)) {
      names.push_back(row_name(at(s, "metadata")));
    }
  }
  if (names.empty()) {
    return {};
  }
  auto ingresses = list_items(client, "networking.k8s.io/v1", "ingresses", ns);
  if (!ingresses) {
    return {};
  }
  std::vector<k8s_network_flow_service::IngFact> facts;
  for (const auto& i : *ingresses) {
    facts.push_back(k8s_network_flow_service::ing_fact(i));
  }
  std::optional<std::string> probe_path;
  const auto ip = opt_str(at(pod, "status"), "podIP");
  if (const auto& cs = at(at(pod, "spec"), "containers"); cs.is_array()) {
    for (const auto& c : cs) {
      for (const auto& p : k8s_resources::probes_of_container(c, ip)) {
        // The first HTTP probe path in container order is kept and later ones are ignored.
        if (!probe_path && p.http_path) {
          probe_path = p.http_path;
        }
      }
    }
  }
  return k8s_network_flow_service::accesses_matching(facts, ns, names, probe_path);
}

// Reads one object and fills the shared fields, then the parts that depend on the kind, then its
// pods. Only a failed read of the object or a missing spec is an error; missing metrics or pods
// leave gaps in the result.
std::expected<WorkloadDetail, std::string> workload_detail(const Client& client,
                                                           const std::string& cluster_key,
                                                           ResourceKind kind, const std::string& ns,
                                                           const std::string& name) {
  WorkloadDetail d;
  d.kind = kind;
  d.name = name;
  d.namespace_ = ns;
  auto metrics = fetch_pod_metrics(client, cluster_key, ns);
  d.metrics_available = metrics.available;
  d.metrics_unavailable_reason = metrics.unavailable_reason;
  // The object path holds the namespace and the name as one encoded segment each.
  auto obj = client.get_json(collection_of(kind, ns) + "/" + kube::encode_component(name));
  if (!obj) {
    return std::unexpected(k8s_client::describe_kube_error(obj.error()));
  }
  // These references, and pod_spec below, point into the object that was read, so it must stay
  // unchanged until the end of the function.
  const auto& meta = at(*obj, "metadata");
  d.uid = str(meta, "uid");
  d.age_seconds = k8s_resources::age_seconds(meta);
  d.created_at = k8s_resources::timestamp_text(at(meta, "creationTimestamp"));
  d.labels = string_map(at(meta, "labels"));
  d.annotations = string_map(at(meta, "annotations"));
  const auto& spec = at(*obj, "spec");
  const auto& status = at(*obj, "status");
  // A pod without a spec is let through with fewer details, while the other kinds have nothing to
  // show without one.
  if (kind != ResourceKind::pod && spec.is_null()) {
    return std::unexpected(std::string(kind_name(kind)) + " has no spec");
  }
  const Json* pod_spec = nullptr;
  std::optional<std::string> pod_ip;
  // Stays null for pods and cron jobs, and for a job without selector labels. That is what makes
  // the pod listing further down skip them.
  Json match_labels;
  auto selector_text = [&]() -> std::optional<std::string> {
    auto t = k8s_logs_service::label_selector_to_string(at(spec, "selector"));
    return t ? std::optional<std::string>(*t) : std::nullopt;
  };
  auto template_spec = [&](const Json& holder) -> const Json* {
    const auto& s = at(at(holder, "template"), "spec");
    return s.is_null() ? nullptr : &s;
  };
  switch (kind) {
    case ResourceKind::deployment: {
      if (const auto& st = at(spec, "strategy"); !st.is_null()) {
        d.strategy.push_back(str(st, "type", "RollingUpdate"));
        const auto& ru = at(st, "rollingUpdate");
        if (!at(ru, "maxSurge").is_null()) {
          d.strategy.push_back("Max Surge: " + k8s_resources::int_or_string(at(ru, "maxSurge")));
        }
        if (!at(ru, "maxUnavailable").is_null()) {
          d.strategy.push_back("Max Unavailable: " +
                               k8s_resources::int_or_string(at(ru, "maxUnavailable")));
        }
      }
      // The four numbers have a fixed order that each case fills with its own meaning. Here it is
      // wanted, updated, ready and available; a replica set puts its current count second, and a
      // job gives completions, succeeded, ready and active.
      d.replicas = {i32(spec, "replicas"), i32(status, "updatedReplicas"),
                    i32(status, "readyReplicas"), i32(status, "availableReplicas")};
      d.conditions = conditions_of(status);
      pod_spec = template_spec(spec);
      d.selector = selector_text();
      match_labels = at(at(spec, "selector"), "matchLabels");
      break;
    }
    case ResourceKind::replica_set:
      d.replicas = {i32(spec, "replicas"), i32(status, "replicas"), i32(status, "readyReplicas"),
                    i32(status, "availableReplicas")};
      if (auto r = revision_of(meta)) {
        d.extra["Revision"] = *r;
      }
      d.conditions = conditions_of(status);
      pod_spec = template_spec(spec);
      d.selector = selector_text();
      match_labels = at(at(spec, "selector"), "matchLabels");
      break;
    case ResourceKind::stateful_set:
      d.strategy = update_strategy(spec);
      d.replicas = {i32(spec, "replicas"), i32(status, "updatedReplicas"),
                    i32(status, "readyReplicas"), i32(status, "availableReplicas")};
      d.extra["Service Name"] = str(spec, "serviceName");
      d.conditions = conditions_of(status);
      pod_spec = template_spec(spec);
      d.selector = selector_text();
      match_labels = at(at(spec, "selector"), "matchLabels");
      break;
    case ResourceKind::daemon_set:
      d.strategy = update_strategy(spec);
      // The wanted number comes from the status, as a daemon set follows the nodes and has no
      // replica count in its spec.
      d.replicas = {i32(status, "desiredNumberScheduled"), i32(status, "updatedNumberScheduled"),
                    i32(status, "numberReady"), i32(status, "numberAvailable")};
      d.extra["Misscheduled"] = std::to_string(i32(status, "numberMisscheduled"));
      d.conditions = conditions_of(status);
      pod_spec = template_spec(spec);
      d.selector = selector_text();
      match_labels = at(at(spec, "selector"), "matchLabels");
      break;
    case ResourceKind::job: {
      d.replicas = {i32(spec, "completions"), i32(status, "succeeded"), i32(status, "ready"),
                    i32(status, "active")};
      std::optional<std::int32_t> completions;
      if (at(spec, "completions").is_number_integer()) {
        completions = i32(spec, "completions");
      }
      d.extra["Status"] = job_status_text(status, completions);
      if (at(spec, "parallelism").is_number_integer()) {
        d.extra["Parallelism"] = std::to_string(i32(spec, "parallelism"));
      }
      if (at(spec, "backoffLimit").is_number_integer()) {
        d.extra["Backoff Limit"] = std::to_string(i32(spec, "backoffLimit"));
      }
      if (auto dur = job_duration_seconds(status)) {
        d.extra["Duration (s)"] = std::to_string(*dur);
      }
      d.conditions = conditions_of(status);
      pod_spec = template_spec(spec);
      const auto& ml = at(at(spec, "selector"), "matchLabels");
      if (ml.is_object() && !ml.empty()) {
        d.selector = selector_text();
        match_labels = ml;
      } else {
        // Names the label that Kubernetes puts on the pods of a job, to give a usable selector
        // text. match_labels is left null, so no pods are listed in this case.
        d.selector = "batch.kubernetes.io/job-name=" + name;
      }
      break;
    }
    case ResourceKind::cron_job: {
      d.extra["Schedule"] = str(spec, "schedule");
      d.extra["Suspend"] =
          at(spec, "suspend").is_boolean() && at(spec, "suspend").get<bool>() ? "true" : "false";
      if (auto tz = opt_str(spec, "timeZone")) {
        d.extra["Time Zone"] = *tz;
      }
      if (auto cp = opt_str(spec, "concurrencyPolicy")) {
        d.extra["Concurrency Policy"] = *cp;
      }
      if (auto last = k8s_resources::timestamp_text(at(status, "lastScheduleTime"))) {
        d.extra["Last Schedule"] = *last;
      }
      d.extra["Active Jobs"] =
          std::to_string(at(status, "active").is_array() ? at(status, "active").size() : 0);
      // The pod spec of a cron job lies two templates deep, at
      // spec.jobTemplate.spec.template.spec.
      const auto& jt = at(at(spec, "jobTemplate"), "spec");
      pod_spec = jt.is_null() ? nullptr : template_spec(jt);
      break;
    }
    case ResourceKind::pod:
      if (auto n = opt_str(spec, "nodeName")) {
        d.extra["Node"] = *n;
      }
      if (auto ip = opt_str(status, "podIP")) {
        d.extra["Pod IP"] = *ip;
        // Set for a pod alone, since a template has no address; the probes of its containers are
        // described with it.
        pod_ip = ip;
      }
      if (auto q = opt_str(status, "qosClass")) {
        d.extra["QoS Class"] = *q;
      }
      d.extra["Status"] = pod_display_status(*obj);
      d.conditions = conditions_of(status);
      pod_spec = spec.is_null() ? nullptr : &spec;
      break;
  }
  if (pod_spec) {
    auto views = from_pod_spec(*pod_spec, pod_ip);
    d.containers = std::move(views.containers);
    d.scheduling = std::move(views.scheduling);
  }
  // A pod is its own single row and is the one kind that gets ingress access. The other kinds list
  // their pods through the selector labels.
  if (kind == ResourceKind::pod) {
    auto row = pod_to_row(*obj);
    attach_usage(row, metrics, {&*obj});
    d.pods.push_back(std::move(row));
    d.ingress_access = ingress_access_for_running_pod(client, ns, *obj);
  } else if (match_labels.is_object() && !match_labels.empty()) {
    auto pods = client.list(collection_of(ResourceKind::pod, ns), kube::ListOptions{});
    // A failed pod listing leaves the list empty, and the rest of the detail is still returned.
    if (pods) {
      auto now = Clock::now();
      for (const auto& p : pods->items) {
        if (labels_match(match_labels, p)) {
          auto row = pod_to_row(p, now);
          attach_usage(row, metrics, {&p});
          d.pods.push_back(std::move(row));
        }
      }
      sort_rows(d.pods);
    }
  }
  return d;
}

// ---- Revisions ---------------------------------------------------------------------------------

namespace {

// Accepts a whole decimal number with an optional sign. The characters are checked first, because
// strtoll would read "12a" as 12 and skip leading blanks. A lone sign, other text and numbers
// beyond 64 bits give nothing.
std::optional<std::int64_t> decimal(const std::optional<std::string>& text) {
  if (!text || text->empty()) {
    return std::nullopt;
  }
  std::size_t i = ((*text)[0] == '+' || (*text)[0] == '-') ? 1 : 0;
  if (i == text->size() || text->find_first_not_of("0123456789", i) != std::string::npos) {
    return std::nullopt;
  }
  // strtoll sets errno on overflow but doesn't clear it on success, so a value left by an earlier
  // call would look like an overflow.
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(text->c_str(), &end, 10);
  if (errno == ERANGE) {
    return std::nullopt;
  }
  return v;
}

}  // namespace

RevisionView revision_view(const Json& rs, Clock::time_point now) {
  RevisionView v;
  const auto& meta = at(rs, "metadata");
  v.name = row_name(meta);
  v.revision = revision_of(meta);
  // The text is kept beside the number, so a revision that isn't a number is still shown and
  // sort_revisions can place it.
  v.revision_number = decimal(v.revision);
  v.desired = i32(at(rs, "spec"), "replicas");
  v.ready = i32(at(rs, "status"), "readyReplicas");
  v.age_seconds = k8s_resources::age_seconds(meta, now);
  const auto& cs = at(at(at(at(rs, "spec"), "template"), "spec"), "containers");
  if (cs.is_array()) {
    for (const auto& c : cs) {
      if (auto img = opt_str(c, "image")) {
        v.images.push_back(*img);
      }
    }
  }
  // Active means that replicas are wanted, not that they are ready. During a rollout the old and
  // the new set can both be active.
  v.active = v.desired > 0;
  v.change_cause = opt_str(at(meta, "annotations"), "kubernetes.io/change-cause");
  return v;
}

// Puts revisions without a number first, by name, and then the numbers from high to low. Numbers
// are compared as such, so 10 comes before 9: revisions 2, 10 and two unnumbered sets "b" and "a"
// end up as a, b, 10, 2.
void sort_revisions(std::vector<RevisionView>& revisions) {
  std::stable_sort(revisions.begin(), revisions.end(), [](const auto& a, const auto& b) {
    if (!a.revision_number || !b.revision_number) {
      if (!a.revision_number && !b.revision_number) {
        return a.name < b.name;
      }
      return !a.revision_number.has_value();
    }
    return *a.revision_number > *b.revision_number;
  });
}

// Reads the deployment first, for its uid and so that an unknown name gives an error and not an
// empty list. Then it lists the replica sets of the namespace and keeps those that the deployment
// owns.
std::expected<std::vector<RevisionView>, std::string> workload_revisions(const Client& client,
                                                                         const std::string& ns,
                                                                         const std::string& name) {
  auto deploy = client.get_json(collection_of(ResourceKind::deployment, ns) + "/" +
                                kube::encode_component(name));
  if (!deploy) {
    return std::unexpected(k8s_client::describe_kube_error(deploy.error()));
  }
  auto owner_uid = str(at(*deploy, "metadata"), "uid");
  auto sets = client.list(collection_of(ResourceKind::replica_set, ns), kube::ListOptions{});
  if (!sets) {
    return std::unexpected(k8s_client::describe_kube_error(sets.error()));
  }
  std::vector<RevisionView> out;
  auto now = Clock::now();
  for (const auto& rs : sets->items) {
    const auto& owners = at(at(rs, "metadata"), "ownerReferences");
    if (!owners.is_array()) {
      continue;
    }
    // The uid identifies this very deployment; a match of kind and name is accepted as well. One
    // matching owner among several is enough.
    bool owned = std::any_of(owners.begin(), owners.end(), [&](const Json& o) {
      return str(o, "uid") == owner_uid ||
             (str(o, "kind") == "Deployment" && str(o, "name") == name);
    });
    if (owned) {
      out.push_back(revision_view(rs, now));
    }
  }
  sort_revisions(out);
  return out;
}

}  // namespace nebrix::k8s_workloads_service
