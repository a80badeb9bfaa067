// Finding Helm's storage objects and the logic of the four Helm commands over them.
#include <algorithm>
#include <string>
#include <vector>

#include "brookvault/k8s_access_paths.hpp"
#include "brookvault/k8s_helm_service.hpp"
#include "brookvault/k8s_resources.hpp"
#include "platform/encoding/base64.hpp"

namespace nebrix::k8s_helm_service {
namespace {

// Returns a shared null for a missing key or a parent that is not an object, so lookups can be
// nested without checks between them. Otherwise the reference points into the object passed in and
// is valid only as long as that object.
const Json& member(const Json& object, std::string_view key) {
  static const Json null_value;
  if (!object.is_object()) {
    return null_value;
  }
  auto it = object.find(std::string(key));
  return it == object.end() ? null_value : *it;
}

// Identity comes from the labels and metadata, not from the payload, so a revision whose payload
// cannot be decoded still gets a record. An empty result tells the caller to skip the object.
std::optional<StoredRevision> record_of(const Json& object, StorageKind storage,
                                        std::string payload) {
  const auto& meta = member(object, "metadata");
  const auto& ns = member(meta, "namespace");
  return stored_from_labels(k8s_access_paths::string_map(member(meta, "labels")),
                            ns.is_string() ? ns.get<std::string>() : std::string(),
                            k8s_access_paths::object_name(object), storage, std::move(payload));
}

std::string text_of(const Json& value) {
  return value.is_string() ? value.get<std::string>() : std::string();
}

std::expected<std::vector<Json>, std::string> list_helm_objects(const Client& client,
                                                                std::string_view plural,
                                                                const std::string& ns) {
  kube::ListOptions options;
  // Helm labels its storage objects this way; the selector keeps unrelated Secrets and ConfigMaps
  // out of the response.
  options.label_selector = "owner=helm";
  auto page =
      client.list(k8s_resources::scoped_api(client, "v1", plural, ns).collection(), options);
  if (!page) {
    return std::unexpected(k8s_client::describe_kube_error(page.error()));
  }
  return std::move(page->items);
}

std::optional<std::string> updated_of(const Json& release) {
  auto text = str_at(release, {"info", "last_deployed"});
  if (text.empty() || text.starts_with("0001-01-01")) {
    return std::nullopt;
  }
  return text;
}

}  // namespace

// Gathers revisions from both kinds of storage and never fails itself. A failed Secret listing is
// kept in secret_error beside whatever the ConfigMaps gave, and the callers decide how much it
// matters. A failed ConfigMap listing just adds no records.
StoredListing list_stored_revisions(const Client& client, const std::string& ns) {
  StoredListing out;
  auto secrets = list_helm_objects(client, "secrets", ns);
  if (!secrets) {
    out.secret_error = secrets.error();
  } else {
    for (const auto& s : *secrets) {
      // The API carries Secret data in Base64; what Helm stored is the decoded text.
      auto entry = text_of(member(member(s, "data"), "release"));
      auto bytes = encoding::base64_decode_strict(entry);
      // Text that is not valid Base64 is kept as it came, so the record survives and the trouble
      // surfaces only when the payload is decoded.
      if (auto r = record_of(s, StorageKind::secret, bytes ? std::move(*bytes) : entry)) {
        out.records.push_back(std::move(*r));
      }
    }
  }
  if (auto maps = list_helm_objects(client, "configmaps", ns)) {
    for (const auto& m : *maps) {
      auto entry = text_of(member(member(m, "data"), "release"));
      // A ConfigMap without release text is passed over before its labels are looked at.
      if (entry.empty()) {
        continue;
      }
      if (auto r = record_of(m, StorageKind::config_map, std::move(entry))) {
        out.records.push_back(std::move(*r));
      }
    }
  }
  return out;
}

// Lists everything in the namespace and filters by name here; an empty namespace matches all of
// them. The result is never empty on success and runs from the newest revision to the oldest,
// which release_detail and history_rows depend on.
std::expected<std::vector<StoredRevision>, std::string> revisions_for(const Client& client,
                                                                      const std::string& ns,
                                                                      const std::string& name) {
  auto listing = list_stored_revisions(client, ns);
  std::vector<StoredRevision> out;
  for (auto& r : listing.records) {
    if (r.name == name && (ns.empty() || r.ns == ns)) {
      out.push_back(std::move(r));
    }
  }
  if (!out.empty()) {
    // The stable sort keeps equal revision numbers in listing order, Secrets ahead of ConfigMaps.
    std::stable_sort(out.begin(), out.end(), [](const StoredRevision& a, const StoredRevision& b) {
      return a.revision > b.revision;
    });
    return out;
  }
  // Reached only when nothing matched. The release may be in the Secrets that could not be read,
  // so that error is reported in place of a claim that it does not exist.
  if (listing.secret_error) {
    return std::unexpected(*listing.secret_error);
  }
  auto text = "No Helm release named \"" + name + "\" was found";
  if (!ns.empty()) {
    text += " in namespace \"" + ns + "\"";
  }
  return std::unexpected(text + ".");
}

HelmReleaseRow release_row(const StoredRevision& record, const Json* release,
                           std::int64_t revision_count) {
  HelmReleaseRow row;
  row.name = record.name;
  row.ns = record.ns;
  // A release is spread over one object per revision, so no single object's uid would do.
  // Namespace and name, as in "prod/web", stay the same across upgrades.
  row.uid = record.ns + "/" + record.name;
  row.revision_count = revision_count;
  row.storage = record.storage;
  // Without a decoded payload the row falls back on what the record holds, and is flagged so the
  // gap is visible.
  if (release == nullptr) {
    row.revision = record.revision;
    row.status = record.status;
    row.description = "Release payload could not be decoded";
    row.needs_attention = true;
    return row;
  }
  const Json& r = *release;
  // The record's revision is preferred; a value below 1 is not a usable number, and the version in
  // the payload replaces it.
  row.revision = record.revision >= 1 ? record.revision : i64_at(r, {"version"});
  row.chart_name = str_at(r, {"chart", "metadata", "name"});
  row.chart_version = str_at(r, {"chart", "metadata", "version"});
  row.chart = chart_label(row.chart_name, row.chart_version);
  row.app_version = str_at(r, {"chart", "metadata", "appVersion"});
  row.status = str_at(r, {"info", "status"});
  if (row.status.empty()) {
    row.status = record.status;
  }
  row.description = str_at(r, {"info", "description"});
  row.updated = updated_of(r);
  row.age_seconds = seconds_since_rfc3339(str_at(r, {"info", "last_deployed"}));
  row.resource_count = static_cast<std::int64_t>(
      parse_manifest_resources(str_at(r, {"manifest"}), record.ns).size());
  // Any known status other than "deployed" is flagged, "failed" and "pending-upgrade" alike. An
  // unknown, empty status is not.
  row.needs_attention = !row.status.empty() && row.status != "deployed";
  return row;
}

// Fails only when there is nothing to show and the Secret listing failed. With some records at
// hand it returns them and explains the gap in degraded_reason.
std::expected<HelmListResult, std::string> release_list(StoredListing listing) {
  if (listing.records.empty() && listing.secret_error) {
    return std::unexpected(*listing.secret_error);
  }
  HelmListResult out;
  std::size_t undecodable = 0;
  // Only the records are moved out; secret_error is still read after the loop.
  for (auto& [record, count] : latest_per_release(std::move(listing.records))) {
    auto release = decode_release_payload(record.payload);
    if (!release) {
      ++undecodable;
    }
    // The row builder gets a pointer to this iteration's local value, or null when decoding
    // failed, so it must copy what it keeps.
    out.items.push_back(
        release_row(record, release ? &*release : nullptr, static_cast<std::int64_t>(count)));
  }
  std::stable_sort(out.items.begin(), out.items.end(),
                   [](const HelmReleaseRow& a, const HelmReleaseRow& b) {
                     return a.ns != b.ns ? a.ns < b.ns : a.name < b.name;
                   });
  // One reason fits, and the failed listing takes precedence over the count of undecodable
  // releases, since whole releases may be absent.
  if (listing.secret_error) {
    out.degraded_reason = listing.secret_error;
  } else if (undecodable > 0) {
    out.degraded_reason = std::to_string(undecodable) + " release" + (undecodable == 1 ? "" : "s") +
                          " could not be decoded and are shown with partial data.";
  }
  return out;
}

std::expected<std::vector<std::string>, std::string> release_namespaces(StoredListing listing) {
  if (listing.records.empty() && listing.secret_error) {
    return std::unexpected(*listing.secret_error);
  }
  std::vector<std::string> out;
  for (auto& r : listing.records) {
    if (!r.ns.empty()) {
      out.push_back(std::move(r.ns));
    }
  }
  std::sort(out.begin(), out.end());
  // unique removes only neighbouring duplicates, so the sort has to come first.
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// Makes one row per record, in the given order. A payload that cannot be decoded becomes a null
// value, so the row keeps its revision and takes its status from the record.
std::vector<HelmRevisionRow> history_rows(const std::vector<StoredRevision>& records) {
  std::vector<HelmRevisionRow> out;
  for (const auto& record : records) {
    auto decoded = decode_release_payload(record.payload);
    Json r = decoded ? std::move(*decoded) : Json();
    HelmRevisionRow row;
    row.revision = record.revision;
    row.status = str_at(r, {"info", "status"});
    if (row.status.empty()) {
      row.status = record.status;
    }
    row.chart = chart_label(str_at(r, {"chart", "metadata", "name"}),
                            str_at(r, {"chart", "metadata", "version"}));
    row.app_version = str_at(r, {"chart", "metadata", "appVersion"});
    row.description = str_at(r, {"info", "description"});
    row.updated = updated_of(r);
    row.age_seconds = seconds_since_rfc3339(str_at(r, {"info", "last_deployed"}));
    // Relies on the newest record being first: for revisions 3, 2, 1 only the row for 3 is
    // current. An empty input never gets here, so front() is valid.
    row.is_current = row.revision == records.front().revision;
    out.push_back(std::move(row));
  }
  return out;
}

std::expected<HelmReleaseDetail, std::string> release_detail(
    const std::vector<StoredRevision>& records, const std::string& name,
    std::optional<std::int64_t> revision, bool reveal_secrets) {
  // Without a requested revision the first record is used, which is the newest in the order
  // revisions_for gives. A requested one must match exactly; there is no fallback to a neighbour.
  const StoredRevision* chosen = records.empty() ? nullptr : &records.front();
  if (revision) {
    auto it = std::find_if(records.begin(), records.end(),
                           [&](const StoredRevision& r) { return r.revision == *revision; });
    chosen = it == records.end() ? nullptr : &*it;
  }
  if (chosen == nullptr) {
    return std::unexpected("Release \"" + name + "\" has no revision " +
                           std::to_string(revision.value_or(0)) + ".");
  }
  auto release = decode_release_payload(chosen->payload);
  // Unlike the list and the history, which still show a partial row, the detail has nothing to
  // build from without the payload and returns the decoding error.
  if (!release) {
    return std::unexpected(release.error());
  }
  return build_detail(*release, chosen->ns, chosen->storage,
                      static_cast<std::int64_t>(records.size()), reveal_secrets);
}

}  // namespace nebrix::k8s_helm_service
