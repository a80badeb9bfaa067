/*
 * Reads loosely shaped Kubernetes JSON and turns it into view structs and display texts. The small
 * readers at the top treat a missing or wrongly typed part as null, so the event and probe
 * builders below can chain lookups without checking each level. Events flow from one LIST through
 * event_view into a list sorted by age; probes flow from a container through format_probe, which
 * uses probe_port and with_timing for its parts. The functions share no mutable state, and request
 * failures come back as text in std::unexpected.
 */
#include "brookvault/k8s_resources.hpp"

#include <algorithm>
#include <ctime>
#include <limits>

#include <fmt/format.h>

namespace nebrix::k8s_resources {

// Returns a reference either into `j` or to one shared static null, so the result must not outlive
// the document it came from. A non-object `j` also gives null, which is what makes nested calls
// such as at(at(o, "a"), "b") work when "a" is absent.
const Json& at(const Json& j, std::string_view key) {
  static const Json null_json;
  if (!j.is_object()) {
    return null_json;
  }
  auto it = j.find(key);
  return it == j.end() ? null_json : *it;
}

// The fallback covers a missing key and a value that is not a string. A string that is present but
// empty is returned as it is, not replaced.
std::string str(const Json& j, std::string_view key, std::string_view fallback) {
  const auto& v = at(j, key);
  return v.is_string() ? v.get<std::string>() : std::string(fallback);
}

std::optional<std::string> opt_str(const Json& j, std::string_view key) {
  const auto& v = at(j, key);
  if (!v.is_string()) {
    return std::nullopt;
  }
  return v.get<std::string>();
}

std::string ScopedApi::collection() const {
  return kube::collection_path(group_version, plural, ns);
}

ScopedApi scoped_api(const Client& client, std::string_view group_version, std::string_view plural,
                     const std::string& ns) {
  return ScopedApi{client, std::string(group_version), std::string(plural),
                   ns.empty() ? std::nullopt : std::optional<std::string>(ns)};
}

std::expected<std::string, std::string> fetch_raw_at(const Client& client,
                                                     std::string_view collection_path,
                                                     std::string_view name) {
  // The separator is added below, so "/api/v1/pods/" and "/api/v1/pods" both give
  // "/api/v1/pods/web" for the name "web".
  while (!collection_path.empty() && collection_path.back() == '/') {
    collection_path.remove_suffix(1);
  }
  std::string path = std::string(collection_path) + "/" + kube::encode_component(name);
  auto body = client.get_raw(path);
  if (!body) {
    return std::unexpected(k8s_client::describe_kube_error(body.error()));
  }
  return std::move(*body);
}

// ---- Times -------------------------------------------------------------------------------------

std::optional<std::string> timestamp_string(const std::optional<Clock::time_point>& t) {
  if (!t) {
    return std::nullopt;
  }
  using namespace std::chrono;
  // Rounding down rather than toward zero keeps the fraction non-negative before 1970: half a
  // second before the epoch becomes second -1 plus 500000000 ns, printed as
  // 1969-12-31T23:59:59.5Z.
  auto secs = floor<seconds>(*t);
  auto nanos = duration_cast<nanoseconds>(*t - secs).count();
  std::time_t tt = Clock::to_time_t(time_point_cast<Clock::duration>(secs));
  std::tm tm{};
  gmtime_r(&tt, &tm);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900,
                                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (nanos != 0) {
    // Padding to nine digits keeps the leading zeros of the fraction: 120000000 ns becomes "12",
    // while 1000000 ns becomes "001". The loop must stop at a digit other than zero, because nanos
    // is not 0 here.
    auto f = fmt::format("{:09}", nanos);
    while (f.back() == '0') {
      f.pop_back();
    }
    out += "." + f;
  }
  return out + "Z";
}

std::optional<std::string> timestamp_text(const Json& value) {
  if (!value.is_string()) {
    return std::nullopt;
  }
  return timestamp_string(kube::parse_rfc3339(value.get<std::string>()));
}

namespace {

// Rounds down to whole seconds, as now_seconds does, so that the two can be subtracted. Text that
// does not parse gives nothing, just as an absent value does.
std::optional<std::int64_t> unix_seconds(const Json& value) {
  if (!value.is_string()) {
    return std::nullopt;
  }
  auto t = kube::parse_rfc3339(value.get<std::string>());
  if (!t) {
    return std::nullopt;
  }
  return std::chrono::floor<std::chrono::seconds>(t->time_since_epoch()).count();
}

std::int64_t now_seconds(Clock::time_point now) {
  return std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
}

}  // namespace

std::int64_t age_seconds(const Json& metadata, Clock::time_point now) {
  auto created = unix_seconds(at(metadata, "creationTimestamp"));
  if (!created) {
    return 0;
  }
  // A creation time ahead of the local clock would give a negative age; it is shown as 0.
  return std::max<std::int64_t>(0, now_seconds(now) - *created);
}

// For fields that may hold a number or a name, such as a port: 8080 gives "8080", "http" stays
// "http" and null gives an empty text. Other types come out as their JSON text.
std::string int_or_string(const Json& value) {
  if (value.is_number_integer()) {
    return std::to_string(value.get<std::int64_t>());
  }
  if (value.is_string()) {
    return value.get<std::string>();
  }
  return value.is_null() ? std::string() : value.dump();
}

// A quantity may be written as a string or as a bare number, so "500m" stays "500m" and 2 becomes
// "2". Unlike int_or_string, other types give nothing rather than their JSON text.
std::optional<std::string> quantity_str(const Json& map, std::string_view key) {
  const auto& v = at(map, key);
  if (v.is_string()) {
    return v.get<std::string>();
  }
  if (v.is_number()) {
    return v.dump();
  }
  return std::nullopt;
}

// ---- Events ------------------------------------------------------------------------------------

EventView event_view(const Json& event, Clock::time_point now) {
  EventView v;
  const auto& meta = at(event, "metadata");
  const auto& involved = at(event, "involvedObject");
  v.level = str(event, "type", "Normal");
  v.reason = str(event, "reason");
  v.message = str(event, "message");
  // Without an integer count the default of 1 from EventView stays. Larger values are clamped
  // before the cast, so 3000000000 becomes 2147483647 instead of wrapping to a negative number.
  if (const auto& c = at(event, "count"); c.is_number_integer()) {
    auto n = c.get<std::int64_t>();
    v.count = static_cast<std::int32_t>(std::clamp<std::int64_t>(
        n, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
  }
  v.object_kind = str(involved, "kind");
  v.object_name = str(involved, "name");
  v.object_namespace = opt_str(involved, "namespace");
  // An involved object without a namespace takes the one the event itself lives in.
  if (!v.object_namespace) {
    v.object_namespace = opt_str(meta, "namespace");
  }
  v.first_seen = timestamp_text(at(event, "firstTimestamp"));
  const Json* last = nullptr;
  // The first candidate that parses wins, from the most specific time of the last occurrence down
  // to the creation of the event object. An unreadable lastTimestamp therefore does not hide a
  // usable eventTime.
  for (const Json* cand : {&at(event, "lastTimestamp"), &at(event, "eventTime"),
                           &at(event, "firstTimestamp"), &at(meta, "creationTimestamp")}) {
    if (cand->is_string() && kube::parse_rfc3339(cand->get<std::string>())) {
      last = cand;
      break;
    }
  }
  if (last) {
    v.last_seen = timestamp_text(*last);
    // The dereference relies on the loop above having parsed this same value already. An event
    // time ahead of `now` counts as 0 seconds ago.
    v.last_seen_seconds_ago = std::max<std::int64_t>(0, now_seconds(now) - *unix_seconds(*last));
  } else {
    // With no usable time the age is the largest value, which puts the event last when
    // events_for_object sorts, and last_seen stays empty.
    v.last_seen_seconds_ago = std::numeric_limits<std::int64_t>::max();
  }
  const auto& source = at(event, "source");
  v.source = opt_str(source, "component");
  if (!v.source) {
    v.source = opt_str(source, "host");
  }
  return v;
}

std::string escape_field_value(std::string_view value) {
  std::string out;
  for (char c : value) {
    // The backslash has to be escaped too, or one already in the value would be read as the start
    // of an escape. For example, a=b,c becomes a\=b\,c.
    if (c == '\\' || c == ',' || c == '=') {
      out += '\\';
    }
    out += c;
  }
  return out;
}

std::expected<std::vector<EventView>, std::string> events_for_object(
    const Client& client, const std::string& ns, const std::string& kind, const std::string& name,
    const std::optional<std::string>& uid) {
  kube::ListOptions lo;
  // The uid tells apart objects that reused a name, so it wins when known. The fallback by name
  // and kind also matches events of an earlier object with the same name.
  if (uid && !uid->empty()) {
    lo.field_selector = "involvedObject.uid=" + escape_field_value(*uid);
  } else {
    lo.field_selector = "involvedObject.name=" + escape_field_value(name) +
                        ",involvedObject.kind=" + escape_field_value(kind);
  }
  auto api = scoped_api(client, "v1", "events", ns);
  auto page = client.list(api.collection(), lo);
  if (!page) {
    return std::unexpected(k8s_client::describe_kube_error(page.error()));
  }
  std::vector<EventView> out;
  // One instant is used for the whole list, so the ages that the sort below compares share the
  // same reference point.
  auto now = Clock::now();
  for (const auto& e : page->items) {
    out.push_back(event_view(e, now));
  }
  // The smallest age comes first. Being stable, the sort keeps the server's order for events with
  // equal ages, including those without a time.
  std::stable_sort(out.begin(), out.end(), [](const EventView& a, const EventView& b) {
    return a.last_seen_seconds_ago < b.last_seen_seconds_ago;
  });
  return out;
}

// ---- Probes ------------------------------------------------------------------------------------

Json probe_json(const ProbeView& p) {
  Json j = Json::object();
  j["container"] = p.container;
  j["kind"] = p.kind;
  j["handler"] = p.handler;
  j["summary"] = p.summary;
  if (p.url) {
    j["url"] = *p.url;
  }
  if (p.http_path) {
    j["httpPath"] = *p.http_path;
  }
  return j;
}

// Resolves a probe's port to text. A number is used directly; a name is looked up in the
// container's ports, so "http" with a port {name: http, containerPort: 8080} gives "8080". A name
// that is not found is returned unchanged.
std::string probe_port(const Json& port, const Json& container) {
  if (port.is_number_integer()) {
    return std::to_string(port.get<std::int64_t>());
  }
  std::string name = port.is_string() ? port.get<std::string>() : std::string();
  const auto& ports = at(container, "ports");
  if (ports.is_array()) {
    for (const auto& p : ports) {
      // opt_str gives nothing for an unnamed port, and nothing is not equal to an empty text, so a
      // probe without a port does not pick up the first unnamed one.
      if (opt_str(p, "name") == name && at(p, "containerPort").is_number_integer()) {
        return std::to_string(at(p, "containerPort").get<std::int64_t>());
      }
    }
  }
  return name;
}

// Appends just the settings that the probe holds as integers, in a fixed order. With a delay of 5
// and a period of 10, "tcp :80" becomes "tcp :80 (delay 5s period 10s)". Defaults are not filled
// in, and a probe with none of the four keeps its summary as it was.
std::string with_timing(std::string summary, const Json& probe) {
  std::vector<std::string> parts;
  auto num = [&](const char* key) -> std::optional<std::int64_t> {
    const auto& v = at(probe, key);
    if (v.is_number_integer()) {
      return v.get<std::int64_t>();
    }
    return std::nullopt;
  };
  if (auto v = num("initialDelaySeconds")) {
    parts.push_back(fmt::format("delay {}s", *v));
  }
  if (auto v = num("periodSeconds")) {
    parts.push_back(fmt::format("period {}s", *v));
  }
  if (auto v = num("timeoutSeconds")) {
    parts.push_back(fmt::format("timeout {}s", *v));
  }
  if (auto v = num("failureThreshold")) {
    parts.push_back(fmt::format("fail \u00d7{}", *v));
  }
  if (parts.empty()) {
    return summary;
  }
  return summary + " (" + fmt::format("{}", fmt::join(parts, " ")) + ")";
}

ProbeView format_probe(std::string_view kind_label, const Json& probe, const Json& container,
                       const std::optional<std::string>& pod_ip) {
  ProbeView v;
  v.container = str(container, "name");
  v.kind = std::string(kind_label);
  std::string summary;
  // Before a pod has an address, the URL carries a visible placeholder in place of the host.
  auto ip_or_placeholder = [&] {
    return pod_ip && !pod_ip->empty() ? *pod_ip : std::string("<podIP>");
  };
  // The handlers are tried in this order and the first one that is an object decides the result.
  // Exec and unknown handlers leave `url` empty, and http_path is set for HTTP alone.
  if (const auto& h = at(probe, "httpGet"); h.is_object()) {
    auto port = probe_port(at(h, "port"), container);
    std::string scheme = str(h, "scheme", "HTTP");
    for (auto& c : scheme) {
      if (c >= 'A' && c <= 'Z') {
        c = static_cast<char>(c - 'A' + 'a');
      }
    }
    auto host = opt_str(h, "host");
    std::string host_text = host && !host->empty() ? *host : ip_or_placeholder();
    std::string path = str(h, "path", "/");
    std::string slash = path.starts_with("/") ? path : "/" + path;
    v.handler = "HTTP GET";
    v.url = scheme + "://" + host_text + ":" + port + slash;
    v.http_path = slash;
    summary = "GET " + path + " :" + port;
  } else if (const auto& t = at(probe, "tcpSocket"); t.is_object()) {
    auto port = probe_port(at(t, "port"), container);
    auto host = opt_str(t, "host");
    std::string host_text = host && !host->empty() ? *host : pod_ip ? *pod_ip : "<podIP>";
    v.handler = "TCP";
    v.url = "tcp://" + host_text + ":" + port;
    summary = "tcp :" + port;
  } else if (const auto& g = at(probe, "grpc"); g.is_object()) {
    std::string port =
        at(g, "port").is_number_integer() ? std::to_string(at(g, "port").get<std::int64_t>()) : "";
    auto service = opt_str(g, "service");
    bool has_service = service && !service->empty();
    v.handler = "gRPC";
    v.url = "grpc://" + ip_or_placeholder() + ":" + port + (has_service ? "/" + *service : "");
    summary = has_service ? "grpc " + *service + " :" + port : "grpc :" + port;
  } else if (const auto& e = at(probe, "exec"); e.is_object()) {
    std::vector<std::string> cmd;
    if (const auto& c = at(e, "command"); c.is_array()) {
      for (const auto& x : c) {
        // Arguments are joined with plain spaces and without quoting, so the text is for reading
        // and cannot be split back into the original arguments.
        cmd.push_back(x.is_string() ? x.get<std::string>() : x.dump());
      }
    }
    v.handler = "Exec";
    summary = "exec " + fmt::format("{}", fmt::join(cmd, " "));
  } else {
    v.handler = "Unknown";
    summary = "configured";
  }
  v.summary = with_timing(summary, probe);
  return v;
}

std::vector<ProbeView> probes_of_container(const Json& container,
                                           const std::optional<std::string>& pod_ip) {
  std::vector<ProbeView> out;
  for (auto [key, label] :
       {std::pair{"livenessProbe", "Liveness"}, std::pair{"readinessProbe", "Readiness"},
        std::pair{"startupProbe", "Startup"}}) {
    // A probe that is absent, or is not an object, yields no entry, so the result holds zero to
    // three views in the order of this list.
    if (const auto& p = at(container, key); p.is_object()) {
      out.push_back(format_probe(label, p, container, pod_ip));
    }
  }
  return out;
}

}  // namespace nebrix::k8s_resources
