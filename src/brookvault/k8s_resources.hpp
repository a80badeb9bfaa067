#pragma once
// Helpers every Kubernetes family shares: namespace scoping, raw objects, events of an object,
// probe summaries, timestamps, ages and value texts.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brookvault/k8s_client.hpp"
#include "json_io.hpp"

namespace nebrix::k8s_resources {

using Client = k8s_client::Client;
using Clock = std::chrono::system_clock;

// A kind's collection in one namespace, or in all namespaces for the empty text (a blank is a
// namespace name like any other).
struct ScopedApi {
  Client client;
  std::string group_version;
  std::string plural;
  std::optional<std::string> ns;
  std::string collection() const;
};
ScopedApi scoped_api(const Client& client, std::string_view group_version, std::string_view plural,
                     const std::string& ns);

// The object's JSON text exactly as the server sent it. The name is one path segment (encoded);
// trailing "/" of the collection path are dropped. Errors: describe_kube_error.
std::expected<std::string, std::string> fetch_raw_at(const Client& client,
                                                     std::string_view collection_path,
                                                     std::string_view name);

struct EventView {
  std::string level;
  std::string reason;
  std::string message;
  std::int32_t count = 1;
  std::string object_kind;
  std::string object_name;
  std::optional<std::string> object_namespace;
  std::optional<std::string> first_seen;
  std::optional<std::string> last_seen;
  std::int64_t last_seen_seconds_ago = 0;
  std::optional<std::string> source;
  static constexpr auto json_fields =
      std::tuple{json_io::field("level", &EventView::level),
                 json_io::field("reason", &EventView::reason),
                 json_io::field("message", &EventView::message),
                 json_io::field("count", &EventView::count),
                 json_io::field("objectKind", &EventView::object_kind),
                 json_io::field("objectName", &EventView::object_name),
                 json_io::field("objectNamespace", &EventView::object_namespace),
                 json_io::field("firstSeen", &EventView::first_seen),
                 json_io::field("lastSeen", &EventView::last_seen),
                 json_io::field("lastSeenSecondsAgo", &EventView::last_seen_seconds_ago),
                 json_io::field("source", &EventView::source)};
};

EventView event_view(const Json& event, Clock::time_point now = Clock::now());
// A field-selector value with backslashes, "," and "=" escaped, so a value stays one term.
std::string escape_field_value(std::string_view value);
// Events whose involved object is the one named (by uid when given and not empty, else by name
// and kind), newest first; one LIST with a field selector.
std::expected<std::vector<EventView>, std::string> events_for_object(
    const Client& client, const std::string& ns, const std::string& kind, const std::string& name,
    const std::optional<std::string>& uid);

struct ProbeView {
  std::string container;
  std::string kind;
  std::string handler;
  std::string summary;
  std::optional<std::string> url;
  std::optional<std::string> http_path;
};
// The JSON form leaves out `url` and `httpPath` when absent.
Json probe_json(const ProbeView& p);

std::vector<ProbeView> probes_of_container(const Json& container,
                                           const std::optional<std::string>& pod_ip);
ProbeView format_probe(std::string_view kind_label, const Json& probe, const Json& container,
                       const std::optional<std::string>& pod_ip);
std::string with_timing(std::string summary, const Json& probe);
std::string probe_port(const Json& port, const Json& container);

// RFC 3339 in UTC with "Z"; the fraction only when not zero, trailing zeros dropped.
std::optional<std::string> timestamp_string(const std::optional<Clock::time_point>& t);
// The same from the API's own text; nothing for absent or unreadable text.
std::optional<std::string> timestamp_text(const Json& value);
// Whole seconds since metadata.creationTimestamp, never below 0; 0 without one.
std::int64_t age_seconds(const Json& metadata, Clock::time_point now = Clock::now());
std::string int_or_string(const Json& value);
std::optional<std::string> quantity_str(const Json& map, std::string_view key);

// Small readers for API objects that may lack any part.
const Json& at(const Json& j, std::string_view key);
std::string str(const Json& j, std::string_view key, std::string_view fallback = "");
std::optional<std::string> opt_str(const Json& j, std::string_view key);

}  // namespace nebrix::k8s_resources
