/*
 * Reads five kinds of configuration object from the cluster and shapes them into table rows, a
 * detail view or raw JSON text. The ConfigKind picks the API path through kind_path and then the
 * converter: a row builder in list_config, a fill function in config_detail. Quota and budget
 * figures in both views come from the same helpers, so a list and its detail agree. Secret rows
 * carry key names but no data values; without reveal, the detail gives only the size and binary
 * flag of each value, and the raw text has its data members overwritten. No state is kept between
 * calls.
 */
#include "brookvault/k8s_config_service.hpp"

#include <cmath>
#include <limits>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "brookvault/csv_service.hpp"
#include "brookvault/k8s_viewer_service.hpp"
#include "command_table.hpp"
#include "platform/encoding/base64.hpp"

namespace nebrix::k8s_config_service {

using k8s_access_paths::KindPath;
using k8s_access_paths::NameRule;
using k8s_resources::at;
using k8s_resources::str;

namespace {

// Indexed by the numeric value of ConfigKind, so the order must match its enumerators. A swapped
// pair would query the wrong resource, and a kind with no entry makes the at() in kind_path throw.
constexpr std::array<KindPath, 5> kind_paths{
    KindPath{"Secret", "v1", "secrets", true, NameRule::dns_subdomain},
    KindPath{"ConfigMap", "v1", "configmaps", true, NameRule::dns_subdomain},
    KindPath{"LimitRange", "v1", "limitranges", true, NameRule::dns_subdomain},
    KindPath{"ResourceQuota", "v1", "resourcequotas", true, NameRule::dns_subdomain},
    KindPath{"PodDisruptionBudget", "policy/v1", "poddisruptionbudgets", true,
             NameRule::dns_subdomain}};

// The maps of a limit item that are keyed by resource name. Names are gathered from all of them,
// so a resource that appears only under defaultRequest is still listed. fill_limits spells out the
// same five names for its columns and must change together with this list.
constexpr std::array<std::string_view, 5> limit_maps{"max", "min", "default", "defaultRequest",
                                                     "maxLimitRequestRatio"};

// A missing member or one of another type counts as false, the string "true" included.
bool is_true(const Json& j) { return j.is_boolean() && j.get<bool>(); }

// The result is a view into the caller's text and must not outlive it. The casts are needed
// because isspace is undefined for negative char values.
std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) {
    s.remove_prefix(1);
  }
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) {
    s.remove_suffix(1);
  }
  return s;
}

// A plain decimal number: optional sign, digits with an optional fraction, optional exponent.
std::optional<double> decimal(std::string_view s) {
  // The whole syntax is checked by hand because strtod alone would also take "inf", hexadecimal or
  // a number followed by other text. For example "1.5e3" gives 1500, while "10k" stops at the k
  // and yields nothing.
  std::size_t i = 0;
  auto digits = [&] {
    std::size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      ++i;
    }
    return i - start;
  };
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    ++i;
  }
  std::size_t whole = digits();
  std::size_t frac = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    frac = digits();
  }
  // Digits on one side of the point are enough: ".5" and "5." pass, a lone "." or "+" does not.
  if (whole + frac == 0) {
    return std::nullopt;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
      ++i;
    }
    if (digits() == 0) {
      return std::nullopt;
    }
  }
  if (i != s.size()) {
    return std::nullopt;
  }
  // The copy supplies the terminating null that strtod needs and a string_view does not promise.
  return std::strtod(std::string(s).c_str(), nullptr);
}

std::int64_t round_saturating(double v) {
  constexpr auto hi = static_cast<double>(std::numeric_limits<std::int64_t>::max());
  constexpr auto lo = static_cast<double>(std::numeric_limits<std::int64_t>::min());
  // Reachable from percent_of: a huge exponent makes decimal return infinity, and infinity divided
  // by infinity is NaN, for which llround has no defined result.
  if (std::isnan(v)) {
    return 0;
  }
  // The largest int64 has no exact double and becomes 2^63 here, one past the range. A value equal
  // to hi would therefore already overflow, which is why the test is >= and not >.
  if (v >= hi) {
    return std::numeric_limits<std::int64_t>::max();
  }
  if (v <= lo) {
    return std::numeric_limits<std::int64_t>::min();
  }
  return std::llround(v);
}

