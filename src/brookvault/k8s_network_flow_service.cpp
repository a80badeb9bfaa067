/*
 * Turns Kubernetes objects into a graph that runs from an entrance through ingresses and gateways
 * to services and their pods. network_flow lists the objects, the fact functions reduce their JSON
 * to plain structs, and build_flow works on those structs without calling the cluster. Names tie
 * the parts together: ingress_targets finds the services an ingress leads to, and endpoint slices
 * or label selectors find the pods behind a service. Lanes are set last, since they depend on the
 * finished edges. flow_json then encodes the result.
 */
#include "brookvault/k8s_network_flow_service.hpp"

#include <algorithm>
#include <set>
#include <unordered_map>
#include <unordered_set>

namespace nebrix::k8s_network_flow_service {

using k8s_resources::at;
using k8s_resources::opt_str;
using k8s_resources::str;

namespace {

std::string name_of(const Json& metadata) {
  if (auto n = opt_str(metadata, "name")) {
    return *n;
  }
  return str(metadata, "generateName");
}

// A value that is not an object gives an empty map, and entries that are not strings are dropped,
// so label comparisons deal with text alone.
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

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) {
      out += sep;
    }
    out += parts[i];
  }
  return out;
}

// The number wins over the name: number 8080 gives "8080", name "http" gives "http". Callers read
// an empty text as no port.
std::string port_text(const Json& port) {
  if (at(port, "number").is_number_integer()) {
    return std::to_string(at(port, "number").get<std::int64_t>());
  }
  return str(port, "name");
}

// Keeps first-seen order, which ingress_targets relies on when it takes the front backend for its
// default label.
void push_backend(std::vector<IngBackend>& list, IngBackend b) {
  if (std::find(list.begin(), list.end(), b) == list.end()) {
    list.push_back(std::move(b));
  }
}

// "/api" with "80" gives "/api :80"; two empty texts give "/".
std::string label_of(const std::string& path, const std::string& port) {
  std::string out = path.empty() ? "/" : path;
  if (!port.empty()) {
    out += " :" + port;
  }
  return out;
}

// One target per service, and the first label wins: an ingress that sends /a and then /b to one
// service gets a single target, labelled for /a.
void push_target(std::vector<Target>& list, const std::string& service, std::string label) {
  for (const auto& t : list) {
    if (t.service == service) {
      return;
    }
  }
  list.push_back(Target{service, std::move(label)});
}

// Levenshtein distance over Unicode scalar values (UTF-8 decoded; bad bytes count as one).
std::size_t edit_distance(std::string_view a, std::string_view b) {
  auto decode = [](std::string_view s) {
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < s.size();) {
      auto c = static_cast<unsigned char>(s[i]);
      // The lead byte gives the length: 0xC3 >> 5 is 6, so two bytes; 0xE2 >> 4 is 14, so three.
      std::size_t n = c < 0x80         ? 1
                      : (c >> 5) == 6  ? 2
                      : (c >> 4) == 14 ? 3
                      : (c >> 3) == 30 ? 4
                                       : 1;
      // A sequence cut off by the end of the text is read byte by byte, which keeps s[i + k] in
      // bounds below.
      if (i + n > s.size()) {
        n = 1;
      }
      // The mask keeps the payload bits of the lead byte, and each further byte adds six. C3 A9
      // gives 3 * 64 + 41 = 233.
      char32_t cp = n == 1 ? c : (c & (0xFF >> (n + 1)));
      for (std::size_t k = 1; k < n; ++k) {
        cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
      }
      out.push_back(cp);
      i += n;
    }
    return out;
  };
  auto x = decode(a);
  auto y = decode(b);
  std::vector<std::size_t> prev(y.size() + 1);
  std::vector<std::size_t> cur(y.size() + 1);
  for (std::size_t j = 0; j <= y.size(); ++j) {
    prev[j] = j;
  }
  for (std::size_t i = 1; i <= x.size(); ++i) {
    cur[0] = i;
    for (std::size_t j = 1; j <= y.size(); ++j) {
      cur[j] =
          std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (x[i - 1] == y[j - 1] ? 0 : 1)});
    }
    // After the swap prev holds the row just finished, so the answer is read from prev. With an
    // empty x it is still the start row, and the distance is the length of y.
    std::swap(prev, cur);
  }
  return prev[y.size()];
}

}  // namespace

// ---- Facts -------------------------------------------------------------------------------------

SvcFact svc_fact(const Json& service) {
  SvcFact f;
  const auto& meta = at(service, "metadata");
  const auto& spec = at(service, "spec");
  f.name = name_of(meta);
  f.namespace_ = str(meta, "namespace");
  f.service_type = str(spec, "type", "ClusterIP");
  const auto& ports = at(spec, "ports");
  // Only the first port is kept, for the card's subtitle and for default labels.
  if (ports.is_array() && !ports.empty() && at(ports[0], "port").is_number_integer()) {
    f.first_port = std::to_string(at(ports[0], "port").get<std::int64_t>());
  }
  f.cluster_ip = str(spec, "clusterIP");
  f.selector = string_map(at(spec, "selector"));
  f.labels = string_map(at(meta, "labels"));
  // A load balancer counts as pending while its status lists no ingress entry; build_flow then
  // shows the service as degraded.
  if (f.service_type == "LoadBalancer") {
    const auto& ing = at(at(at(service, "status"), "loadBalancer"), "ingress");
    f.lb_pending = !(ing.is_array() && !ing.empty());
  }
  return f;
}

