/*
 * Builds the list of objects tied to one Kubernetes workload, and the detail card of a single
 * object. For the list, workload_related fetches the workload, gathers PodRef entries from its
 * owners, its pod spec and the objects in the namespace that point at its pods, folds duplicates
 * with merge, then runs lookup on each result for existence, age and summary. For the card,
 * related_preview fetches one object and passes it to preview_of, which does no I/O. Both routes
 * turn a kind into a request path through api_of_kind and object_path. The command handlers at the
 * end only read arguments, acquire a client and call these functions.
 */
#include "brookvault/k8s_related_service.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "app_state.hpp"
#include "args.hpp"
#include "brookvault/k8s_resources.hpp"
#include "command_table.hpp"
#include "platform/kube/kubeconfig.hpp"

namespace nebrix::k8s_related_service {
namespace {

using k8s_resources::at;
using k8s_resources::opt_str;
using k8s_resources::str;

// Both pointers refer to string literals from the table below, so an Api can be copied freely and
// outlives any request.
struct Api {
  const char* group_version;
  const char* plural;
  // The default lets table rows leave this out; PriorityClass is the row that sets it to false,
  // because it is cluster-scoped.
  bool namespaced = true;
};

// Exact, case-sensitive search by Kubernetes kind. "Pod" has no row, so workload_related builds
// that Api itself. A new row makes the kind fetchable by lookup and related_preview, but summarize
// and preview_of each need their own branch before they have anything specific to say about it.
std::optional<Api> api_of_kind(std::string_view kind) {
  static const std::vector<std::pair<std::string_view, Api>> table = {
      {"ConfigMap", {"v1", "configmaps"}},
      {"Secret", {"v1", "secrets"}},
      {"ServiceAccount", {"v1", "serviceaccounts"}},
      {"PersistentVolumeClaim", {"v1", "persistentvolumeclaims"}},
      {"Service", {"v1", "services"}},
      {"PriorityClass", {"scheduling.k8s.io/v1", "priorityclasses", false}},
      {"Ingress", {"networking.k8s.io/v1", "ingresses"}},
      {"HorizontalPodAutoscaler", {"autoscaling/v2", "horizontalpodautoscalers"}},
      {"PodDisruptionBudget", {"policy/v1", "poddisruptionbudgets"}},
      {"Deployment", {"apps/v1", "deployments"}},
      {"ReplicaSet", {"apps/v1", "replicasets"}},
      {"StatefulSet", {"apps/v1", "statefulsets"}},
      {"DaemonSet", {"apps/v1", "daemonsets"}},
      {"Job", {"batch/v1", "jobs"}},
      {"CronJob", {"batch/v1", "cronjobs"}},
  };
  for (const auto& [k, api] : table) {
    if (k == kind) {
      return api;
    }
  }
  return std::nullopt;
}

// For a cluster-scoped kind the namespace is dropped here, whatever the caller passed. This is why
// merge can give PriorityClass an empty namespace and lookup can still pass it on unchanged.
std::string object_path(const Api& api, const std::string& ns, const std::string& name) {
  return kube::collection_path(api.group_version, api.plural,
                               api.namespaced ? std::optional<std::string>(ns) : std::nullopt) +
         "/" + kube::encode_component(name);
}

// Wraps the text in double quotes and puts a backslash before quotes and backslashes inside it, so
// the end of a name stays visible in a usage label: a"b becomes "a\"b".
std::string quote_text(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
    }
    out += c;
  }
  return out + "\"";
}

// Only a real JSON true counts. A missing member, or the string "true", gives false, so a
// reference without "optional" is treated as required.
bool flag(const Json& j, std::string_view key) {
  const auto& v = at(j, key);
  return v.is_boolean() && v.get<bool>();
}

// Gives 0 for anything that is not an integer. That suits status counters, which Kubernetes often
// omits while they are zero; use opt_num where absent and zero must be told apart.
std::int64_t num(const Json& j, std::string_view key) {
  const auto& v = at(j, key);
  return v.is_number_integer() ? v.get<std::int64_t>() : 0;
}

std::optional<std::int64_t> opt_num(const Json& j, std::string_view key) {
  const auto& v = at(j, key);
  if (v.is_number_integer()) {
    return v.get<std::int64_t>();
  }
  return std::nullopt;
}

// Gives an empty map for anything but an object. Values that are not strings are kept as their
// JSON text, so a number 5 becomes "5" instead of throwing in get<std::string>().
std::map<std::string, std::string> string_map(const Json& j) {
  std::map<std::string, std::string> out;
  if (j.is_object()) {
    for (const auto& [k, v] : j.items()) {
      out[k] = v.is_string() ? v.get<std::string>() : v.dump();
    }
  }
  return out;
}

// Falls back to the generateName prefix when the object has no final name.
std::string object_name(const Json& obj) {
  const auto& m = at(obj, "metadata");
  if (auto n = opt_str(m, "name")) {
    return *n;
  }
  return str(m, "generateName");
}

std::size_t entries(const Json& j) { return j.is_object() ? j.size() : 0; }