// The quota's limits (the status's hard, else the spec's) and amounts in use.
std::pair<Json, Json> quota_maps(const Json& quota) {
  // An empty hard object in the status still wins over the spec; only a missing or non-object one
  // falls back. Both returned values are objects in every case, so callers can walk their keys
  // without checking.
  const auto& status_hard = at(at(quota, "status"), "hard");
  const auto& spec_hard = at(at(quota, "spec"), "hard");
  Json hard =
      status_hard.is_object() ? status_hard : (spec_hard.is_object() ? spec_hard : Json::object());
  const auto& used = at(at(quota, "status"), "used");
  return {hard, used.is_object() ? used : Json::object()};
}

// Gives nothing when the limit is unreadable or not above zero, which also rules out a division by
// zero. Unreadable use counts as 0. For cpu with hard "2" and used "500m" the result is 500 / 2000
// * 100 = 25. The figure is not capped: 3 pods against a limit of 2 give 150.
std::optional<std::int64_t> percent_of(const std::string& resource, const std::string& hard,
                                       const std::string& used) {
  auto limit = parse_quota_value(resource, hard);
  if (!limit || *limit <= 0) {
    return std::nullopt;
  }
  double in_use = parse_quota_value(resource, used).value_or(0);
  return round_saturating(in_use / *limit * 100);
}

// Null alone means absent, so an explicit 0 is still reported.
std::optional<std::string> int_or_string_of(const Json& spec, std::string_view key) {
  const auto& v = at(spec, key);
  if (v.is_null()) {
    return std::nullopt;
  }
  return k8s_resources::int_or_string(v);
}

std::int32_t status_count(const Json& status, std::string_view key) {
  const auto& v = at(status, key);
  return v.is_number_integer() ? v.get<std::int32_t>() : 0;
}

}  // namespace

const KindPath& kind_path(ConfigKind kind) { return kind_paths.at(static_cast<std::size_t>(kind)); }

RowBase base_of(const Json& metadata, std::string name, Clock::time_point now) {
  return k8s_access_service::base_of(metadata, std::move(name), now);
}

namespace {
// Row must derive from RowBase. Assigning through the base reference fills the shared columns and
// leaves the kind's own fields at their defaults for the caller to set.
template <class Row>
Row row_of(const Json& obj, Clock::time_point now) {
  Row row;
  static_cast<RowBase&>(row) =
      base_of(at(obj, "metadata"), k8s_access_paths::object_name(obj), now);
  return row;
}
}  // namespace

SecretRow secret_to_row(const Json& secret, Clock::time_point now) {
  auto row = row_of<SecretRow>(secret, now);
  row.secret_type = str(secret, "type", "Opaque");
  // Key names are taken without decoding the values, so bad Base64 does not fail the list,
  // although fill_secret rejects it in the detail.
  row.keys = k8s_access_paths::sorted_keys(at(secret, "data"));
  row.count = static_cast<std::int64_t>(row.keys.size());
  row.immutable = is_true(at(secret, "immutable"));
  return row;
}

ConfigMapRow config_map_to_row(const Json& map, Clock::time_point now) {
  auto row = row_of<ConfigMapRow>(map, now);
  row.keys = k8s_access_paths::sorted_keys(at(map, "data"));
  row.binary_keys = k8s_access_paths::sorted_keys(at(map, "binaryData"));
  // Text and binary keys count together: two under data and one under binaryData give 3.
  row.count = static_cast<std::int64_t>(row.keys.size() + row.binary_keys.size());
  row.immutable = is_true(at(map, "immutable"));
  return row;
}

LimitRangeRow limit_range_to_row(const Json& range, Clock::time_point now) {
  auto row = row_of<LimitRangeRow>(range, now);
  // The set merges names across all items and maps and leaves them sorted. limit_types, in
  // contrast, gets one entry per item, repeats included.
  std::set<std::string> resources;
  const auto& limits = at(at(range, "spec"), "limits");
  // When limits is not an array, the loop runs over an empty one. The conditional produces a
  // temporary, which the range-for keeps alive until the loop ends.
  for (const auto& item : limits.is_array() ? limits : Json::array()) {
    row.limit_types.push_back(str(item, "type"));
    for (auto m : limit_maps) {
      for (auto& k : k8s_access_paths::sorted_keys(at(item, m))) {
        resources.insert(std::move(k));
      }
    }
  }
  row.resources.assign(resources.begin(), resources.end());
  return row;
}