IngFact ing_fact(const Json& ingress) {
  IngFact f;
  const auto& meta = at(ingress, "metadata");
  const auto& spec = at(ingress, "spec");
  f.name = name_of(meta);
  f.namespace_ = str(meta, "namespace");
  f.labels = string_map(at(meta, "labels"));
  f.annotations = string_map(at(meta, "annotations"));
  if (const auto& rules = at(spec, "rules"); rules.is_array()) {
    for (const auto& rule : rules) {
      // A rule without a host applies to any host and is recorded as "*", which accesses_matching
      // later replaces with the load-balancer address.
      auto host = str(rule, "host", "*");
      if (std::find(f.hosts.begin(), f.hosts.end(), host) == f.hosts.end()) {
        f.hosts.push_back(host);
      }
      const auto& paths = at(at(rule, "http"), "paths");
      // The host is already recorded at this point, so a rule without paths still contributes it.
      if (!paths.is_array()) {
        continue;
      }
      for (const auto& p : paths) {
        const auto& svc = at(at(p, "backend"), "service");
        // A path can point to a resource instead of a service; it then yields no backend.
        if (!svc.is_object()) {
          continue;
        }
        auto path = str(p, "path");
        push_backend(f.backends, IngBackend{str(svc, "name"), path.empty() ? "/" : path,
                                            port_text(at(svc, "port")), host});
      }
    }
  }
  // Added after the rules, so it is the front backend only when the rules gave none.
  if (const auto& svc = at(at(spec, "defaultBackend"), "service"); svc.is_object()) {
    push_backend(f.backends, IngBackend{str(svc, "name"), "/", port_text(at(svc, "port")), "*"});
  }
  if (const auto& tls = at(spec, "tls"); tls.is_array()) {
    for (const auto& t : tls) {
      if (const auto& hosts = at(t, "hosts"); hosts.is_array()) {
        for (const auto& h : hosts) {
          f.tls_hosts.push_back(h.is_string() ? h.get<std::string>() : std::string());
        }
      }
    }
  }
  std::vector<std::string> points;
  if (const auto& lb = at(at(at(ingress, "status"), "loadBalancer"), "ingress"); lb.is_array()) {
    for (const auto& e : lb) {
      // Within one entry the hostname is preferred to the IP. If no entry has either, address
      // stays unset.
      if (auto h = opt_str(e, "hostname")) {
        points.push_back(*h);
      } else if (auto ip = opt_str(e, "ip")) {
        points.push_back(*ip);
      }
    }
  }
  if (!points.empty()) {
    f.address = join(points, ", ");
  }
  return f;
}

std::optional<SliceFact> slice_fact(const Json& slice) {
  const auto& meta = at(slice, "metadata");
  auto service = opt_str(at(meta, "labels"), "kubernetes.io/service-name");
  // The label ties a slice to its service. Without it no service could claim the slice, so
  // network_flow leaves it out.
  if (!service) {
    return std::nullopt;
  }
  SliceFact f{str(meta, "namespace"), *service, {}};
  if (const auto& eps = at(slice, "endpoints"); eps.is_array()) {
    for (const auto& e : eps) {
      const auto& ref = at(e, "targetRef");
      auto name = opt_str(ref, "name");
      // Endpoints that refer to no named pod have no node to draw, and they stay out of the ready
      // and total counts as well.
      if (str(ref, "kind") != "Pod" || !name) {
        continue;
      }
      const auto& ready = at(at(e, "conditions"), "ready");
      // A missing ready condition counts as ready, as the Kubernetes API defines it; an explicit
      // false makes the endpoint not ready.
      f.endpoints.push_back(SliceEp{*name, !(ready.is_boolean() && !ready.get<bool>())});
    }
  }
  return f;
}

PodFact pod_fact(const Json& pod) {
  PodFact f;
  const auto& meta = at(pod, "metadata");
  const auto& status = at(pod, "status");
  f.name = name_of(meta);
  f.namespace_ = str(meta, "namespace");
  f.uid = str(meta, "uid");
  f.phase = str(status, "phase", "Unknown");
  f.labels = string_map(at(meta, "labels"));
  if (const auto& conds = at(status, "conditions"); conds.is_array()) {
    for (const auto& c : conds) {
      // The first Ready condition decides. "False" and "Unknown" both mean not ready.
      if (str(c, "type") == "Ready") {
        f.ready = str(c, "status") == "True";
        break;
      }
    }
  }
  auto ip = opt_str(status, "podIP");
  if (const auto& containers = at(at(pod, "spec"), "containers"); containers.is_array()) {
    for (const auto& c : containers) {
      if (const auto& ports = at(c, "ports"); ports.is_array()) {
        for (const auto& p : ports) {
          std::string text = str(p, "protocol", "TCP") + "/" +
                             (at(p, "containerPort").is_number_integer()
                                  ? std::to_string(at(p, "containerPort").get<std::int64_t>())
                                  : std::string());
          // Entries look like "TCP/8080"; two containers that declare the same port give one
          // entry.
          if (std::find(f.ports.begin(), f.ports.end(), text) == f.ports.end()) {
            f.ports.push_back(std::move(text));
          }
        }
      }
      // Probes stay in container order, and build_flow takes its probe path from the first one
      // that has an HTTP path.
      auto probes = k8s_resources::probes_of_container(c, ip);
      f.probes.insert(f.probes.end(), probes.begin(), probes.end());
    }
  }
  return f;
}

GwFact gw_fact(const k8s_network_service::GatewayRow& row) {
  return GwFact{row.name, row.namespace_, join(row.listeners, " "), row.addresses, row.programmed};
}