// Adds a plain "s" for every count except 1, zero included: "1 key", "0 keys", "3 keys". Nouns
// with an irregular plural don't fit.
std::string plural(std::size_t n, std::string_view noun) {
  return std::to_string(n) + " " + std::string(noun) + (n == 1 ? "" : "s");
}

std::string joined(const std::vector<std::string>& v) {
  return fmt::format("{}", fmt::join(v, ", "));
}

}  // namespace

// The spelling matters beyond display: workload_related uses the result as the key for api_of_kind
// and compares it with the kind in an autoscaler's scaleTargetRef.
std::string display_name(WorkloadKind kind) {
  switch (kind) {
    case WorkloadKind::deployment:
      return "Deployment";
    case WorkloadKind::pod:
      return "Pod";
    case WorkloadKind::replica_set:
      return "ReplicaSet";
    case WorkloadKind::daemon_set:
      return "DaemonSet";
    case WorkloadKind::stateful_set:
      return "StatefulSet";
    case WorkloadKind::job:
      return "Job";
    case WorkloadKind::cron_job:
      return "CronJob";
  }
  // Reached only by a value outside the declared enumerators.
  return "";
}

// Filters owner references down to these six kinds. Each has a row in api_of_kind, so an owner
// that gets through can also be looked up; other owners, such as custom resources, are left out of
// the list.
std::optional<std::string> owner_kind(std::string_view kind) {
  for (const char* k : {"Job", "CronJob", "DaemonSet", "Deployment", "ReplicaSet", "StatefulSet"}) {
    if (kind == k) {
      return std::string(k);
    }
  }
  return std::nullopt;
}

// Reads metadata.labels of the pod template, not of the workload itself, since Services and
// disruption budgets select pods by the labels the pods carry.
std::map<std::string, std::string> template_labels(const Json& pod_template) {
  return string_map(at(at(pod_template, "metadata"), "labels"));
}

bool selector_matches(const std::map<std::string, std::string>& selector,
                      const std::map<std::string, std::string>& labels) {
  // Without this check the loop would have nothing to reject and an empty selector would match
  // everything; a Service with no selector would then be listed for every workload.
  if (selector.empty()) {
    return false;
  }
  // Every selector pair must be among the labels, while extra labels do no harm: {app=web} matches
  // {app=web, tier=front}, but {app=web, tier=front} does not match {app=web}.
  for (const auto& [k, v] : selector) {
    auto it = labels.find(k);
    if (it == labels.end() || it->second != v) {
      return false;
    }
  }
  return true;
}

// Walks a pod spec and emits one entry per reference, duplicates included. A Secret that serves as
// a volume and in envFrom yields two entries with different usages, which merge later joins into
// one object. The order of the walk decides the order of the final list.
std::vector<PodRef> collect_pod_refs(const Json& spec) {
  std::vector<PodRef> out;
  auto add = [&](const char* kind, const std::optional<std::string>& name, std::string usage,
                 bool optional) {
    // Most of the calls below probe for a source that a given volume or variable doesn't have; a
    // missing or empty name ends here and adds nothing.
    if (name && !name->empty()) {
      out.push_back(PodRef{kind, *name, std::move(usage), "uses", optional});
    }
  };
  // serviceAccount is the deprecated alias of serviceAccountName. The alias is read only when the
  // newer field is null or absent; an empty serviceAccountName does not fall back, and add then
  // drops it.
  auto sa = at(spec, "serviceAccountName").is_null() ? opt_str(spec, "serviceAccount")
                                                     : opt_str(spec, "serviceAccountName");
  add("ServiceAccount", sa, "pod identity", false);
  add("PriorityClass", opt_str(spec, "priorityClassName"), "priority class", false);
  if (const auto& ips = at(spec, "imagePullSecrets"); ips.is_array()) {
    for (const auto& s : ips) {
      add("Secret", opt_str(s, "name"), "image pull secret", false);
    }
  }
  if (const auto& vols = at(spec, "volumes"); vols.is_array()) {
    // A volume normally has one source, so of the probes below usually one adds an entry. The name
    // sits under a different member for each source: "name" for configMap, "secretName" for
    // secret, "claimName" for a claim.
    for (const auto& v : vols) {
      std::string label = "volume " + quote_text(str(v, "name"));
      const auto& cm = at(v, "configMap");
      add("ConfigMap", opt_str(cm, "name"), label, flag(cm, "optional"));
      const auto& sec = at(v, "secret");
      add("Secret", opt_str(sec, "secretName"), label, flag(sec, "optional"));
      add("PersistentVolumeClaim", opt_str(at(v, "persistentVolumeClaim"), "claimName"), label,
          false);
      add("Secret", opt_str(at(at(v, "csi"), "nodePublishSecretRef"), "name"), label + " (CSI)",
          false);
      // A projected volume combines several sources, so it can add many entries under one volume
      // label. Here a secret is named by "name", unlike the "secretName" of a plain secret volume.
      if (const auto& srcs = at(at(v, "projected"), "sources"); srcs.is_array()) {
        for (const auto& s : srcs) {
          const auto& pcm = at(s, "configMap");
          add("ConfigMap", opt_str(pcm, "name"), label + " (projected)", flag(pcm, "optional"));
          const auto& ps = at(s, "secret");
          add("Secret", opt_str(ps, "name"), label + " (projected)", flag(ps, "optional"));
        }
      }
    }
  }
  // Init containers come first, so their usages precede those of the regular containers in the
  // merged object.
  for (auto [key, prefix] :
       {std::pair{"initContainers", "init container "}, std::pair{"containers", "container "}}) {
    const auto& cs = at(spec, key);
    if (!cs.is_array()) {
      continue;
    }
    for (const auto& c : cs) {
      std::string label = prefix + quote_text(str(c, "name"));
      if (const auto& ef = at(c, "envFrom"); ef.is_array()) {
        for (const auto& e : ef) {
          const auto& cmr = at(e, "configMapRef");
          add("ConfigMap", opt_str(cmr, "name"), label + " envFrom", flag(cmr, "optional"));
          const auto& sr = at(e, "secretRef");
          add("Secret", opt_str(sr, "name"), label + " envFrom", flag(sr, "optional"));
        }
      }
      if (const auto& env = at(c, "env"); env.is_array()) {
        for (const auto& e : env) {
          const auto& vf = at(e, "valueFrom");
          // A variable with a literal value, or none, has no valueFrom and refers to no object.
          if (!vf.is_object()) {
            continue;
          }
          const auto& ck = at(vf, "configMapKeyRef");
          // The usage names both the variable and the key, so two variables that read different
          // keys of one ConfigMap stay two usages after merge, for example: container "api" env
          // HOST → key "host".
          add("ConfigMap", opt_str(ck, "name"),
              label + " env " + str(e, "name") + " \u2192 key " + quote_text(str(ck, "key")),
              flag(ck, "optional"));
          const auto& sk = at(vf, "secretKeyRef");
          add("Secret", opt_str(sk, "name"),
              label + " env " + str(e, "name") + " \u2192 key " + quote_text(str(sk, "key")),
              flag(sk, "optional"));
        }
      }
    }
  }
  return out;
}

