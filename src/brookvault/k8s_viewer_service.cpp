/*
 * Runs one live viewer session: it connects, probes the API, watches nodes and pods, and sends the
 * page a JSON snapshot when something has changed. Two watch threads push events into a queue; the
 * session loop drains it, and apply_node_event and apply_pod_event store distilled objects in a
 * ClusterState, from which build_snapshot makes the message. The model is touched by the session
 * thread alone, so only the queue needs a lock. Quantity parsers turn Kubernetes texts such as
 * "250m" or "1.5Gi" into integers, with 0 for text they cannot read. The model outlives
 * reconnects, so the last known state survives a dropped connection.
 */
#include "brookvault/k8s_viewer_service.hpp"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <limits>
#include <mutex>

#include <fmt/format.h>

#include "brookvault/k8s_resources.hpp"
#include "logging.hpp"
#include "platform/runtime/thread_guard.hpp"

namespace nebrix::k8s_viewer_service {
namespace {

using k8s_resources::at;
using k8s_resources::opt_str;
using k8s_resources::str;

// Text that is all whitespace gives an empty string; without the npos test, substr would throw on
// that position.
std::string trim(std::string_view s) {
  auto b = s.find_first_not_of(" \t\r\n\f\v");
  if (b == std::string_view::npos) {
    return {};
  }
  auto e = s.find_last_not_of(" \t\r\n\f\v");
  return std::string(s.substr(b, e - b + 1));
}

// A decimal or exponent number, the whole text; nothing otherwise.
std::optional<double> parse_number(const std::string& s) {
  // strtod consumes nothing from an empty string, so the end check below would pass and the result
  // would be 0 instead of nothing.
  if (s.empty()) {
    return std::nullopt;
  }
  // strtod would also take hex, inf and nan, which quantities never are.
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-')) {
      return std::nullopt;
    }
  }
  char* end = nullptr;
  double v = std::strtod(s.c_str(), &end);
  // A partial parse is rejected: "1.2.3" stops at the second dot, so end falls short of the text's
  // end.
  if (end != s.c_str() + s.size()) {
    return std::nullopt;
  }
  return v;
}

// Converts to an integer without ever casting a value outside the int64 range, which would be
// undefined behaviour.
std::int64_t round_saturating(double v) {
  if (std::isnan(v)) {
    return 0;
  }
  double r = std::round(v);  // half away from zero
  // As a double this constant is rounded up to 2^63, one past the largest int64, so the test must
  // be >= and not >.
  if (r >= 9223372036854775807.0) {
    return std::numeric_limits<std::int64_t>::max();
  }
  if (r <= -9223372036854775808.0) {
    return std::numeric_limits<std::int64_t>::min();
  }
  return static_cast<std::int64_t>(r);
}

// A missing quantity becomes an empty string, which the parsers below read as 0.
std::string quantity_text(const Json& map, std::string_view key) {
  auto q = k8s_resources::quantity_str(map, key);
  return q.value_or("");
}

}  // namespace

// Finds the suffix, parses what stands before it and multiplies: "1.5Gi" is 1.5 * 1073741824 =
// 1610612736 bytes, "2k" is 2000. Unreadable text gives 0, the same as an absent value, so callers
// cannot tell the two apart.
std::int64_t parse_mem_to_bytes(std::string_view text) {
  auto t = trim(text);
  if (t.empty()) {
    return 0;
  }
  static const std::array<std::pair<std::string_view, double>, 12> suffixes = {{
      {"Ki", 1024.0},
      {"Mi", 1048576.0},
      {"Gi", 1073741824.0},
      {"Ti", 1099511627776.0},
      {"Pi", 1125899906842624.0},
      {"Ei", 1152921504606846976.0},
      {"k", 1e3},
      {"M", 1e6},
      {"G", 1e9},
      {"T", 1e12},
      {"P", 1e15},
      {"E", 1e18},
  }};
  // The order of the table does not matter for correctness: binary suffixes end in "i" and decimal
  // ones do not, so a text matches one entry at most. An exponent such as "1e3" ends in a digit
  // and falls through to the plain number.
  for (const auto& [suffix, mult] : suffixes) {
    if (t.size() >= suffix.size() && t.ends_with(suffix)) {
      auto v = parse_number(trim(std::string_view(t).substr(0, t.size() - suffix.size())));
      return v ? round_saturating(*v * mult) : 0;
    }
  }
  // Lower-case m means thousandths, as opposed to M for millions: "1500m" is 1.5 and rounds to 2
  // bytes.
  if (t.ends_with("m")) {
    auto v = parse_number(trim(std::string_view(t).substr(0, t.size() - 1)));
    return v ? round_saturating(*v / 1000.0) : 0;
  }
  auto v = parse_number(t);
  return v ? round_saturating(*v) : 0;
}

// Returns thousandths of a core: "250m" gives 250, "0.5" gives 500 and "2" gives 2000. Empty or
// unreadable text gives 0.
std::int64_t parse_cpu_milli(std::string_view text) {
  auto t = trim(text);
  if (t.empty()) {
    return 0;
  }
  if (t.ends_with("m")) {
    auto v = parse_number(std::string(t.substr(0, t.size() - 1)));
    return v ? round_saturating(*v) : 0;
  }
  auto v = parse_number(t);
  return v ? round_saturating(*v * 1000.0) : 0;
}

