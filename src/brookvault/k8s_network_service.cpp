/*
 * Reads Kubernetes network objects through the cluster client and turns them into name-sorted
 * rows, a per-namespace overview, a single object's detail or its raw text. The core kinds share
 * one path: build the collection path, list it, run a row builder on each item, sort. Gateways
 * take a separate path that tries v1 and then v1beta1, because their API is an add-on that a
 * cluster may lack. A failed core list comes back as an error string, whereas a failed Gateway
 * list comes back as a normal result whose availability carries the reason. No state is kept
 * between calls.
 */
#include "brookvault/k8s_network_service.hpp"

#include <algorithm>
#include <set>

#include "platform/runtime/thread_guard.hpp"

namespace nebrix::k8s_network_service {

namespace {

// Only quoted in the hint that list_gateways builds; nothing here downloads it.
constexpr const char* gateway_install_url =
    "https://github.com/kubernetes-sigs/gateway-api/releases/latest/download/"
    "standard-install.yaml";

// Case-sensitive substring test, used below to classify errors by their rendered text, so those
// checks depend on the wording of describe_kube_error.
bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// Compares names byte by byte, so "B" sorts before "a". The stable sort keeps the server's order
// for rows with equal names.
template <class Row>
void sort_by_name(std::vector<Row>& rows) {
  std::stable_sort(rows.begin(), rows.end(),
                   [](const Row& a, const Row& b) { return a.name < b.name; });
}

// Wraps the rows with the plural tag of rows_kind, so the receiver can tell which row shape the
// items have.
template <class Row>
Json rows_json(NetworkKind kind, const std::vector<Row>& rows) {
  return Json{{"kind", std::string(rows_kind(kind))}, {"items", json_io::encode(rows)}};
}

// Build is called as build(item, now) and must return a Row. An empty collection gives an empty
// vector, not an error.
template <class Row, class Build>
std::expected<std::vector<Row>, std::string> list_rows(const Client& client, NetworkKind kind,
                                                       const std::string& ns, Build build) {
  auto page = client.list(collection_of(kind, ns), kube::ListOptions{});
  if (!page) {
    return std::unexpected(k8s_client::describe_kube_error(page.error()));
  }
  std::vector<Row> rows;
  rows.reserve(page->items.size());
  // Read once per page, so all rows measure their age from the same instant.
  auto now = Clock::now();
  for (const auto& item : page->items) {
    rows.push_back(build(item, now));
  }
  sort_by_name(rows);
  return rows;
}

// Leaves availability empty, since only Gateways report one.
template <class Row, class Build>
std::expected<NetworkListResult, std::string> list_kind(const Client& client, NetworkKind kind,
                                                        const std::string& ns, Build build) {
  auto rows = list_rows<Row>(client, kind, ns, build);
  if (!rows) {
    return std::unexpected(rows.error());
  }
  return NetworkListResult{rows_json(kind, *rows), std::nullopt};
}

}  // namespace

GatewayList list_gateways(const Client& client, const std::string& ns,
                          std::chrono::milliseconds limit) {
  std::optional<std::string> last;
  // The first version that answers wins, even with zero items; v1beta1 is reached only when the v1
  // attempt fails.
  for (std::string_view version : {"v1", "v1beta1"}) {
    auto page = client.list(collection_of(NetworkKind::gateway, ns, version), kube::ListOptions{},
                            kube::RequestOptions{limit});
    if (!page) {
      // The limit applies to each attempt, so two timeouts take about twice the limit. The cast
      // drops fractions: a limit of 1500 ms reads as "1s".
      if (page.error().timed_out) {
        last = "The Gateway API did not respond within " +
               std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) +
               "s.";
        continue;
      }
      auto text = k8s_client::describe_kube_error(page.error());
      // Not-found is tested first, so a missing version moves on to the next one even if its text
      // also mentions 403. A plain 403 stops here, because Kubernetes grants access by API group
      // and not by version, so v1beta1 would be refused as well.
      if (!contains(text, "404") && !contains(text, "NotFound") && contains(text, "403")) {
        return GatewayList{
            {}, {false, "Not allowed to read Gateways on this cluster. " + text, std::nullopt}};
      }
      last = std::move(text);
      continue;
    }
    GatewayList out;
    auto now = Clock::now();
    for (const auto& item : page->items) {
      out.rows.push_back(gateway_row(item, now));
    }
    sort_by_name(out.rows);
    out.availability = {true, std::nullopt, std::string(version)};
    return out;
  }
  // Reached only when both versions failed without a refusal. The last attempt's message is
  // appended, which is the v1beta1 one, since each failure overwrites the one before.
  std::string reason =
      "The Gateway API (gateway.networking.k8s.io) is not installed on this cluster. Install the "
      "Gateway API CRDs to use Gateways \u2014 `kubectl apply -f ";
  reason += gateway_install_url;
  reason += "`.";
  if (last) {
    reason += " Last response: " + *last;
  }
  return GatewayList{{}, {false, std::move(reason), std::nullopt}};
}

