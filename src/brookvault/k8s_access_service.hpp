/*
 * Declares the records that carry RBAC data from raw Kubernetes JSON to the JSON answers, with the
 * functions that build them. A list goes from list_access() through the row builders into
 * AccessRows and out in an AccessListResult; a detail starts in empty_detail() and is completed by
 * access_detail(), which nests rule, subject and binding views. Records that leave as JSON name
 * their members in json_fields, apart from AccessRows with its own Codec, while helpers such as
 * BindingRecord stay internal. Optional members mark facts that are absent or could not be read,
 * as distinct from zero, false or empty.
 */
#pragma once
// RBAC objects of a cluster: service accounts, roles, role bindings, cluster roles and cluster
// role bindings as list rows (builders shared with the section watch), the cluster-wide
// bindings index, details, raw objects and events. Also owns the row head the storage rows use.
#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "brookvault/k8s_access_paths.hpp"
#include "brookvault/k8s_client.hpp"
#include "brookvault/k8s_resources.hpp"
#include "json_io.hpp"

namespace nebrix::k8s_access_service {

using Client = k8s_client::Client;
using Clock = std::chrono::system_clock;

// The numeric values index the path table behind kind_path(), so enumerators keep their order, and
// a new one needs a table entry, a JSON name and a rows tag.
enum class AccessKind : std::uint8_t {
  service_account,
  role,
  role_binding,
  cluster_role,
  cluster_role_binding
};
constexpr auto json_enum(AccessKind) {
  return std::array{std::pair{AccessKind::service_account, "serviceAccount"},
                    std::pair{AccessKind::role, "role"},
                    std::pair{AccessKind::role_binding, "roleBinding"},
                    std::pair{AccessKind::cluster_role, "clusterRole"},
                    std::pair{AccessKind::cluster_role_binding, "clusterRoleBinding"}};
}
const k8s_access_paths::KindPath& kind_path(AccessKind kind);

// The head of every access and storage row, written flat at its start.
struct RowBase {
  std::string name;
  std::string namespace_;
  std::string uid;
  std::int64_t age_seconds = 0;
};
// Expands to four comma-separated fields, so it fits only inside an argument list such as that of
// a json_fields tuple. A derived row's tuple does not pick up RowBase by itself: a member added
// there has to be added here as well to reach the output.
#define NEBRIX_ROW_HEAD(T)                                                       \
  json_io::field("name", &T::name), json_io::field("namespace", &T::namespace_), \
      json_io::field("uid", &T::uid), json_io::field("ageSeconds", &T::age_seconds)

struct ServiceAccountRow : RowBase {
  std::int64_t secret_count = 0;
  std::int64_t image_pull_secret_count = 0;
  // Unset when the account does not state it; Kubernetes then mounts the token by default.
  std::optional<bool> automount;
  std::optional<std::string> iam_role_arn;
  // Unset means the bindings were not looked up or could not be read; 0 means they were read and
  // none names the account. service_account_to_row() alone leaves it unset.
  std::optional<std::int64_t> binding_count;
  static constexpr auto json_fields = std::tuple{
      NEBRIX_ROW_HEAD(ServiceAccountRow),
      json_io::field("secretCount", &ServiceAccountRow::secret_count),
      json_io::field("imagePullSecretCount", &ServiceAccountRow::image_pull_secret_count),
      json_io::field("automount", &ServiceAccountRow::automount),
      json_io::field("iamRoleArn", &ServiceAccountRow::iam_role_arn),
      json_io::field("bindingCount", &ServiceAccountRow::binding_count)};
};

// Serves Role and ClusterRole alike. The verb, resource and URL lists merge all rules, so they do
// not tell which verb goes with which resource; RuleView keeps that link.
struct RoleRow : RowBase {
  std::int64_t rule_count = 0;
  std::vector<std::string> verbs;
  std::vector<std::string> resources;
  std::vector<std::string> non_resource_urls;
  bool wildcard = false;
  bool full_access = false;
  bool aggregated = false;
  bool built_in = false;
  static constexpr auto json_fields =
      std::tuple{NEBRIX_ROW_HEAD(RoleRow),
                 json_io::field("ruleCount", &RoleRow::rule_count),
                 json_io::field("verbs", &RoleRow::verbs),
                 json_io::field("resources", &RoleRow::resources),
                 json_io::field("nonResourceUrls", &RoleRow::non_resource_urls),
                 json_io::field("wildcard", &RoleRow::wildcard),
                 json_io::field("fullAccess", &RoleRow::full_access),
                 json_io::field("aggregated", &RoleRow::aggregated),
                 json_io::field("builtIn", &RoleRow::built_in)};
};

// role_ref is the joined "Kind/name" text and the next two members are its halves. subject_count
// equals the length of subjects.
struct BindingRow : RowBase {
  std::string role_ref;
  std::string role_ref_kind;
  std::string role_ref_name;
  std::vector<std::string> subjects;
  std::int64_t subject_count = 0;
  bool binds_cluster_admin = false;
  // The broad subject whose rank takes precedence, or unset when no subject is a broad one;
  // wide_severity() holds the ranks.
  std::optional<std::string> wide_subject;
  bool built_in = false;
  static constexpr auto json_fields =
      std::tuple{NEBRIX_ROW_HEAD(BindingRow),
                 json_io::field("roleRef", &BindingRow::role_ref),
                 json_io::field("roleRefKind", &BindingRow::role_ref_kind),
                 json_io::field("roleRefName", &BindingRow::role_ref_name),
                 json_io::field("subjects", &BindingRow::subjects),
                 json_io::field("subjectCount", &BindingRow::subject_count),
                 json_io::field("bindsClusterAdmin", &BindingRow::binds_cluster_admin),
                 json_io::field("wideSubject", &BindingRow::wide_subject),
                 json_io::field("builtIn", &BindingRow::built_in)};
};

// The rows of one kind, written as {"kind": <rows tag>, "items": [...]}.
struct AccessRows {
  // Has to be set together with items: Role and ClusterRole share one row type, as do the two
  // bindings, so the variant alone cannot tell which kind it holds.
  AccessKind kind = AccessKind::service_account;
  std::variant<std::vector<ServiceAccountRow>, std::vector<RoleRow>, std::vector<BindingRow>> items;
};
std::string_view rows_tag(AccessKind kind);

struct AccessListResult {
  AccessRows rows;
  std::optional<std::string> degraded_reason;
  static constexpr auto json_fields =
      std::tuple{json_io::field("rows", &AccessListResult::rows),
                 json_io::field("degradedReason", &AccessListResult::degraded_reason)};
};

struct RuleSummary {
  std::vector<std::string> verbs;
  std::vector<std::string> resources;
  std::vector<std::string> non_resource_urls;
  bool wildcard = false;
  bool full_access = false;
};

// One binding of the cluster-wide index; the head is what a detail shows of it.
struct BindingRecord {
  std::string kind;
  std::string name;
  // Unset for a cluster role binding, which keeps it from matching a Role in
  // binding_grants_role(). plain_namespace carries the same fact as an empty string, ready for use
  // as a fallback.
  std::optional<std::string> namespace_;
  std::string role_ref;
  std::vector<std::string> subjects;
  // The same subjects in the same order as the formatted ones, kept as JSON so that accounts are
  // matched by fields instead of by display text.
  std::vector<Json> raw_subjects;
  std::string plain_namespace;
};
// error and records can both be filled, when one of the two lists failed. A caller that needs
// complete counts must check error first.
struct BindingsIndex {
  std::vector<BindingRecord> records;
  std::optional<std::string> error;
};

using BindingCounts = std::map<std::pair<std::string, std::string>, std::int64_t>;

// ---- Builders and helpers (pure) -----------------------------------------------------------
RowBase base_of(const Json& metadata, std::string name, Clock::time_point now = Clock::now());
ServiceAccountRow service_account_to_row(const Json& account, Clock::time_point now = Clock::now());
// name is passed separately so the caller can supply the generateName fallback, and aggregated
// because the rules alone do not show it.
RoleRow role_row(const Json& metadata, std::string name, const Json& rules, bool aggregated,
                 Clock::time_point now = Clock::now());
BindingRow binding_row(const Json& metadata, std::string name, const Json& role_ref,
                       const Json& subjects, const std::string& default_namespace,
                       Clock::time_point now = Clock::now());
RuleSummary summarize_rules(const Json& rules);
std::string format_subject(const Json& subject, const std::string& default_namespace);
// 0 is a valid rank, so test whether the optional holds a value and not the number itself.
std::optional<int> wide_severity(std::string_view name);
std::optional<std::string> wide_subject(const Json& subjects);
bool binding_grants_role(const std::string& role_ref, const std::optional<std::string>& binding_ns,
                         AccessKind kind, const std::string& ns, const std::string& name);
bool built_in(const Json& metadata);
// Role bindings as (plain namespace, subjects), cluster role bindings as subjects.
BindingCounts count_service_account_bindings(
    const std::vector<std::pair<std::string, std::vector<Json>>>& role_bindings,
    const std::vector<std::vector<Json>>& cluster_role_bindings);

// ---- Cluster reads -------------------------------------------------------------------------
std::expected<AccessListResult, std::string> list_access(const Client& client, AccessKind kind,
                                                         const std::string& ns);
// Every role binding, then every cluster role binding; never fails as a whole.
BindingsIndex bindings_index(const Client& client);

// One rule as it is shown, with an empty API group spelled "core". The flags mean the same as in
// RuleSummary, but for this rule alone.
struct RuleView {
  std::vector<std::string> api_groups;
  std::vector<std::string> resources;
  std::vector<std::string> resource_names;
  std::vector<std::string> verbs;
  std::vector<std::string> non_resource_urls;
  bool wildcard = false;
  bool full_access = false;
  static constexpr auto json_fields =
      std::tuple{json_io::field("apiGroups", &RuleView::api_groups),
                 json_io::field("resources", &RuleView::resources),
                 json_io::field("resourceNames", &RuleView::resource_names),
                 json_io::field("verbs", &RuleView::verbs),
                 json_io::field("nonResourceUrls", &RuleView::non_resource_urls),
                 json_io::field("wildcard", &RuleView::wildcard),
                 json_io::field("fullAccess", &RuleView::full_access)};
};

struct SubjectView {
  std::string kind;
  std::string name;
  std::optional<std::string> namespace_;
  bool wide = false;
  static constexpr auto json_fields = std::tuple{
      json_io::field("kind", &SubjectView::kind), json_io::field("name", &SubjectView::name),
      json_io::field("namespace", &SubjectView::namespace_),
      json_io::field("wide", &SubjectView::wide)};
};

// The part of a BindingRecord that a detail shows. Member order matters, as head_of() fills it by
// position and two swapped strings would still compile.
struct BindingRefView {
  std::string kind;
  std::string name;
  std::optional<std::string> namespace_;
  std::string role_ref;
  std::vector<std::string> subjects;
  static constexpr auto json_fields = std::tuple{
      json_io::field("kind", &BindingRefView::kind), json_io::field("name", &BindingRefView::name),
      json_io::field("namespace", &BindingRefView::namespace_),
      json_io::field("roleRef", &BindingRefView::role_ref),
      json_io::field("subjects", &BindingRefView::subjects)};
};

// One record serves all kinds, so groups of members stay empty depending on the kind: rules are
// filled for roles, aggregation for cluster roles, subjects and role_ref for bindings, secrets for
// service accounts, and bindings for both accounts and roles.
struct AccessDetail {
  AccessKind kind = AccessKind::service_account;
  std::string name;
  std::string namespace_;
  std::string uid;
  std::int64_t age_seconds = 0;
  std::optional<std::string> created_at;
  std::map<std::string, std::string> labels;
  std::map<std::string, std::string> annotations;
  // Label and text pairs for display. The map orders them by label, not by the order of
  // assignment.
  std::map<std::string, std::string> extra;
  std::vector<RuleView> rules;
  std::vector<SubjectView> subjects;
  std::optional<std::string> role_ref;
  std::vector<BindingRefView> bindings;
  // When set, bindings may lack entries even if some are listed.
  std::optional<std::string> bindings_error;
  std::vector<std::string> secrets;
  std::vector<std::string> image_pull_secrets;
  std::vector<std::string> aggregation;
  bool built_in = false;
  static constexpr auto json_fields =
      std::tuple{json_io::field("kind", &AccessDetail::kind),
                 json_io::field("name", &AccessDetail::name),
                 json_io::field("namespace", &AccessDetail::namespace_),
                 json_io::field("uid", &AccessDetail::uid),
                 json_io::field("ageSeconds", &AccessDetail::age_seconds),
                 json_io::field("createdAt", &AccessDetail::created_at),
                 json_io::field("labels", &AccessDetail::labels),
                 json_io::field("annotations", &AccessDetail::annotations),
                 json_io::field("extra", &AccessDetail::extra),
                 json_io::field("rules", &AccessDetail::rules),
                 json_io::field("subjects", &AccessDetail::subjects),
                 json_io::field("roleRef", &AccessDetail::role_ref),
                 json_io::field("bindings", &AccessDetail::bindings),
                 json_io::field("bindingsError", &AccessDetail::bindings_error),
                 json_io::field("secrets", &AccessDetail::secrets),
                 json_io::field("imagePullSecrets", &AccessDetail::image_pull_secrets),
                 json_io::field("aggregation", &AccessDetail::aggregation),
                 json_io::field("builtIn", &AccessDetail::built_in)};
};

// Makes no request and fills only the kind, name and namespace; the other members keep their
// defaults.
AccessDetail empty_detail(AccessKind kind, const std::string& ns, const std::string& name);
RuleView rule_view(const Json& rule);
SubjectView subject_view(const Json& subject, const std::string& fallback_namespace);
std::expected<AccessDetail, std::string> access_detail(const Client& client, AccessKind kind,
                                                       const std::string& ns,
                                                       const std::string& name);

std::expected<std::string, std::string> fetch_raw_object(const Client& client, AccessKind kind,
                                                         const std::string& ns,
                                                         const std::string& name);

}  // namespace nebrix::k8s_access_service

namespace nebrix::json_io {
// Written by hand because the output is not a plain member list: the tag is derived from kind and
// the items sit in a variant.
template <>
struct Codec<k8s_access_service::AccessRows> {
  static Json encode(const k8s_access_service::AccessRows& rows);
};
}  // namespace nebrix::json_io