// Plain integers take an exact path through strtoll, so large counts lose nothing to a double.
// Other forms go through parse_cpu_milli and are divided back by 1000: "1e2" becomes 100000 and
// then 100.
std::int64_t parse_pod_count(std::string_view text) {
  auto t = trim(text);
  std::size_t i = (!t.empty() && (t[0] == '+' || t[0] == '-')) ? 1 : 0;
  // False from the start for empty text and for a lone sign, which leave no character after i.
  bool digits = i < t.size();
  for (std::size_t k = i; k < t.size(); ++k) {
    if (t[k] < '0' || t[k] > '9') {
      digits = false;
      break;
    }
  }
  if (digits) {
    // strtoll sets errno on overflow but does not clear it on success, so a stale value must be
    // wiped first. A number out of range then falls through to the saturating path.
    errno = 0;
    long long v = std::strtoll(t.c_str(), nullptr, 10);
    if (errno == 0) {
      return v;
    }
  }
  return round_saturating(static_cast<double>(parse_cpu_milli(t)) / 1000.0);
}

// An absent container section arrives here as JSON without these keys and yields zeros, so callers
// can add the result without checking.
Requests container_requests(const Json& requests) {
  return Requests{parse_cpu_milli(quantity_text(requests, "cpu")),
                  parse_mem_to_bytes(quantity_text(requests, "memory")),
                  parse_mem_to_bytes(quantity_text(requests, "ephemeral-storage"))};
}

Limits container_limits(const Json& limits) {
  return Limits{parse_cpu_milli(quantity_text(limits, "cpu")),
                parse_mem_to_bytes(quantity_text(limits, "memory"))};
}

// ---- Distilling --------------------------------------------------------------------------------

std::string node_key(const Json& node) {
  // Uses the name and falls back to generateName. The key has to be the node's name, because
  // build_snapshot finds a node's pods by comparing it with their spec.nodeName.
  const auto& m = at(node, "metadata");
  if (auto n = opt_str(m, "name")) {
    return *n;
  }
  return str(m, "generateName");
}

// Flattens a raw node object into the fields a card needs. Sections of the wrong type are passed
// over, so an incomplete object still yields a NodeInfo, with the struct's defaults for what was
// not set.
NodeInfo distill_node(const Json& node, std::chrono::system_clock::time_point now) {
  NodeInfo n;
  const auto& meta = at(node, "metadata");
  const auto& spec = at(node, "spec");
  const auto& st = at(node, "status");
  n.uid = str(meta, "uid");
  auto conditions = std::make_shared<std::vector<NodeConditionView>>();
  if (const auto& conds = at(st, "conditions"); conds.is_array()) {
    for (const auto& c : conds) {
      // The Ready condition alone decides status and ready. A value other than "True" or "False"
      // counts as not ready; with no Ready condition both members keep their defaults.
      if (str(c, "type") == "Ready") {
        auto s = str(c, "status");
        if (s == "True") {
          n.status = "Ready";
          n.ready = true;
        } else if (s == "False") {
          n.status = "NotReady";
          n.ready = false;
        } else {
          n.status = "Unknown";
          n.ready = false;
        }
      }
      conditions->push_back(NodeConditionView{
          str(c, "type"), str(c, "status"), opt_str(c, "reason"), opt_str(c, "message"),
          k8s_resources::timestamp_text(at(c, "lastHeartbeatTime")),
          k8s_resources::timestamp_text(at(c, "lastTransitionTime"))});
    }
  }
  n.conditions = conditions;
  auto labels = std::make_shared<StringMap>();
  if (const auto& l = at(meta, "labels"); l.is_object()) {
    // A value that is not a string is kept as its JSON text, so the entry is not lost.
    for (const auto& [k, v] : l.items()) {
      (*labels)[k] = v.is_string() ? v.get<std::string>() : v.dump();
    }
  }
  auto annotations = std::make_shared<StringMap>();
  if (const auto& a = at(meta, "annotations"); a.is_object()) {
    for (const auto& [k, v] : a.items()) {
      (*annotations)[k] = v.is_string() ? v.get<std::string>() : v.dump();
    }
  }
  static constexpr std::string_view role_prefix = "node-role.kubernetes.io/";
  for (const auto& [k, v] : *labels) {
    // The role is what follows the prefix: "node-role.kubernetes.io/worker" gives "worker". The
    // size test keeps a bare prefix from adding an empty role.
    if (k.starts_with(role_prefix) && k.size() > role_prefix.size()) {
      n.roles.push_back(k.substr(role_prefix.size()));
    } else if (k == "kubernetes.io/role" && !v.empty()) {
      n.roles.push_back(v);
    }
  }
  // std::unique removes neighbouring duplicates only, so the sort must come first. A node that
  // names "worker" in both label styles ends up with it once.
  std::sort(n.roles.begin(), n.roles.end());
  n.roles.erase(std::unique(n.roles.begin(), n.roles.end()), n.roles.end());
  n.created_at = k8s_resources::timestamp_text(at(meta, "creationTimestamp"));
  n.age_seconds = k8s_resources::age_seconds(meta, now);
  n.deleting = at(meta, "deletionTimestamp").is_string();
  n.unschedulable = at(spec, "unschedulable").is_boolean() && at(spec, "unschedulable").get<bool>();
  // Starts from the spec flag and can be raised by a taint below, so cordoned may be true while
  // unschedulable is false.
  n.cordoned = n.unschedulable;
  auto taints = std::make_shared<std::vector<TaintView>>();
  if (const auto& ts = at(spec, "taints"); ts.is_array()) {
    for (const auto& t : ts) {
      TaintView tv{str(t, "key"), opt_str(t, "value"), str(t, "effect")};
      // Both the key and the NoSchedule effect must match; the same key with another effect does
      // not mark the node as cordoned.
      if (tv.effect == "NoSchedule" &&
          (tv.key == "karpenter.sh/disruption" || tv.key == "node.kubernetes.io/unschedulable")) {
        n.cordoned = true;
      }
      taints->push_back(std::move(tv));
    }
  }
  n.taints = taints;
  auto addresses = std::make_shared<std::vector<AddressView>>();
  if (const auto& as = at(st, "addresses"); as.is_array()) {
    for (const auto& a : as) {
      addresses->push_back(AddressView{str(a, "type"), str(a, "address")});
    }
  }
  n.addresses = addresses;
  if (const auto& info = at(st, "nodeInfo"); info.is_object()) {
    // Turns an empty id into an absent one, so the snapshot carries null for it instead of "".
    auto non_empty = [&](const char* key) -> std::optional<std::string> {
      auto v = opt_str(info, key);
      if (v && v->empty()) {
        return std::nullopt;
      }
      return v;
    };
    n.kubelet_version = str(info, "kubeletVersion");
    n.os_image = str(info, "osImage");
    n.kernel_version = str(info, "kernelVersion");
    n.architecture = str(info, "architecture");
    n.operating_system = str(info, "operatingSystem");
    n.container_runtime = str(info, "containerRuntimeVersion");
    n.machine_id = non_empty("machineID");
    n.system_uuid = non_empty("systemUUID");
    n.boot_id = non_empty("bootID");
  }
  n.provider_id = opt_str(spec, "providerID");
  // Returns the value of the first listed key that is present, so the order of the keys is their
  // priority; the beta names serve as fallbacks.
  auto label = [&](std::initializer_list<const char*> keys) -> std::optional<std::string> {
    for (const char* k : keys) {
      if (auto it = labels->find(k); it != labels->end()) {
        return it->second;
      }
    }
    return std::nullopt;
  };
  n.instance_type = label({"node.kubernetes.io/instance-type", "beta.kubernetes.io/instance-type"});
  n.zone = label({"topology.kubernetes.io/zone", "failure-domain.beta.kubernetes.io/zone"});
  n.region = label({"topology.kubernetes.io/region", "failure-domain.beta.kubernetes.io/region"});
  n.nodepool = label({"karpenter.sh/nodepool", "eks.amazonaws.com/nodegroup",
                      "cloud.google.com/gke-nodepool", "scheduling.cast.ai/node-template",
                      "provisioner.cast.ai/node-configuration-name"});
  // Fargate is tested first and wins over a capacity label. Either the compute-type label or the
  // node's name prefix is enough.
  if (label({"eks.amazonaws.com/compute-type"}) == std::optional<std::string>("fargate") ||
      node_key(node).starts_with("fargate-")) {
    n.capacity_type = "fargate";
  } else if (auto ct = label({"karpenter.sh/capacity-type", "eks.amazonaws.com/capacityType",
                              "node.kubernetes.io/capacity"})) {
    // Lower-cased first because the labels differ in case: "SPOT" becomes "spot", and "ON_DEMAND"
    // becomes "on-demand" through its "on". A text with neither, such as "reserved", gives
    // "unknown"; with no label at all the default stays.
    std::string l = *ct;
    for (auto& c : l) {
      if (c >= 'A' && c <= 'Z') {
        c = static_cast<char>(c - 'A' + 'a');
      }
    }
    n.capacity_type = l.find("spot") != std::string::npos ? "spot"
                      : l.find("on") != std::string::npos ? "on-demand"
                                                          : "unknown";
  }
  n.labels = labels;
  n.annotations = annotations;
  // Capacity is the whole machine, allocatable what Kubernetes leaves for pods; the snapshot's
  // summary adds up the allocatable side.
  const auto& cap = at(st, "capacity");
  const auto& alloc = at(st, "allocatable");
  n.cpu_capacity_milli = parse_cpu_milli(quantity_text(cap, "cpu"));
  n.mem_capacity_bytes = parse_mem_to_bytes(quantity_text(cap, "memory"));
  n.ephemeral_capacity_bytes = parse_mem_to_bytes(quantity_text(cap, "ephemeral-storage"));
  n.pods_capacity = parse_pod_count(quantity_text(cap, "pods"));
  n.cpu_allocatable_milli = parse_cpu_milli(quantity_text(alloc, "cpu"));
  n.mem_allocatable_bytes = parse_mem_to_bytes(quantity_text(alloc, "memory"));
  n.ephemeral_allocatable_bytes = parse_mem_to_bytes(quantity_text(alloc, "ephemeral-storage"));
  n.pods_allocatable = parse_pod_count(quantity_text(alloc, "pods"));
  return n;
}

