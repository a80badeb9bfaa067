#pragma once
// What the access, storage and configuration families share: each kind's API collection, the
// check that a name or namespace is a valid object name before it goes into a path or a field
// selector, and the one-object reads (raw text, events) and the one list every family makes.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "brookvault/k8s_client.hpp"
#include "brookvault/k8s_resources.hpp"
#include "json_io.hpp"

namespace nebrix::k8s_access_paths {

using Client = k8s_client::Client;

// How the API server validates a kind's names: RBAC objects take any path segment; the others
// are DNS subdomains.
enum class NameRule : std::uint8_t { path_segment, dns_subdomain };

// One kind of the three families: its Kubernetes kind name, API group version and plural.
struct KindPath {
  std::string_view kind;
  std::string_view group_version;
  std::string_view plural;
  bool namespaced = true;
  NameRule rule = NameRule::dns_subdomain;
};

// Why `name` cannot name an object of `kind`, worded for the page; nothing when it can.
std::optional<std::string> name_problem(const KindPath& kind, std::string_view name);
// Why `ns` cannot name a namespace (DNS label); nothing when it can. The empty text is refused.
std::optional<std::string> namespace_problem(std::string_view ns);

// The collection path: one namespace for a namespaced kind with a non-empty `ns`, else all
// namespaces or the cluster scope. Refuses a namespace that is not a namespace name.
std::expected<std::string, std::string> collection(const KindPath& kind, const std::string& ns);

// Every object of the collection in one unpaginated list, the items in the server's order.
std::expected<std::vector<Json>, std::string> list_items(const Client& client, const KindPath& kind,
                                                         const std::string& ns);

// One GET of the object as the kind's JSON. A namespaced kind needs a namespace.
std::expected<Json, std::string> get_object(const Client& client, const KindPath& kind,
                                            const std::string& ns, const std::string& name);

// The object's JSON text exactly as the server sent it (cluster kinds ignore `ns`).
std::expected<std::string, std::string> raw_object(const Client& client, const KindPath& kind,
                                                   const std::string& ns, const std::string& name);

// The events of the object: a cluster kind, or the empty namespace, searches every namespace.
std::expected<std::vector<k8s_resources::EventView>, std::string> object_events(
    const Client& client, const KindPath& kind, const std::string& ns, const std::string& name,
    const std::optional<std::string>& uid);

// The metadata's name, else its generateName, else "".
std::string object_name(const Json& object);

// Keys of a JSON object, ascending by bytes; none for anything else.
std::vector<std::string> sorted_keys(const Json& map);
// A map of strings from a JSON object; non-string values are skipped.
std::map<std::string, std::string> string_map(const Json& map);
// The strings of a JSON array; other entries are skipped.
std::vector<std::string> string_list(const Json& list);

// One row per object by `builder(object, now)`, ordered by name byte by byte; rows of equal
// name keep the server's order.
template <class Builder>
auto build_rows(const std::vector<Json>& items, Builder builder) {
  auto now = std::chrono::system_clock::now();
  std::vector<decltype(builder(Json(), now))> rows;
  rows.reserve(items.size());
  for (const auto& o : items) {
    rows.push_back(builder(o, now));
  }
  std::stable_sort(rows.begin(), rows.end(),
                   [](const auto& a, const auto& b) { return a.name < b.name; });
  return rows;
}

// {"kind": tag, "items": [...]}, the shape of every list answer.
template <class Variant>
Json tagged_rows(std::string_view tag, const Variant& items) {
  Json out = Json::object();
  out["kind"] = std::string(tag);
  out["items"] = std::visit([](const auto& rows) { return json_io::encode(rows); }, items);
  return out;
}

// Fills the metadata members every detail record carries.
template <class Detail>
void fill_metadata(Detail& d, const Json& object) {
  const auto& meta = k8s_resources::at(object, "metadata");
  d.uid = k8s_resources::str(meta, "uid");
  d.age_seconds = k8s_resources::age_seconds(meta);
  d.created_at = k8s_resources::timestamp_text(k8s_resources::at(meta, "creationTimestamp"));
  d.labels = string_map(k8s_resources::at(meta, "labels"));
  d.annotations = string_map(k8s_resources::at(meta, "annotations"));
}

}  // namespace nebrix::k8s_access_paths