// Folds references to the same object into one RelatedObject, in order of first appearance. Two
// refs to Secret "db", one from an optional envFrom and one from a required volume, give one entry
// with two usages and optional = false. The fields that need a request are left unset for
// workload_related to fill.
std::vector<RelatedObject> merge(const std::vector<PodRef>& refs, const std::string& ns) {
  std::vector<RelatedObject> out;
  // Maps the key to a position in out rather than to a pointer, because push_back may move the
  // elements.
  std::map<std::string, std::size_t> index;
  for (const auto& r : refs) {
    // The relation is part of the key, so an object that is both used by the pods and points at
    // them would keep two entries.
    auto key = r.kind + "|" + r.relation + "|" + r.name;
    if (auto it = index.find(key); it != index.end()) {
      auto& e = out[it->second];
      if (std::find(e.usages.begin(), e.usages.end(), r.usage) == e.usages.end()) {
        e.usages.push_back(r.usage);
      }
      // Stays optional only while every reference is; a single required one makes the object
      // required.
      e.optional = e.optional && r.optional;
      continue;
    }
    index[key] = out.size();
    RelatedObject o;
    o.kind = r.kind;
    o.name = r.name;
    o.relation = r.relation;
    // PriorityClass is the one cluster-scoped kind that can turn up here; all other refs are in
    // the workload's own namespace.
    o.namespace_ = r.kind == "PriorityClass" ? "" : ns;
    // Built from the same three parts as the merge key, so it is unique within one result.
    o.uid = r.relation + "/" + r.kind + "/" + r.name;
    o.usages = {r.usage};
    o.optional = r.optional;
    out.push_back(std::move(o));
  }
  return out;
}

