/*
 * Declares the row, list, overview and detail types of the cluster viewer's network pages, along
 * with the functions that fill them. Row builders take a JSON object and a time point, and the
 * list functions run them over each fetched item. Types sent to the page carry a json_fields tuple
 * that pairs JSON names with members. Lists and the overview are built from rows, while a detail
 * starts from empty_detail and is completed by fill_detail. NetworkKind selects the path through
 * list_network, network_detail and fetch_raw_object, with Gateways handled apart from the core
 * kinds.
 */
#pragma once
// Network family of the cluster viewer: the rows of Services, Ingresses, EndpointSlices,
// NetworkPolicies and Gateways (pure builders, shared with the section watch), their lists with
// the Gateway API probe, the namespace overview, one object's detail and raw text. Any thread;
// errors are sentences for the page.
#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "brookvault/k8s_client.hpp"
#include "brookvault/k8s_resources.hpp"
#include "json_io.hpp"

namespace nebrix::k8s_network_service {

using Client = k8s_client::Client;
using Clock = std::chrono::system_clock;
using Map = std::map<std::string, std::string>;

// A new enumerator needs a name in json_enum and a case in list_network; without that case,
// listing it ends in the "unknown network kind" error.
enum class NetworkKind : std::uint8_t { service, ingress, endpoint_slice, network_policy, gateway };
// Singular camel-case spellings, which network_overview repeats as literals for its counts. They
// differ from the other two name sets: endpoint_slice is "endpointSlice" here, "EndpointSlice" in
// kind_name and "endpointSlices" in rows_kind.
constexpr auto json_enum(NetworkKind) {
  // The pair deduction turns each literal into a const char pointer, so entries of different
  // lengths share one type and the array size follows from the list.
  return std::array{std::pair{NetworkKind::service, "service"},
                    std::pair{NetworkKind::ingress, "ingress"},
                    std::pair{NetworkKind::endpoint_slice, "endpointSlice"},
                    std::pair{NetworkKind::network_policy, "networkPolicy"},
                    std::pair{NetworkKind::gateway, "gateway"}};
}
// "Service", "Ingress", "EndpointSlice", "NetworkPolicy", "Gateway".
std::string_view kind_name(NetworkKind kind);
// "services", "ingresses", "endpointSlices", "networkPolicies", "gateways".
std::string_view rows_kind(NetworkKind kind);

// ---- Rows --------------------------------------------------------------------------------------

struct RowBase {
  // Sort key of the lists. It is unique only within one kind and namespace.
  std::string name;
  // The trailing underscore avoids the C++ keyword; the JSON name is plain "namespace".
  std::string namespace_;
  std::string uid;
  // Whole seconds at the moment the row was built; the value does not advance afterwards.
  std::int64_t age_seconds = 0;
};

// Expands to the four shared head entries with no trailing comma, so it can open a json_fields
// tuple and be followed by a row's own entries. It is undefined after the last row type, which
// keeps it out of files that include this header.
#define NEBRIX_NETWORK_HEAD(T)                                                   \
  json_io::field("name", &T::name), json_io::field("namespace", &T::namespace_), \
      json_io::field("uid", &T::uid), json_io::field("ageSeconds", &T::age_seconds)

// Row of the "services" list. The overview reads its selector to decide whether the service counts
// as ready.
struct ServiceRow : RowBase {
  std::string service_type;
  std::optional<std::string> cluster_ip;
  std::optional<std::string> external_address;
  std::vector<std::string> ports;
  // An empty map is meaningful: network_overview counts such a service as ready without looking
  // for endpoint slices.
  Map selector;
  bool headless = false;
  bool pending_load_balancer = false;
  // Pairs each JSON name with a member. A member added to the row needs an entry here as well, or
  // it has no JSON name; renaming a string changes what the page receives.
  static constexpr auto json_fields =
      std::tuple{NEBRIX_NETWORK_HEAD(ServiceRow),
                 json_io::field("serviceType", &ServiceRow::service_type),
                 json_io::field("clusterIp", &ServiceRow::cluster_ip),
                 json_io::field("externalAddress", &ServiceRow::external_address),
                 json_io::field("ports", &ServiceRow::ports),
                 json_io::field("selector", &ServiceRow::selector),
                 json_io::field("headless", &ServiceRow::headless),
                 json_io::field("pendingLoadBalancer", &ServiceRow::pending_load_balancer)};
};

// Row of the "ingresses" list.
struct IngressRow : RowBase {
  std::optional<std::string> ingress_class;
  std::vector<std::string> hosts;
  std::int64_t path_count = 0;
  std::vector<std::string> backends;
  bool tls = false;
  // The overview counts a row under "with an address" when this holds a value. It tests presence
  // only, so an empty string would count too.
  std::optional<std::string> address;
  static constexpr auto json_fields =
      std::tuple{NEBRIX_NETWORK_HEAD(IngressRow),
                 json_io::field("ingressClass", &IngressRow::ingress_class),
                 json_io::field("hosts", &IngressRow::hosts),
                 json_io::field("pathCount", &IngressRow::path_count),
                 json_io::field("backends", &IngressRow::backends),
                 json_io::field("tls", &IngressRow::tls),
                 json_io::field("address", &IngressRow::address)};
};

// Row of the "endpointSlices" list. The overview joins these rows to services by name.
struct EndpointSliceRow : RowBase {
  std::string address_type;
  // Name of the Service the slice belongs to. It may be absent; such a slice can still count as
  // ready in the overview but adds no served service.
  std::optional<std::string> service;
  std::int64_t endpoint_count = 0;
  // One ready endpoint is enough for the overview: a slice with 1 ready out of 10 counts as ready,
  // one with 0 out of 10 does not.
  std::int64_t ready_count = 0;
  std::vector<std::string> ports;
  std::vector<std::string> addresses;
  static constexpr auto json_fields =
      std::tuple{NEBRIX_NETWORK_HEAD(EndpointSliceRow),
                 json_io::field("addressType", &EndpointSliceRow::address_type),
                 json_io::field("service", &EndpointSliceRow::service),
                 json_io::field("endpointCount", &EndpointSliceRow::endpoint_count),
                 json_io::field("readyCount", &EndpointSliceRow::ready_count),
                 json_io::field("ports", &EndpointSliceRow::ports),
                 json_io::field("addresses", &EndpointSliceRow::addresses)};
};

// Row of the "networkPolicies" list. The overview uses only the number of these rows and gives
// them no ready figure.
struct NetworkPolicyRow : RowBase {
  std::string pod_selector;
  std::vector<std::string> policy_types;
  std::int64_t ingress_rules = 0;
  std::int64_t egress_rules = 0;
  bool deny_all = false;
  static constexpr auto json_fields =
      std::tuple{NEBRIX_NETWORK_HEAD(NetworkPolicyRow),
                 json_io::field("podSelector", &NetworkPolicyRow::pod_selector),
                 json_io::field("policyTypes", &NetworkPolicyRow::policy_types),
                 json_io::field("ingressRules", &NetworkPolicyRow::ingress_rules),
                 json_io::field("egressRules", &NetworkPolicyRow::egress_rules),
                 json_io::field("denyAll", &NetworkPolicyRow::deny_all)};
};

// Row of the "gateways" list, built by the same gateway_row call whichever API version answered.
struct GatewayRow : RowBase {
  std::optional<std::string> gateway_class;
  std::vector<std::string> listeners;
  std::vector<std::string> addresses;
  // Three states: an empty optional is not the same as false, so check that a value is present
  // before reading it. The same holds for accepted.
  std::optional<bool> programmed;
  std::optional<bool> accepted;
  std::int64_t attached_routes = 0;
  static constexpr auto json_fields =
      std::tuple{NEBRIX_NETWORK_HEAD(GatewayRow),
                 json_io::field("gatewayClass", &GatewayRow::gateway_class),
                 json_io::field("listeners", &GatewayRow::listeners),
                 json_io::field("addresses", &GatewayRow::addresses),
                 json_io::field("programmed", &GatewayRow::programmed),
                 json_io::field("accepted", &GatewayRow::accepted),
                 json_io::field("attachedRoutes", &GatewayRow::attached_routes)};
};

#undef NEBRIX_NETWORK_HEAD

// The default time is evaluated anew on each call. Code that builds several rows should pass one
// shared time point, as the list functions do, so that their ages are comparable.
RowBase base_of(const Json& metadata, std::string name, Clock::time_point now = Clock::now());
ServiceRow service_to_row(const Json& svc, Clock::time_point now = Clock::now());
IngressRow ingress_to_row(const Json& ing, Clock::time_point now = Clock::now());
EndpointSliceRow endpoint_slice_to_row(const Json& slice, Clock::time_point now = Clock::now());
NetworkPolicyRow network_policy_to_row(const Json& np, Clock::time_point now = Clock::now());
// `body` is the object (its spec and status are read); metadata gives the head.
GatewayRow gateway_row_from_json(const Json& metadata, std::string name, const Json& body,
                                 Clock::time_point now = Clock::now());
// Takes the complete Gateway object, which is the form list items arrive in, whereas
// gateway_row_from_json takes metadata, name and body separately.
GatewayRow gateway_row(const Json& gateway, Clock::time_point now = Clock::now());
// Returns three states, which lets a caller keep a missing answer apart from a false one.
std::optional<bool> gateway_condition(const Json& status, std::string_view type);
// The one JSON value of an object's row, as lists and the section watch send it.
Json row_json(NetworkKind kind, const Json& obj, Clock::time_point now = Clock::now());

// Names one API resource in Kubernetes terms, where the API version of a grouped resource joins
// group and version, as in gateway.networking.k8s.io/v1, and the plural is the segment used in
// request paths.
struct GatewayResource {
  std::string group;
  std::string version;
  std::string api_version;
  std::string kind;
  std::string plural;
};
// The callers in this module pass "v1" or "v1beta1" as Gateway versions.
GatewayResource gateway_api_resource(std::string_view version);

// An empty result means there is no address to show, which callers must handle before using the
// text.
std::optional<std::string> service_external_address(const Json& svc);
std::string format_service_port(const Json& port);
std::string format_selector(const Json& match_labels);
std::string format_np_ports(const Json& ports);
std::string format_peer(const Json& peer);

// ---- Lists and overview ------------------------------------------------------------------------

struct GatewayAvailability {
  // Decides which of the next two members is filled by list_gateways: version when true,
  // unavailable_reason when false.
  bool available = false;
  // A full sentence for the page: a refusal, or the install hint with the last response added.
  std::optional<std::string> unavailable_reason;
  // The version that answered, "v1" or "v1beta1"; it is empty when neither did.
  std::optional<std::string> version;
  static constexpr auto json_fields =
      std::tuple{json_io::field("available", &GatewayAvailability::available),
                 json_io::field("unavailableReason", &GatewayAvailability::unavailable_reason),
                 json_io::field("version", &GatewayAvailability::version)};
};

// One shape for all kinds, which is why the rows are already encoded as JSON and not kept as typed
// vectors.
struct NetworkListResult {
  Json rows;  // {kind, items}
  // Set for Gateways only; list_network leaves it empty for the core kinds.
  std::optional<GatewayAvailability> availability;
  static constexpr auto json_fields =
      std::tuple{json_io::field("rows", &NetworkListResult::rows),
                 json_io::field("availability", &NetworkListResult::availability)};
};

// Empty rows have two meanings, so check availability first: available with no rows means the
// namespace has no Gateways, unavailable means they could not be read.
struct GatewayList {
  std::vector<GatewayRow> rows;
  GatewayAvailability availability;
};

// Per attempt limit of the Gateway probe.
inline constexpr std::chrono::seconds gateway_limit{6};

// For core kinds a failed request is the error value. For Gateways the call succeeds even when the
// API is missing, and the caller has to look at availability.
std::expected<NetworkListResult, std::string> list_network(const Client& client,
                                                           const std::string& ns, NetworkKind kind);
// The limit covers one attempt, and up to two are made, so the default of 6 seconds can add up to
// about 12.
GatewayList list_gateways(const Client& client, const std::string& ns,
                          std::chrono::milliseconds limit = gateway_limit);

// One entry of the overview. For example, 3 ingresses of which 2 have an address give total 3,
// ready 2 and the label "with an address".
struct NetworkKindCount {
  std::string kind;
  std::int64_t total = 0;
  // Filled together with ready_label, and both stay empty for network policies and Gateways. Empty
  // means that no such figure exists, not that it is zero.
  std::optional<std::int64_t> ready;
  std::optional<std::string> ready_label;
  static constexpr auto json_fields =
      std::tuple{json_io::field("kind", &NetworkKindCount::kind),
                 json_io::field("total", &NetworkKindCount::total),
                 json_io::field("ready", &NetworkKindCount::ready),
                 json_io::field("readyLabel", &NetworkKindCount::ready_label)};
};
// Holds one entry per kind in a fixed order: service, ingress, endpointSlice, networkPolicy,
// gateway.
struct NetworkOverview {
  std::vector<NetworkKindCount> counts;
  static constexpr auto json_fields =
      std::tuple{json_io::field("counts", &NetworkOverview::counts)};
};
// Has no error result: a kind that could not be listed appears with a total of 0, so a zero does
// not prove that the namespace has none.
NetworkOverview network_overview(const Client& client, const std::string& ns);

// ---- Detail ------------------------------------------------------------------------------------

struct DetailRow {
  // A label and value pair already formatted as text; the detail uses it for both ports and rules.
  std::string label;
  std::string value;
  static constexpr auto json_fields = std::tuple{json_io::field("label", &DetailRow::label),
                                                 json_io::field("value", &DetailRow::value)};
};
// One routing rule flattened into a line, so the host is repeated on each of its paths.
struct IngressPathView {
  std::string host;
  std::string path;
  std::string path_type;
  std::string backend;
  static constexpr auto json_fields =
      std::tuple{json_io::field("host", &IngressPathView::host),
                 json_io::field("path", &IngressPathView::path),
                 json_io::field("pathType", &IngressPathView::path_type),
                 json_io::field("backend", &IngressPathView::backend)};
};
// One endpoint of a slice as the detail shows it; the rows carry only counts and addresses.
struct EndpointView {
  std::vector<std::string> addresses;
  // Starts as true, in line with the Kubernetes rule that an endpoint with no ready condition is
  // treated as ready.
  bool ready = true;
  // Optional, as is terminating, so that an unreported condition stays distinct from false.
  std::optional<bool> serving;
  std::optional<bool> terminating;
  std::optional<std::string> node;
  std::optional<std::string> zone;
  std::optional<std::string> target;
  static constexpr auto json_fields =
      std::tuple{json_io::field("addresses", &EndpointView::addresses),
                 json_io::field("ready", &EndpointView::ready),
                 json_io::field("serving", &EndpointView::serving),
                 json_io::field("terminating", &EndpointView::terminating),
                 json_io::field("node", &EndpointView::node),
                 json_io::field("zone", &EndpointView::zone),
                 json_io::field("target", &EndpointView::target)};
};
// One struct serves all kinds, so a reader should use kind to tell which members apply and expect
// the others to be empty.
struct NetworkDetail {
  // The default is only a placeholder; network_detail passes the real kind to empty_detail.
  NetworkKind kind = NetworkKind::service;
  std::string name;
  std::string namespace_;
  std::string uid;
  std::int64_t age_seconds = 0;
  std::optional<std::string> created_at;
  Map labels;
  Map annotations;
  Map extra;
  std::vector<DetailRow> ports;
  std::vector<IngressPathView> paths;
  std::vector<EndpointView> endpoints;
  std::vector<DetailRow> rules;
  std::optional<std::string> selector;
  static constexpr auto json_fields =
      std::tuple{json_io::field("kind", &NetworkDetail::kind),
                 json_io::field("name", &NetworkDetail::name),
                 json_io::field("namespace", &NetworkDetail::namespace_),
                 json_io::field("uid", &NetworkDetail::uid),
                 json_io::field("ageSeconds", &NetworkDetail::age_seconds),
                 json_io::field("createdAt", &NetworkDetail::created_at),
                 json_io::field("labels", &NetworkDetail::labels),
                 json_io::field("annotations", &NetworkDetail::annotations),
                 json_io::field("extra", &NetworkDetail::extra),
                 json_io::field("ports", &NetworkDetail::ports),
                 json_io::field("paths", &NetworkDetail::paths),
                 json_io::field("endpoints", &NetworkDetail::endpoints),
                 json_io::field("rules", &NetworkDetail::rules),
                 json_io::field("selector", &NetworkDetail::selector)};
};

// First step of a detail: it records the identity that was asked for, before any request is made.
// fill_detail then adds what the fetched object says.
NetworkDetail empty_detail(NetworkKind kind, const std::string& ns, const std::string& name);
// The kind's facts from one fetched object (pure); the Gateway API version is Gateways' only.
void fill_detail(NetworkDetail& detail, const Json& obj, std::string_view gateway_version = "",
                 Clock::time_point now = Clock::now());
// A Gateway is looked up in v1 and then, only after a not-found answer, in v1beta1. A timeout or
// any other failure is returned at once as the error.
std::expected<NetworkDetail, std::string> network_detail(const Client& client,
                                                         const std::string& ns,
                                                         const std::string& name, NetworkKind kind);
// The object's JSON text as the server sent it; Gateways try v1 then v1beta1.
std::expected<std::string, std::string> fetch_raw_object(const Client& client, NetworkKind kind,
                                                         const std::string& ns,
                                                         const std::string& name);
// The collection path of a core kind in a namespace (encoded), or of Gateways at `version`.
std::string collection_of(NetworkKind kind, const std::string& ns,
                          std::string_view gateway_version = "v1");

}  // namespace nebrix::k8s_network_service
