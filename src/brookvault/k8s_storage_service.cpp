/*
 * Turns the cluster's JSON for claims, volumes and storage classes into table rows and detail
 * records, and picks the API path each request goes to. The enum value of a StorageKind drives
 * everything: it indexes the path table, selects the row builder or detail filler, and indexes the
 * JSON tag when rows are encoded. Listing fetches the items and maps them through one row builder;
 * a detail request starts from an empty record, fetches the object, fills the shared metadata and
 * then adds the kind's own entries. Both routes share the same helpers for phases, capacities,
 * volume sources and defaults. Fetch failures come back as the error string of the expected
 * result.
 */
#include "brookvault/k8s_storage_service.hpp"

#include <fmt/format.h>

#include "command_table.hpp"

namespace nebrix::k8s_storage_service {

using k8s_access_paths::KindPath;
using k8s_access_paths::NameRule;
using k8s_resources::at;
using k8s_resources::opt_str;
using k8s_resources::quantity_str;
using k8s_resources::str;

namespace {

// Indexed by the numeric value of StorageKind, so the order here must follow the enum: claim,
// volume, class. The boolean is the namespaced flag, true for claims alone; empty_detail reads it
// to decide whether a namespace is kept.
constexpr std::array<KindPath, 3> kind_paths{
    KindPath{"PersistentVolumeClaim", "v1", "persistentvolumeclaims", true,
             NameRule::dns_subdomain},
    KindPath{"PersistentVolume", "v1", "persistentvolumes", false, NameRule::dns_subdomain},
    KindPath{"StorageClass", "storage.k8s.io/v1", "storageclasses", false,
             NameRule::dns_subdomain}};

std::string joined_modes(const Json& modes) {
  return fmt::format("{}", fmt::join(k8s_access_paths::string_list(modes), ","));
}

// An object whose status yields no phase text shows as "Unknown" rather than as a blank cell.
std::string phase_of(const Json& obj) {
  auto phase = str(at(obj, "status"), "phase");
  return phase.empty() ? "Unknown" : phase;
}

std::string or_default(const std::string& value, std::string_view fallback) {
  return value.empty() ? std::string(fallback) : value;
}

// The claim's access modes: the status's list when the status has one (even empty), else the
// spec's.
const Json& claim_modes(const Json& claim) {
  // Testing for an array rather than for content is what lets an empty status list win over the
  // spec. The result is a reference, not a copy, so the claim must outlive its use.
  const auto& status_modes = at(at(claim, "status"), "accessModes");
  return status_modes.is_array() ? status_modes : at(at(claim, "spec"), "accessModes");
}

// The size asked for, which can differ from the size the bound volume provides; callers use it as
// the fallback or for comparison.
std::optional<std::string> requested_storage(const Json& claim) {
  return quantity_str(at(at(at(claim, "spec"), "resources"), "requests"), "storage");
}

}  // namespace

// The at() call throws on a value outside the table instead of reading past its end.
const KindPath& kind_path(StorageKind kind) {
  return kind_paths.at(static_cast<std::size_t>(kind));
}

PersistentVolumeClaimRow pvc_to_row(const Json& claim, Clock::time_point now) {
  PersistentVolumeClaimRow row;
  // Assigns only the base part of the row, so the claim's own fields are set afterwards.
  static_cast<RowBase&>(row) =
      k8s_access_service::base_of(at(claim, "metadata"), k8s_access_paths::object_name(claim), now);
  const auto& spec = at(claim, "spec");
  row.status = phase_of(claim);
  row.volume = str(spec, "volumeName");
  // Prefers the real capacity, then the request, then blank. A claim asking for 5Gi and bound to a
  // 10Gi volume shows 10Gi; while it is pending with no status capacity it shows 5Gi.
  row.capacity = quantity_str(at(at(claim, "status"), "capacity"), "storage")
                     .value_or(requested_storage(claim).value_or(""));
  row.access_modes = joined_modes(claim_modes(claim));
  row.storage_class = str(spec, "storageClassName");
  row.volume_mode = or_default(str(spec, "volumeMode"), "Filesystem");
  return row;
}

// Returns the source type and a short text locating it. The checks run in order and the first
// member that is an object wins. An NFS source with server "files" and path "/export" gives
// {"nfs", "files:/export"}.
std::pair<std::string, std::string> volume_source(const Json& spec) {
  if (const auto& csi = at(spec, "csi"); csi.is_object()) {
    return {"csi", str(csi, "driver")};
  }
  if (const auto& host = at(spec, "hostPath"); host.is_object()) {
    return {"hostPath", str(host, "path")};
  }
  if (const auto& nfs = at(spec, "nfs"); nfs.is_object()) {
    return {"nfs", str(nfs, "server") + ":" + str(nfs, "path")};
  }
  if (const auto& ebs = at(spec, "awsElasticBlockStore"); ebs.is_object()) {
    return {"awsElasticBlockStore", str(ebs, "volumeID")};
  }
  if (const auto& local = at(spec, "local"); local.is_object()) {
    return {"local", str(local, "path")};
  }
  // These types are recognised by name only; their empty second text makes fill_volume leave out
  // the "Volume Source" entry.
  for (const char* source :
       {"iscsi", "fc", "azureDisk", "gcePersistentDisk", "cinder", "vsphereVolume", "flexVolume"}) {
    if (at(spec, source).is_object()) {
      return {source, ""};
    }
  }
  return {"unknown", ""};
}

// Gives "shop/data-0" for a claim data-0 in namespace shop, and just the name when the reference
// has no namespace. Without a name the result is empty, even if a namespace is present.
std::string claim_ref_label(const Json& spec) {
  const auto& ref = at(spec, "claimRef");
  std::string name = str(ref, "name");
  std::string ns = str(ref, "namespace");
  if (name.empty()) {
    return "";
  }
  return ns.empty() ? name : ns + "/" + name;
}

bool is_default_storage_class(const Json& metadata) {
  const auto& annotations = at(metadata, "annotations");
  auto mark = opt_str(annotations, "storageclass.kubernetes.io/is-default-class");
  // The beta annotation is consulted only when the first one is absent, so a first annotation of
  // "false" beats a beta one of "true".
  if (!mark) {
    mark = opt_str(annotations, "storageclass.beta.kubernetes.io/is-default-class");
  }
  // Only a four-character text can equal "true", so other lengths are turned down before copying.
  // "TRUE" passes, while "yes" or "true " does not.
  if (!mark || mark->size() != 4) {
    return false;
  }
  std::string lower = *mark;
  for (auto& c : lower) {
    // The cast to unsigned char matters: std::tolower has undefined behaviour for negative values,
    // which a plain char can hold for non-ASCII bytes.
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return lower == "true";
}

PersistentVolumeRow pv_to_row(const Json& volume, Clock::time_point now) {
  PersistentVolumeRow row;
  static_cast<RowBase&>(row) = k8s_access_service::base_of(
      at(volume, "metadata"), k8s_access_paths::object_name(volume), now);
  const auto& spec = at(volume, "spec");
  row.capacity = quantity_str(at(spec, "capacity"), "storage").value_or("");
  row.access_modes = joined_modes(at(spec, "accessModes"));
  row.reclaim_policy = str(spec, "persistentVolumeReclaimPolicy");
  row.status = phase_of(volume);
  row.claim = claim_ref_label(spec);
  row.storage_class = str(spec, "storageClassName");
  // Unpacks the pair into two fields, type first, in the order volume_source returns them.
  std::tie(row.volume_type, row.volume_source) = volume_source(spec);
  row.volume_mode = or_default(str(spec, "volumeMode"), "Filesystem");
  return row;
}

StorageClassRow storage_class_to_row(const Json& cls, Clock::time_point now) {
  StorageClassRow row;
  const auto& meta = at(cls, "metadata");
  static_cast<RowBase&>(row) =
      k8s_access_service::base_of(meta, k8s_access_paths::object_name(cls), now);
  row.provisioner = str(cls, "provisioner");
  row.reclaim_policy = or_default(str(cls, "reclaimPolicy"), "Delete");
  row.volume_binding_mode = or_default(str(cls, "volumeBindingMode"), "Immediate");
  const auto& expand = at(cls, "allowVolumeExpansion");
  // The type test must come first, since get<bool> is only meant for a boolean. A missing value,
  // or the text "true", counts as false.
  row.allow_volume_expansion = expand.is_boolean() && expand.get<bool>();
  row.is_default = is_default_storage_class(meta);
  return row;
}

// Abbreviates modes for the detail view, whereas the rows keep the full names through
// joined_modes. ["ReadWriteOnce","ReadOnlyMany"] becomes "RWO,ROX"; an unrecognised mode passes
// through unchanged.
std::string short_access_modes(const Json& modes) {
  std::vector<std::string> out;
  for (auto& m : k8s_access_paths::string_list(modes)) {
    if (m == "ReadWriteOnce") {
      m = "RWO";
    } else if (m == "ReadOnlyMany") {
      m = "ROX";
    } else if (m == "ReadWriteMany") {
      m = "RWX";
    } else if (m == "ReadWriteOncePod") {
      m = "RWOP";
    }
    out.push_back(std::move(m));
  }
  return fmt::format("{}", fmt::join(out, ","));
}

std::expected<StorageRows, std::string> list_storage(const Client& client, StorageKind kind,
                                                     const std::string& ns) {
  NEBRIX_TRY(items, k8s_access_paths::list_items(client, kind_path(kind), ns));
  // Builders are passed as function pointers, which carry no default arguments, so build_rows has
  // to supply the time as well as the object.
  auto build = [&](auto builder) { return k8s_access_paths::build_rows(items, builder); };
  StorageRows out;
  // Kind and items must agree: the encoder at the end takes the JSON tag from kind alone and does
  // not look at which row type is held.
  out.kind = kind;
  switch (kind) {
    case StorageKind::persistent_volume_claim:
      out.items = build(pvc_to_row);
      break;
    case StorageKind::persistent_volume:
      out.items = build(pv_to_row);
      break;
    case StorageKind::storage_class:
      out.items = build(storage_class_to_row);
      break;
  }
  return out;
}

// Drops the namespace for cluster-scoped kinds, so storage_detail can hand the record's own
// namespace to the fetch whatever the caller passed.
StorageDetail empty_detail(StorageKind kind, const std::string& ns, const std::string& name) {
  StorageDetail d;
  d.kind = kind;
  d.name = name;
  d.namespace_ = kind_path(kind).namespaced ? ns : "";
  return d;
}

namespace {

// An empty value adds no entry, but it does not remove or blank one already stored under that key.
void put_if(std::map<std::string, std::string>& extra, const char* key, std::string value) {
  if (!value.empty()) {
    extra[key] = std::move(value);
  }
}

std::string joined_texts(const Json& list) {
  return fmt::format("{}", fmt::join(k8s_access_paths::string_list(list), ", "));
}

void fill_claim(StorageDetail& d, const Json& claim) {
  const auto& spec = at(claim, "spec");
  const auto& status = at(claim, "status");
  d.extra["Status"] = phase_of(claim);
  put_if(d.extra, "Volume", str(spec, "volumeName"));
  auto actual = quantity_str(at(status, "capacity"), "storage");
  auto requested = requested_storage(claim);
  // "Requested" appears only when it differs from the actual size. Actual 10Gi with requested 8Gi
  // gives both entries, equal texts give just "Capacity", and with no actual size "Capacity" holds
  // the request. The comparison is between texts, not amounts.
  if (actual) {
    d.extra["Capacity"] = *actual;
    if (requested && *requested != *actual) {
      d.extra["Requested"] = *requested;
    }
  } else if (requested) {
    d.extra["Capacity"] = *requested;
  }
  put_if(d.extra, "Access Modes", short_access_modes(claim_modes(claim)));
  put_if(d.extra, "Storage Class", str(spec, "storageClassName"));
  d.extra["Volume Mode"] = or_default(str(spec, "volumeMode"), "Filesystem");
  if (const auto& source = at(spec, "dataSource"); source.is_object()) {
    d.extra["Data Source"] = str(source, "kind") + "/" + str(source, "name");
  }
  std::vector<std::string> conditions;
  // The conditional yields a Json by value, which the range-for keeps alive for the whole loop.
  // Anything but an array is replaced by a default Json, so a malformed object's members are not
  // walked as conditions.
  for (const auto& c : at(status, "conditions").is_array() ? at(status, "conditions") : Json()) {
    // Lists only conditions that currently hold; those marked "False" or "Unknown" are skipped.
    if (str(c, "status") == "True") {
      conditions.push_back(str(c, "type"));
    }
  }
  put_if(d.extra, "Conditions", fmt::format("{}", fmt::join(conditions, ", ")));
}

void fill_volume(StorageDetail& d, const Json& volume) {
  const auto& spec = at(volume, "spec");
  const auto& status = at(volume, "status");
  d.extra["Status"] = phase_of(volume);
  put_if(d.extra, "Message", str(status, "message"));
  put_if(d.extra, "Reason", str(status, "reason"));
  if (auto cap = quantity_str(at(spec, "capacity"), "storage")) {
    d.extra["Capacity"] = *cap;
  }
  put_if(d.extra, "Access Modes", short_access_modes(at(spec, "accessModes")));
  put_if(d.extra, "Reclaim Policy", str(spec, "persistentVolumeReclaimPolicy"));
  put_if(d.extra, "Claim", claim_ref_label(spec));
  put_if(d.extra, "Storage Class", str(spec, "storageClassName"));
  auto [type, source] = volume_source(spec);
  d.extra["Volume Type"] = type;
  put_if(d.extra, "Volume Source", source);
  // A CSI volume's handle is shown even when blank, while its file system type is dropped when
  // empty.
  if (const auto& csi = at(spec, "csi"); csi.is_object()) {
    d.extra["CSI Volume Handle"] = str(csi, "volumeHandle");
    put_if(d.extra, "FS Type", str(csi, "fsType"));
  }
  d.extra["Volume Mode"] = or_default(str(spec, "volumeMode"), "Filesystem");
  put_if(d.extra, "Mount Options", joined_texts(at(spec, "mountOptions")));
}

void fill_class(StorageDetail& d, const Json& cls) {
  // Goes through the row builder so that the list and the detail view share the same defaults,
  // such as "Delete" and "Immediate", and the same default-class test.
  auto row = storage_class_to_row(cls);
  d.extra["Provisioner"] = row.provisioner;
  d.extra["Reclaim Policy"] = row.reclaim_policy;
  d.extra["Volume Binding Mode"] = row.volume_binding_mode;
  d.extra["Allow Volume Expansion"] = row.allow_volume_expansion ? "true" : "false";
  if (row.is_default) {
    d.extra["Default"] = "true";
  }
  put_if(d.extra, "Mount Options", joined_texts(at(cls, "mountOptions")));
  d.parameters = k8s_access_paths::string_map(at(cls, "parameters"));
}

}  // namespace

std::expected<StorageDetail, std::string> storage_detail(const Client& client, StorageKind kind,
                                                         const std::string& ns,
                                                         const std::string& name) {
  auto d = empty_detail(kind, ns, name);
  // Uses the namespace already cleared by empty_detail for cluster-scoped kinds, not the raw
  // argument. A failed fetch returns its error here, before the record is filled.
  NEBRIX_TRY(obj, k8s_access_paths::get_object(client, kind_path(kind), d.namespace_, name));
  k8s_access_paths::fill_metadata(d, obj);
  switch (kind) {
    case StorageKind::persistent_volume_claim:
      fill_claim(d, obj);
      break;
    case StorageKind::persistent_volume:
      fill_volume(d, obj);
      break;
    case StorageKind::storage_class:
      fill_class(d, obj);
      break;
  }
  return d;
}

std::expected<std::string, std::string> fetch_raw_object(const Client& client, StorageKind kind,
                                                         const std::string& ns,
                                                         const std::string& name) {
  return k8s_access_paths::raw_object(client, kind_path(kind), ns, name);
}

}  // namespace nebrix::k8s_storage_service

namespace nebrix::json_io {

Json Codec<k8s_storage_service::StorageRows>::encode(const k8s_storage_service::StorageRows& rows) {
  // Same order as kind_paths, because both arrays are indexed by the enum value; a new kind needs
  // an entry in each.
  constexpr std::array<std::string_view, 3> tags{"persistentVolumeClaims", "persistentVolumes",
                                                 "storageClasses"};
  return k8s_access_paths::tagged_rows(tags.at(static_cast<std::size_t>(rows.kind)), rows.items);
}

}  // namespace nebrix::json_io