// Picks a one-line text by kind. Missing members fall back to defaults or zero counts rather than
// failing, and nullopt means there is nothing to show: an unknown kind, a CronJob without spec, or
// a ServiceAccount with neither role nor secrets.
std::optional<std::string> summarize(const std::string& kind, const Json& o) {
  const auto& spec = at(o, "spec");
  const auto& st = at(o, "status");
  if (kind == "ConfigMap") {
    return plural(entries(at(o, "data")) + entries(at(o, "binaryData")), "key");
  }
  if (kind == "Secret") {
    return str(o, "type", "Opaque") + " \u00b7 " +
           plural(entries(at(o, "data")) + entries(at(o, "stringData")), "key");
  }
  if (kind == "ServiceAccount") {
    const auto& ann = at(at(o, "metadata"), "annotations");
    // This annotation ties the account to an AWS IAM role on EKS; it takes precedence over the
    // secret count.
    if (auto arn = opt_str(ann, "eks.amazonaws.com/role-arn")) {
      return "role-arn: " + *arn;
    }
    if (const auto& s = at(o, "secrets"); s.is_array() && !s.empty()) {
      return plural(s.size(), "secret");
    }
    return std::nullopt;
  }
  if (kind == "PersistentVolumeClaim") {
    if (!st.is_object()) {
      return std::string("Unknown");
    }
    std::string out = str(st, "phase", "Unknown");
    if (auto cap = k8s_resources::quantity_str(at(st, "capacity"), "storage")) {
      out += " \u00b7 " + *cap;
    }
    return out;
  }
  if (kind == "PriorityClass") {
    return "value " + std::to_string(num(o, "value"));
  }
  // Type first, then the ports, for example "ClusterIP · 80/TCP, 443/TCP". ClusterIP and TCP are
  // the defaults Kubernetes itself uses for these fields.
  if (kind == "Service") {
    std::string out = str(spec, "type", "ClusterIP");
    std::vector<std::string> ports;
    if (const auto& ps = at(spec, "ports"); ps.is_array()) {
      for (const auto& p : ps) {
        ports.push_back(std::to_string(num(p, "port")) + "/" + str(p, "protocol", "TCP"));
      }
    }
    if (!ports.empty()) {
      out += " \u00b7 " + joined(ports);
    }
    return out;
  }
  if (kind == "Ingress") {
    std::vector<std::string> hosts;
    if (const auto& rules = at(spec, "rules"); rules.is_array()) {
      for (const auto& r : rules) {
        if (auto h = opt_str(r, "host")) {
          hosts.push_back(*h);
        }
      }
    }
    return hosts.empty() ? std::string("no host rules") : joined(hosts);
  }
  if (kind == "HorizontalPodAutoscaler") {
    return fmt::format("{} now, {} desired", num(st, "currentReplicas"),
                       num(st, "desiredReplicas"));
  }
  if (kind == "PodDisruptionBudget") {
    return fmt::format("{} disruption(s) allowed", num(st, "disruptionsAllowed"));
  }
  // Ready comes from status and the target from spec, for example "2/3 ready". A DaemonSet has no
  // replica count in its spec, so the next branch takes both numbers from status.
  if (kind == "Deployment" || kind == "ReplicaSet" || kind == "StatefulSet") {
    return fmt::format("{}/{} ready", num(st, "readyReplicas"), num(spec, "replicas"));
  }
  if (kind == "DaemonSet") {
    return fmt::format("{}/{} ready", num(st, "numberReady"), num(st, "desiredNumberScheduled"));
  }
  if (kind == "Job") {
    return fmt::format("{} succeeded, {} failed", num(st, "succeeded"), num(st, "failed"));
  }
  if (kind == "CronJob") {
    if (!spec.is_object()) {
      return std::nullopt;
    }
    return str(spec, "schedule");
  }
  return std::nullopt;
}

// Fetches one object and reports the result as data, so a single failure can't abort the caller's
// loop. The status starts as not_checked and stays so for an unsupported kind or a failed request,
// with the reason in error.
LookupOutcome lookup(const Client& client, const std::string& kind, const std::string& ns,
                     const std::string& name) {
  LookupOutcome out;
  auto api = api_of_kind(kind);
  if (!api) {
    out.error = "unsupported kind";
    return out;
  }
  auto obj = client.get_json(object_path(*api, ns, name));
  if (!obj) {
    // Only the API server's own "NotFound" answer proves that the object is missing. A timeout or
    // a denied request proves nothing about it and must not be reported as missing.
    if (obj.error().kind == kube::ErrorKind::api && obj.error().reason == "NotFound") {
      out.status = LookupStatus::not_found;
      return out;
    }
    out.error = k8s_client::describe_kube_error(obj.error());
    return out;
  }
  out.status = LookupStatus::found;
  out.age = k8s_resources::age_seconds(at(*obj, "metadata"));
  out.summary = summarize(kind, *obj);
  return out;
}