ResourceQuotaRow resource_quota_to_row(const Json& quota, Clock::time_point now) {
  auto row = row_of<ResourceQuotaRow>(quota, now);
  auto [hard, used] = quota_maps(quota);
  std::vector<std::string> parts;
  for (const auto& resource : k8s_access_paths::sorted_keys(hard)) {
    std::string hard_text = str(hard, resource);
    std::string used_text = str(used, resource);
    if (auto pct = percent_of(resource, hard_text, used_text)) {
      // The first percentage seeds the maximum, so the field stays empty when no resource yields
      // one. Every limited resource takes part, including those the summary leaves out.
      row.max_percent_used = std::max(row.max_percent_used.value_or(*pct), *pct);
    }
    if (parts.size() < 2) {
      parts.push_back(
          fmt::format("{} {}/{}", resource, used_text.empty() ? "0" : used_text, hard_text));
    }
    ++row.count;
  }
  // With five limited resources, parts holds two texts and count is 5, so the summary ends in "+3
  // more". The number is worked out before push_back makes parts longer.
  if (row.count > static_cast<std::int64_t>(parts.size())) {
    parts.push_back(fmt::format("+{} more", row.count - static_cast<std::int64_t>(parts.size())));
  }
  row.summary = fmt::format("{}", fmt::join(parts, ", "));
  row.scopes = k8s_access_paths::string_list(at(at(quota, "spec"), "scopes"));
  return row;
}

PodDisruptionBudgetRow pdb_to_row(const Json& budget, Clock::time_point now) {
  auto row = row_of<PodDisruptionBudgetRow>(budget, now);
  const auto& spec = at(budget, "spec");
  row.min_available = int_or_string_of(spec, "minAvailable");
  row.max_unavailable = int_or_string_of(spec, "maxUnavailable");
  const auto& status = at(budget, "status");
  row.current_healthy = status_count(status, "currentHealthy");
  row.desired_healthy = status_count(status, "desiredHealthy");
  row.disruptions_allowed = status_count(status, "disruptionsAllowed");
  row.expected_pods = status_count(status, "expectedPods");
  // A budget that expects no pods also allows 0 disruptions, but there is nothing for it to block,
  // hence the test on expected_pods. With 3 pods expected and 0 disruptions allowed the row is
  // marked.
  row.blocking = status.is_object() && row.expected_pods > 0 && row.disruptions_allowed == 0;
  return row;
}

// The resource name decides the unit: millicores for cpu, bytes for memory and storage, the plain
// number otherwise. So "1.5" is 1500 for requests.cpu, and "10" is 10 for pods. Results compare
// only within one resource. Empty text is 0, which lets a missing amount in use count as none.
std::optional<double> parse_quota_value(std::string_view resource, std::string_view text) {
  text = trim(text);
  if (text.empty()) {
    return 0.0;
  }
  std::string lower(resource);
  for (auto& c : lower) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  // Only the literal "0" is accepted as zero. Any other cpu or memory text that comes to less than
  // 1, such as "0m", yields nothing.
  auto zero_or_none = [&]() -> std::optional<double> {
    return text == "0" ? std::optional<double>(0.0) : std::nullopt;
  };
  if (lower.find("cpu") != std::string::npos) {
    std::optional<double> milli;
    if (text.back() == 'm') {
      milli = decimal(trim(text.substr(0, text.size() - 1)));
    } else if (auto cores = decimal(text)) {
      milli = *cores * 1000;
    }
    if (milli) {
      auto whole = round_saturating(*milli);
      if (whole >= 1) {
        return static_cast<double>(whole);
      }
    }
    return zero_or_none();
  }
  // Matched as substrings, so that prefixed and suffixed names such as limits.memory,
  // requests.storage and hugepages-2Mi are read as bytes too.
  for (const char* word : {"memory", "storage", "ephemeral", "hugepages"}) {
    if (lower.find(word) != std::string::npos) {
      auto bytes = k8s_viewer_service::parse_mem_to_bytes(text);
      if (bytes >= 1) {
        return static_cast<double>(bytes);
      }
      return zero_or_none();
    }
  }
  return decimal(text);
}

