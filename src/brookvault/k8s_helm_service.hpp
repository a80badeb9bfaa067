#pragma once
// Helm release storage: one record per storage Secret or ConfigMap, the payload decoding (Base64,
// gzip, JSON) and the small lookups the Helm commands share. Pure and thread-safe.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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
std::string str_at(const Json& value, std::initializer_list<std::string_view> path);
std::int64_t i64_at(const Json& value, std::initializer_list<std::string_view> path);
std::string chart_label(std::string_view name, std::string_view version);
// Whole seconds since the time, 0 for unset, unreadable or future times.
std::int64_t seconds_since_rfc3339(std::string_view text);

}  // namespace nebrix::k8s_helm_service