// Fails only when the workload can't be fetched or has no pod spec. Problems with related objects
// show up as a shorter list or in the lookup_error of an entry.
std::expected<std::vector<RelatedObject>, std::string> workload_related(const Client& client,
                                                                        WorkloadKind kind,
                                                                        const std::string& ns,
                                                                        const std::string& name) {
  auto display = display_name(kind);
  // The other six display names all have a row in api_of_kind, so the dereference has a value for
  // every declared kind. A new WorkloadKind needs its row there first.
  Api api = kind == WorkloadKind::pod ? Api{"v1", "pods"} : *api_of_kind(display);
  auto obj = client.get_json(object_path(api, ns, name));
  if (!obj) {
    return std::unexpected(k8s_client::describe_kube_error(obj.error()));
  }
  // Will point at a node of the fetched JSON, so obj has to stay alive until collect_pod_refs has
  // run.
  const Json* pod_spec = nullptr;
  std::map<std::string, std::string> labels;
  const auto& spec = at(*obj, "spec");
  // The pod spec sits at a different depth for each kind: spec for a Pod,
  // spec.jobTemplate.spec.template.spec for a CronJob, and spec.template.spec for the others. The
  // labels must come from the same level, because they are matched against pod selectors.
  if (kind == WorkloadKind::pod) {
    if (spec.is_object()) {
      pod_spec = &spec;
    }
    labels = string_map(at(at(*obj, "metadata"), "labels"));
  } else if (kind == WorkloadKind::cron_job) {
    const auto& tpl = at(at(at(spec, "jobTemplate"), "spec"), "template");
    if (at(tpl, "spec").is_object()) {
      pod_spec = &at(tpl, "spec");
    }
    labels = template_labels(tpl);
  } else {
    const auto& tpl = at(spec, "template");
    if (at(tpl, "spec").is_object()) {
      pod_spec = &at(tpl, "spec");
    }
    labels = template_labels(tpl);
  }
  if (!pod_spec) {
    return std::unexpected(display + " has no pod template");
  }
  std::vector<PodRef> refs;
  // Lists direct owners only: for a Pod made by a Deployment this gives the ReplicaSet, not the
  // Deployment.
  if (const auto& owners = at(at(*obj, "metadata"), "ownerReferences"); owners.is_array()) {
    for (const auto& o : owners) {
      if (auto k = owner_kind(str(o, "kind"))) {
        refs.push_back(PodRef{*k, str(o, "name"), "owns this object", "ownedBy", false});
      }
    }
  }
  auto pod_refs = collect_pod_refs(*pod_spec);
  refs.insert(refs.end(), pod_refs.begin(), pod_refs.end());

  // A failed list request counts as an empty list. An account that may not list one kind, say
  // disruption budgets, still gets the rest of the result.
  auto list = [&](const char* gv, const char* plural_name) -> std::vector<Json> {
    auto page = client.list(kube::collection_path(gv, plural_name, ns), {});
    return page ? std::move(page->items) : std::vector<Json>{};
  };
  // Names of the Services that select these pods. Ingresses reach pods through Services, so this
  // has to be filled before the Ingress step.
  std::vector<std::string> matched;
  for (const auto& svc : list("v1", "services")) {
    if (selector_matches(string_map(at(at(svc, "spec"), "selector")), labels)) {
      refs.push_back(PodRef{"Service", object_name(svc), "selects these pods", "usedBy", false});
      matched.push_back(object_name(svc));
    }
  }
  // With no matching Service no Ingress can match either, so the request is skipped.
  if (!matched.empty()) {
    for (const auto& ing : list("networking.k8s.io/v1", "ingresses")) {
      const auto& ispec = at(ing, "spec");
      if (!ispec.is_object()) {
        continue;
      }
      std::vector<std::string> names;
      // Keeps a backend only if it names a matched Service, and only once, so an Ingress with ten
      // paths to "web" reads "routes to web".
      auto consider = [&](const Json& backend) {
        auto n = opt_str(at(backend, "service"), "name");
        if (n && std::find(matched.begin(), matched.end(), *n) != matched.end() &&
            std::find(names.begin(), names.end(), *n) == names.end()) {
          names.push_back(*n);
        }
      };
      consider(at(ispec, "defaultBackend"));
      if (const auto& rules = at(ispec, "rules"); rules.is_array()) {
        for (const auto& r : rules) {
          if (const auto& paths = at(at(r, "http"), "paths"); paths.is_array()) {
            for (const auto& p : paths) {
              consider(at(p, "backend"));
            }
          }
        }
      }
      if (!names.empty()) {
        refs.push_back(
            PodRef{"Ingress", object_name(ing), "routes to " + joined(names), "usedBy", false});
      }
    }
  }
  for (const auto& hpa : list("autoscaling/v2", "horizontalpodautoscalers")) {
    const auto& hspec = at(hpa, "spec");
    if (!hspec.is_object()) {
      continue;
    }
    const auto& target = at(hspec, "scaleTargetRef");
    // The target is compared by kind and name; the namespace needs no check, since an autoscaler
    // scales objects in its own namespace and the list covers only ns.
    if (str(target, "kind") == display && str(target, "name") == name) {
      // minReplicas may be absent, and then only the upper bound is shown: "scales 2–5" against
      // "scales up to 5".
      auto min = opt_num(hspec, "minReplicas");
      auto usage = min ? fmt::format("scales {}\u2013{}", *min, num(hspec, "maxReplicas"))
                       : fmt::format("scales up to {}", num(hspec, "maxReplicas"));
      refs.push_back(PodRef{"HorizontalPodAutoscaler", object_name(hpa), usage, "usedBy", false});
    }
  }
  for (const auto& pdb : list("policy/v1", "poddisruptionbudgets")) {
    if (selector_matches(string_map(at(at(at(pdb, "spec"), "selector"), "matchLabels")), labels)) {
      refs.push_back(
          PodRef{"PodDisruptionBudget", object_name(pdb), "covers these pods", "usedBy", false});
    }
  }
  // Merging before the lookups means one request per distinct object, however often the pod spec
  // mentions it.
  auto merged = merge(refs, ns);
  // Requests run one after another, so the time taken grows with the length of the list. Objects
  // found by listing above are fetched again here, like the rest.
  for (auto& e : merged) {
    auto outcome = lookup(client, e.kind, e.namespace_, e.name);
    // Three outcomes: true, false for a confirmed absence, and nullopt when the lookup could not
    // tell.
    e.exists = outcome.status == LookupStatus::found       ? std::optional<bool>(true)
               : outcome.status == LookupStatus::not_found ? std::optional<bool>(false)
                                                           : std::nullopt;
    e.lookup_error = outcome.error;
    e.age_seconds = outcome.age;
    e.summary = outcome.summary;
  }
  return merged;
}

// ---- Preview -----------------------------------------------------------------------------------

std::string int_or_string(const Json& value) { return k8s_resources::int_or_string(value); }