// ---- Ingress resolution ------------------------------------------------------------------------

std::string normalize_name(std::string_view name) {
  // Lowercases ASCII letters, then tries each suffix once in the order listed. "Web-svc-ingress"
  // loses "-ingress", then "-svc", and becomes "web"; "api-ingress-svc" ends as "api-ingress",
  // because "-ingress" was tried before "-svc" was removed.
  std::string out(name);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  for (std::string_view suffix : {"-ingress", "-service", "-svc"}) {
    if (out.ends_with(suffix)) {
      out.erase(out.size() - suffix.size());
    }
  }
  return out;
}

// The first key present decides, even if later ones are set too. Two objects can match through
// different keys, such as "app" on one and the instance label on the other.
std::optional<std::string> instance_of(const Map& labels) {
  for (const char* key : {"app.kubernetes.io/instance", "app.kubernetes.io/name", "app"}) {
    if (auto it = labels.find(key); it != labels.end()) {
      return it->second;
    }
  }
  return std::nullopt;
}

// Makes four attempts, each run only if the ones before found nothing: backend names, a shared
// instance label, the ingress name without "-ingress", and names that nearly match. An empty
// result makes build_flow mark the ingress as degraded.
std::vector<Target> ingress_targets(const IngFact& ingress, const std::vector<SvcFact>& all) {
  // An ingress backend names a service in its own namespace, so services elsewhere are left out of
  // all the attempts.
  std::vector<const SvcFact*> services;
  for (const auto& s : all) {
    if (s.namespace_ == ingress.namespace_) {
      services.push_back(&s);
    }
  }
  // Labels a target that was found by guessing: the first backend's path, with its port or else
  // the service's first one. Path "/api" without a port and a service on 80 give "/api :80".
  auto default_label = [&](const SvcFact& s) {
    if (!ingress.backends.empty()) {
      const auto& b = ingress.backends.front();
      return label_of(b.path, b.port.empty() ? s.first_port : b.port);
    }
    return label_of("", s.first_port);
  };
  std::vector<Target> out;
  for (const auto& b : ingress.backends) {
    for (const auto* s : services) {
      if (s->name == b.service) {
        push_target(out, s->name, label_of(b.path, b.port));
        break;
      }
    }
  }
  if (!out.empty()) {
    return out;
  }
  if (auto inst = instance_of(ingress.labels)) {
    for (const auto* s : services) {
      if (instance_of(s->labels) == inst) {
        push_target(out, s->name, default_label(*s));
      }
    }
    if (!out.empty()) {
      return out;
    }
  }
  if (ingress.name.ends_with("-ingress")) {
    // 8 is the length of "-ingress", so "shop-ingress" looks for a service called exactly "shop".
    auto base = ingress.name.substr(0, ingress.name.size() - 8);
    for (const auto* s : services) {
      if (s->name == base) {
        push_target(out, s->name, label_of("", s->first_port));
        return out;
      }
    }
  }
  std::vector<std::string> candidates;
  candidates.reserve(ingress.backends.size() + 1);
  for (const auto& b : ingress.backends) {
    candidates.push_back(b.service);
  }
  // The ingress's own name comes last, so there is something to compare even without backends.
  // Each candidate may add a target; the loop does not stop at the first hit.
  candidates.push_back(ingress.name);
  for (const auto& cand : candidates) {
    auto norm = normalize_name(cand);
    // An empty name is within distance 2 of any one- or two-letter service name and would match it
    // by accident.
    if (norm.empty()) {
      continue;
    }
    const SvcFact* best = nullptr;
    std::size_t best_d = 0;
    const SvcFact* match = nullptr;
    bool tie = false;
    for (const auto* s : services) {
      auto d = edit_distance(norm, normalize_name(s->name));
      if (!best || d < best_d) {
        best = s;
        best_d = d;
      } else if (d == best_d && s->name != best->name) {
        tie = true;
        match = d == 0 ? s : nullptr;
        break;
      }
    }
    if (!tie) {
      // The nearest service is accepted up to distance 2: "paymnts" against "payments-svc" is
      // compared with "payments" and is 1 away. If the namespace has no services, best is null and
      // nothing matches.
      match = best && best_d < 3 ? best : nullptr;
    }
    if (match) {
      push_target(out, match->name, default_label(*match));
    }
  }
  return out;
}

// ---- Access URLs -------------------------------------------------------------------------------

