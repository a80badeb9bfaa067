/*
 * Declares how storage objects travel from cluster JSON to the page. list_storage takes a
 * StorageKind and yields StorageRows, whose variant holds one row type per kind; the row builders
 * below turn a single JSON object into such a row. A detail view goes through storage_detail into
 * StorageDetail, one shape shared by the three kinds, while fetch_raw_object hands back text.
 * Calls that take a Client return std::expected with a message as the error. The json_fields
 * tuples and the Codec at the end fix the JSON key names.
 */
#pragma once
// Storage objects of a cluster: persistent volume claims, persistent volumes and storage
// classes as display-ready rows (builders shared with the section watch), details, raw objects.
#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "brookvault/k8s_access_service.hpp"

namespace nebrix::k8s_storage_service {

using Client = k8s_client::Client;
using Clock = std::chrono::system_clock;
using RowBase = k8s_access_service::RowBase;

// The order matches the alternatives of StorageRows::items: claims 0, volumes 1, classes 2. A new
// kind also needs a name in json_enum and a row type in that variant.
enum class StorageKind : std::uint8_t { persistent_volume_claim, persistent_volume, storage_class };
// These singular names are the JSON form of a kind, as in StorageDetail::kind. Renaming an
// enumerator leaves the JSON alone; editing a string here changes what the page receives.
constexpr auto json_enum(StorageKind) {
  return std::array{std::pair{StorageKind::persistent_volume_claim, "persistentVolumeClaim"},
                    std::pair{StorageKind::persistent_volume, "persistentVolume"},
                    std::pair{StorageKind::storage_class, "storageClass"}};
}
const k8s_access_paths::KindPath& kind_path(StorageKind kind);

struct PersistentVolumeClaimRow : RowBase {
  std::string status;
  std::string volume;
  std::string capacity;
  std::string access_modes;
  std::string storage_class;
  std::string volume_mode;
  // A new member stays out of the JSON until it gets an entry here. Keys are camelCase where
  // members are snake_case, so access_modes goes out as accessModes.
  static constexpr auto json_fields =
      std::tuple{NEBRIX_ROW_HEAD(PersistentVolumeClaimRow),
                 json_io::field("status", &PersistentVolumeClaimRow::status),
                 json_io::field("volume", &PersistentVolumeClaimRow::volume),
                 json_io::field("capacity", &PersistentVolumeClaimRow::capacity),
                 json_io::field("accessModes", &PersistentVolumeClaimRow::access_modes),
                 json_io::field("storageClass", &PersistentVolumeClaimRow::storage_class),
                 json_io::field("volumeMode", &PersistentVolumeClaimRow::volume_mode)};
};

struct PersistentVolumeRow : RowBase {
  std::string capacity;
  std::string access_modes;
  std::string reclaim_policy;
  std::string status;
  // A persistent volume has no namespace of its own in Kubernetes, while the claim bound to it
  // does, so the link is carried here as text.
  std::string claim;
  std::string storage_class;
  std::string volume_type;
  std::string volume_source;
  std::string volume_mode;
  static constexpr auto json_fields =
      std::tuple{NEBRIX_ROW_HEAD(PersistentVolumeRow),
                 json_io::field("capacity", &PersistentVolumeRow::capacity),
                 json_io::field("accessModes", &PersistentVolumeRow::access_modes),
                 json_io::field("reclaimPolicy", &PersistentVolumeRow::reclaim_policy),
                 json_io::field("status", &PersistentVolumeRow::status),
                 json_io::field("claim", &PersistentVolumeRow::claim),
                 json_io::field("storageClass", &PersistentVolumeRow::storage_class),
                 json_io::field("volumeType", &PersistentVolumeRow::volume_type),
                 json_io::field("volumeSource", &PersistentVolumeRow::volume_source),
                 json_io::field("volumeMode", &PersistentVolumeRow::volume_mode)};
};

struct StorageClassRow : RowBase {
  std::string provisioner;
  std::string reclaim_policy;
  std::string volume_binding_mode;
  // Both flags start false, so a row on which neither is set reads as "no" for both.
  bool allow_volume_expansion = false;
  bool is_default = false;
  static constexpr auto json_fields =
      std::tuple{NEBRIX_ROW_HEAD(StorageClassRow),
                 json_io::field("provisioner", &StorageClassRow::provisioner),
                 json_io::field("reclaimPolicy", &StorageClassRow::reclaim_policy),
                 json_io::field("volumeBindingMode", &StorageClassRow::volume_binding_mode),
                 json_io::field("allowVolumeExpansion", &StorageClassRow::allow_volume_expansion),
                 json_io::field("isDefault", &StorageClassRow::is_default)};
};

// Written as {"kind": <plural tag>, "items": [...]}.
struct StorageRows {
  // This default agrees with the default of items, whose first alternative is an empty vector of
  // claim rows. Nothing ties the two members together, so code that fills one must set the other
  // to match.
  StorageKind kind = StorageKind::persistent_volume_claim;
  std::variant<std::vector<PersistentVolumeClaimRow>, std::vector<PersistentVolumeRow>,
               std::vector<StorageClassRow>>
      items;
};

// The default argument is evaluated at each call. Pass one fixed time when converting a list, so
// that the ages of its rows are measured from the same instant.
PersistentVolumeClaimRow pvc_to_row(const Json& claim, Clock::time_point now = Clock::now());
PersistentVolumeRow pv_to_row(const Json& volume, Clock::time_point now = Clock::now());
StorageClassRow storage_class_to_row(const Json& cls, Clock::time_point now = Clock::now());
// (volume type, source text) of a persistent volume's spec.
std::pair<std::string, std::string> volume_source(const Json& spec);
// Takes the spec part of a volume, whereas is_default_storage_class takes the metadata part of a
// class; neither expects the whole object.
std::string claim_ref_label(const Json& spec);
bool is_default_storage_class(const Json& metadata);
// "ReadWriteOnce" to "RWO" and the like, other names unchanged, joined by ",".
std::string short_access_modes(const Json& modes);

// In Kubernetes only claims live in a namespace, so ns has a meaning for them and not for volumes
// or classes.
std::expected<StorageRows, std::string> list_storage(const Client& client, StorageKind kind,
                                                     const std::string& ns);

struct StorageDetail {
  StorageKind kind = StorageKind::persistent_volume_claim;
  std::string name;
  // The trailing underscore is there because namespace is a C++ keyword; the JSON key has none.
  std::string namespace_;
  std::string uid;
  std::int64_t age_seconds = 0;
  std::optional<std::string> created_at;
  std::map<std::string, std::string> labels;
  std::map<std::string, std::string> annotations;
  // The string maps are std::map, so their keys come out in sorted order on each encoding.
  std::map<std::string, std::string> extra;
  std::map<std::string, std::string> parameters;
  static constexpr auto json_fields =
      std::tuple{json_io::field("kind", &StorageDetail::kind),
                 json_io::field("name", &StorageDetail::name),
                 json_io::field("namespace", &StorageDetail::namespace_),
                 json_io::field("uid", &StorageDetail::uid),
                 json_io::field("ageSeconds", &StorageDetail::age_seconds),
                 json_io::field("createdAt", &StorageDetail::created_at),
                 json_io::field("labels", &StorageDetail::labels),
                 json_io::field("annotations", &StorageDetail::annotations),
                 json_io::field("extra", &StorageDetail::extra),
                 json_io::field("parameters", &StorageDetail::parameters)};
};

// Needs no client and has no error path, unlike storage_detail.
StorageDetail empty_detail(StorageKind kind, const std::string& ns, const std::string& name);
std::expected<StorageDetail, std::string> storage_detail(const Client& client, StorageKind kind,
                                                         const std::string& ns,
                                                         const std::string& name);
std::expected<std::string, std::string> fetch_raw_object(const Client& client, StorageKind kind,
                                                         const std::string& ns,
                                                         const std::string& name);

}  // namespace nebrix::k8s_storage_service

namespace nebrix::json_io {
// StorageRows has no json_fields because its shape depends on which variant alternative is held.
// The specialization has to sit in nebrix::json_io, the namespace of the primary template.
template <>
struct Codec<k8s_storage_service::StorageRows> {
  static Json encode(const k8s_storage_service::StorageRows& rows);
};
}  // namespace nebrix::json_io