// Adds a "Selector" fact such as "app=web, tier=front", in key order because string_map returns a
// sorted map. Adds nothing when matchLabels is absent or empty.
void push_selector(RelatedPreview& preview, const Json& selector) {
  if (!selector.is_object()) {
    return;
  }
  std::vector<std::string> parts;
  for (const auto& [k, v] : string_map(at(selector, "matchLabels"))) {
    parts.push_back(k + "=" + v);
  }
  if (!parts.empty()) {
    preview.facts.push_back({"Selector", joined(parts)});
  }
}

namespace {

// Decides whether decoded Secret bytes can be shown as text. The lead byte gives the sequence
// length, the following bytes add six bits each, and the finished code point is range-checked. An
// empty string is valid.
bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80             ? 1
                      : (c & 0xE0) == 0xC0 ? 2
                      : (c & 0xF0) == 0xE0 ? 3
                      : (c & 0xF8) == 0xF0 ? 4
                                           : 0;
    // A length of 0 marks a byte that can't start a sequence; the second test catches a sequence
    // cut off by the end of the input, before the loop below would read past it.
    if (len == 0 || i + len > s.size()) {
      return false;
    }
    // The shift leaves only the payload bits of the lead byte. For E2 82 AC, len is 3 and the mask
    // 0x0F, so cp goes from 0x2 to 0x82 to 0x20AC, the euro sign.
    std::uint32_t cp = len == 1 ? c : (c & (0x7F >> len));
    for (std::size_t k = 1; k < len; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) {
        return false;
      }
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Smallest code point allowed for each length, indexed by len. It rejects overlong forms: C0
    // 80 decodes to 0, which is below 0x80. Surrogates and values above 0x10FFFF are refused as
    // well.
    static constexpr std::uint32_t mins[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < mins[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += len;
  }
  return true;
}

std::string binary_text(std::size_t n) {
  return "<" + std::to_string(n) + " bytes of binary data>";
}

std::string replicas_fact(const Json& o) {
  return fmt::format("{} ready / {} desired", num(at(o, "status"), "readyReplicas"),
                     num(at(o, "spec"), "replicas"));
}

}  // namespace