std::expected<ConfigRows, std::string> list_config(const Client& client, ConfigKind kind,
                                                   const std::string& ns) {
  NEBRIX_TRY(items, k8s_access_paths::list_items(client, kind_path(kind), ns));
  // Generic because each builder returns its own row type. A function passed this way loses its
  // default arguments, so build_rows has to supply the time itself.
  auto build = [&](auto builder) { return k8s_access_paths::build_rows(items, builder); };
  ConfigRows out;
  // The JSON encoder picks its tag from this field, so it must name the same kind as the rows
  // stored in items.
  out.kind = kind;
  switch (kind) {
    case ConfigKind::secret:
      out.items = build(secret_to_row);
      break;
    case ConfigKind::config_map:
      out.items = build(config_map_to_row);
      break;
    case ConfigKind::limit_range:
      out.items = build(limit_range_to_row);
      break;
    case ConfigKind::resource_quota:
      out.items = build(resource_quota_to_row);
      break;
    case ConfigKind::pod_disruption_budget:
      out.items = build(pdb_to_row);
      break;
  }
  return out;
}

// ---- Detail ------------------------------------------------------------------------------------

ConfigDetail empty_detail(ConfigKind kind, const std::string& ns, const std::string& name) {
  ConfigDetail d;
  d.kind = kind;
  d.name = name;
  d.namespace_ = ns;
  return d;
}

