#pragma once
// Configuration objects of a cluster: secrets (key names only), config maps, limit ranges,
// resource quotas and pod disruption budgets as rows (builders shared with the section watch),
// details with secret values withheld unless revealed, raw objects with secrets redacted.
#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "brookvault/k8s_access_service.hpp"

namespace nebrix::k8s_config_service {

using Client = k8s_client::Client;
using Clock = std::chrono::system_clock;
// The same head as the access rows.
using RowBase = k8s_access_service::RowBase;

enum class ConfigKind : std::uint8_t {
  secret,
  config_map,
  limit_range,
  resource_quota,
  pod_disruption_budget
};
constexpr auto json_enum(ConfigKind) {
  return std::array{std::pair{ConfigKind::secret, "secret"},
                    std::pair{ConfigKind::config_map, "configMap"},
                    std::pair{ConfigKind::limit_range, "limitRange"},
                    std::pair{ConfigKind::resource_quota, "resourceQuota"},
                    std::pair{ConfigKind::pod_disruption_budget, "podDisruptionBudget"}};
}
const k8s_access_paths::KindPath& kind_path(ConfigKind kind);

// What stands in the place of every secret value that is not revealed.
inline constexpr std::string_view redacted_value = "<redacted \u2014 use Reveal>";

struct SecretRow : RowBase {
  std::string secret_type;
  std::int64_t count = 0;
  std::vector<std::string> keys;
  bool immutable = false;
  static constexpr auto json_fields = std::tuple{
      NEBRIX_ROW_HEAD(SecretRow), json_io::field("secretType", &SecretRow::secret_type),
      json_io::field("count", &SecretRow::count), json_io::field("keys", &SecretRow::keys),
      json_io::field("immutable", &SecretRow::immutable)};
};

struct ConfigMapRow : RowBase {
  std::int64_t count = 0;
  std::vector<std::string> keys;
  std::vector<std::string> binary_keys;
  bool immutable = false;
  static constexpr auto json_fields =
      std::tuple{NEBRIX_ROW_HEAD(ConfigMapRow), json_io::field("count", &ConfigMapRow::count),
                 json_io::field("keys", &ConfigMapRow::keys),
                 json_io::field("binaryKeys", &ConfigMapRow::binary_keys),
                 json_io::field("immutable", &ConfigMapRow::immutable)};
};

struct LimitRangeRow : RowBase {
  std::vector<std::string> limit_types;
  std::vector<std::string> resources;
  static constexpr auto json_fields = std::tuple{
      NEBRIX_ROW_HEAD(LimitRangeRow), json_io::field("limitTypes", &LimitRangeRow::limit_types),
      json_io::field("resources", &LimitRangeRow::resources)};
};

struct ResourceQuotaRow : RowBase {
  std::int64_t count = 0;
  std::string summary;
  std::optional<std::int64_t> max_percent_used;
  std::vector<std::string> scopes;
  static constexpr auto json_fields = std::tuple{
      NEBRIX_ROW_HEAD(ResourceQuotaRow), json_io::field("count", &ResourceQuotaRow::count),
      json_io::field("summary", &ResourceQuotaRow::summary),
      json_io::field("maxPercentUsed", &ResourceQuotaRow::max_percent_used),
      json_io::field("scopes", &ResourceQuotaRow::scopes)};
};

struct PodDisruptionBudgetRow : RowBase {
  std::optional<std::string> min_available;
  std::optional<std::string> max_unavailable;
  std::int32_t current_healthy = 0;
  std::int32_t desired_healthy = 0;
  std::int32_t disruptions_allowed = 0;
  std::int32_t expected_pods = 0;
  bool blocking = false;
  static constexpr auto json_fields =
      std::tuple{NEBRIX_ROW_HEAD(PodDisruptionBudgetRow),
                 json_io::field("minAvailable", &PodDisruptionBudgetRow::min_available),
                 json_io::field("maxUnavailable", &PodDisruptionBudgetRow::max_unavailable),
                 json_io::field("currentHealthy", &PodDisruptionBudgetRow::current_healthy),
                 json_io::field("desiredHealthy", &PodDisruptionBudgetRow::desired_healthy),
                 json_io::field("disruptionsAllowed", &PodDisruptionBudgetRow::disruptions_allowed),
                 json_io::field("expectedPods", &PodDisruptionBudgetRow::expected_pods),
                 json_io::field("blocking", &PodDisruptionBudgetRow::blocking)};
};

// Written as {"kind": <plural tag>, "items": [...]}.
struct ConfigRows {
  ConfigKind kind = ConfigKind::secret;
  std::variant<std::vector<SecretRow>, std::vector<ConfigMapRow>, std::vector<LimitRangeRow>,
               std::vector<ResourceQuotaRow>, std::vector<PodDisruptionBudgetRow>>
      items;
};

RowBase base_of(const Json& metadata, std::string name, Clock::time_point now = Clock::now());
// Key names only: no value of the secret is read.
SecretRow secret_to_row(const Json& secret, Clock::time_point now = Clock::now());
ConfigMapRow config_map_to_row(const Json& map, Clock::time_point now = Clock::now());
LimitRangeRow limit_range_to_row(const Json& range, Clock::time_point now = Clock::now());
ResourceQuotaRow resource_quota_to_row(const Json& quota, Clock::time_point now = Clock::now());
PodDisruptionBudgetRow pdb_to_row(const Json& budget, Clock::time_point now = Clock::now());
// Millicores for CPU resources, bytes for memory-like ones, the plain number otherwise.
std::optional<double> parse_quota_value(std::string_view resource, std::string_view text);

std::expected<ConfigRows, std::string> list_config(const Client& client, ConfigKind kind,
                                                   const std::string& ns);

struct DataEntry {
  std::string key;
  std::int64_t size_bytes = 0;
  bool binary = false;
  std::optional<std::string> value;
  static constexpr auto json_fields = std::tuple{
      json_io::field("key", &DataEntry::key), json_io::field("sizeBytes", &DataEntry::size_bytes),
      json_io::field("binary", &DataEntry::binary), json_io::field("value", &DataEntry::value)};
};

struct LimitEntry {
  std::string limit_type;
  std::string resource;
  std::optional<std::string> max;
  std::optional<std::string> min;
  std::optional<std::string> default_;
  std::optional<std::string> default_request;
  std::optional<std::string> max_limit_request_ratio;
  static constexpr auto json_fields =
      std::tuple{json_io::field("limitType", &LimitEntry::limit_type),
                 json_io::field("resource", &LimitEntry::resource),
                 json_io::field("max", &LimitEntry::max),
                 json_io::field("min", &LimitEntry::min),
                 json_io::field("default", &LimitEntry::default_),
                 json_io::field("defaultRequest", &LimitEntry::default_request),
                 json_io::field("maxLimitRequestRatio", &LimitEntry::max_limit_request_ratio)};
};

struct QuotaEntry {
  std::string resource;
  std::string used;
  std::string hard;
  std::optional<std::int64_t> percent_used;
  static constexpr auto json_fields = std::tuple{
      json_io::field("resource", &QuotaEntry::resource), json_io::field("used", &QuotaEntry::used),
      json_io::field("hard", &QuotaEntry::hard),
      json_io::field("percentUsed", &QuotaEntry::percent_used)};
};

struct ConfigDetail {
  ConfigKind kind = ConfigKind::secret;
  std::string name;
  std::string namespace_;
  std::string uid;
  std::int64_t age_seconds = 0;
  std::optional<std::string> created_at;
  std::map<std::string, std::string> labels;
  std::map<std::string, std::string> annotations;
  std::map<std::string, std::string> extra;
  std::vector<DataEntry> data;
  std::vector<LimitEntry> limits;
  std::vector<QuotaEntry> quotas;
  bool values_withheld = false;
  static constexpr auto json_fields =
      std::tuple{json_io::field("kind", &ConfigDetail::kind),
                 json_io::field("name", &ConfigDetail::name),
                 json_io::field("namespace", &ConfigDetail::namespace_),
                 json_io::field("uid", &ConfigDetail::uid),
                 json_io::field("ageSeconds", &ConfigDetail::age_seconds),
                 json_io::field("createdAt", &ConfigDetail::created_at),
                 json_io::field("labels", &ConfigDetail::labels),
                 json_io::field("annotations", &ConfigDetail::annotations),
                 json_io::field("extra", &ConfigDetail::extra),
                 json_io::field("data", &ConfigDetail::data),
                 json_io::field("limits", &ConfigDetail::limits),
                 json_io::field("quotas", &ConfigDetail::quotas),
                 json_io::field("valuesWithheld", &ConfigDetail::values_withheld)};
};

ConfigDetail empty_detail(ConfigKind kind, const std::string& ns, const std::string& name);
std::expected<ConfigDetail, std::string> config_detail(const Client& client, ConfigKind kind,
                                                       const std::string& ns,
                                                       const std::string& name, bool reveal);

// The object's JSON with every value under the top-level "data" and "stringData" replaced by
// `redacted_value`, written compact with keys in order. Fails on text that is not JSON or cannot
// be written back, so an unredacted secret never passes.
std::expected<std::string, std::string> redact_secret_data(std::string_view json_text);

// Raw JSON text; a secret is redacted unless `reveal`.
std::expected<std::string, std::string> fetch_raw_object(const Client& client, ConfigKind kind,
                                                         const std::string& ns,
                                                         const std::string& name, bool reveal);

}  // namespace nebrix::k8s_config_service

namespace nebrix::json_io {
template <>
struct Codec<k8s_config_service::ConfigRows> {
  static Json encode(const k8s_config_service::ConfigRows& rows);
};
}  // namespace nebrix::json_io