// Fills the common fields for any kind, then adds facts and data by kind. An unknown kind is no
// error here and just yields a card without facts. The one failure is a Secret value that can't be
// decoded.
std::expected<RelatedPreview, std::string> preview_of(const RelatedPreviewRequest& request,
                                                      const Json& o) {
  RelatedPreview p;
  p.kind = request.kind;
  p.name = request.name;
  p.namespace_ = request.namespace_;
  const auto& meta = at(o, "metadata");
  p.age_seconds = k8s_resources::age_seconds(meta);
  p.labels = string_map(at(meta, "labels"));
  p.annotations = string_map(at(meta, "annotations"));
  const auto& spec = at(o, "spec");
  const auto& st = at(o, "status");
  // An absent reveal means false.
  const bool reveal = request.reveal.value_or(false);
  auto fact = [&](std::string label, std::string value) {
    p.facts.push_back({std::move(label), std::move(value)});
  };
  auto bool_text = [](bool b) { return std::string(b ? "true" : "false"); };
  const auto& k = request.kind;
  if (k == "ConfigMap") {
    fact("Keys", std::to_string(entries(at(o, "data")) + entries(at(o, "binaryData"))));
    if (flag(o, "immutable")) {
      fact("Immutable", "true");
    }
    if (const auto& d = at(o, "data"); d.is_object()) {
      for (const auto& [key, v] : d.items()) {
        std::string text = v.is_string() ? v.get<std::string>() : v.dump();
        p.data.push_back(RelatedDataEntry{key, text, text.size(), false});
      }
    }
    if (const auto& bd = at(o, "binaryData"); bd.is_object()) {
      for (const auto& [key, v] : bd.items()) {
        // Binary values are shown as a placeholder with their decoded size. One that can't be
        // decoded is counted as 0 bytes, while the Secret branch fails the whole preview in that
        // case.
        auto bytes = kube::base64_decode(v.is_string() ? v.get<std::string>() : "");
        auto n = bytes ? bytes->size() : 0;
        p.data.push_back(RelatedDataEntry{key, binary_text(n), n, true});
      }
    }
  } else if (k == "Secret") {
    fact("Type", str(o, "type", "Opaque"));
    fact("Keys", std::to_string(entries(at(o, "data")) + entries(at(o, "stringData"))));
    if (flag(o, "immutable")) {
      fact("Immutable", "true");
    }
    // Set even for a Secret without entries: it tells how the card was made, not whether a value
    // was hidden.
    p.redacted = !reveal;
    if (const auto& d = at(o, "data"); d.is_object()) {
      for (const auto& [key, v] : d.items()) {
        // Decoding happens even without reveal, because the size and the binary flag are reported
        // either way.
        auto bytes = kube::base64_decode(v.is_string() ? v.get<std::string>() : "");
        if (!bytes) {
          return std::unexpected("Secret data \"" + key + "\" is not valid Base64");
        }
        bool binary = !valid_utf8(*bytes);
        // The redaction test comes first, so without reveal the text is the same for binary and
        // readable values.
        std::string shown = !reveal  ? std::string("<redacted \u2014 use Reveal>")
                            : binary ? binary_text(bytes->size())
                                     : *bytes;
        p.data.push_back(RelatedDataEntry{key, shown, bytes->size(), binary});
      }
    }
  } else if (k == "ServiceAccount") {
    // Shown only when set explicitly, since an absent field is not the same as false for this
    // setting.
    if (at(o, "automountServiceAccountToken").is_boolean()) {
      fact("Automount token", bool_text(flag(o, "automountServiceAccountToken")));
    }
    std::vector<std::string> names;
    if (const auto& s = at(o, "secrets"); s.is_array()) {
      for (const auto& ref : s) {
        if (auto n = opt_str(ref, "name")) {
          names.push_back(*n);
        }
      }
    }
    if (!names.empty()) {
      fact("Secrets", joined(names));
    }
  } else if (k == "PersistentVolumeClaim") {
    if (st.is_object()) {
      if (auto ph = opt_str(st, "phase")) {
        fact("Phase", *ph);
      }
      if (auto cap = k8s_resources::quantity_str(at(st, "capacity"), "storage")) {
        fact("Capacity", *cap);
      }
    }
    if (spec.is_object()) {
      if (auto sc = opt_str(spec, "storageClassName")) {
        fact("StorageClass", *sc);
      }
      if (auto v = opt_str(spec, "volumeName")) {
        fact("Volume", *v);
      }
      if (const auto& am = at(spec, "accessModes"); am.is_array()) {
        std::vector<std::string> modes;
        for (const auto& m : am) {
          modes.push_back(m.is_string() ? m.get<std::string>() : m.dump());
        }
        fact("Access modes", joined(modes));
      }
    }
  } else if (k == "PriorityClass") {
    fact("Value", std::to_string(num(o, "value")));
    if (at(o, "globalDefault").is_boolean()) {
      fact("Global default", bool_text(flag(o, "globalDefault")));
    }
    if (auto pp = opt_str(o, "preemptionPolicy")) {
      fact("Preemption policy", *pp);
    }
  } else if (k == "Service") {
    if (spec.is_object()) {
      fact("Type", str(spec, "type", "ClusterIP"));
      // A headless Service has the literal value "None" here, which is shown as it is.
      if (auto ip = opt_str(spec, "clusterIP")) {
        fact("Cluster IP", *ip);
      }
      std::vector<std::string> ports;
      if (const auto& ps = at(spec, "ports"); ps.is_array()) {
        for (const auto& port : ps) {
          std::string t = std::to_string(num(port, "port")) + "/" + str(port, "protocol", "TCP");
          if (auto n = opt_str(port, "name")) {
            t += " (" + *n + ")";
          }
          ports.push_back(t);
        }
      }
      if (!ports.empty()) {
        fact("Ports", joined(ports));
      }
      std::vector<std::string> sel;
      for (const auto& [sk, sv] : string_map(at(spec, "selector"))) {
        sel.push_back(sk + "=" + sv);
      }
      if (!sel.empty()) {
        fact("Selector", joined(sel));
      }
    }
  } else if (k == "Ingress") {
    if (spec.is_object()) {
      if (auto c = opt_str(spec, "ingressClassName")) {
        fact("Class", *c);
      }
      if (const auto& rules = at(spec, "rules"); rules.is_array()) {
        for (const auto& r : rules) {
          if (const auto& paths = at(at(r, "http"), "paths"); paths.is_array()) {
            for (const auto& path : paths) {
              auto svc = opt_str(at(at(path, "backend"), "service"), "name");
              fact(str(r, "host", "*") + str(path, "path"),
                   "\u2192 " + (svc ? *svc : std::string("\u2014")));
            }
          }
        }
      }
    }
    std::vector<std::string> addrs;
    if (const auto& lb = at(at(st, "loadBalancer"), "ingress"); lb.is_array()) {
      for (const auto& e : lb) {
        // A load balancer entry carries a hostname or an IP depending on the provider; the
        // hostname wins if both are set.
        if (auto h = opt_str(e, "hostname")) {
          addrs.push_back(*h);
        } else if (auto ip = opt_str(e, "ip")) {
          addrs.push_back(*ip);
        }
      }
    }
    if (!addrs.empty()) {
      fact("Address", joined(addrs));
    }
  } else if (k == "HorizontalPodAutoscaler") {
    if (spec.is_object()) {
      // An absent minReplicas is shown as 1, the Kubernetes default.
      fact("Range", fmt::format("{} \u2013 {}", opt_num(spec, "minReplicas").value_or(1),
                                num(spec, "maxReplicas")));
      const auto& t = at(spec, "scaleTargetRef");
      fact("Target", str(t, "kind") + "/" + str(t, "name"));
    }
    if (st.is_object()) {
      if (auto c = opt_num(st, "currentReplicas")) {
        fact("Current replicas", std::to_string(*c));
      }
      fact("Desired replicas", std::to_string(num(st, "desiredReplicas")));
    }
  } else if (k == "PodDisruptionBudget") {
    if (spec.is_object()) {
      // These fields hold either a count or a percentage, such as 1 or "50%", so they can't go
      // through num, which would turn the string into 0.
      if (!at(spec, "minAvailable").is_null()) {
        fact("Min available", int_or_string(at(spec, "minAvailable")));
      }
      if (!at(spec, "maxUnavailable").is_null()) {
        fact("Max unavailable", int_or_string(at(spec, "maxUnavailable")));
      }
    }
    if (st.is_object()) {
      fact("Disruptions allowed", std::to_string(num(st, "disruptionsAllowed")));
      fact("Healthy", fmt::format("{}/{}", num(st, "currentHealthy"), num(st, "desiredHealthy")));
    }
  } else if (k == "Deployment") {
    fact("Replicas", replicas_fact(o));
    if (auto s = opt_str(at(spec, "strategy"), "type")) {
      fact("Strategy", *s);
    }
    push_selector(p, at(spec, "selector"));
  } else if (k == "ReplicaSet") {
    fact("Replicas", replicas_fact(o));
    // The Deployment controller writes this annotation on the ReplicaSets it manages; a standalone
    // ReplicaSet normally lacks it.
    if (auto r = opt_str(at(meta, "annotations"), "deployment.kubernetes.io/revision")) {
      fact("Revision", *r);
    }
    push_selector(p, at(spec, "selector"));
  } else if (k == "StatefulSet") {
    fact("Replicas", replicas_fact(o));
    if (auto s = opt_str(spec, "serviceName")) {
      fact("Service name", *s);
    }
    push_selector(p, at(spec, "selector"));
  } else if (k == "DaemonSet") {
    fact("Pods", fmt::format("{} ready / {} scheduled", num(st, "numberReady"),
                             num(st, "desiredNumberScheduled")));
    push_selector(p, at(spec, "selector"));
  } else if (k == "Job") {
    fact("Result", fmt::format("{} succeeded, {} failed, {} active", num(st, "succeeded"),
                               num(st, "failed"), num(st, "active")));
    if (auto c = opt_num(spec, "completions")) {
      fact("Completions", std::to_string(*c));
    }
  } else if (k == "CronJob") {
    if (spec.is_object()) {
      fact("Schedule", str(spec, "schedule"));
      if (at(spec, "suspend").is_boolean()) {
        fact("Suspended", bool_text(flag(spec, "suspend")));
      }
    }
    if (auto t = k8s_resources::timestamp_text(at(st, "lastScheduleTime"))) {
      fact("Last scheduled", *t);
    }
  }
  // Puts a ConfigMap's text and binary entries, appended in two passes, into one order by key.
  // Facts are not sorted and keep the order in which they were added.
  std::stable_sort(
      p.data.begin(), p.data.end(),
      [](const RelatedDataEntry& a, const RelatedDataEntry& b) { return a.key < b.key; });
  return p;
}