namespace {

// Both errors name the key and leave the value out, which keeps Secret content out of the message.
std::expected<std::string, std::string> decode_value(const std::string& key, const Json& value) {
  if (!value.is_string()) {
    return std::unexpected("Error deserializing response: the value of " +
                           json_io::debug_quoted(key) + " is not Base64 text");
  }
  auto bytes = encoding::base64_decode_strict(value.get_ref<const std::string&>());
  if (!bytes) {
    return std::unexpected("Error deserializing response: the value of " +
                           json_io::debug_quoted(key) + " is not valid Base64");
  }
  return std::move(*bytes);
}

std::string immutable_text(const Json& obj) {
  return is_true(at(obj, "immutable")) ? "true" : "false";
}

std::expected<void, std::string> fill_secret(ConfigDetail& d, const Json& secret, bool reveal) {
  d.extra["Type"] = str(secret, "type", "Opaque");
  d.extra["Immutable"] = immutable_text(secret);
  const auto& data = at(secret, "data");
  for (const auto& key : k8s_access_paths::sorted_keys(data)) {
    // Decoding happens even without reveal, because the size and the binary flag describe the
    // decoded bytes. One undecodable value fails the whole detail.
    NEBRIX_TRY(bytes, decode_value(key, data[key]));
    DataEntry e;
    e.key = key;
    e.size_bytes = static_cast<std::int64_t>(bytes.size());
    e.binary = !csv_service::is_valid_utf8(bytes);
    // Must come after the size and the UTF-8 check, since the move empties bytes. A binary value
    // is left out even with reveal; its entry then has only the size and the flag.
    if (reveal && !e.binary) {
      e.value = std::move(bytes);
    }
    d.data.push_back(std::move(e));
  }
  // A Secret without entries has nothing to withhold, so the flag stays false for it.
  d.values_withheld = !reveal && !d.data.empty();
  return {};
}

// ConfigMap text is included whether or not reveal was asked for. Text entries come first, then
// binary ones, each group in key order. Sizes are in bytes, not characters, and binary entries
// carry no value.
std::expected<void, std::string> fill_config_map(ConfigDetail& d, const Json& map) {
  d.extra["Immutable"] = immutable_text(map);
  const auto& data = at(map, "data");
  for (const auto& key : k8s_access_paths::sorted_keys(data)) {
    std::string text = str(data, key);
    d.data.push_back(DataEntry{key, static_cast<std::int64_t>(text.size()), false, text});
  }
  const auto& binary = at(map, "binaryData");
  for (const auto& key : k8s_access_paths::sorted_keys(binary)) {
    NEBRIX_TRY(bytes, decode_value(key, binary[key]));
    d.data.push_back(DataEntry{key, static_cast<std::int64_t>(bytes.size()), true, std::nullopt});
  }
  return {};
}

void fill_limits(ConfigDetail& d, const Json& range) {
  const auto& limits = at(at(range, "spec"), "limits");
  for (const auto& item : limits.is_array() ? limits : Json::array()) {
    // Started afresh for each item, so cpu limited for both Container and Pod gives two entries,
    // where the table row shows it once.
    std::set<std::string> names;
    for (auto m : limit_maps) {
      for (auto& k : k8s_access_paths::sorted_keys(at(item, m))) {
        names.insert(std::move(k));
      }
    }
    for (const auto& name : names) {
      auto q = [&](std::string_view m) { return k8s_resources::opt_str(at(item, m), name); };
      d.limits.push_back(LimitEntry{str(item, "type"), name, q("max"), q("min"), q("default"),
                                    q("defaultRequest"), q("maxLimitRequestRatio")});
    }
  }
}

void fill_quota(ConfigDetail& d, const Json& quota) {
  auto [hard, used] = quota_maps(quota);
  // Driven by the limits: an amount in use for a resource without a limit is not listed.
  for (const auto& resource : k8s_access_paths::sorted_keys(hard)) {
    std::string hard_text = str(hard, resource);
    std::string used_text = str(used, resource, "0");
    // QuotaEntry takes the used text before the hard one, percent_of the other way round. Both are
    // strings, so a swap would still compile.
    d.quotas.push_back(
        QuotaEntry{resource, used_text, hard_text, percent_of(resource, hard_text, used_text)});
  }
  auto scopes = k8s_access_paths::string_list(at(at(quota, "spec"), "scopes"));
  if (!scopes.empty()) {
    d.extra["Scopes"] = fmt::format("{}", fmt::join(scopes, ", "));
  }
}

// matchLabels as key=value in key order, then the expressions, joined by ",".
std::expected<std::string, std::string> selector_text(const Json& selector) {
  // Labels app=web with an In expression on tier for a and b give "app=web,tier in (a,b)". Exists
  // adds just the key, DoesNotExist the key after "!".
  std::vector<std::string> terms;
  for (const auto& [k, v] : k8s_access_paths::string_map(at(selector, "matchLabels"))) {
    terms.push_back(fmt::format("{}={}", k, v));
  }
  const auto& exprs = at(selector, "matchExpressions");
  for (const auto& e : exprs.is_array() ? exprs : Json::array()) {
    std::string key = str(e, "key");
    std::string op = str(e, "operator");
    auto values = fmt::format("{}", fmt::join(k8s_access_paths::string_list(at(e, "values")), ","));
    if (op == "In") {
      terms.push_back(fmt::format("{} in ({})", key, values));
    } else if (op == "NotIn") {
      terms.push_back(fmt::format("{} notin ({})", key, values));
    } else if (op == "Exists") {
      terms.push_back(key);
    } else if (op == "DoesNotExist") {
      terms.push_back("!" + key);
    } else {
      // Fails as a whole, because leaving out one term would show a selector that matches more
      // pods than the real one.
      return std::unexpected("Unsupported selector operator " + json_io::debug_quoted(op));
    }
  }
  if (terms.empty()) {
    return std::unexpected(std::string("Workload has an empty pod selector"));
  }
  return fmt::format("{}", fmt::join(terms, ","));
}

void fill_budget(ConfigDetail& d, const Json& budget) {
  const auto& spec = at(budget, "spec");
  if (spec.is_object()) {
    if (auto v = int_or_string_of(spec, "minAvailable")) {
      d.extra["Min Available"] = *v;
    }
    if (auto v = int_or_string_of(spec, "maxUnavailable")) {
      d.extra["Max Unavailable"] = *v;
    }
    if (auto v = k8s_resources::opt_str(spec, "unhealthyPodEvictionPolicy")) {
      d.extra["Unhealthy Pod Eviction Policy"] = *v;
    }
    if (const auto& sel = at(spec, "selector"); sel.is_object()) {
      // A selector that cannot be written as text only loses its line; the error is dropped and
      // the rest of the detail is still shown.
      if (auto text = selector_text(sel)) {
        d.extra["Selector"] = *text;
      }
    }
  }
  // Reuses the row builder so that the counts match the table. They are written even without a
  // status, as "0".
  auto row = pdb_to_row(budget);
  d.extra["Current Healthy"] = std::to_string(row.current_healthy);
  d.extra["Desired Healthy"] = std::to_string(row.desired_healthy);
  d.extra["Expected Pods"] = std::to_string(row.expected_pods);
  d.extra["Disruptions Allowed"] = std::to_string(row.disruptions_allowed);
}

}  // namespace

