#pragma once
// Helm release storage: one record per storage Secret or ConfigMap, the payload decoding (Base64,
// gzip, JSON), the small lookups the Helm commands share, the release detail with its Secret
// redaction, and the discovery and command logic over a client. All but the client reads are
// pure; everything is thread-safe.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "brookvault/k8s_client.hpp"
#include "json_io.hpp"

namespace nebrix::k8s_helm_service {

enum class StorageKind : std::uint8_t { secret, config_map };

constexpr auto json_enum(StorageKind) {
  return std::array{std::pair{StorageKind::secret, std::string_view("secret")},
                    std::pair{StorageKind::config_map, std::string_view("configMap")}};
}

struct StoredRevision {
  std::string ns;
  std::string name;
  std::string status;
  std::string payload;
  std::int64_t revision = 0;
  StorageKind storage = StorageKind::secret;
};

// The most a payload may inflate to: one hostile object must not exhaust memory.
inline constexpr std::size_t max_release_bytes = std::size_t{256} << 20;

// The record of one storage object, or nothing when neither the "name" label nor the object
// name gives a release name.
std::optional<StoredRevision> stored_from_labels(const std::map<std::string, std::string>& labels,
                                                 std::string ns, std::string_view object_name,
                                                 StorageKind storage, std::string payload);
// The release JSON. Errors: "release payload is empty", "... is not valid gzip: ...",
// "... is not valid JSON: ...". Inflating past `cap` bytes is a gzip error.
std::expected<Json, std::string> decode_release_payload(std::string_view payload,
                                                        std::size_t cap = max_release_bytes);
// One gzip member, at most `cap` bytes of output; the error describes the fault.
std::expected<std::string, std::string> gunzip(std::string_view bytes, std::size_t cap);
// The newest revision of each (namespace, release) with the number of its revisions.
std::vector<std::pair<StoredRevision, std::size_t>> latest_per_release(
    std::vector<StoredRevision> records);
// The value at a path of object keys, or nothing when a step is missing or not an object.
const Json* value_at(const Json& value, std::initializer_list<std::string_view> path);
std::string str_at(const Json& value, std::initializer_list<std::string_view> path);
std::int64_t i64_at(const Json& value, std::initializer_list<std::string_view> path);
std::string chart_label(std::string_view name, std::string_view version);
// Whole seconds since the time, 0 for unset, unreadable or future times.
std::int64_t seconds_since_rfc3339(std::string_view text);

// ---- Release detail ------------------------------------------------------------------------

struct HelmDependency {
  std::string name;
  std::string version;
  std::string repository;
  std::string condition;
  std::string alias;
  bool enabled = true;
  static constexpr auto json_fields =
      std::tuple{json_io::field("name", &HelmDependency::name),
                 json_io::field("version", &HelmDependency::version),
                 json_io::field("repository", &HelmDependency::repository),
                 json_io::field("condition", &HelmDependency::condition),
                 json_io::field("alias", &HelmDependency::alias),
                 json_io::field("enabled", &HelmDependency::enabled)};
};

struct ManifestResource {
  std::string api_version;
  std::string kind;
  std::string name;
  std::string ns;
  std::string source;
  bool is_hook = false;
  static constexpr auto json_fields =
      std::tuple{json_io::field("apiVersion", &ManifestResource::api_version),
                 json_io::field("kind", &ManifestResource::kind),
                 json_io::field("name", &ManifestResource::name),
                 json_io::field("namespace", &ManifestResource::ns),
                 json_io::field("source", &ManifestResource::source),
                 json_io::field("isHook", &ManifestResource::is_hook)};
};

struct HelmHook {
  std::string name;
  std::string kind;
  std::string path;
  std::vector<std::string> events;
  std::string last_run_phase;
  std::optional<std::string> last_run_started;
  std::optional<std::string> last_run_completed;
  std::vector<std::string> delete_policies;
  std::int64_t weight = 0;
  static constexpr auto json_fields =
      std::tuple{json_io::field("name", &HelmHook::name),
                 json_io::field("kind", &HelmHook::kind),
                 json_io::field("path", &HelmHook::path),
                 json_io::field("events", &HelmHook::events),
                 json_io::field("lastRunPhase", &HelmHook::last_run_phase),
                 json_io::field("lastRunStarted", &HelmHook::last_run_started),
                 json_io::field("lastRunCompleted", &HelmHook::last_run_completed),
                 json_io::field("deletePolicies", &HelmHook::delete_policies),
                 json_io::field("weight", &HelmHook::weight)};
};

struct HelmReleaseDetail {
  std::string name;
  std::string ns;
  std::int64_t revision = 0;
  std::string status;
  std::string description;
  std::string chart_name;
  std::string chart_version;
  std::string app_version;
  std::string chart_description;
  std::string chart_api_version;
  std::string chart_type;
  std::string chart_home;
  std::string chart_icon;
  bool chart_deprecated = false;
  std::vector<std::string> chart_sources;
  std::vector<std::string> chart_keywords;
  std::vector<HelmDependency> dependencies;
  std::optional<std::string> first_deployed;
  std::optional<std::string> last_deployed;
  std::int64_t age_seconds = 0;
  std::string notes;
  std::string manifest;
  bool manifest_redacted = false;
  std::vector<ManifestResource> resources;
  std::vector<HelmHook> hooks;
  std::string user_values;
  std::string default_values;
  std::string computed_values;
  bool has_user_values = false;
  StorageKind storage = StorageKind::secret;
  std::int64_t revision_count = 0;
  static constexpr auto json_fields =
      std::tuple{json_io::field("name", &HelmReleaseDetail::name),
                 json_io::field("namespace", &HelmReleaseDetail::ns),
                 json_io::field("revision", &HelmReleaseDetail::revision),
                 json_io::field("status", &HelmReleaseDetail::status),
                 json_io::field("description", &HelmReleaseDetail::description),
                 json_io::field("chartName", &HelmReleaseDetail::chart_name),
                 json_io::field("chartVersion", &HelmReleaseDetail::chart_version),
                 json_io::field("appVersion", &HelmReleaseDetail::app_version),
                 json_io::field("chartDescription", &HelmReleaseDetail::chart_description),
                 json_io::field("chartApiVersion", &HelmReleaseDetail::chart_api_version),
                 json_io::field("chartType", &HelmReleaseDetail::chart_type),
                 json_io::field("chartHome", &HelmReleaseDetail::chart_home),
                 json_io::field("chartIcon", &HelmReleaseDetail::chart_icon),
                 json_io::field("chartDeprecated", &HelmReleaseDetail::chart_deprecated),
                 json_io::field("chartSources", &HelmReleaseDetail::chart_sources),
                 json_io::field("chartKeywords", &HelmReleaseDetail::chart_keywords),
                 json_io::field("dependencies", &HelmReleaseDetail::dependencies),
                 json_io::field("firstDeployed", &HelmReleaseDetail::first_deployed),
                 json_io::field("lastDeployed", &HelmReleaseDetail::last_deployed),
                 json_io::field("ageSeconds", &HelmReleaseDetail::age_seconds),
                 json_io::field("notes", &HelmReleaseDetail::notes),
                 json_io::field("manifest", &HelmReleaseDetail::manifest),
                 json_io::field("manifestRedacted", &HelmReleaseDetail::manifest_redacted),
                 json_io::field("resources", &HelmReleaseDetail::resources),
                 json_io::field("hooks", &HelmReleaseDetail::hooks),
                 json_io::field("userValues", &HelmReleaseDetail::user_values),
                 json_io::field("defaultValues", &HelmReleaseDetail::default_values),
                 json_io::field("computedValues", &HelmReleaseDetail::computed_values),
                 json_io::field("hasUserValues", &HelmReleaseDetail::has_user_values),
                 json_io::field("storage", &HelmReleaseDetail::storage),
                 json_io::field("revisionCount", &HelmReleaseDetail::revision_count)};
};

// What hides a Secret value in a redacted manifest.
inline constexpr std::string_view redacted_placeholder = "<redacted — use Reveal>";

// The detail of one decoded release. With `reveal_secrets` false no value under data or
// stringData of a Secret document leaves in the manifest. Never fails.
HelmReleaseDetail build_detail(const Json& release, std::string_view stored_ns, StorageKind storage,
                               std::int64_t revision_count, bool reveal_secrets);
std::vector<ManifestResource> parse_manifest_resources(std::string_view manifest,
                                                       std::string_view default_ns);
// The documents between "---" lines, each ending with a line feed; blank ones dropped.
std::vector<std::string> split_yaml_documents(std::string_view manifest);
// Trimmed, without one pair of surrounding double or single quotes.
std::string unquote(std::string_view text);
// Helm's values rule: objects merge key by key (null removes), anything else is replaced.
Json merge_values(const Json& base, const Json& overlay);
// Pretty JSON with sorted keys; nothing gives "{}".
std::string values_json(const Json* value);

struct Redaction {
  std::string manifest;
  bool redacted = false;  // something was hidden
};
// Every document whose kind, read as YAML, is Secret keeps its keys and loses its data and
// stringData values; a document that may be a Secret but cannot be read (or a list holding
// Secrets) is hidden whole. Without anything to hide the manifest comes back unchanged.
Redaction redact_manifest(std::string_view manifest);

// ---- Rows, discovery and the command logic -----------------------------------------------

struct HelmReleaseRow {
  std::string name;
  std::string ns;
  std::string uid;
  std::int64_t revision = 0;
  std::string chart;
  std::string chart_name;
  std::string chart_version;
  std::string app_version;
  std::string status;
  std::string description;
  std::optional<std::string> updated;
  std::int64_t age_seconds = 0;
  std::int64_t revision_count = 0;
  std::int64_t resource_count = 0;
  StorageKind storage = StorageKind::secret;
  bool needs_attention = false;
  static constexpr auto json_fields =
      std::tuple{json_io::field("name", &HelmReleaseRow::name),
                 json_io::field("namespace", &HelmReleaseRow::ns),
                 json_io::field("uid", &HelmReleaseRow::uid),
                 json_io::field("revision", &HelmReleaseRow::revision),
                 json_io::field("chart", &HelmReleaseRow::chart),
                 json_io::field("chartName", &HelmReleaseRow::chart_name),
                 json_io::field("chartVersion", &HelmReleaseRow::chart_version),
                 json_io::field("appVersion", &HelmReleaseRow::app_version),
                 json_io::field("status", &HelmReleaseRow::status),
                 json_io::field("description", &HelmReleaseRow::description),
                 json_io::field("updated", &HelmReleaseRow::updated),
                 json_io::field("ageSeconds", &HelmReleaseRow::age_seconds),
                 json_io::field("revisionCount", &HelmReleaseRow::revision_count),
                 json_io::field("resourceCount", &HelmReleaseRow::resource_count),
                 json_io::field("storage", &HelmReleaseRow::storage),
                 json_io::field("needsAttention", &HelmReleaseRow::needs_attention)};
};

struct HelmListResult {
  std::vector<HelmReleaseRow> items;
  std::optional<std::string> degraded_reason;
  static constexpr auto json_fields =
      std::tuple{json_io::field("items", &HelmListResult::items),
                 json_io::field("degradedReason", &HelmListResult::degraded_reason)};
};

struct HelmRevisionRow {
  std::int64_t revision = 0;
  std::string status;
  std::string chart;
  std::string app_version;
  std::string description;
  std::optional<std::string> updated;
  std::int64_t age_seconds = 0;
  bool is_current = false;
  static constexpr auto json_fields =
      std::tuple{json_io::field("revision", &HelmRevisionRow::revision),
                 json_io::field("status", &HelmRevisionRow::status),
                 json_io::field("chart", &HelmRevisionRow::chart),
                 json_io::field("appVersion", &HelmRevisionRow::app_version),
                 json_io::field("description", &HelmRevisionRow::description),
                 json_io::field("updated", &HelmRevisionRow::updated),
                 json_io::field("ageSeconds", &HelmRevisionRow::age_seconds),
                 json_io::field("isCurrent", &HelmRevisionRow::is_current)};
};

using Client = k8s_client::Client;

struct StoredListing {
  std::vector<StoredRevision> records;
  std::optional<std::string> secret_error;  // why listing the Secrets failed
};

// Every owner=helm Secret, then every owner=helm ConfigMap with a payload, in one namespace or
// all (""). A Secret listing failure travels beside the records; a ConfigMap one is dropped.
StoredListing list_stored_revisions(const Client& client, const std::string& ns);
// The revisions of one release, newest first, or the Secret listing error or the not-found
// sentence.
std::expected<std::vector<StoredRevision>, std::string> revisions_for(const Client& client,
                                                                      const std::string& ns,
                                                                      const std::string& name);

HelmReleaseRow release_row(const StoredRevision& record, const Json* release,
                           std::int64_t revision_count);
// The list answer from a listing: latest revision per release, sorted, with the degraded reason.
std::expected<HelmListResult, std::string> release_list(StoredListing listing);
std::expected<std::vector<std::string>, std::string> release_namespaces(StoredListing listing);
std::vector<HelmRevisionRow> history_rows(const std::vector<StoredRevision>& records);
// Errors: the revision-not-found sentence, or the payload's decoding error.
std::expected<HelmReleaseDetail, std::string> release_detail(
    const std::vector<StoredRevision>& records, const std::string& name,
    std::optional<std::int64_t> revision, bool reveal_secrets);

}  // namespace nebrix::k8s_helm_service