// The kind is checked before any request. "Pod" is rejected here too, since api_of_kind has no row
// for it.
std::expected<RelatedPreview, std::string> related_preview(const Client& client,
                                                           const RelatedPreviewRequest& request) {
  auto api = api_of_kind(request.kind);
  if (!api) {
    return std::unexpected("no preview for kind '" + request.kind + "'");
  }
  auto obj = client.get_json(object_path(*api, request.namespace_, request.name));
  if (!obj) {
    return std::unexpected(k8s_client::describe_kube_error(obj.error()));
  }
  return preview_of(request, *obj);
}

namespace {

// Shared by both handlers as the name passed to the client's log sink.
constexpr const char* commands_target = "nebrix::k8s_workloads_commands";

// The client is acquired from the registry held in the application state, using the connection
// given in the call.
CommandResult workload_related_command(const Call& call) {
  NEBRIX_TRY(connection, args::required<k8s_client::ConnectionSpec>(call, "connection"));
  NEBRIX_TRY(kind, args::required<WorkloadKind>(call, "kind"));
  NEBRIX_TRY(ns, args::required<std::string>(call, "namespace"));
  NEBRIX_TRY(name, args::required<std::string>(call, "name"));
  NEBRIX_TRY(client, k8s_client::acquire_client(*call.state.k8s_clients.registry, connection,
                                                k8s_client::log_only_sink(commands_target)));
  NEBRIX_TRY(related, workload_related(client, kind, ns, name));
  return reply(related);
}

CommandResult related_preview_command(const Call& call) {
  NEBRIX_TRY(connection, args::required<k8s_client::ConnectionSpec>(call, "connection"));
  NEBRIX_TRY(request, args::required<RelatedPreviewRequest>(call, "request"));
  NEBRIX_TRY(client, k8s_client::acquire_client(*call.state.k8s_clients.registry, connection,
                                                k8s_client::log_only_sink(commands_target)));
  NEBRIX_TRY(preview, related_preview(client, request));
  return reply(preview);
}

}  // namespace

// These strings are the names under which the commands are called, so renaming one breaks its
// callers.
void register_commands(CommandTable& table) {
  table.add("k8s_workload_related", CommandKind::async, workload_related_command);
  table.add("k8s_related_preview", CommandKind::async, related_preview_command);
}

}  // namespace nebrix::k8s_related_service
