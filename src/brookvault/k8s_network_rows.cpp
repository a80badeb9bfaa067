// The network rows, their text formatters and the detail facts: pure functions of one object.
#include <algorithm>
#include <limits>

#include "brookvault/k8s_network_service.hpp"
#include "platform/kube/client.hpp"

namespace nebrix::k8s_network_service {

using k8s_resources::at;
using k8s_resources::opt_str;
using k8s_resources::str;

namespace {

// Falls back to the `generateName` prefix when the object carries no `name`, so a row still has
// something to show.
std::string name_of(const Json& metadata) {
  if (auto n = opt_str(metadata, "name")) {
    return *n;
  }
  return str(metadata, "generateName");
}

// `Row` must derive from `RowBase`. The cast assigns the shared base part alone, and the row's own
// members keep their defaults until the caller fills them.
template <class Row>
Row headed(const Json& obj, Clock::time_point now) {
  Row row;
  const auto& meta = at(obj, "metadata");
  static_cast<RowBase&>(row) = base_of(meta, name_of(meta), now);
  return row;
}

// Separators go between parts, so an empty list gives an empty text. An empty part keeps its
// separators: "a", "" and "b" joined with ", " give "a, , b".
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

// A linear search keeps the order in which texts were first seen, which a sorted set would lose.
void push_unique(std::vector<std::string>& list, std::string text) {
  if (std::find(list.begin(), list.end(), text) == list.end()) {
    list.push_back(std::move(text));
  }
}

// Values that are not strings are dropped, and anything but an object gives an empty map. The map
// sorts by key, so text built from it does not depend on the order in the source.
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

// A missing list and an empty one both count as 0; callers that must tell them apart have to look
// at the JSON itself.
std::int64_t count_of(const Json& j) {
  return j.is_array() ? static_cast<std::int64_t>(j.size()) : 0;
}

// A JSON integer within the signed 64-bit range, else 0 (fractions and text too).
std::int64_t whole(const Json& j) {
  // The unsigned case has to come first, because `is_number_integer` is also true for unsigned
  // values and reading a large one as signed would wrap to a negative number. For example
  // 9223372036854775808, one above the signed maximum, gives 0 here.
  if (j.is_number_unsigned()) {
    auto v = j.get<std::uint64_t>();
    return v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? 0
               : static_cast<std::int64_t>(v);
  }
  return j.is_number_integer() ? j.get<std::int64_t>() : 0;
}

// Serves fields that may hold a number or a name, such as `targetPort`: 8080 gives "8080", "http"
// stays "http", and null or a fraction gives an empty text.
std::string number_text(const Json& j) {
  if (j.is_number_integer()) {
    return std::to_string(j.get<std::int64_t>());
  }
  return j.is_string() ? j.get<std::string>() : std::string();
}

// The load-balancer points of a status, hostname before ip, skipping empty entries.
std::vector<std::string> lb_points(const Json& status) {
  std::vector<std::string> out;
  const auto& ingress = at(at(status, "loadBalancer"), "ingress");
  if (ingress.is_array()) {
    for (const auto& e : ingress) {
      if (auto h = opt_str(e, "hostname")) {
        out.push_back(*h);
      } else if (auto ip = opt_str(e, "ip")) {
        out.push_back(*ip);
      }
    }
  }
  return out;
}

// A numeric port wins over a named one. A service "web" gives "web:80" with number 80, "web:http"
// with the port name "http", and plain "web" when neither is set.
std::string service_backend_text(const Json& svc) {
  std::string out = str(svc, "name");
  const auto& port = at(svc, "port");
  std::string p = at(port, "number").is_number_integer()
                      ? std::to_string(at(port, "number").get<std::int64_t>())
                      : str(port, "name");
  if (!p.empty()) {
    out += ":" + p;
  }
  return out;
}

// An explicit null counts as absent. The order of the tests matters: indexing a const object with
// a key it lacks is undefined, so `contains` must pass before the lookup.
bool has_key(const Json& j, std::string_view key) {
  return j.is_object() && j.contains(key) && !j[std::string(key)].is_null();
}

}  // namespace

std::string_view kind_name(NetworkKind kind) {
  switch (kind) {
    case NetworkKind::service:
      return "Service";
    case NetworkKind::ingress:
      return "Ingress";
    case NetworkKind::endpoint_slice:
      return "EndpointSlice";
    case NetworkKind::network_policy:
      return "NetworkPolicy";
    case NetworkKind::gateway:
      return "Gateway";
  }
  return "";
}

// These keys are camel case, as in "endpointSlices", and are not the lower-case resource names
// that `collection_of` puts in API paths. The two spellings cannot be swapped.
std::string_view rows_kind(NetworkKind kind) {
  switch (kind) {
    case NetworkKind::service:
      return "services";
    case NetworkKind::ingress:
      return "ingresses";
    case NetworkKind::endpoint_slice:
      return "endpointSlices";
    case NetworkKind::network_policy:
      return "networkPolicies";
    case NetworkKind::gateway:
      return "gateways";
  }
  return "";
}

// Services belong to the core group and so use the bare "v1", while the other kinds need
// "group/version". `gateway_version` matters for gateways alone and is ignored for the rest.
std::string collection_of(NetworkKind kind, const std::string& ns_text,
                          std::string_view gateway_version) {
  // The empty text is every namespace.
  auto ns = ns_text.empty() ? std::nullopt : std::optional<std::string>(ns_text);
  switch (kind) {
    case NetworkKind::service:
      return kube::collection_path("v1", "services", ns);
    case NetworkKind::ingress:
      return kube::collection_path("networking.k8s.io/v1", "ingresses", ns);
    case NetworkKind::endpoint_slice:
      return kube::collection_path("discovery.k8s.io/v1", "endpointslices", ns);
    case NetworkKind::network_policy:
      return kube::collection_path("networking.k8s.io/v1", "networkpolicies", ns);
    case NetworkKind::gateway:
      return kube::collection_path("gateway.networking.k8s.io/" + std::string(gateway_version),
                                   "gateways", ns);
  }
  return {};
}

RowBase base_of(const Json& metadata, std::string name, Clock::time_point now) {
  return RowBase{std::move(name), str(metadata, "namespace"), str(metadata, "uid"),
                 k8s_resources::age_seconds(metadata, now)};
}

// Sources are tried in a fixed order: the external name, the load-balancer status, then
// `externalIPs`. The first that applies ends the search, and an empty result means none of them
// gave an address.
std::optional<std::string> service_external_address(const Json& svc) {
  const auto& spec = at(svc, "spec");
  if (spec.is_null()) {
    return std::nullopt;
  }
  // An ExternalName Service is a DNS alias, so its answer is final even when `externalName` is
  // absent; the later sources are not tried.
  if (str(spec, "type") == "ExternalName") {
    return opt_str(spec, "externalName");
  }
  auto points = lb_points(at(svc, "status"));
  if (!points.empty()) {
    return join(points, ", ");
  }
  const auto& ips = at(spec, "externalIPs");
  if (ips.is_array() && !ips.empty()) {
    std::vector<std::string> parts;
    for (const auto& ip : ips) {
      parts.push_back(ip.is_string() ? ip.get<std::string>() : std::string());
    }
    return join(parts, ", ");
  }
  return std::nullopt;
}

// Builds "port:nodePort/protocol → target (name)" and leaves out what is not set. Port 80 with
// node port 30080, target 8080 and name "http" gives "80:30080/TCP → 8080 (http)"; port 80 alone
// gives "80/TCP".
std::string format_service_port(const Json& port) {
  std::string protocol = str(port, "protocol", "TCP");
  std::string port_text = number_text(at(port, "port"));
  std::string out = port_text;
  if (has_key(port, "nodePort")) {
    out += ":" + number_text(at(port, "nodePort"));
  }
  out += "/" + protocol;
  if (has_key(port, "targetPort")) {
    auto target = number_text(at(port, "targetPort"));
    // The comparison is on text, so a target of 80 or "80" adds nothing to port 80, while a named
    // target such as "http" is shown.
    if (target != port_text) {
      out += " \u2192 " + target;
    }
  }
  if (auto name = opt_str(port, "name")) {
    out += " (" + *name + ")";
  }
  return out;
}

// An empty `podSelector` in Kubernetes selects every pod of the namespace, hence the fixed text.
// Otherwise pairs come out in key order: tier "db" and app "web" give "app=web,tier=db".
std::string format_selector(const Json& match_labels) {
  auto labels = string_map(match_labels);
  if (labels.empty()) {
    return "all pods in namespace";
  }
  std::vector<std::string> parts;
  for (const auto& [k, v] : labels) {
    parts.push_back(k);
    parts.back().append("=").append(v);
  }
  return join(parts, ",");
}

std::string format_np_ports(const Json& ports) {
  if (!ports.is_array() || ports.empty()) {
    return "all ports";
  }
  std::vector<std::string> parts;
  for (const auto& p : ports) {
    std::string text = has_key(p, "port") ? number_text(at(p, "port")) : "*";
    if (has_key(p, "endPort")) {
      text += "-" + number_text(at(p, "endPort"));
    }
    text += "/" + str(p, "protocol", "TCP");
    parts.push_back(std::move(text));
  }
  return join(parts, ", ");
}

// The parts of one peer must all hold at once, so they are joined with "and"; `rule_peers` joins
// separate peers with "or". Keep the two words apart, since swapping them would turn the meaning
// of a policy around.
std::string format_peer(const Json& peer) {
  std::vector<std::string> parts;
  if (has_key(peer, "podSelector")) {
    parts.push_back("pods[" + format_selector(at(at(peer, "podSelector"), "matchLabels")) + "]");
  }
  if (has_key(peer, "namespaceSelector")) {
    parts.push_back("namespaces[" +
                    format_selector(at(at(peer, "namespaceSelector"), "matchLabels")) + "]");
  }
  if (has_key(peer, "ipBlock")) {
    const auto& block = at(peer, "ipBlock");
    std::string text = "ipBlock " + str(block, "cidr");
    const auto& except = at(block, "except");
    if (except.is_array() && !except.empty()) {
      std::vector<std::string> ex;
      for (const auto& e : except) {
        ex.push_back(e.is_string() ? e.get<std::string>() : std::string());
      }
      text += " except " + join(ex, ", ");
    }
    parts.push_back(std::move(text));
  }
  return parts.empty() ? std::string("anywhere") : join(parts, " and ");
}

ServiceRow service_to_row(const Json& svc, Clock::time_point now) {
  auto row = headed<ServiceRow>(svc, now);
  const auto& spec = at(svc, "spec");
  row.service_type = str(spec, "type", "ClusterIP");
  row.cluster_ip = opt_str(spec, "clusterIP");
  row.external_address = service_external_address(svc);
  const auto& ports = at(spec, "ports");
  if (ports.is_array()) {
    for (const auto& p : ports) {
      row.ports.push_back(format_service_port(p));
    }
  }
  row.selector = string_map(at(spec, "selector"));
  // Kubernetes marks a headless Service with the literal text "None". An absent cluster IP is an
  // empty optional, which does not equal that text, so such a Service is not called headless.
  row.headless = row.cluster_ip == "None";
  // Needs `service_type` and `external_address` to be set above. A LoadBalancer Service is pending
  // as long as `service_external_address` finds nothing at all, so an entry in `externalIPs` also
  // ends the pending state.
  row.pending_load_balancer = row.service_type == "LoadBalancer" && !row.external_address;
  return row;
}

IngressRow ingress_to_row(const Json& ing, Clock::time_point now) {
  auto row = headed<IngressRow>(ing, now);
  const auto& spec = at(ing, "spec");
  row.ingress_class = opt_str(spec, "ingressClassName");
  const auto& rules = at(spec, "rules");
  if (rules.is_array()) {
    for (const auto& rule : rules) {
      // Done before the paths are checked, so a rule without HTTP paths still shows its host. A
      // rule without a host matches any, shown as "*", and several such rules give one entry.
      push_unique(row.hosts, str(rule, "host", "*"));
      const auto& paths = at(at(rule, "http"), "paths");
      if (!paths.is_array()) {
        continue;
      }
      row.path_count += static_cast<std::int64_t>(paths.size());
      for (const auto& p : paths) {
        const auto& svc = at(at(p, "backend"), "service");
        // A path may point to a resource instead of a service. It was already counted in
        // `path_count` but adds no backend text.
        if (svc.is_object()) {
          push_unique(row.backends, service_backend_text(svc));
        }
      }
    }
  }
  // The default backend counts as one path only when the rules gave none: a lone default backend
  // gives 1, while three rule paths plus a default backend stay at 3.
  if (row.path_count == 0 && has_key(spec, "defaultBackend")) {
    row.path_count = 1;
  }
  const auto& tls = at(spec, "tls");
  row.tls = tls.is_array() && !tls.empty();
  auto points = lb_points(at(ing, "status"));
  if (!points.empty()) {
    row.address = join(points, ", ");
  }
  return row;
}

namespace {

// Gives "http 8080/TCP" for a named port and "8080/TCP" for one whose name is absent or empty.
// Without a port number the protocol stands alone.
std::string slice_port_text(const Json& p) {
  std::string protocol = str(p, "protocol", "TCP");
  if (!has_key(p, "port")) {
    return protocol;
  }
  std::string text = number_text(at(p, "port")) + "/" + protocol;
  if (auto name = opt_str(p, "name"); name && !name->empty()) {
    text = *name + " " + text;
  }
  return text;
}

// True for an explicit boolean false alone. A missing condition, null or a text is not false,
// which lets callers treat unknown readiness as ready.
bool condition_false(const Json& endpoint, std::string_view key) {
  const auto& v = at(at(endpoint, "conditions"), key);
  return v.is_boolean() && !v.get<bool>();
}

}  // namespace

EndpointSliceRow endpoint_slice_to_row(const Json& slice, Clock::time_point now) {
  auto row = headed<EndpointSliceRow>(slice, now);
  row.address_type = str(slice, "addressType");
  // EndpointSlices have no field for their Service; this well-known label is the link, and the row
  // has no service without it.
  row.service = opt_str(at(at(slice, "metadata"), "labels"), "kubernetes.io/service-name");
  const auto& endpoints = at(slice, "endpoints");
  if (endpoints.is_array()) {
    row.endpoint_count = static_cast<std::int64_t>(endpoints.size());
    for (const auto& e : endpoints) {
      // Endpoints with ready true, ready absent and ready false give a count of 2 out of 3.
      if (!condition_false(e, "ready")) {
        ++row.ready_count;
      }
      const auto& addrs = at(e, "addresses");
      if (addrs.is_array()) {
        for (const auto& a : addrs) {
          // The limit of six is shared by the whole slice, not given to each endpoint, and later
          // addresses are dropped without a mark. Four endpoints with two addresses each give six
          // addresses, while `endpoint_count` still says 4.
          if (row.addresses.size() < 6) {
            row.addresses.push_back(a.is_string() ? a.get<std::string>() : std::string());
          }
        }
      }
    }
  }
  const auto& ports = at(slice, "ports");
  if (ports.is_array()) {
    for (const auto& p : ports) {
      row.ports.push_back(slice_port_text(p));
    }
  }
  return row;
}

NetworkPolicyRow network_policy_to_row(const Json& np, Clock::time_point now) {
  auto row = headed<NetworkPolicyRow>(np, now);
  const auto& spec = at(np, "spec");
  row.pod_selector = format_selector(at(at(spec, "podSelector"), "matchLabels"));
  row.ingress_rules = count_of(at(spec, "ingress"));
  row.egress_rules = count_of(at(spec, "egress"));
  const auto& types = at(spec, "policyTypes");
  if (types.is_array()) {
    for (const auto& t : types) {
      row.policy_types.push_back(t.is_string() ? t.get<std::string>() : std::string());
    }
  } else {
    // Without `policyTypes` the Kubernetes default applies: a policy covers Ingress in every case,
    // and Egress when it has egress rules. The rule counts must therefore be known before this
    // point.
    row.policy_types.emplace_back("Ingress");
    if (row.egress_rules > 0) {
      row.policy_types.emplace_back("Egress");
    }
  }
  auto has_type = [&](std::string_view t) {
    return std::find(row.policy_types.begin(), row.policy_types.end(), t) != row.policy_types.end();
  };
  // The flag is set once a covered direction has no rules, not just when both are closed. With
  // both types listed, two ingress rules and no egress rules reach the second branch and give
  // true; one rule in each direction gives false.
  if (has_type("Ingress") && row.ingress_rules == 0) {
    row.deny_all = true;
  } else if (has_type("Egress")) {
    row.deny_all = row.egress_rules == 0;
  }
  return row;
}

// Empty means the condition was not reported. Once the type is found, "True" gives true and any
// other status, "Unknown" included, gives false; the first entry of that type decides.
std::optional<bool> gateway_condition(const Json& status, std::string_view type) {
  const auto& conds = at(status, "conditions");
  if (!conds.is_array() || conds.empty()) {
    return std::nullopt;
  }
  for (const auto& c : conds) {
    if (str(c, "type") == type && at(c, "type").is_string()) {
      return str(c, "status") == "True";
    }
  }
  return std::nullopt;
}

GatewayRow gateway_row_from_json(const Json& metadata, std::string name, const Json& body,
                                 Clock::time_point now) {
  // Metadata and name come in apart from `body`, which needs just `spec` and `status`, so a caller
  // need not hold one complete object. `gateway_row` passes the same object for both purposes.
  GatewayRow row;
  static_cast<RowBase&>(row) = base_of(metadata, std::move(name), now);
  const auto& spec = at(body, "spec");
  const auto& status = at(body, "status");
  row.gateway_class = opt_str(spec, "gatewayClassName");
  const auto& listeners = at(spec, "listeners");
  if (listeners.is_array()) {
    for (const auto& l : listeners) {
      const auto& n = at(l, "name");
      const auto& p = at(l, "protocol");
      // Missing pieces get placeholders so that the listener still takes its place: name "web",
      // port 443 and protocol "HTTPS" give "web:443/HTTPS", and an empty listener gives "?:0/?".
      std::string text = (n.is_string() ? n.get<std::string>() : std::string("?")) + ":" +
                         std::to_string(whole(at(l, "port"))) + "/" +
                         (p.is_string() ? p.get<std::string>() : std::string("?"));
      if (at(l, "hostname").is_string()) {
        text += " " + at(l, "hostname").get<std::string>();
      }
      row.listeners.push_back(std::move(text));
    }
  }
  // Addresses in the status are the ones in effect, so they win over those requested in the spec.
  // The spec is used when the status key is absent or null; an empty list in the status is taken
  // as it is and gives no addresses.
  const auto& addrs =
      has_key(status, "addresses") ? at(status, "addresses") : at(spec, "addresses");
  if (addrs.is_array()) {
    for (const auto& a : addrs) {
      if (at(a, "value").is_string()) {
        row.addresses.push_back(at(a, "value").get<std::string>());
      }
    }
  }
  row.programmed = gateway_condition(status, "Programmed");
  row.accepted = gateway_condition(status, "Accepted");
  const auto& sl = at(status, "listeners");
  if (sl.is_array()) {
    for (const auto& l : sl) {
      // Adds up the counts of the listeners, so 3 and 2 give 5, and a route attached to two
      // listeners counts twice. A count that is not an integer adds 0.
      row.attached_routes += whole(at(l, "attachedRoutes"));
    }
  }
  return row;
}

GatewayRow gateway_row(const Json& gateway, Clock::time_point now) {
  const auto& meta = at(gateway, "metadata");
  return gateway_row_from_json(meta, name_of(meta), gateway, now);
}

// The JSON shape depends on `kind`, which must match the object passed in, as nothing here
// compares it with the object's own kind. A value outside the enum gives an empty object.
Json row_json(NetworkKind kind, const Json& obj, Clock::time_point now) {
  switch (kind) {
    case NetworkKind::service:
      return json_io::encode(service_to_row(obj, now));
    case NetworkKind::ingress:
      return json_io::encode(ingress_to_row(obj, now));
    case NetworkKind::endpoint_slice:
      return json_io::encode(endpoint_slice_to_row(obj, now));
    case NetworkKind::network_policy:
      return json_io::encode(network_policy_to_row(obj, now));
    case NetworkKind::gateway:
      return json_io::encode(gateway_row(obj, now));
  }
  return Json::object();
}

GatewayResource gateway_api_resource(std::string_view version) {
  std::string group = "gateway.networking.k8s.io";
  return GatewayResource{group, std::string(version), group + "/" + std::string(version), "Gateway",
                         "gateways"};
}

// ---- Detail facts ------------------------------------------------------------------------------

NetworkDetail empty_detail(NetworkKind kind, const std::string& ns, const std::string& name) {
  // The kind has to be set before `fill_detail` runs, because that function picks the facts to
  // gather by `d.kind` and does not set it.
  NetworkDetail d;
  d.kind = kind;
  d.namespace_ = ns;
  d.name = name;
  return d;
}

namespace {

// Returns nothing for an empty selector rather than the "all pods in namespace" text of
// `format_selector`. A Service without a selector picks no pods, so that text would be untrue for
// it.
std::optional<std::string> selector_pairs(const Json& labels) {
  auto m = string_map(labels);
  if (m.empty()) {
    return std::nullopt;
  }
  return format_selector(labels);
}

void service_facts(NetworkDetail& d, const Json& svc) {
  const auto& spec = at(svc, "spec");
  d.extra["Type"] = str(spec, "type", "ClusterIP");
  if (auto ip = opt_str(spec, "clusterIP")) {
    d.extra["Cluster IP"] = *ip;
  }
  if (auto ext = service_external_address(svc)) {
    d.extra["External Address"] = *ext;
  }
  // Each pair holds the spec key and the label shown for it; a setting that is absent adds no
  // entry.
  for (const auto& [key, label] : {std::pair{"sessionAffinity", "Session Affinity"},
                                   std::pair{"externalTrafficPolicy", "External Traffic Policy"},
                                   std::pair{"internalTrafficPolicy", "Internal Traffic Policy"}}) {
    if (auto v = opt_str(spec, key)) {
      d.extra[label] = *v;
    }
  }
  if (const auto& fam = at(spec, "ipFamilies"); fam.is_array()) {
    std::vector<std::string> parts;
    for (const auto& f : fam) {
      parts.push_back(f.is_string() ? f.get<std::string>() : std::string());
    }
    d.extra["IP Families"] = join(parts, ", ");
  }
  if (const auto& ports = at(spec, "ports"); ports.is_array()) {
    for (const auto& p : ports) {
      // Kubernetes lets a Service with a single port leave it unnamed, so the row label falls back
      // to "port".
      d.ports.push_back(DetailRow{str(p, "name", "port"), format_service_port(p)});
    }
  }
  d.selector = selector_pairs(at(spec, "selector"));
}

void ingress_facts(NetworkDetail& d, const Json& ing) {
  const auto& spec = at(ing, "spec");
  if (auto c = opt_str(spec, "ingressClassName")) {
    d.extra["Ingress Class"] = *c;
  }
  auto points = lb_points(at(ing, "status"));
  if (!points.empty()) {
    d.extra["Address"] = join(points, ", ");
  }
  if (const auto& tls = at(spec, "tls"); tls.is_array()) {
    for (const auto& t : tls) {
      std::vector<std::string> hosts;
      if (const auto& h = at(t, "hosts"); h.is_array()) {
        for (const auto& x : h) {
          hosts.push_back(x.is_string() ? x.get<std::string>() : std::string());
        }
      }
      // One row for each TLS entry, so hosts stay next to their secret: hosts "a" and "b" with
      // secret "web-tls" give "a, b → secret web-tls".
      d.rules.push_back(
          DetailRow{"TLS", join(hosts, ", ") + " \u2192 secret " + str(t, "secretName", "(none)")});
    }
  }
  if (const auto& rules = at(spec, "rules"); rules.is_array()) {
    for (const auto& rule : rules) {
      auto host = str(rule, "host", "*");
      const auto& paths = at(at(rule, "http"), "paths");
      // A rule without paths adds nothing here, although `ingress_to_row` still lists its host.
      if (!paths.is_array()) {
        continue;
      }
      for (const auto& p : paths) {
        const auto& backend = at(p, "backend");
        // Stays "(none)" when the backend is neither a service nor a resource. A resource gives
        // "name/kind", and a service uses the same text as the row.
        std::string text = "(none)";
        if (const auto& svc = at(backend, "service"); svc.is_object()) {
          text = service_backend_text(svc);
        } else if (const auto& res = at(backend, "resource"); res.is_object()) {
          text = str(res, "name") + "/" + str(res, "kind");
        }
        auto path = str(p, "path");
        d.paths.push_back(
            IngressPathView{host, path.empty() ? "/" : path, str(p, "pathType"), text});
      }
    }
  }
  // The default backend goes last and is listed even when the rules have paths, unlike in the path
  // count of `ingress_to_row`. It has no host or path of its own, so fixed texts fill those
  // columns.
  if (const auto& def = at(spec, "defaultBackend"); def.is_object()) {
    const auto& svc = at(def, "service");
    d.paths.push_back(IngressPathView{"(default)", "/", "ImplementationSpecific",
                                      svc.is_object() ? str(svc, "name") : "(resource)"});
  }
}

void slice_facts(NetworkDetail& d, const Json& slice) {
  d.extra["Address Type"] = str(slice, "addressType");
  if (auto s = opt_str(at(at(slice, "metadata"), "labels"), "kubernetes.io/service-name")) {
    d.extra["Service"] = *s;
  }
  if (const auto& ports = at(slice, "ports"); ports.is_array()) {
    for (const auto& p : ports) {
      std::string protocol = str(p, "protocol", "TCP");
      d.ports.push_back(
          DetailRow{str(p, "name", "port"),
                    has_key(p, "port") ? number_text(at(p, "port")) + "/" + protocol : protocol});
    }
  }
  if (const auto& eps = at(slice, "endpoints"); eps.is_array()) {
    for (const auto& e : eps) {
      EndpointView v;
      // The detail keeps every address of the endpoint; the limit of six belongs to the row alone.
      if (const auto& a = at(e, "addresses"); a.is_array()) {
        for (const auto& x : a) {
          v.addresses.push_back(x.is_string() ? x.get<std::string>() : std::string());
        }
      }
      const auto& c = at(e, "conditions");
      // Same rule as `condition_false`: an endpoint is ready unless it says false. `serving` and
      // `terminating` have no such rule and keep their defaults when no boolean is given.
      v.ready = !(at(c, "ready").is_boolean() && !at(c, "ready").get<bool>());
      if (at(c, "serving").is_boolean()) {
        v.serving = at(c, "serving").get<bool>();
      }
      if (at(c, "terminating").is_boolean()) {
        v.terminating = at(c, "terminating").get<bool>();
      }
      v.node = opt_str(e, "nodeName");
      v.zone = opt_str(e, "zone");
      const auto& ref = at(e, "targetRef");
      // A target needs a name to be shown. The kind falls back to "Pod", so a reference with just
      // the name "web-0" gives "Pod/web-0".
      if (auto n = opt_str(ref, "name")) {
        v.target = str(ref, "kind", "Pod") + "/" + *n;
      }
      d.endpoints.push_back(std::move(v));
    }
  }
}

// The peers of one rule are alternatives, so two of them read "pods[app=web] or
// namespaces[team=ops]". A rule with no peer list at all sets no limit on the other side, hence
// "anywhere".
std::string rule_peers(const Json& list) {
  if (!list.is_array()) {
    return "anywhere";
  }
  std::vector<std::string> parts;
  for (const auto& p : list) {
    parts.push_back(format_peer(p));
  }
  return join(parts, " or ");
}

void policy_facts(NetworkDetail& d, const Json& np) {
  const auto& spec = at(np, "spec");
  const auto& match = at(at(spec, "podSelector"), "matchLabels");
  d.extra["Applies To"] = format_selector(match);
  std::vector<std::string> types;
  if (const auto& t = at(spec, "policyTypes"); t.is_array()) {
    for (const auto& x : t) {
      types.push_back(x.is_string() ? x.get<std::string>() : std::string());
    }
  }
  d.extra["Policy Types"] = join(types, ", ");
  d.selector = selector_pairs(match);
  auto has_type = [&](std::string_view t) {
    return std::find(types.begin(), types.end(), t) != types.end();
  };
  const auto& ingress = at(spec, "ingress");
  const auto& egress = at(spec, "egress");
  // A covered direction with no rules blocks that traffic, which an empty list would not show, so
  // it gets a line of its own. The loop below then has nothing to add, and the two kinds of line
  // do not mix for one direction.
  if (has_type("Ingress") && count_of(ingress) == 0) {
    d.rules.push_back(DetailRow{"Ingress", "denies all inbound traffic"});
  }
  if (ingress.is_array()) {
    for (const auto& r : ingress) {
      // A rule with one peer and one port reads "from pods[app=web] on 8080/TCP"; a rule with no
      // fields reads "from anywhere on all ports".
      d.rules.push_back(DetailRow{"Ingress", "from " + rule_peers(at(r, "from")) + " on " +
                                                 format_np_ports(at(r, "ports"))});
    }
  }
  if (has_type("Egress") && count_of(egress) == 0) {
    d.rules.push_back(DetailRow{"Egress", "denies all outbound traffic"});
  }
  if (egress.is_array()) {
    for (const auto& r : egress) {
      d.rules.push_back(DetailRow{
          "Egress", "to " + rule_peers(at(r, "to")) + " on " + format_np_ports(at(r, "ports"))});
    }
  }
}

void gateway_facts(NetworkDetail& d, const Json& gw, std::string_view version) {
  // Goes through the row so that the detail and the list show the same listener and address texts.
  // The age in this row comes from the default time and is not used; `fill_detail` sets the age
  // from its own `now`.
  auto row = gateway_row(gw);
  if (row.gateway_class) {
    d.extra["Gateway Class"] = *row.gateway_class;
  }
  d.extra["API Version"] = "gateway.networking.k8s.io/" + std::string(version);
  if (!row.addresses.empty()) {
    d.extra["Addresses"] = join(row.addresses, ", ");
  }
  // No entry is added when the condition was not reported, so "false" in the detail means that the
  // gateway did report it with a status other than "True".
  if (row.programmed) {
    d.extra["Programmed"] = *row.programmed ? "true" : "false";
  }
  if (row.accepted) {
    d.extra["Accepted"] = *row.accepted ? "true" : "false";
  }
  d.extra["Attached Routes"] = std::to_string(row.attached_routes);
  for (const auto& l : row.listeners) {
    d.ports.push_back(DetailRow{"listener", l});
  }
}

}  // namespace

// Expects a detail whose `kind` is set, such as one from `empty_detail`. It fills the shared
// metadata first and then the facts of that kind. The helpers append to the port, rule, path and
// endpoint lists without clearing them, so filling the same detail twice would list those entries
// twice.
void fill_detail(NetworkDetail& d, const Json& obj, std::string_view gateway_version,
                 Clock::time_point now) {
  const auto& meta = at(obj, "metadata");
  d.uid = str(meta, "uid");
  d.age_seconds = k8s_resources::age_seconds(meta, now);
  d.created_at = k8s_resources::timestamp_text(at(meta, "creationTimestamp"));
  d.labels = string_map(at(meta, "labels"));
  d.annotations = string_map(at(meta, "annotations"));
  switch (d.kind) {
    case NetworkKind::service:
      service_facts(d, obj);
      break;
    case NetworkKind::ingress:
      ingress_facts(d, obj);
      break;
    case NetworkKind::endpoint_slice:
      slice_facts(d, obj);
      break;
    case NetworkKind::network_policy:
      policy_facts(d, obj);
      break;
    case NetworkKind::gateway:
      gateway_facts(d, obj, gateway_version);
      break;
  }
}

}  // namespace nebrix::k8s_network_service