// Reduces a raw pod to identity, readiness and resource totals. Requests follow the scheduler's
// idea of an effective request, worked out from the regular, sidecar and init containers below.
PodInfo distill_pod(const Json& pod, std::chrono::system_clock::time_point now) {
  PodInfo p;
  const auto& meta = at(pod, "metadata");
  const auto& spec = at(pod, "spec");
  const auto& st = at(pod, "status");
  p.name = opt_str(meta, "name").value_or(str(meta, "generateName"));
  p.namespace_ = str(meta, "namespace");
  // Events for one pod must produce the same uid, since it is the key in the model; namespace and
  // name stand in when it is absent.
  p.uid = opt_str(meta, "uid").value_or(p.namespace_ + "/" + p.name);
  p.phase = str(st, "phase", "Unknown");
  if (const auto& conds = at(st, "conditions"); conds.is_array()) {
    for (const auto& c : conds) {
      if (str(c, "type") == "Ready" && str(c, "status") == "True") {
        p.ready = true;
      }
    }
  }
  p.age_seconds = k8s_resources::age_seconds(meta, now);
  p.node_name = opt_str(spec, "nodeName");
  // On overflow the result sticks at the limit in the direction of b. Signed addition can overflow
  // only when both operands have the same sign, so looking at b is enough.
  auto sat_add = [](std::int64_t a, std::int64_t b) {
    std::int64_t r = 0;
    if (__builtin_add_overflow(a, b, &r)) {
      return b > 0 ? std::numeric_limits<std::int64_t>::max()
                   : std::numeric_limits<std::int64_t>::min();
    }
    return r;
  };
  auto add = [&](Requests& into, const Requests& r) {
    into.cpu_milli = sat_add(into.cpu_milli, r.cpu_milli);
    into.mem_bytes = sat_add(into.mem_bytes, r.mem_bytes);
    into.ephemeral_bytes = sat_add(into.ephemeral_bytes, r.ephemeral_bytes);
  };
  // Takes the maximum per resource, so the CPU peak and the memory peak may come from different
  // init containers.
  auto max_into = [](Requests& into, const Requests& r) {
    into.cpu_milli = std::max(into.cpu_milli, r.cpu_milli);
    into.mem_bytes = std::max(into.mem_bytes, r.mem_bytes);
    into.ephemeral_bytes = std::max(into.ephemeral_bytes, r.ephemeral_bytes);
  };
  Requests regular;
  Limits limits;
  if (const auto& cs = at(spec, "containers"); cs.is_array()) {
    for (const auto& c : cs) {
      add(regular, container_requests(at(at(c, "resources"), "requests")));
      auto l = container_limits(at(at(c, "resources"), "limits"));
      limits.cpu_milli = sat_add(limits.cpu_milli, l.cpu_milli);
      limits.mem_bytes = sat_add(limits.mem_bytes, l.mem_bytes);
    }
  }
  // sidecars is the running sum of init containers that keep running; peak is the largest need
  // seen at any point of the init sequence.
  Requests sidecars;
  Requests peak;
  if (const auto& ic = at(spec, "initContainers"); ic.is_array()) {
    for (const auto& c : ic) {
      auto r = container_requests(at(at(c, "resources"), "requests"));
      auto l = container_limits(at(at(c, "resources"), "limits"));
      // Limits of init containers are added to the pod's limits directly; the peak rule below
      // applies to requests only.
      limits.cpu_milli = sat_add(limits.cpu_milli, l.cpu_milli);
      limits.mem_bytes = sat_add(limits.mem_bytes, l.mem_bytes);
      // An init container with restartPolicy Always is a sidecar: it stays up beside the later
      // init containers and the regular ones. The order of the array matters, because a later init
      // container is charged for the sidecars started before it and not for those after it.
      if (str(c, "restartPolicy") == "Always") {
        add(sidecars, r);
        max_into(peak, sidecars);
      } else {
        Requests with = r;
        add(with, sidecars);
        max_into(peak, with);
      }
    }
  }
  // The result is the larger of steady state and init peak, plus overhead. With containers of 100m
  // and 200m, a 50m sidecar, then a 400m init container and 10m overhead: steady is 350, peak is
  // 450, so the total is 460.
  Requests total = regular;
  add(total, sidecars);
  max_into(total, peak);
  // Overhead is added after the maximum because it applies in the init phase as well as in the
  // steady state.
  add(total, container_requests(at(spec, "overhead")));
  p.requests = total;
  p.limits = limits;
  return p;
}