namespace {

// text is filled for literals only. The group number of a capture is not kept, so captures are
// told apart by position.
struct RewritePart {
  bool capture = false;
  std::string text;
};

// Splits "/api/$2" into the literal "/api/" and one capture. Neighbouring literal characters are
// merged, so inverse_rewrite can search for the whole text of the next literal.
std::vector<RewritePart> parse_rewrite(std::string_view r) {
  std::vector<RewritePart> parts;
  auto literal = [&](char c) {
    if (parts.empty() || parts.back().capture) {
      parts.push_back(RewritePart{false, {}});
    }
    parts.back().text += c;
  };
  for (std::size_t i = 0; i < r.size();) {
    if (r[i] == '$') {
      std::size_t j = i + 1;
      bool brace = j < r.size() && r[j] == '{';
      if (brace) {
        ++j;
      }
      std::size_t d = j;
      while (d < r.size() && r[d] >= '0' && r[d] <= '9') {
        ++d;
      }
      // A $ with no digit after it is no capture and falls through to the literal branch below.
      // For ${1} the closing brace is consumed too.
      if (d > j) {
        if (brace && d < r.size() && r[d] == '}') {
          ++d;
        }
        parts.push_back(RewritePart{true, {}});
        i = d;
        continue;
      }
    }
    literal(r[i]);
    ++i;
  }
  return parts;
}

// Inner slashes stay: "/a/b/" gives "a/b". Text made of slashes alone becomes empty, and
// inverse_rewrite then drops it.
std::string trim_slashes(std::string s) {
  s.erase(0, s.find_first_not_of('/'));
  auto e = s.find_last_not_of('/');
  s.erase(e == std::string::npos ? 0 : e + 1);
  return s;
}

// Used when the template has no capture or does not fit the probe. It cuts the fixed text before
// the first $, without trailing slashes: "/app/$1" and "/app/health" give "/health". If the probe
// does not start with that text, it comes back whole.
std::string fallback_suffix(const std::string& rewrite, const std::string& probe) {
  std::string prefix = rewrite.substr(0, rewrite.find('$'));
  while (!prefix.empty() && prefix.back() == '/') {
    prefix.pop_back();
  }
  if (!prefix.empty() && probe.starts_with(prefix)) {
    return probe.substr(prefix.size());
  }
  return probe;
}

// Runs a rewrite backwards, from the path the pod sees to the part a caller would send. For
// "/api/$2" and "/api/healthz" the literal "/api/" is cut off and the capture takes "healthz",
// which accesses_matching appends to the ingress path.
std::string inverse_rewrite(const std::string& rewrite, const std::string& probe) {
  auto parts = parse_rewrite(rewrite);
  if (std::none_of(parts.begin(), parts.end(), [](const RewritePart& p) { return p.capture; })) {
    return fallback_suffix(rewrite, probe);
  }
  std::string rest = probe;
  // Turns false once the probe is used up. After that captures are empty, and a literal other than
  // "/" means the template does not fit.
  bool remains = true;
  std::vector<std::string> captured;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const auto& part = parts[i];
    if (!part.capture) {
      if (remains && !rest.empty()) {
        if (!rest.starts_with(part.text)) {
          return fallback_suffix(rewrite, probe);
        }
        rest.erase(0, part.text.size());
        remains = !rest.empty();
        continue;
      }
      remains = false;
      if (part.text != "/") {
        return fallback_suffix(rewrite, probe);
      }
      continue;
    }
    std::string take;
    const RewritePart* next_literal = nullptr;
    for (std::size_t k = i + 1; k < parts.size(); ++k) {
      if (!parts[k].capture) {
        next_literal = &parts[k];
        break;
      }
    }
    // A capture runs up to the next literal, or takes the whole rest if none follows. "/$1/$2"
    // with "/a/b/c" gives "a" and then "b/c".
    if (!next_literal || !remains) {
      take = remains ? rest : std::string();
      rest.clear();
      remains = false;
    } else if (auto pos = rest.find(next_literal->text); pos != std::string::npos) {
      take = rest.substr(0, pos);
      rest.erase(0, pos);
      remains = !rest.empty();
    } else {
      take = rest;
      rest.clear();
      remains = false;
    }
    auto t = trim_slashes(take);
    if (!t.empty()) {
      captured.push_back(std::move(t));
    }
  }
  return join(captured, "/");
}

// Drops regex groups, nested ones included, since a browser needs a plain path: "/app(/|$)(.*)"
// becomes "/app". The result starts with a slash, and is "/" when nothing is left.
std::string clean_path(const std::string& path) {
  std::string out;
  int depth = 0;
  for (char c : path) {
    if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (depth > 0) {
        --depth;
      }
    } else if (depth == 0) {
      // Dropping a group can bring two slashes together: "/a/(x)/b" becomes "/a/b".
      if (c == '/' && !out.empty() && out.back() == '/') {
        continue;
      }
      out += c;
    }
  }
  if (out.empty()) {
    return "/";
  }
  if (out.front() != '/') {
    out.insert(out.begin(), '/');
  }
  return out;
}

}  // namespace

