/*
 * Declares the data types and functions that find a workload's related objects and preview one of
 * them. References start as PodRef, merge turns them into RelatedObject, and workload_related
 * completes those with the LookupOutcome of each. RelatedPreviewRequest and RelatedPreview are the
 * input and output of the separate preview route. Types with a json_fields tuple cross the JSON
 * boundary under the names given there, while PodRef and LookupOutcome stay internal.
 */
#pragma once
// Objects related to a workload (what its pods use, who owns it, what points at it), their
// lookup and one-line summaries, and the preview card of one related object.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "brookvault/k8s_client.hpp"
#include "json_io.hpp"

namespace nebrix {
// A forward declaration is enough, since register_commands only takes a reference.
class CommandTable;
}

namespace nebrix::k8s_related_service {

using Client = k8s_client::Client;

// The workload kinds of the workload commands.
enum class WorkloadKind { deployment, pod, replica_set, daemon_set, stateful_set, job, cron_job };
// The wire spelling, in camelCase: "replicaSet" here against "ReplicaSet" from display_name. A new
// enumerator needs an entry here, a case in display_name and a row in api_of_kind.
constexpr auto json_enum(WorkloadKind) {
  return std::array{std::pair{WorkloadKind::deployment, "deployment"},
                    std::pair{WorkloadKind::pod, "pod"},
                    std::pair{WorkloadKind::replica_set, "replicaSet"},
                    std::pair{WorkloadKind::daemon_set, "daemonSet"},
                    std::pair{WorkloadKind::stateful_set, "statefulSet"},
                    std::pair{WorkloadKind::job, "job"},
                    std::pair{WorkloadKind::cron_job, "cronJob"}};
}
std::string display_name(WorkloadKind kind);

// One mention of an object, before duplicates are folded. The same object may appear in many of
// these.
struct PodRef {
  std::string kind;
  std::string name;
  std::string usage;
  // One of "uses", "ownedBy" or "usedBy", seen from the workload. The default fits what the pod
  // spec refers to.
  std::string relation = "uses";
  bool optional = false;
};

// One distinct object per kind, name and relation. merge sets the fields up to optional; the rest
// come from a lookup.
struct RelatedObject {
  std::string kind;
  std::string name;
  std::string relation;
  std::string namespace_;
  // Composed as relation/kind/name, for example "uses/Secret/db"; it is not the metadata.uid of
  // the cluster object.
  std::string uid;
  std::vector<std::string> usages;
  bool optional = false;
  // Empty means the lookup gave no answer, and lookup_error then holds the reason; false means the
  // API server reported the object as not found.
  std::optional<bool> exists;
  std::optional<std::string> lookup_error;
  std::optional<std::int64_t> age_seconds;
  std::optional<std::string> summary;
  static constexpr auto json_fields =
      std::tuple{json_io::field("kind", &RelatedObject::kind),
                 json_io::field("name", &RelatedObject::name),
                 json_io::field("relation", &RelatedObject::relation),
                 json_io::field("namespace", &RelatedObject::namespace_),
                 json_io::field("uid", &RelatedObject::uid),
                 json_io::field("usages", &RelatedObject::usages),
                 json_io::field("optional", &RelatedObject::optional),
                 json_io::field("exists", &RelatedObject::exists),
                 json_io::field("lookupError", &RelatedObject::lookup_error),
                 json_io::field("ageSeconds", &RelatedObject::age_seconds),
                 json_io::field("summary", &RelatedObject::summary)};
};

// Takes the pod spec itself, not the workload or the template around it.
std::vector<PodRef> collect_pod_refs(const Json& pod_spec);
std::optional<std::string> owner_kind(std::string_view kind);
std::map<std::string, std::string> template_labels(const Json& pod_template);
bool selector_matches(const std::map<std::string, std::string>& selector,
                      const std::map<std::string, std::string>& labels);
// ns is stored on every result except PriorityClass, which has no namespace.
std::vector<RelatedObject> merge(const std::vector<PodRef>& refs, const std::string& ns);

std::expected<std::vector<RelatedObject>, std::string> workload_related(const Client& client,
                                                                        WorkloadKind kind,
                                                                        const std::string& ns,
                                                                        const std::string& name);

// not_checked also covers requests that failed, so it must not be read as absence.
enum class LookupStatus { found, not_found, not_checked };
// age and summary are filled only when found, error only when not_checked; not_found carries none
// of them.
struct LookupOutcome {
  LookupStatus status = LookupStatus::not_checked;
  std::optional<std::int64_t> age;
  std::optional<std::string> summary;
  std::optional<std::string> error;
};
LookupOutcome lookup(const Client& client, const std::string& kind, const std::string& ns,
                     const std::string& name);
// The one-line description of a found object of `kind`.
std::optional<std::string> summarize(const std::string& kind, const Json& object);

struct RelatedPreviewRequest {
  std::string kind;
  std::string name;
  // The trailing underscore avoids the C++ keyword; in JSON the field is "namespace".
  std::string namespace_;
  // Matters only for kind "Secret"; absent counts as false.
  std::optional<bool> reveal;
  static constexpr std::string_view json_name = "RelatedPreviewRequest";
  static constexpr auto json_fields =
      std::tuple{json_io::field("kind", &RelatedPreviewRequest::kind),
                 json_io::field("name", &RelatedPreviewRequest::name),
                 json_io::field("namespace", &RelatedPreviewRequest::namespace_),
                 json_io::field("reveal", &RelatedPreviewRequest::reveal)};
};

struct RelatedDataEntry {
  std::string key;
  std::string value;
  // Size of the decoded content, not of the text in value, which may be a placeholder.
  std::uint64_t size_bytes = 0;
  bool binary = false;
  static constexpr auto json_fields =
      std::tuple{json_io::field("key", &RelatedDataEntry::key),
                 json_io::field("value", &RelatedDataEntry::value),
                 json_io::field("sizeBytes", &RelatedDataEntry::size_bytes),
                 json_io::field("binary", &RelatedDataEntry::binary)};
};

// data is filled for ConfigMap and Secret only; other kinds describe themselves through facts.
struct RelatedPreview {
  std::string kind;
  std::string name;
  std::string namespace_;
  std::int64_t age_seconds = 0;
  std::map<std::string, std::string> labels;
  std::map<std::string, std::string> annotations;
  std::vector<RelatedDataEntry> data;
  // A list rather than a map, so labels keep their order and may repeat, as for two Ingress rules
  // with the same host and path.
  std::vector<std::vector<std::string>> facts;  // [label, value]
  // True exactly for a Secret previewed without reveal.
  bool redacted = false;
  static constexpr auto json_fields =
      std::tuple{json_io::field("kind", &RelatedPreview::kind),
                 json_io::field("name", &RelatedPreview::name),
                 json_io::field("namespace", &RelatedPreview::namespace_),
                 json_io::field("ageSeconds", &RelatedPreview::age_seconds),
                 json_io::field("labels", &RelatedPreview::labels),
                 json_io::field("annotations", &RelatedPreview::annotations),
                 json_io::field("data", &RelatedPreview::data),
                 json_io::field("facts", &RelatedPreview::facts),
                 json_io::field("redacted", &RelatedPreview::redacted)};
};

// Preview of one object; Secret values only with `reveal`.
std::expected<RelatedPreview, std::string> related_preview(const Client& client,
                                                           const RelatedPreviewRequest& request);
// The preview from an object already fetched (no I/O).
std::expected<RelatedPreview, std::string> preview_of(const RelatedPreviewRequest& request,
                                                      const Json& object);
std::string int_or_string(const Json& value);
// Appends to preview.facts, so the place of the call sets the position of the line on the card.
void push_selector(RelatedPreview& preview, const Json& selector);

// k8s_workload_related and k8s_related_preview.
void register_commands(CommandTable& table);

}  // namespace nebrix::k8s_related_service