std::expected<NetworkListResult, std::string> list_network(const Client& client,
                                                           const std::string& ns,
                                                           NetworkKind kind) {
  // There is no default case; a value outside the enumerators falls through to the error after the
  // switch.
  switch (kind) {
    case NetworkKind::service:
      return list_kind<ServiceRow>(client, kind, ns, [](const Json& o, Clock::time_point now) {
        return service_to_row(o, now);
      });
    case NetworkKind::ingress:
      return list_kind<IngressRow>(client, kind, ns, [](const Json& o, Clock::time_point now) {
        return ingress_to_row(o, now);
      });
    case NetworkKind::endpoint_slice:
      return list_kind<EndpointSliceRow>(
          client, kind, ns,
          [](const Json& o, Clock::time_point now) { return endpoint_slice_to_row(o, now); });
    case NetworkKind::network_policy:
      return list_kind<NetworkPolicyRow>(
          client, kind, ns,
          [](const Json& o, Clock::time_point now) { return network_policy_to_row(o, now); });
    // Never returns an error: a failed probe gives empty rows plus the reason in availability.
    case NetworkKind::gateway: {
      auto g = list_gateways(client, ns);
      return NetworkListResult{rows_json(kind, g.rows), g.availability};
    }
  }
  return std::unexpected(std::string("unknown network kind"));
}

NetworkOverview network_overview(const Client& client, const std::string& ns) {
  // The four tasks capture client and ns by reference, so their results have to be collected
  // before this function returns.
  runtime::Later services("k8s-services", [&] {
    return list_rows<ServiceRow>(
        client, NetworkKind::service, ns,
        [](const Json& o, Clock::time_point n) { return service_to_row(o, n); });
  });
  runtime::Later ingresses("k8s-ingresses", [&] {
    return list_rows<IngressRow>(
        client, NetworkKind::ingress, ns,
        [](const Json& o, Clock::time_point n) { return ingress_to_row(o, n); });
  });
  runtime::Later slices("k8s-slices", [&] {
    return list_rows<EndpointSliceRow>(
        client, NetworkKind::endpoint_slice, ns,
        [](const Json& o, Clock::time_point n) { return endpoint_slice_to_row(o, n); });
  });
  runtime::Later policies("k8s-policies", [&] {
    return list_rows<NetworkPolicyRow>(
        client, NetworkKind::network_policy, ns,
        [](const Json& o, Clock::time_point n) { return network_policy_to_row(o, n); });
  });
  // A list that failed counts as empty here, so its kind shows a total of 0 and the other kinds
  // are still reported.
  auto svc = services.get().value_or(std::vector<ServiceRow>{});
  auto ing = ingresses.get().value_or(std::vector<IngressRow>{});
  auto sl = slices.get().value_or(std::vector<EndpointSliceRow>{});
  auto np = policies.get().value_or(std::vector<NetworkPolicyRow>{});
  // Starts after the four results are in, so the time spent probing Gateways adds to theirs.
  auto gw = list_gateways(client, ns);

  auto total = [](const auto& v) { return static_cast<std::int64_t>(v.size()); };
  // Services without a selector count as ready, since Kubernetes does not manage endpoints for
  // them.
  std::int64_t selectorless = 0;
  for (const auto& s : svc) {
    selectorless += s.selector.empty() ? 1 : 0;
  }
  // A set, because one Service can own several slices and must count once.
  std::set<std::string> served;
  std::int64_t ready_slices = 0;
  for (const auto& s : sl) {
    if (s.ready_count > 0) {
      ++ready_slices;
      if (s.service) {
        served.insert(*s.service);
      }
    }
  }
  std::int64_t with_address = 0;
  for (const auto& i : ing) {
    with_address += i.address ? 1 : 0;
  }
  NetworkOverview out;
  // With 4 services, 1 of them without a selector and 2 distinct served names, ready is 3. A
  // service that has no selector but does have a ready slice is counted in both terms, so the
  // minimum keeps ready from exceeding the total.
  out.counts.push_back(
      {"service", total(svc),
       std::min(total(svc), selectorless + static_cast<std::int64_t>(served.size())),
       "with ready endpoints"});
  out.counts.push_back({"ingress", total(ing), with_address, "with an address"});
  out.counts.push_back({"endpointSlice", total(sl), ready_slices, "with a ready endpoint"});
  out.counts.push_back({"networkPolicy", total(np), std::nullopt, std::nullopt});
  out.counts.push_back({"gateway", total(gw.rows), std::nullopt, std::nullopt});
  return out;
}

