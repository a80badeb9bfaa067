/*
 * Declares the plain value types and functions that turn Kubernetes network objects into a
 * drawable graph of nodes and edges. Data moves in stages: the fact functions each reduce one
 * object or row to a small struct, `FlowFacts` gathers these, and `build_flow` turns the set into
 * a `NetworkFlow` that `flow_json` writes out. Ingress resolution and access URLs work on the same
 * fact structs, so they need no JSON of their own. `network_flow` is the entry that takes a
 * `Client`, and it reports failure as a text in the `expected` instead of a graph.
 */
#pragma once
// The traffic-flow graph of a namespace: facts distilled from Services, Ingresses,
// EndpointSlices, Pods and Gateways, ingress-to-service resolution, ingress access URLs and the
// graph itself. Everything but `network_flow` is pure.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "brookvault/k8s_client.hpp"
#include "brookvault/k8s_network_service.hpp"
#include "brookvault/k8s_resources.hpp"
#include "json_io.hpp"

namespace nebrix::k8s_network_flow_service {

using Client = k8s_client::Client;
using Map = std::map<std::string, std::string>;
using k8s_network_service::DetailRow;

struct SvcFact {
  std::string name;
  // The trailing underscore is needed because `namespace` is a C++ keyword; the other structs here
  // spell it the same way.
  std::string namespace_;
  std::string service_type;
  std::string first_port;
  std::string cluster_ip;
  Map selector;
  Map labels;
  bool lb_pending = false;
};
// The defaulted comparison looks at all four members, so one service reached through two paths or
// two hosts gives two different backends.
struct IngBackend {
  std::string service;
  std::string path;
  std::string port;
  std::string host;
  bool operator==(const IngBackend&) const = default;
};
struct IngFact {
  std::string name;
  std::string namespace_;
  std::vector<IngBackend> backends;
  std::vector<std::string> hosts;
  std::vector<std::string> tls_hosts;
  std::optional<std::string> address;
  Map labels;
  Map annotations;
};
struct SliceEp {
  std::string pod;
  // Starts as true, so an endpoint that says nothing about readiness counts as ready, which is how
  // Kubernetes asks readers of EndpointSlices to treat an unset condition. `PodFact::ready` starts
  // as false instead.
  bool ready = true;
};
struct SliceFact {
  std::string namespace_;
  std::string service;
  std::vector<SliceEp> endpoints;
};
struct PodFact {
  std::string name;
  std::string namespace_;
  std::string uid;
  std::string phase;
  std::vector<std::string> ports;
  std::vector<k8s_resources::ProbeView> probes;
  Map labels;
  bool ready = false;
};
struct GwFact {
  std::string name;
  std::string namespace_;
  std::string listeners;
  std::vector<std::string> addresses;
  // Three states: empty means the condition is not known, which must not be shown as false.
  std::optional<bool> programmed;
};
struct FlowFacts {
  std::vector<SvcFact> services;
  std::vector<IngFact> ingresses;
  std::vector<SliceFact> slices;
  std::vector<PodFact> pods;
  std::vector<GwFact> gateways;
};

SvcFact svc_fact(const Json& service);
IngFact ing_fact(const Json& ingress);
// The result may be empty, unlike that of the other fact functions, so callers must test it before
// use.
std::optional<SliceFact> slice_fact(const Json& slice);
PodFact pod_fact(const Json& pod);
// Starts from a finished row and not from JSON, so the listener and address parsing stays with the
// code that builds `GatewayRow`.
GwFact gw_fact(const k8s_network_service::GatewayRow& row);

// ---- Ingress resolution ------------------------------------------------------------------------

struct Target {
  std::string service;
  std::string label;
};
std::string normalize_name(std::string_view name);
std::optional<std::string> instance_of(const Map& labels);
std::vector<Target> ingress_targets(const IngFact& ingress, const std::vector<SvcFact>& services);

// ---- Access URLs -------------------------------------------------------------------------------

struct IngressAccessView {
  std::string ingress;
  std::string url;
  std::string path;
  std::optional<std::string> rewrite;
  std::string backend;
  // Pairs each JSON key with a member by hand; a member added to the struct also needs an entry
  // here to be part of this list.
  static constexpr auto json_fields =
      std::tuple{json_io::field("ingress", &IngressAccessView::ingress),
                 json_io::field("url", &IngressAccessView::url),
                 json_io::field("path", &IngressAccessView::path),
                 json_io::field("rewrite", &IngressAccessView::rewrite),
                 json_io::field("backend", &IngressAccessView::backend)};
};
std::vector<IngressAccessView> accesses_matching(const std::vector<IngFact>& ingresses,
                                                 const std::string& ns,
                                                 const std::vector<std::string>& services,
                                                 const std::optional<std::string>& probe_path);

// ---- Graph -------------------------------------------------------------------------------------

struct FlowNode {
  std::string id;
  std::string kind;
  std::string name;
  std::string namespace_;
  std::string status;
  std::string subtitle;
  std::optional<std::string> warning;
  // A node that no later step places keeps this lane.
  std::string lane = "isolated";
  std::vector<DetailRow> details;
};
struct FlowEdge {
  std::string id;
  std::string source;
  std::string target;
  std::string type;
  std::optional<std::string> label;
  bool layout_only = false;
};
struct NetworkFlow {
  std::vector<FlowNode> nodes;
  std::vector<FlowEdge> edges;
  std::vector<std::string> warnings;
  bool requires_namespace_filter = false;
};
// Optional keys (warning, details, label, layoutOnly) are left out when absent or empty.
Json flow_json(const NetworkFlow& flow);

// `warnings` comes by value, so the caller hands over its own copy of what it has gathered so far.
NetworkFlow build_flow(const FlowFacts& facts, const std::optional<std::string>& service,
                       std::vector<std::string> warnings);

// Lists what the graph needs, one request after another; above 80 Services and Ingresses in all
// namespaces it stops and asks for a namespace.
std::expected<NetworkFlow, std::string> network_flow(const Client& client, const std::string& ns,
                                                     const std::optional<std::string>& service);

}  // namespace nebrix::k8s_network_flow_service