std::expected<ConfigDetail, std::string> config_detail(const Client& client, ConfigKind kind,
                                                       const std::string& ns,
                                                       const std::string& name, bool reveal) {
  auto d = empty_detail(kind, ns, name);
  NEBRIX_TRY(obj, k8s_access_paths::get_object(client, kind_path(kind), ns, name));
  k8s_access_paths::fill_metadata(d, obj);
  // Only the Secret and ConfigMap steps can fail, since they decode Base64. Their error replaces
  // the detail, so a partly filled one is never returned.
  switch (kind) {
    case ConfigKind::secret:
      if (auto r = fill_secret(d, obj, reveal); !r) {
        return std::unexpected(r.error());
      }
      break;
    case ConfigKind::config_map:
      if (auto r = fill_config_map(d, obj); !r) {
        return std::unexpected(r.error());
      }
      break;
    case ConfigKind::limit_range:
      fill_limits(d, obj);
      break;
    case ConfigKind::resource_quota:
      fill_quota(d, obj);
      break;
    case ConfigKind::pod_disruption_budget:
      fill_budget(d, obj);
      break;
  }
  return d;
}

// Overwrites the values under data and stringData and keeps their keys, so the reader still sees
// which entries exist. The text is written anew from the parsed document, so spacing and key order
// can differ from what the server sent.
std::expected<std::string, std::string> redact_secret_data(std::string_view json_text) {
  constexpr const char* refused =
      "The Secret could not be redacted because the server's answer is not valid JSON, so it is "
      "not shown. Use Reveal to see it as sent.";
  // A plain (key-ordered) document, so the text is written with every object's keys in order.
  nlohmann::json doc = nlohmann::json::parse(json_text, nullptr, false);
  // The parse is told not to throw and marks bad input as discarded. Handing the text back at this
  // point would show the values unredacted, so it is refused.
  if (doc.is_discarded()) {
    return std::unexpected(std::string(refused));
  }
  if (doc.is_object()) {
    for (const char* member : {"data", "stringData"}) {
      auto it = doc.find(member);
      if (it == doc.end() || it->is_null()) {
        continue;
      }
      if (it->is_object()) {
        for (auto& [_, value] : it->items()) {
          value = std::string(redacted_value);
        }
      } else {
        // Not the API's shape, but whatever stands here may be a value: hide it whole.
        *it = std::string(redacted_value);
      }
    }
  }
  // Writing can throw as well, for instance on a string that is not valid UTF-8. The catch turns
  // that into the same refusal, so callers have one way to see a failure.
  try {
    return doc.dump();
  } catch (const nlohmann::json::exception&) {
    return std::unexpected(std::string(refused));
  }
}

std::expected<std::string, std::string> fetch_raw_object(const Client& client, ConfigKind kind,
                                                         const std::string& ns,
                                                         const std::string& name, bool reveal) {
  NEBRIX_TRY(text, k8s_access_paths::raw_object(client, kind_path(kind), ns, name));
  // Other kinds, and a Secret with reveal set, skip the redaction and its parsing, so their text
  // is passed on as fetched.
  if (kind == ConfigKind::secret && !reveal) {
    return redact_secret_data(text);
  }
  return text;
}

}  // namespace nebrix::k8s_config_service

namespace nebrix::json_io {

// The tags are indexed by ConfigKind just like kind_paths and must keep the same order, or rows
// would be sent under another kind's tag.
Json Codec<k8s_config_service::ConfigRows>::encode(const k8s_config_service::ConfigRows& rows) {
  constexpr std::array<std::string_view, 5> tags{"secrets", "configMaps", "limitRanges",
                                                 "resourceQuotas", "podDisruptionBudgets"};
  return k8s_access_paths::tagged_rows(tags.at(static_cast<std::size_t>(rows.kind)), rows.items);
}

}  // namespace nebrix::json_io