// Builds a URL for each backend that serves one of the services: scheme, host, cleaned path, then
// the probe path taken back through the rewrite. Path "/app(/|$)(.*)", rewrite "/$2" and probe
// "/healthz" end in "/app/healthz". Without a probe path the URL stops at the ingress path.
std::vector<IngressAccessView> accesses_matching(const std::vector<IngFact>& ingresses,
                                                 const std::string& ns,
                                                 const std::vector<std::string>& services,
                                                 const std::optional<std::string>& probe_path) {
  std::vector<IngressAccessView> out;
  for (const auto& ing : ingresses) {
    if (ing.namespace_ != ns) {
      continue;
    }
    std::optional<std::string> rewrite;
    // rewrite-target takes precedence: when it is present, even if empty, app-root is not read.
    if (auto it = ing.annotations.find("nginx.ingress.kubernetes.io/rewrite-target");
        it != ing.annotations.end()) {
      if (!it->second.empty()) {
        rewrite = it->second;
      }
    } else if (auto root = ing.annotations.find("nginx.ingress.kubernetes.io/app-root");
               root != ing.annotations.end() && !root->second.empty()) {
      rewrite = root->second;
    }
    for (const auto& b : ing.backends) {
      if (std::find(services.begin(), services.end(), b.service) == services.end()) {
        continue;
      }
      // A named host gets https only if it is in the TLS list; a backend for any host gets it as
      // soon as one TLS host is listed. The test must use b.host, before the address takes its
      // place.
      bool tls = !ing.tls_hosts.empty() && (b.host.empty() || b.host == "*" ||
                                            std::find(ing.tls_hosts.begin(), ing.tls_hosts.end(),
                                                      b.host) != ing.tls_hosts.end());
      std::string host = (b.host.empty() || b.host == "*") && ing.address && !ing.address->empty()
                             ? *ing.address
                             : b.host;
      // A rule for any host with no load-balancer address to stand for it, or for a wildcard
      // domain, names nothing a browser can open ("http://*/"), so it offers no URL.
      if (host.empty() || host == "*" || host.starts_with("*.")) {
        continue;
      }
      std::string base = std::string(tls ? "https" : "http") + "://" + host;
      while (!base.empty() && base.back() == '/') {
        base.pop_back();
      }
      auto path = clean_path(b.path);
      std::string suffix;
      if (probe_path) {
        suffix = rewrite ? inverse_rewrite(*rewrite, *probe_path) : *probe_path;
      }
      // Leading slashes go, because the join below adds the separator itself. A probe of "/"
      // therefore adds nothing to the URL.
      suffix.erase(0, suffix.find_first_not_of('/') == std::string::npos
                          ? suffix.size()
                          : suffix.find_first_not_of('/'));
      std::string full = path;
      if (!suffix.empty()) {
        if (!full.ends_with('/')) {
          full += '/';
        }
        full += suffix;
      }
      IngressAccessView v{ing.name, base + full, b.path, rewrite,
                          b.port.empty() ? b.service : b.service + ":" + b.port};
      // Different raw paths can clean to the same URL, such as "/app" and "/app(/|$)(.*)" of one
      // service. The first is kept, with its raw path.
      bool dup = std::any_of(out.begin(), out.end(), [&](const IngressAccessView& o) {
        return o.ingress == v.ingress && o.url == v.url && o.backend == v.backend;
      });
      if (!dup) {
        out.push_back(std::move(v));
      }
    }
  }
  return out;
}

// ---- Graph -------------------------------------------------------------------------------------

Json flow_json(const NetworkFlow& flow) {
  Json nodes = Json::array();
  for (const auto& n : flow.nodes) {
    Json j = {{"id", n.id},         {"kind", n.kind},
              {"name", n.name},     {"namespace", n.namespace_},
              {"status", n.status}, {"subtitle", n.subtitle}};
    // The keys for warning, details, label and layoutOnly are written only when they carry
    // something, so a reader has to accept their absence.
    if (n.warning) {
      j["warning"] = *n.warning;
    }
    j["lane"] = n.lane;
    if (!n.details.empty()) {
      j["details"] = json_io::encode(n.details);
    }
    nodes.push_back(std::move(j));
  }
  Json edges = Json::array();
  for (const auto& e : flow.edges) {
    Json j = {{"id", e.id}, {"source", e.source}, {"target", e.target}, {"type", e.type}};
    if (e.label) {
      j["label"] = *e.label;
    }
    if (e.layout_only) {
      j["layoutOnly"] = true;
    }
    edges.push_back(std::move(j));
  }
  return Json{{"nodes", std::move(nodes)},
              {"edges", std::move(edges)},
              {"warnings", flow.warnings},
              {"requiresNamespaceFilter", flow.requires_namespace_filter}};
}

namespace {

// Collects the flow without duplicates. The id sets must stay in step with the vectors, so
// additions go through node() and edge().
struct Graph {
  NetworkFlow flow;
  std::unordered_set<std::string> node_ids;
  std::unordered_set<std::string> edge_ids;

  void node(FlowNode n) {
    // The first node with an id wins: a pod behind two services keeps the details made for the
    // first, and the second service adds just its edge.
    if (node_ids.insert(n.id).second) {
      flow.nodes.push_back(std::move(n));
    }
  }
  void edge(const std::string& source, const std::string& target, std::string type,
            std::optional<std::string> label = std::nullopt) {
    // The id is built from the two ends alone, so a second edge between the same nodes is dropped
    // even if its type or label differs.
    FlowEdge e{source + "->" + target, source, target, std::move(type), std::move(label), false};
    if (edge_ids.insert(e.id).second) {
      flow.edges.push_back(std::move(e));
    }
  }
};

// Gives "service/shop/web", or "gateway/web" for an empty namespace. Edges refer to nodes by this
// text and build_flow tests its "pod/" prefix, so a change of format must be carried over there.
std::string node_id(std::string_view kind, const std::string& ns, const std::string& name) {
  std::string id(kind);
  if (!ns.empty()) {
    id += "/" + ns;
  }
  return id + "/" + name;
}

void push_detail(std::vector<DetailRow>& rows, std::string label, std::string value) {
  if (!value.empty()) {
    rows.push_back(DetailRow{std::move(label), std::move(value)});
  }
}

// The phase is tested before readiness: a pod that ran to completion is no longer Ready and would
// otherwise show as degraded. A pod without a phase got "Unknown" from pod_fact and so counts as
// unhealthy.
std::string pod_status(const PodFact& p) {
  if (p.phase == "Succeeded") {
    return "healthy";
  }
  if (p.phase == "Unknown" || p.phase == "Failed") {
    return "unhealthy";
  }
  if (p.phase == "Pending") {
    return "degraded";
  }
  return p.ready ? "healthy" : "degraded";
}

int badness(const std::string& s) { return s == "unhealthy" ? 2 : s == "degraded" ? 1 : 0; }

std::string trim_ws(const std::string& s) {
  // ASCII and the common Unicode spaces (NBSP, the U+2000 block, ideographic space).
  static const std::vector<std::string> spaces = {" ",
                                                  "\t",
                                                  "\n",
                                                  "\r",
                                                  "\v",
                                                  "\f",
                                                  "\xC2\x85",
                                                  "\xC2\xA0",
                                                  "\xE1\x9A\x80",
                                                  "\xE2\x80\xA8",
                                                  "\xE2\x80\xA9",
                                                  "\xE2\x80\xAF",
                                                  "\xE2\x81\x9F",
                                                  "\xE3\x80\x80"};
  std::string t = s;
  auto strip = [&](bool front) {
    bool changed = true;
    while (changed && !t.empty()) {
      changed = false;
      for (const auto& sp : spaces) {
        if (front && t.starts_with(sp)) {
          t.erase(0, sp.size());
          changed = true;
        } else if (!front && t.ends_with(sp)) {
          t.erase(t.size() - sp.size());
          changed = true;
        }
      }
      // Covers U+2000 to U+200A, which UTF-8 writes as E2 80 80 to E2 80 8A. It is tried only when
      // the list above removed nothing in this pass.
      for (unsigned char c = 0x80; !changed && c <= 0x8A; ++c) {
        std::string sp = std::string("\xE2\x80") + static_cast<char>(c);
        if (front ? t.starts_with(sp) : t.ends_with(sp)) {
          front ? t.erase(0, 3) : t.erase(t.size() - 3);
          changed = true;
        }
      }
    }
  };
  strip(true);
  strip(false);
  return t;
}

}  // namespace