// ---- Watch events ------------------------------------------------------------------------------

void apply_node_event(ClusterState& model, const kube::WatcherEvent& event) {
  using K = kube::WatcherEventKind;
  // A relist collects into node_buffer while the current map stays untouched, so a snapshot taken
  // meanwhile does not show a half-filled cluster.
  switch (event.kind) {
    case K::relist_start:
      // emplace replaces a buffer left by an unfinished relist, so its entries do not leak into
      // the new one.
      model.node_buffer.emplace();
      break;
    case K::relisted: {
      auto key = node_key(event.object);
      // Without an open buffer the object goes straight into the live map.
      auto& into = model.node_buffer ? *model.node_buffer : model.nodes;
      into.insert_or_assign(key, distill_node(event.object));
      break;
    }
    case K::relist_end:
      if (model.node_buffer) {
        // Replacing the whole map is what removes nodes that vanished while the watch was down,
        // for which no delete event arrived.
        model.nodes = std::move(*model.node_buffer);
        model.node_buffer.reset();
      }
      // Set even for an empty list, so a cluster with no matching nodes still counts as listed.
      // Nothing in the event handlers clears it.
      model.nodes_listed = true;
      break;
    case K::changed:
      model.nodes.insert_or_assign(node_key(event.object), distill_node(event.object));
      break;
    case K::deleted:
      model.nodes.erase(node_key(event.object));
      break;
    case K::error:
      // Errors leave the model as it is; run_session deals with them before it gets here.
      break;
  }
}

void apply_pod_event(ClusterState& model, const kube::WatcherEvent& event) {
  using K = kube::WatcherEventKind;
  // Same scheme as for nodes, with the uid as the key: a pod recreated under its old name is a
  // separate entry.
  switch (event.kind) {
    case K::relist_start:
      model.pod_buffer.emplace();
      break;
    case K::relisted: {
      auto p = distill_pod(event.object);
      auto& into = model.pod_buffer ? *model.pod_buffer : model.pods;
      // The key is copied out first, because p is moved from in the next call.
      auto key = p.uid;
      into.insert_or_assign(key, std::move(p));
      break;
    }
    case K::relist_end:
      if (model.pod_buffer) {
        model.pods = std::move(*model.pod_buffer);
        model.pod_buffer.reset();
      }
      model.pods_listed = true;
      break;
    case K::changed: {
      auto p = distill_pod(event.object);
      auto key = p.uid;
      model.pods.insert_or_assign(key, std::move(p));
      break;
    }
    case K::deleted:
      // Goes through distill_pod so that the fallback key for a missing uid is built in the same
      // way as when the pod was stored.
      model.pods.erase(distill_pod(event.object).uid);
      break;
    case K::error:
      break;
  }
}

// ---- Snapshot ----------------------------------------------------------------------------------