std::expected<NetworkDetail, std::string> network_detail(const Client& client,
                                                         const std::string& ns,
                                                         const std::string& name,
                                                         NetworkKind kind) {
  auto detail = empty_detail(kind, ns, name);
  // The page passes the row's own namespace: details are always namespaced.
  if (kind != NetworkKind::gateway) {
    // The name is encoded so that it stays a single path segment.
    auto obj = client.get_json(collection_of(kind, ns) + "/" + kube::encode_component(name));
    if (!obj) {
      return std::unexpected(k8s_client::describe_kube_error(obj.error()));
    }
    fill_detail(detail, *obj);
    return detail;
  }
  for (std::string_view version : {"v1", "v1beta1"}) {
    auto obj =
        client.get_json(collection_of(kind, ns, version) + "/" + kube::encode_component(name), {},
                        kube::RequestOptions{std::chrono::milliseconds(gateway_limit)});
    if (!obj) {
      // Unlike the list, a timeout ends the lookup at once instead of trying v1beta1.
      if (obj.error().timed_out) {
        return std::unexpected("The Gateway API did not respond within " +
                               std::to_string(gateway_limit.count()) + "s.");
      }
      auto text = k8s_client::describe_kube_error(obj.error());
      // Not-found may mean that the object or the whole API version is absent, so the next version
      // is tried; any other error is returned as it is.
      if (contains(text, "404") || contains(text, "NotFound")) {
        continue;
      }
      return std::unexpected(text);
    }
    fill_detail(detail, *obj, version);
    return detail;
  }
  // Both versions answered not-found, which leaves two possible causes, and the message names
  // both.
  return std::unexpected("Gateway '" + name + "' was not found in namespace '" + ns +
                         "', or the Gateway API is not installed on this cluster.");
}

std::expected<std::string, std::string> fetch_raw_object(const Client& client, NetworkKind kind,
                                                         const std::string& ns,
                                                         const std::string& name) {
  if (kind != NetworkKind::gateway) {
    return k8s_resources::fetch_raw_at(client, collection_of(kind, ns), name);
  }
  // Any v1 failure leads to the second attempt, whose result is returned whether it is text or an
  // error.
  auto v1 = k8s_resources::fetch_raw_at(client, collection_of(kind, ns, "v1"), name);
  if (v1) {
    return v1;
  }
  return k8s_resources::fetch_raw_at(client, collection_of(kind, ns, "v1beta1"), name);
}

}  // namespace nebrix::k8s_network_service