NetworkFlow build_flow(const FlowFacts& facts, const std::optional<std::string>& service,
                       std::vector<std::string> warnings) {
  Graph g;
  // Blank text counts as no filter. Otherwise the name must match exactly, and it can select
  // services in several namespaces.
  std::optional<std::string> filter;
  if (service) {
    auto t = trim_ws(*service);
    if (!t.empty()) {
      filter = t;
    }
  }
  std::vector<const SvcFact*> selected;
  std::set<std::pair<std::string, std::string>> selected_keys;
  for (const auto& s : facts.services) {
    if (!filter || s.name == *filter) {
      selected.push_back(&s);
      selected_keys.insert({s.namespace_, s.name});
    }
  }
  std::vector<std::pair<const IngFact*, std::vector<Target>>> ingresses;
  for (const auto& ing : facts.ingresses) {
    // Resolved against all services, not just the selected ones. With the shorter list, an ingress
    // that names another service would fall through to the guesses and could be tied to the
    // filtered service.
    auto targets = ingress_targets(ing, facts.services);
    if (filter) {
      bool any = std::any_of(targets.begin(), targets.end(), [&](const Target& t) {
        return selected_keys.count({ing.namespace_, t.service}) > 0;
      });
      if (!any) {
        continue;
      }
    }
    ingresses.emplace_back(&ing, std::move(targets));
  }
  std::unordered_map<std::string, const PodFact*> pods;
  for (const auto& p : facts.pods) {
    pods.emplace(p.namespace_ + "/" + p.name, &p);
  }
  // Gateways are not drawn under a filter, so they call for no Entrance node then.
  bool entrance = !ingresses.empty() || (!filter && !facts.gateways.empty());
  if (entrance) {
    g.node(FlowNode{
        "internet", "internet", "Entrance", "", "healthy", "", std::nullopt, "isolated", {}});
  }
  for (const auto& [ing, targets] : ingresses) {
    std::vector<std::string> labels;
    for (const auto& b : ing->backends) {
      auto l = label_of(b.path, b.port);
      if (std::find(labels.begin(), labels.end(), l) == labels.end()) {
        labels.push_back(std::move(l));
      }
    }
    std::vector<std::string> hosts;
    for (const auto& h : ing->hosts) {
      if (!h.empty() && h != "*") {
        hosts.push_back(h);
      }
    }
    // The subtitle prefers the backend labels, then the address, then the hosts.
    std::string summary = !ing->backends.empty() ? join(labels, " \u00b7 ")
                          : ing->address         ? *ing->address
                                                 : join(hosts, ", ");
    FlowNode n{node_id("ingress", ing->namespace_, ing->name),
               "ingress",
               ing->name,
               ing->namespace_,
               targets.empty() ? "degraded" : "healthy",
               summary,
               std::nullopt,
               "isolated",
               {}};
    if (targets.empty() && hosts.empty()) {
      n.warning = "No host";
    }
    push_detail(n.details, "Name", ing->name);
    push_detail(n.details, "Namespace", ing->namespace_);
    push_detail(n.details, "Path", summary);
    push_detail(n.details, "Address", ing->address.value_or(""));
    push_detail(n.details, "Host", join(hosts, ", "));
    // Copied before the node is moved away, because the edges below still need the id.
    auto id = n.id;
    g.node(std::move(n));
    g.edge("internet", id, "routesTo");
    for (const auto& t : targets) {
      // An ingress kept for the filtered service may lead to others too. Those have no node in
      // this graph, so their edges are skipped.
      if (filter && selected_keys.count({ing->namespace_, t.service}) == 0) {
        continue;
      }
      g.edge(id, node_id("service", ing->namespace_, t.service), "routesTo", t.label);
    }
  }
  if (!filter) {
    for (const auto& gw : facts.gateways) {
      FlowNode n{node_id("gateway", gw.namespace_, gw.name),
                 "gateway",
                 gw.name,
                 gw.namespace_,
                 !gw.programmed ? "unknown" : (*gw.programmed ? "healthy" : "degraded"),
                 gw.addresses.empty() ? gw.listeners : join(gw.addresses, ", "),
                 std::nullopt,
                 "isolated",
                 {}};
      push_detail(n.details, "Name", gw.name);
      push_detail(n.details, "Namespace", gw.namespace_);
      push_detail(n.details, "Address", join(gw.addresses, ", "));
      push_detail(n.details, "Listeners", gw.listeners);
      auto id = n.id;
      g.node(std::move(n));
      if (entrance) {
        g.edge("internet", id, "routesTo");
      }
    }
  }
  for (const auto* s : selected) {
    std::vector<std::pair<std::string, bool>> backing;
    std::int64_t total = 0;
    std::int64_t ready = 0;
    // total counts endpoint entries, while backing holds each pod once with the readiness seen
    // first. A pod listed in two slices, one per address family, adds 2 to total but one row to
    // backing.
    auto add = [&](const std::string& pod, bool ok) {
      ++total;
      ready += ok ? 1 : 0;
      if (std::none_of(backing.begin(), backing.end(),
                       [&](const auto& b) { return b.first == pod; })) {
        backing.emplace_back(pod, ok);
      }
    };
    for (const auto& sl : facts.slices) {
      if (sl.namespace_ == s->namespace_ && sl.service == s->name) {
        for (const auto& ep : sl.endpoints) {
          add(ep.pod, ep.ready);
        }
      }
    }
    // Labels are the fallback when the slices name no pod. The selector must not be empty: all_of
    // over nothing is true and would take every pod of the namespace.
    if (backing.empty() && !s->selector.empty()) {
      for (const auto& p : facts.pods) {
        if (p.namespace_ != s->namespace_) {
          continue;
        }
        bool match = std::all_of(s->selector.begin(), s->selector.end(), [&](const auto& kv) {
          auto it = p.labels.find(kv.first);
          return it != p.labels.end() && it->second == kv.second;
        });
        if (match) {
          add(p.name, p.ready);
        }
      }
    }
    // The order matters: ExternalName is decided before the counts, since such a service normally
    // has no endpoints. After that, no endpoints is degraded, 0 of 3 ready is unhealthy, 2 of 3 is
    // degraded and 3 of 3 is healthy.
    std::string status = s->lb_pending                       ? "degraded"
                         : s->service_type == "ExternalName" ? "healthy"
                         : total == 0                        ? "degraded"
                         : ready == 0                        ? "unhealthy"
                         : ready < total                     ? "degraded"
                                                             : "healthy";
    FlowNode n{node_id("service", s->namespace_, s->name),
               "service",
               s->name,
               s->namespace_,
               status,
               s->first_port.empty() ? s->service_type : s->service_type + " :" + s->first_port,
               std::nullopt,
               "isolated",
               {}};
    if (total == 0 && s->service_type != "ExternalName") {
      n.warning = "No endpoints";
    }
    push_detail(n.details, "Name", s->name);
    push_detail(n.details, "Namespace", s->namespace_);
    push_detail(n.details, "Type", s->service_type);
    push_detail(n.details, "ClusterIP", s->cluster_ip);
    for (const auto& [k, v] : s->selector) {
      std::string pair = k;
      pair.append("=").append(v);
      push_detail(n.details, "Selector", std::move(pair));
    }
    auto sid = n.id;
    g.node(std::move(n));
    // Up to five pods get a node each; from six on a single podGroup node stands for them. A
    // service without pods also takes this branch and adds nothing.
    if (backing.size() <= 5) {
      for (const auto& [pod, ok] : backing) {
        auto it = pods.find(s->namespace_ + "/" + pod);
        // A slice may name a pod that the pod list lacks, as the two are fetched by separate
        // calls. The node then falls back to the endpoint's readiness.
        const PodFact* p = it == pods.end() ? nullptr : it->second;
        FlowNode pn{node_id("pod", s->namespace_, pod),
                    "pod",
                    pod,
                    s->namespace_,
                    p ? pod_status(*p) : (ok ? "healthy" : "degraded"),
                    p ? p->phase : (ok ? "Ready" : "Not ready"),
                    std::nullopt,
                    "isolated",
                    {}};
        push_detail(pn.details, "Name", pod);
        push_detail(pn.details, "Namespace", s->namespace_);
        std::optional<std::string> probe_path;
        if (p) {
          push_detail(pn.details, "Pod ID", p->uid);
          for (const auto& port : p->ports) {
            push_detail(pn.details, "Protocol/Port", port);
          }
          for (const auto& probe : p->probes) {
            push_detail(pn.details, probe.kind, probe.url.value_or(probe.summary));
            // The first probe with an HTTP path completes the access URLs below.
            if (!probe_path && probe.http_path) {
              probe_path = probe.http_path;
            }
          }
        }
        for (const auto& v :
             accesses_matching(facts.ingresses, s->namespace_, {s->name}, probe_path)) {
          push_detail(pn.details, "Access URL", v.url);
          if (v.rewrite) {
            push_detail(pn.details, "Rewrite", *v.rewrite);
          }
        }
        auto pid = pn.id;
        g.node(std::move(pn));
        g.edge(sid, pid, "exposes");
      }
    } else {
      std::int64_t r = 0;
      std::string worst = "healthy";
      for (const auto& [pod, ok] : backing) {
        r += ok ? 1 : 0;
        // The group's status comes from the pod list, its ready count from backing. A pod missing
        // from the list leaves worst unchanged.
        if (auto it = pods.find(s->namespace_ + "/" + pod); it != pods.end()) {
          auto st = pod_status(*it->second);
          if (badness(st) > badness(worst)) {
            worst = st;
          }
        }
      }
      auto n_text = std::to_string(backing.size());
      FlowNode gn{"podGroup/" + s->namespace_ + "/" + s->name,
                  "podGroup",
                  n_text + " pods",
                  s->namespace_,
                  worst,
                  std::to_string(r) + " ready",
                  std::nullopt,
                  "isolated",
                  {}};
      push_detail(gn.details, "Name", n_text + " pods");
      push_detail(gn.details, "Namespace", s->namespace_);
      push_detail(gn.details, "Ready", std::to_string(r) + "/" + n_text);
      auto gid = gn.id;
      g.node(std::move(gn));
      g.edge(sid, gid, "exposes");
    }
  }
  g.flow.warnings = std::move(warnings);
  if (!filter && !facts.gateways.empty()) {
    g.flow.warnings.emplace_back(
        "Gateway cards have no Service edges yet \u2014 HTTPRoutes are not listed in this view.");
  }
  if (entrance && std::none_of(g.flow.edges.begin(), g.flow.edges.end(),
                               [](const FlowEdge& e) { return e.source == "internet"; })) {
    std::erase_if(g.flow.nodes, [](const FlowNode& n) { return n.id == "internet"; });
  }
  // Starts from the entry nodes and grows along the edges until a pass adds nothing: ingress, then
  // service, then pod. A pod that an internal service shares with an exposed one is reached too
  // and lands in the northSouth lane.
  std::unordered_set<std::string> north;
  for (const auto& n : g.flow.nodes) {
    if (n.kind == "internet" || n.kind == "ingress" || n.kind == "gateway") {
      north.insert(n.id);
    }
  }
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& e : g.flow.edges) {
      if (!e.layout_only && north.count(e.source) && north.insert(e.target).second) {
        grew = true;
      }
    }
  }
  // Marks services that have an edge to a pod or a group. This separates an internal service with
  // pods, "inCluster", from one with none, "isolated".
  std::unordered_set<std::string> backed;
  for (const auto& e : g.flow.edges) {
    if (e.target.starts_with("pod/") || e.target.starts_with("podGroup/")) {
      backed.insert(e.source);
    }
  }
  for (auto& n : g.flow.nodes) {
    if (north.count(n.id)) {
      n.lane = "northSouth";
    } else if (n.kind == "service") {
      n.lane = backed.count(n.id) ? "inCluster" : "isolated";
    } else {
      n.lane = "inCluster";
    }
  }
  // flow is a member of g rather than a local variable, so it would be copied without std::move.
  return std::move(g.flow);
}