namespace {

Json opt_json(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

Json map_json(const std::shared_ptr<const StringMap>& m) {
  Json out = Json::object();
  if (m) {
    for (const auto& [k, v] : *m) {
      out[k] = v;
    }
  }
  return out;
}

}  // namespace

// Joins pods to nodes and renders the whole state as one message. It does not change the model,
// which matters because the index built here holds views and pointers into pods.
Json ClusterState::build_snapshot(const std::string& session_id, std::uint64_t revision) const {
  std::unordered_map<std::string_view, std::vector<const PodInfo*>> by_node;
  std::int64_t total_pods = 0;
  for (const auto& [key, p] : pods) {
    // Finished pods no longer hold resources on a node, so they count neither in the totals nor on
    // a card.
    if (p.phase == "Succeeded" || p.phase == "Failed") {
      continue;
    }
    // Counted before the node is looked at, so totalPods includes pods not yet scheduled and pods
    // on nodes outside the selector. It can therefore exceed podsUsed.
    ++total_pods;
    if (p.node_name) {
      by_node[*p.node_name].push_back(&p);
    }
  }
  std::vector<const std::pair<const std::string, NodeInfo>*> order;
  for (const auto& entry : nodes) {
    order.push_back(&entry);
  }
  // Cards come out in name order, which keeps them from changing places between snapshots.
  std::sort(order.begin(), order.end(),
            [](const auto* a, const auto* b) { return a->first < b->first; });
  Json cards = Json::array();
  struct Sum {
    std::int64_t node_count = 0, ready = 0, not_ready = 0, cordoned = 0, deleting = 0,
                 cpu_alloc = 0, cpu_req = 0, mem_alloc = 0, mem_req = 0, pods_alloc = 0,
                 pods_used = 0;
  } s;
  for (const auto* entry : order) {
    const auto& name = entry->first;
    const auto& n = entry->second;
    std::vector<const PodInfo*> on_node;
    if (auto it = by_node.find(name); it != by_node.end()) {
      on_node = it->second;
    }
    // Largest CPU request first. The sort is stable, so pods with equal requests keep the order in
    // which they were collected.
    std::stable_sort(on_node.begin(), on_node.end(), [](const PodInfo* a, const PodInfo* b) {
      return a->requests.cpu_milli > b->requests.cpu_milli;
    });
    // Recomputed from the pods for each snapshot, so there is no running total that could drift
    // from the pod map.
    Requests req;
    Limits lim;
    Json pod_views = Json::array();
    for (const auto* p : on_node) {
      req.cpu_milli += p->requests.cpu_milli;
      req.mem_bytes += p->requests.mem_bytes;
      req.ephemeral_bytes += p->requests.ephemeral_bytes;
      lim.cpu_milli += p->limits.cpu_milli;
      lim.mem_bytes += p->limits.mem_bytes;
      Json pv = Json::object();
      pv["uid"] = p->uid;
      pv["name"] = p->name;
      pv["namespace"] = p->namespace_;
      pv["phase"] = p->phase;
      pv["ready"] = p->ready;
      pv["ageSeconds"] = p->age_seconds;
      pv["cpuRequestMilli"] = p->requests.cpu_milli;
      pv["memRequestBytes"] = p->requests.mem_bytes;
      pv["ephemeralRequestBytes"] = p->requests.ephemeral_bytes;
      pv["cpuLimitMilli"] = p->limits.cpu_milli;
      pv["memLimitBytes"] = p->limits.mem_bytes;
      pod_views.push_back(std::move(pv));
    }
    Json c = Json::object();
    c["name"] = name;
    c["uid"] = n.uid;
    c["status"] = n.status;
    c["ready"] = n.ready;
    c["cordoned"] = n.cordoned;
    c["deleting"] = n.deleting;
    c["unschedulable"] = n.unschedulable;
    c["ageSeconds"] = n.age_seconds;
    c["createdAt"] = opt_json(n.created_at);
    c["roles"] = n.roles;
    c["kubeletVersion"] = opt_json(n.kubelet_version);
    c["osImage"] = opt_json(n.os_image);
    c["kernelVersion"] = opt_json(n.kernel_version);
    c["architecture"] = opt_json(n.architecture);
    c["operatingSystem"] = opt_json(n.operating_system);
    c["containerRuntime"] = opt_json(n.container_runtime);
    c["machineId"] = opt_json(n.machine_id);
    c["systemUuid"] = opt_json(n.system_uuid);
    c["bootId"] = opt_json(n.boot_id);
    c["providerId"] = opt_json(n.provider_id);
    c["instanceType"] = opt_json(n.instance_type);
    c["capacityType"] = n.capacity_type;
    c["zone"] = opt_json(n.zone);
    c["region"] = opt_json(n.region);
    c["nodepool"] = opt_json(n.nodepool);
    c["labels"] = map_json(n.labels);
    c["annotations"] = map_json(n.annotations);
    Json taints = Json::array();
    // The shared pointers may be null in a NodeInfo not made by distill_node; the card then
    // carries an empty array.
    if (n.taints) {
      for (const auto& t : *n.taints) {
        taints.push_back(Json{{"key", t.key}, {"value", opt_json(t.value)}, {"effect", t.effect}});
      }
    }
    c["taints"] = std::move(taints);
    Json addrs = Json::array();
    if (n.addresses) {
      for (const auto& a : *n.addresses) {
        addrs.push_back(Json{{"kind", a.kind}, {"address", a.address}});
      }
    }
    c["addresses"] = std::move(addrs);
    Json conds = Json::array();
    if (n.conditions) {
      for (const auto& k : *n.conditions) {
        conds.push_back(Json{{"typeName", k.type_name},
                             {"status", k.status},
                             {"reason", opt_json(k.reason)},
                             {"message", opt_json(k.message)},
                             {"lastHeartbeat", opt_json(k.last_heartbeat)},
                             {"lastTransition", opt_json(k.last_transition)}});
      }
    }
    c["conditions"] = std::move(conds);
    c["cpuCapacityMilli"] = n.cpu_capacity_milli;
    c["memCapacityBytes"] = n.mem_capacity_bytes;
    c["ephemeralCapacityBytes"] = n.ephemeral_capacity_bytes;
    c["podsCapacity"] = n.pods_capacity;
    c["cpuAllocatableMilli"] = n.cpu_allocatable_milli;
    c["memAllocatableBytes"] = n.mem_allocatable_bytes;
    c["ephemeralAllocatableBytes"] = n.ephemeral_allocatable_bytes;
    c["podsAllocatable"] = n.pods_allocatable;
    c["cpuRequestedMilli"] = req.cpu_milli;
    c["memRequestedBytes"] = req.mem_bytes;
    c["ephemeralRequestedBytes"] = req.ephemeral_bytes;
    c["cpuLimitedMilli"] = lim.cpu_milli;
    c["memLimitedBytes"] = lim.mem_bytes;
    c["podsUsed"] = static_cast<std::int64_t>(on_node.size());
    c["pods"] = std::move(pod_views);
    cards.push_back(std::move(c));
    // The summary is built from the cards, so with a node selector it describes the selected
    // nodes; totalPods, counted earlier, is the exception.
    ++s.node_count;
    (n.ready ? s.ready : s.not_ready) += 1;
    s.cordoned += n.cordoned ? 1 : 0;
    s.deleting += n.deleting ? 1 : 0;
    s.cpu_alloc += n.cpu_allocatable_milli;
    s.cpu_req += req.cpu_milli;
    s.mem_alloc += n.mem_allocatable_bytes;
    s.mem_req += req.mem_bytes;
    s.pods_alloc += n.pods_allocatable;
    s.pods_used += static_cast<std::int64_t>(on_node.size());
  }
  Json summary = Json::object();
  summary["nodeCount"] = s.node_count;
  summary["readyNodes"] = s.ready;
  summary["notReadyNodes"] = s.not_ready;
  summary["cordonedNodes"] = s.cordoned;
  summary["deletingNodes"] = s.deleting;
  summary["totalPods"] = total_pods;
  summary["cpuAllocatableMilli"] = s.cpu_alloc;
  summary["cpuRequestedMilli"] = s.cpu_req;
  summary["memAllocatableBytes"] = s.mem_alloc;
  summary["memRequestedBytes"] = s.mem_req;
  summary["podsAllocatable"] = s.pods_alloc;
  summary["podsUsed"] = s.pods_used;
  Json out = Json::object();
  out["type"] = "snapshot";
  out["sessionId"] = session_id;
  out["revision"] = revision;
  out["summary"] = std::move(summary);
  out["nodes"] = std::move(cards);
  return out;
}

// ---- Session -----------------------------------------------------------------------------------

namespace {

constexpr std::string_view session_target = "nebrix::k8s_viewer_service";

// The flag records which of the two watches an event came from, since both share one queue.
struct StreamItem {
  bool pod = false;
  kube::WatcherEvent event;
};

// Filled by the two watch threads, drained by the session loop.
struct EventQueue {
  std::mutex mu;  // guards items
  // The _any variant is used because its waits accept a stop_token, so a stop request wakes the
  // session loop.
  std::condition_variable_any cv;
  std::deque<StreamItem> items;
};

void send(const runtime::Channel& channel, const Json& message) {
  if (channel.valid()) {
    channel.send(message);
  }
}

}  // namespace

SessionEnv default_env() {
  SessionEnv env;
  // A sleep that a stop request can cut short. Nothing notifies the local condition variable and
  // the predicate stays false, so it ends by timeout or by stop. True means the full time passed;
  // false tells the caller to quit.
  env.sleep = [](std::chrono::milliseconds d, std::stop_token stop) {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    cv.wait_for(lock, stop, d, [] { return false; });
    return !stop.stop_requested();
  };
  return env;
}

void status(const runtime::Channel& channel, const std::string& session_id, std::string_view state,
            const std::optional<std::string>& message) {
  Json m = Json::object();
  m["type"] = "status";
  m["sessionId"] = session_id;
  m["state"] = state;
  // The key is present even without a message, as null.
  m["message"] = message ? Json(*message) : Json(nullptr);
  send(channel, m);
}

namespace {

Json log_message(const std::string& session_id, std::string_view level, std::string_view step,
                 std::string_view message) {
  Json m = Json::object();
  m["type"] = "log";
  m["sessionId"] = session_id;
  m["level"] = level;
  m["step"] = step;
  m["message"] = message;
  return m;
}

}  // namespace

// Writes to the application log and to the page. Levels other than "warn" and "error" are logged
// as info, while the page receives the level as given.
void conn_log(const runtime::Channel& channel, const std::string& session_id,
              std::string_view level, std::string_view step, std::string_view message) {
  auto log = logging::logger(session_target);
  if (level == "warn") {
    log->warn("[{}] {}", step, message);
  } else if (level == "error") {
    log->error("[{}] {}", step, message);
  } else {
    log->info("[{}] {}", step, message);
  }
  send(channel, log_message(session_id, level, step, message));
}

k8s_client::ConnLogSink make_conn_sink(const runtime::Channel& channel,
                                       const std::string& session_id) {
  // Captures the channel and id by value, so the sink stays usable after the caller's references
  // are gone. It writes to the page and not to the application log, unlike conn_log.
  return [channel, session_id](const std::string& level, const std::string& step,
                               const std::string& message) {
    send(channel, log_message(session_id, level, step, message));
  };
}

// Each round of the outer loop waits if there were failures, gets a client, probes it and then
// watches until a stop, a credential refresh or repeated stream errors. It returns on a stop
// request or after twelve failures in a row; otherwise it goes round again with the same model.
void run_session(const StartOptions& options, const runtime::Channel& channel,
                 k8s_client::ClientRegistry& cache, const SessionEnv& env, std::stop_token stop) {
  using namespace std::chrono;
  using namespace std::chrono_literals;
  const std::string id = options.session_id;
  auto log = [&](std::string_view level, std::string_view step, std::string_view message) {
    conn_log(channel, id, level, step, message);
  };
  ClusterState model;
  // Lives outside the loop, so it keeps rising over reconnects; the first snapshot has revision 1.
  std::uint64_t revision = 0;
  auto sink = make_conn_sink(channel, id);
  // EKS connections are renewed every 10 minutes and others every hour, unless env sets its own
  // period.
  const seconds refresh_every =
      env.refresh_every.value_or(options.connection.is_eks() ? 600s : 3600s);
  milliseconds backoff = 2s;
  std::uint32_t failures = 0;
  bool connected_once = false;
  bool skip_probe = false;
  std::optional<std::pair<std::string, steady_clock::time_point>> last_warning;

  auto failed_attempt = [&](const std::string& text, std::string_view step) {
    // Saturates instead of wrapping, because a wrap to 0 would look like a healthy connection to
    // the retry policy.
    failures = failures == std::numeric_limits<std::uint32_t>::max() ? failures : failures + 1;
    // Doubled before the wait that uses it: from 2 s the first failure leads to a 4 s wait and the
    // second to 8 s.
    backoff = std::min<milliseconds>(backoff * 2, 15s);
    log("error", step, text);
    // Before the first successful connection the page gets an "error" message; afterwards it gets
    // "reconnecting" and can go on showing the state it has.
    if (connected_once) {
      status(channel, id, "reconnecting", text);
    } else {
      Json m = Json::object();
      m["type"] = "error";
      m["sessionId"] = id;
      m["message"] = text;
      send(channel, m);
    }
  };

  while (!stop.stop_requested()) {
    // Retry policy.
    milliseconds wait{0};
    // The thresholds are tested from high to low, since a count of 12 also meets the lower ones.
    // Failures without a success between them wait 4 s, 8 s, 60 s twice and 300 s seven times, and
    // the twelfth ends the session. Going on after that takes a new start.
    if (failures >= 12) {
      auto text = fmt::format(
          "Stopped after {} failed attempts. The last known cluster state is still shown. Use "
          "Retry now once the network or VPN is back.",
          failures);
      log("warn", "session", text);
      status(channel, id, "paused", text);
      return;
    }
    if (failures >= 5) {
      wait = 300s;
      auto text = fmt::format(
          "Paused after {} failed attempts. Last known cluster state is kept. Retry from the "
          "connection log when the network is back \u2014 next automatic try in {}s.",
          failures, 300);
      log("warn", "session", text);
      status(channel, id, "paused", text);
    } else if (failures >= 3) {
      wait = 60s;
      log("info", "session",
          fmt::format("Backing off {}s after {} failures (not minting a new token every second).",
                      60, failures));
      status(channel, id, "reconnecting", fmt::format("Waiting {}s before retry\u2026", 60));
    } else if (failures >= 1) {
      wait = std::min<milliseconds>(backoff, 15s);
    }
    // A false result means that a stop arrived during the wait.
    if (wait > 0ms && !env.sleep(wait, stop)) {
      return;
    }
    if (stop.stop_requested()) {
      return;
    }

    // Connect.
    if (!connected_once) {
      status(channel, id, "connecting", std::string("Starting connection..."));
    }
    log("info", "session", "Opening viewer session...");
    // Asked for anew in each round; this is how a credential refresh or an invalidated client
    // takes effect.
    auto client = k8s_client::acquire_client(cache, options.connection, sink);
    if (!client) {
      failed_attempt(client.error(), "session");
      continue;
    }

    // Probe.
    if (!skip_probe) {
      log("info", "probe", "Verifying API access (GET /api/v1/nodes?limit=1)...");
      auto limit = connected_once ? env.probe_limit_later : env.probe_limit_first;
      kube::ListOptions lo;
      lo.limit = 1;
      kube::RequestOptions ro;
      ro.timeout = limit;
      auto page = client->list("/api/v1/nodes", lo, ro);
      if (!page) {
        // A timeout points to the network and not to the credentials, so the cached client is left
        // in place.
        if (page.error().timed_out) {
          failed_attempt(fmt::format("Timed out after {}s calling the Kubernetes API. Check VPN / "
                                     "private endpoint reachability from this machine.",
                                     duration_cast<seconds>(limit).count()),
                         "probe");
          continue;
        }
        auto text = k8s_client::describe_kube_error(page.error());
        // Has to happen before the next round, which asks the same cache for a client again.
        if (k8s_client::should_invalidate_client(text)) {
          k8s_client::invalidate_client(cache, options.connection);
        }
        failed_attempt(text, "probe");
        continue;
      }
      log("info", "probe",
          fmt::format("API access confirmed (node list reachable, {} item(s) in first page)",
                      page->items.size()));
      // A successful probe ends the failure streak. Rounds that skip the probe leave the count
      // alone, and there an event from a watch clears it.
      failures = 0;
      backoff = 2s;
    }
    // The skip is good for one round only.
    skip_probe = false;

    // Watch.
    connected_once = true;
    kube::WatcherOptions node_opts;
    kube::WatcherOptions pod_opts;
    node_opts.backoff_min = pod_opts.backoff_min = env.watch_backoff;
    // The maximum is lifted with the minimum, so a watch_backoff above 30 s does not end up larger
    // than its own upper bound.
    node_opts.backoff_max = pod_opts.backoff_max = std::max(env.watch_backoff, milliseconds(30s));
    // A selector of blanks counts as none. It narrows the node watch only; pods are watched across
    // the cluster.
    auto selector = trim(options.node_selector.value_or(""));
    if (!selector.empty()) {
      log("info", "watch", "Node label selector: " + selector);
      node_opts.label_selector = selector;
    } else {
      log("info", "watch", "Watching all nodes (no label selector)");
    }
    log("info", "watch", "Starting Node and Pod watch streams...");
    // Declared outside the scope of the watch threads, which use it by reference: they are joined
    // before it is destroyed.
    EventQueue queue;
    bool restart_requested = false;
    {
      // Starts one watch thread. The client, path and options are copied into it, so it depends on
      // no local of this function but the queue.
      auto watch = [&queue, &client](const std::string& path, const kube::WatcherOptions& wo,
                                     bool pod) {
        auto started = runtime::start_thread(
            "k8s-watch", runtime::failed_sentence,
            [&queue, client = *client, path, wo, pod](std::stop_token st) {
              kube::run_watcher(
                  client, path, wo,
                  [&](kube::WatcherEvent&& ev) {
                    // The lock covers just the push, and the event is moved in, so the two watch
                    // threads hardly hold each other up.
                    std::lock_guard lock(queue.mu);
                    queue.items.push_back(StreamItem{pod, std::move(ev)});
                    queue.cv.notify_all();
                    return true;
                  },
                  st);
            },
            [](const char*) noexcept {});
        if (!started) {
          runtime::raise(started.error());
        }
        return std::move(*started);
      };
      runtime::Thread nodes_thread = watch("/api/v1/nodes", node_opts, false);
      runtime::Thread pods_thread = watch("/api/v1/pods", pod_opts, true);
      status(channel, id, "watching", std::string("Connected \u2014 watching cluster state"));
      log("info", "watch", "Watch streams active");
      auto watch_started_at = steady_clock::now();
      auto next_tick = watch_started_at + env.tick;
      auto refresh_at = watch_started_at + refresh_every;
      // Starts true so that a new connection sends a snapshot at its first allowed tick, even if
      // no event has come in.
      bool dirty = true;
      bool reconnect_notice = false;
      // Counts errors in a row over both streams together; a good event from either one sets it
      // back to 0.
      std::uint32_t stream_errors = 0;
      while (!restart_requested) {
        std::deque<StreamItem> items;
        {
          std::unique_lock lock(queue.mu);
          // Wakes for events, for the next tick or refresh, whichever is earlier, or for a stop.
          // The batch can be empty after a timeout, and the checks below still have to run.
          queue.cv.wait_until(lock, stop, std::min(next_tick, refresh_at),
                              [&] { return !queue.items.empty(); });
          // Takes the whole batch at once, so the events are processed without the lock and the
          // watch threads can keep pushing.
          items.swap(queue.items);
        }
        // Returning from here destroys the two thread objects, which stops and joins them.
        if (stop.stop_requested()) {
          return;
        }
        for (auto& item : items) {
          if (item.event.kind == kube::WatcherEventKind::error) {
            stream_errors = stream_errors == std::numeric_limits<std::uint32_t>::max()
                                ? stream_errors
                                : stream_errors + 1;
            auto text = fmt::format("{} watch: {}", item.pod ? "pod" : "node",
                                    k8s_client::describe_kube_error(item.event.error));
            auto now = steady_clock::now();
            // The same text is logged again only after 30 s. Just the latest warning is
            // remembered, and across restarts too, so two alternating texts are both logged each
            // time.
            if (!last_warning || last_warning->first != text || now - last_warning->second >= 30s) {
              log("warn", "watch", text);
              last_warning = std::pair{text, now};
            }
            // One status per interruption; the flag is cleared once a good event arrives.
            if (!reconnect_notice) {
              reconnect_notice = true;
              status(channel, id, "reconnecting",
                     std::string("Watch dropped \u2014 retrying on the same connection\u2026"));
            }
            // The fourth error in a row gives up on these streams. This break leaves the item loop
            // only, so the flag is tested again after it.
            if (stream_errors >= 4) {
              restart_requested = true;
              break;
            }
            continue;
          }
          if (item.pod) {
            apply_pod_event(model, item.event);
          } else {
            apply_node_event(model, item.event);
          }
          // An event that got through proves that the connection works, so the stream errors, the
          // failure count and the backoff all start over.
          dirty = true;
          stream_errors = 0;
          failures = 0;
          backoff = 2s;
          if (reconnect_notice) {
            // No message is passed, which replaces the "Watch dropped" text with null.
            status(channel, id, "watching", std::nullopt);
            reconnect_notice = false;
          }
        }
        if (restart_requested) {
          break;
        }
        auto now = steady_clock::now();
        // Leaves the watch without setting restart_requested, so a planned refresh is not counted
        // as a failure and the next round does a full probe.
        if (now >= refresh_at) {
          log("info", "session", "Refreshing client credentials (token / kubeconfig exec)...");
          break;
        }
        if (now >= next_tick) {
          // Counted from now and not from the previous tick, so a slow round is not followed by a
          // burst of catch-up ticks. Fifty events within one tick lead to one snapshot.
          next_tick = now + env.tick;
          bool both_listed = model.nodes_listed && model.pods_listed;
          // Holds back the first snapshot until nodes and pods are both listed, so the page does
          // not see nodes without their pods. After first_list_wait it is sent with what there is.
          // dirty stays true meanwhile, and after a reconnect the flags are already set.
          if (!both_listed && now - watch_started_at < env.first_list_wait) {
            continue;
          }
          if (dirty) {
            ++revision;
            send(channel, model.build_snapshot(id, revision));
            dirty = false;
          }
        }
      }
      // Leaving the scope stops and joins both watch threads; the model stays.
    }
    if (restart_requested) {
      log("info", "watch", "Restarting watch streams after repeated stream errors");
      // Counted as a failure, so the next round waits, but backoff is not doubled as it is in
      // failed_attempt.
      failures = failures == std::numeric_limits<std::uint32_t>::max() ? failures : failures + 1;
      // The first two restarts in a row reopen the streams without a probe. At the third the count
      // is 3, which brings the 60 s wait and a probe that shows whether the API still answers.
      if (failures < 3) {
        skip_probe = true;
      }
    }
  }
}

}  // namespace nebrix::k8s_viewer_service