// Fetches what build_flow needs. A failure on services, ingresses, slices or pods ends the call
// with an error sentence, while unavailable gateways do not stop the graph.
std::expected<NetworkFlow, std::string> network_flow(const Client& client, const std::string& ns,
                                                     const std::optional<std::string>& service) {
  using k8s_network_service::collection_of;
  using k8s_network_service::NetworkKind;
  auto list = [&](NetworkKind kind) -> std::expected<std::vector<Json>, std::string> {
    auto page = client.list(collection_of(kind, ns), kube::ListOptions{});
    if (!page) {
      return std::unexpected(k8s_client::describe_kube_error(page.error()));
    }
    return std::move(page->items);
  };
  auto services = list(NetworkKind::service);
  if (!services) {
    return std::unexpected(services.error());
  }
  auto ingresses = list(NetworkKind::ingress);
  if (!ingresses) {
    return std::unexpected(ingresses.error());
  }
  // Checked before slices and pods are fetched, which spares a large cluster those calls. 50
  // services and 30 ingresses make 80 and are drawn; 81 objects return an empty flow that asks for
  // a namespace. The limit does not apply once a namespace is given.
  if (ns.empty() && services->size() + ingresses->size() > 80) {
    NetworkFlow stop;
    stop.requires_namespace_filter = true;
    stop.warnings.push_back("This cluster has " + std::to_string(services->size()) +
                            " Services and " + std::to_string(ingresses->size()) +
                            " Ingresses. Pick a namespace to draw the flow.");
    return stop;
  }
  auto slices = list(NetworkKind::endpoint_slice);
  if (!slices) {
    return std::unexpected(slices.error());
  }
  auto pods =
      client.list(kube::collection_path("v1", "pods",
                                        ns.empty() ? std::nullopt : std::optional<std::string>(ns)),
                  kube::ListOptions{});
  if (!pods) {
    return std::unexpected(k8s_client::describe_kube_error(pods.error()));
  }
  auto gateways = k8s_network_service::list_gateways(client, ns);
  std::vector<std::string> warnings;
  // Only refused access and a missing response are passed on as warnings; other reasons are
  // dropped. The test goes by the wording of the reason, so a change to those sentences must be
  // carried over here.
  if (!gateways.availability.available && gateways.availability.unavailable_reason) {
    const auto& r = *gateways.availability.unavailable_reason;
    if (r.find("Not allowed") != std::string::npos ||
        r.find("did not respond") != std::string::npos) {
      warnings.push_back(r);
    }
  }
  FlowFacts facts;
  for (const auto& s : *services) {
    facts.services.push_back(svc_fact(s));
  }
  for (const auto& i : *ingresses) {
    facts.ingresses.push_back(ing_fact(i));
  }
  for (const auto& s : *slices) {
    if (auto f = slice_fact(s)) {
      facts.slices.push_back(std::move(*f));
    }
  }
  for (const auto& p : pods->items) {
    facts.pods.push_back(pod_fact(p));
  }
  for (const auto& gw : gateways.rows) {
    facts.gateways.push_back(gw_fact(gw));
  }
  return build_flow(facts, service, std::move(warnings));
}

}  // namespace nebrix::k8s_network_flow_service
