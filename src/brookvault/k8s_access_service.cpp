/*
 * Reads service accounts, roles and bindings from the cluster and turns their JSON into list rows
 * and detail records. list_access() and access_detail() are the main routes: each finds the API
 * path by kind, fetches through k8s_access_paths, then switches on the kind to fill the matching
 * shape. Account lists, account details and role details also need to know who is bound to what,
 * so they share bindings_index(), which reads the bindings of the whole cluster afresh on each
 * call. A failed fetch of the main list or object ends the call with an error, while a failed
 * bindings read is only noted in the result.
 */
#include "brookvault/k8s_access_service.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "command_table.hpp"

namespace nebrix::k8s_access_service {

using k8s_access_paths::KindPath;
using k8s_access_paths::NameRule;
using k8s_resources::at;
using k8s_resources::opt_str;
using k8s_resources::str;

namespace {

constexpr std::string_view rbac_v1 = "rbac.authorization.k8s.io/v1";

// Entries stand in the order of AccessKind, because kind_path() uses the enum value as the index.
// A new or moved enumerator needs the same change here, or kinds would be read from the wrong
// collection. The fourth value says whether the kind is namespaced, and the RBAC kinds take the
// looser path_segment name rule.
constexpr std::array<KindPath, 5> kind_paths{
    KindPath{"ServiceAccount", "v1", "serviceaccounts", true, NameRule::dns_subdomain},
    KindPath{"Role", rbac_v1, "roles", true, NameRule::path_segment},
    KindPath{"RoleBinding", rbac_v1, "rolebindings", true, NameRule::path_segment},
    KindPath{"ClusterRole", rbac_v1, "clusterroles", false, NameRule::path_segment},
    KindPath{"ClusterRoleBinding", rbac_v1, "clusterrolebindings", false, NameRule::path_segment}};

bool has_star(const Json& list) {
  if (!list.is_array()) {
    return false;
  }
  return std::any_of(list.begin(), list.end(),
                     [](const Json& v) { return v.is_string() && v.get<std::string>() == "*"; });
}

// Gives text such as "ClusterRole/view". binding_grants_role() rebuilds the same form to compare,
// so the two must change together.
std::string role_ref_text(const Json& ref) { return str(ref, "kind") + "/" + str(ref, "name"); }

// Returns a reference, so the fallback is static in order to outlive the call. Missing or wrongly
// typed fields thus loop zero times and count as 0.
const Json& array_or_empty(const Json& j) {
  static const Json empty = Json::array();
  return j.is_array() ? j : empty;
}

}  // namespace

const KindPath& kind_path(AccessKind kind) { return kind_paths.at(static_cast<std::size_t>(kind)); }

std::string_view rows_tag(AccessKind kind) {
  switch (kind) {
    case AccessKind::service_account:
      return "serviceAccounts";
    case AccessKind::role:
      return "roles";
    case AccessKind::role_binding:
      return "roleBindings";
    case AccessKind::cluster_role:
      return "clusterRoles";
    case AccessKind::cluster_role_binding:
      return "clusterRoleBindings";
  }
  return "";
}

// ---- Builders ----------------------------------------------------------------------------------

RowBase base_of(const Json& metadata, std::string name, Clock::time_point now) {
  return RowBase{std::move(name), str(metadata, "namespace"), str(metadata, "uid"),
                 k8s_resources::age_seconds(metadata, now)};
}

// Kubernetes puts this label on the default RBAC roles and bindings it creates itself. The value
// is compared too, so the mere presence of the label is not enough.
bool built_in(const Json& metadata) {
  return str(at(metadata, "labels"), "kubernetes.io/bootstrapping") == "rbac-defaults";
}

// binding_count is left unset, since one account's JSON says nothing about who binds it;
// list_access() fills it in afterwards.
ServiceAccountRow service_account_to_row(const Json& account, Clock::time_point now) {
  const auto& meta = at(account, "metadata");
  ServiceAccountRow row;
  static_cast<RowBase&>(row) = base_of(meta, k8s_access_paths::object_name(account), now);
  row.secret_count = static_cast<std::int64_t>(array_or_empty(at(account, "secrets")).size());
  row.image_pull_secret_count =
      static_cast<std::int64_t>(array_or_empty(at(account, "imagePullSecrets")).size());
  // Unset stays distinct from false: an account that does not state the field leaves the choice to
  // the Kubernetes default.
  if (const auto& a = at(account, "automountServiceAccountToken"); a.is_boolean()) {
    row.automount = a.get<bool>();
  }
  auto arn = opt_str(at(meta, "annotations"), "eks.amazonaws.com/role-arn");
  if (arn && !arn->empty()) {
    row.iam_role_arn = std::move(arn);
  }
  return row;
}

// Merges all rules into one summary, with std::set removing duplicates and sorting. The two flags
// differ in scope: wildcard is true when any rule has "*" among its verbs or resources, whereas
// full_access needs "*" in the verbs, resources and apiGroups of the same rule. One rule with
// every verb on pods plus another with get on every resource is therefore wildcard but not full
// access.
RuleSummary summarize_rules(const Json& rules) {
  std::set<std::string> verbs;
  std::set<std::string> resources;
  std::set<std::string> urls;
  RuleSummary out;
  for (const auto& rule : array_or_empty(rules)) {
    for (auto& v : k8s_access_paths::string_list(at(rule, "verbs"))) {
      verbs.insert(std::move(v));
    }
    auto groups = k8s_access_paths::string_list(at(rule, "apiGroups"));
    for (const auto& r : k8s_access_paths::string_list(at(rule, "resources"))) {
      if (groups.empty()) {
        resources.insert(r);
      }
      for (const auto& g : groups) {
        // Core and any-group resources keep the bare name, while others get the group as a suffix.
        // Resources ["pods"] with groups ["", "apps"] give "pods" and "pods.apps".
        resources.insert(g.empty() || g == "*" ? r : fmt::format("{}.{}", r, g));
      }
    }
    for (auto& u : k8s_access_paths::string_list(at(rule, "nonResourceURLs"))) {
      urls.insert(std::move(u));
    }
    bool verb_star = has_star(at(rule, "verbs"));
    bool resource_star = has_star(at(rule, "resources"));
    out.wildcard = out.wildcard || verb_star || resource_star;
    out.full_access =
        out.full_access || (verb_star && resource_star && has_star(at(rule, "apiGroups")));
  }
  out.verbs.assign(verbs.begin(), verbs.end());
  if (auto it = std::find(out.verbs.begin(), out.verbs.end(), "*"); it != out.verbs.end()) {
    // Moves "*" to the front and shifts the verbs before it by one, keeping their order; with "*"
    // already first nothing changes.
    std::rotate(out.verbs.begin(), it, it + 1);
  }
  out.resources.assign(resources.begin(), resources.end());
  out.non_resource_urls.assign(urls.begin(), urls.end());
  return out;
}

RoleRow role_row(const Json& metadata, std::string name, const Json& rules, bool aggregated,
                 Clock::time_point now) {
  RoleRow row;
  static_cast<RowBase&>(row) = base_of(metadata, std::move(name), now);
  auto summary = summarize_rules(rules);
  row.rule_count = static_cast<std::int64_t>(array_or_empty(rules).size());
  row.verbs = std::move(summary.verbs);
  row.resources = std::move(summary.resources);
  row.non_resource_urls = std::move(summary.non_resource_urls);
  row.wildcard = summary.wildcard;
  row.full_access = summary.full_access;
  row.aggregated = aggregated;
  row.built_in = built_in(metadata);
  return row;
}

// A service account's namespace is its own, else the default; with both empty the text has no
// slash. Name "ci" with default "build" gives "ServiceAccount build/ci", and a group gives "Group
// system:masters".
std::string format_subject(const Json& subject, const std::string& default_namespace) {
  std::string kind = str(subject, "kind");
  std::string name = str(subject, "name");
  if (kind == "ServiceAccount") {
    std::string ns = str(subject, "namespace");
    if (ns.empty()) {
      ns = default_namespace;
    }
    return ns.empty() ? "ServiceAccount " + name : "ServiceAccount " + ns + "/" + name;
  }
  return kind + " " + name;
}

// Ranks names that cover far more than one identity. A lower number takes precedence in
// wide_subject(), so the order of the array is meaningful: "system:authenticated" gives 2, and an
// ordinary name gives nothing.
std::optional<int> wide_severity(std::string_view name) {
  constexpr std::array<std::string_view, 4> exact{"system:anonymous", "system:unauthenticated",
                                                  "system:authenticated", "system:masters"};
  for (std::size_t i = 0; i < exact.size(); ++i) {
    if (name == exact.at(i)) {
      return static_cast<int>(i);
    }
  }
  // The prefix covers the group of all service accounts and the per-namespace groups such as
  // "system:serviceaccounts:dev". A single account's user name starts with
  // "system:serviceaccount:" and does not match.
  if (name.starts_with("system:serviceaccounts")) {
    return 4;
  }
  return std::nullopt;
}

std::optional<std::string> wide_subject(const Json& subjects) {
  std::optional<std::string> best;
  int best_rank = 0;
  for (const auto& s : array_or_empty(subjects)) {
    std::string name = str(s, "name");
    // The strict comparison keeps the first of equally ranked names. For "system:masters" (3)
    // followed by "system:authenticated" (2), the second replaces the first.
    if (auto rank = wide_severity(name); rank && (!best || *rank < best_rank)) {
      best = std::move(name);
      best_rank = *rank;
    }
  }
  return best;
}

BindingRow binding_row(const Json& metadata, std::string name, const Json& role_ref,
                       const Json& subjects, const std::string& default_namespace,
                       Clock::time_point now) {
  BindingRow row;
  static_cast<RowBase&>(row) = base_of(metadata, std::move(name), now);
  row.role_ref = role_ref_text(role_ref);
  row.role_ref_kind = str(role_ref, "kind");
  row.role_ref_name = str(role_ref, "name");
  for (const auto& s : array_or_empty(subjects)) {
    row.subjects.push_back(format_subject(s, default_namespace));
  }
  row.subject_count = static_cast<std::int64_t>(row.subjects.size());
  row.binds_cluster_admin = row.role_ref_name == "cluster-admin";
  // Works on the raw subjects, because the formatted texts start with the kind and would not match
  // the names in wide_severity().
  row.wide_subject = wide_subject(subjects);
  row.built_in = built_in(metadata);
  return row;
}

// Decides from the text form whether a binding refers to the given role. Kind and name must match
// exactly, so "Role/view" and "ClusterRole/view" stay apart.
bool binding_grants_role(const std::string& role_ref, const std::optional<std::string>& binding_ns,
                         AccessKind kind, const std::string& ns, const std::string& name) {
  if (role_ref != std::string(kind_path(kind).kind) + "/" + name) {
    return false;
  }
  // A ClusterRole can be granted by a RoleBinding in any namespace as well as by a
  // ClusterRoleBinding, so the namespace does not matter.
  if (kind == AccessKind::cluster_role) {
    return true;
  }
  // A Role can be granted only by a binding in its own namespace; a cluster role binding carries
  // no namespace here and yields false.
  return binding_ns && *binding_ns == ns;
}

namespace {

// A ServiceAccount subject's namespace: its own when given, else the binding's.
std::optional<std::pair<std::string, std::string>> account_of(const Json& subject,
                                                              const std::string& plain_ns) {
  if (str(subject, "kind") != "ServiceAccount") {
    return std::nullopt;
  }
  std::string ns = str(subject, "namespace");
  return std::pair{ns.empty() ? plain_ns : ns, str(subject, "name")};
}

}  // namespace

// Builds the (namespace, name) lookup that list_access() matches against its rows. Each matching
// subject entry adds one, and operator[] starts a new key at 0.
BindingCounts count_service_account_bindings(
    const std::vector<std::pair<std::string, std::vector<Json>>>& role_bindings,
    const std::vector<std::vector<Json>>& cluster_role_bindings) {
  BindingCounts counts;
  for (const auto& [plain_ns, subjects] : role_bindings) {
    for (const auto& s : subjects) {
      if (auto key = account_of(s, plain_ns)) {
        ++counts[*key];
      }
    }
  }
  for (const auto& subjects : cluster_role_bindings) {
    for (const auto& s : subjects) {
      if (auto key = account_of(s, "")) {
        ++counts[*key];
      }
    }
  }
  return counts;
}

// ---- Reads -------------------------------------------------------------------------------------

BindingsIndex bindings_index(const Client& client) {
  BindingsIndex index;
  auto add = [&](AccessKind kind, const std::vector<Json>& items) {
    bool cluster = kind == AccessKind::cluster_role_binding;
    for (const auto& b : items) {
      BindingRecord r;
      r.kind = std::string(kind_path(kind).kind);
      r.name = k8s_access_paths::object_name(b);
      r.plain_namespace = cluster ? "" : str(at(b, "metadata"), "namespace");
      // Cluster bindings leave namespace_ unset, which binding_grants_role() relies on, while
      // plain_namespace is the empty string for them.
      if (!cluster) {
        r.namespace_ = r.plain_namespace;
      }
      r.role_ref = role_ref_text(at(b, "roleRef"));
      for (const auto& s : array_or_empty(at(b, "subjects"))) {
        r.subjects.push_back(format_subject(s, r.plain_namespace));
        r.raw_subjects.push_back(s);
      }
      index.records.push_back(std::move(r));
    }
  };
  for (auto kind : {AccessKind::role_binding, AccessKind::cluster_role_binding}) {
    // The empty namespace lists across the whole cluster, since a binding may name an account from
    // another namespace.
    auto items = k8s_access_paths::list_items(client, kind_path(kind), "");
    if (items) {
      add(kind, *items);
    } else {
      // One failed list does not stop the other: records from the one that worked stay, and two
      // failures are joined with a space.
      index.error = index.error ? *index.error + " " + items.error() : items.error();
    }
  }
  return index;
}

std::expected<AccessListResult, std::string> list_access(const Client& client, AccessKind kind,
                                                         const std::string& ns) {
  NEBRIX_TRY(items, k8s_access_paths::list_items(client, kind_path(kind), ns));
  AccessListResult out;
  out.rows.kind = kind;
  switch (kind) {
    case AccessKind::service_account: {
      auto rows = k8s_access_paths::build_rows(items, service_account_to_row);
      auto index = bindings_index(client);
      if (index.error) {
        // binding_count stays unset on all rows, because with one of the two lists missing a
        // number would look complete but could be too low.
        out.degraded_reason =
            "Bindings could not be listed, so the Bindings column is blank. " + *index.error;
      } else {
        std::vector<std::pair<std::string, std::vector<Json>>> rbs;
        std::vector<std::vector<Json>> crbs;
        for (const auto& r : index.records) {
          if (r.kind == "RoleBinding") {
            rbs.emplace_back(r.plain_namespace, r.raw_subjects);
          } else {
            crbs.push_back(r.raw_subjects);
          }
        }
        auto counts = count_service_account_bindings(rbs, crbs);
        for (auto& row : rows) {
          auto it = counts.find({row.namespace_, row.name});
          row.binding_count = it == counts.end() ? 0 : it->second;
        }
      }
      out.rows.items = std::move(rows);
      break;
    }
    case AccessKind::role:
    case AccessKind::cluster_role:
      out.rows.items =
          k8s_access_paths::build_rows(items, [&](const Json& r, Clock::time_point now) {
            bool aggregated = kind == AccessKind::cluster_role && r.contains("aggregationRule");
            return role_row(at(r, "metadata"), k8s_access_paths::object_name(r), at(r, "rules"),
                            aggregated, now);
          });
      break;
    case AccessKind::role_binding:
    case AccessKind::cluster_role_binding:
      out.rows.items =
          k8s_access_paths::build_rows(items, [&](const Json& b, Clock::time_point now) {
            std::string default_ns =
                kind == AccessKind::role_binding ? str(at(b, "metadata"), "namespace") : "";
            return binding_row(at(b, "metadata"), k8s_access_paths::object_name(b),
                               at(b, "roleRef"), at(b, "subjects"), default_ns, now);
          });
      break;
  }
  return out;
}

// ---- Detail ------------------------------------------------------------------------------------

AccessDetail empty_detail(AccessKind kind, const std::string& ns, const std::string& name) {
  // The identity is taken from the request, not from the server's answer, and a cluster kind loses
  // any namespace passed in. fill_metadata() later leaves these three members alone.
  AccessDetail d;
  d.kind = kind;
  d.name = name;
  d.namespace_ = kind_path(kind).namespaced ? ns : "";
  return d;
}

RuleView rule_view(const Json& rule) {
  RuleView v;
  v.verbs = k8s_access_paths::string_list(at(rule, "verbs"));
  v.api_groups = k8s_access_paths::string_list(at(rule, "apiGroups"));
  for (auto& g : v.api_groups) {
    if (g.empty()) {
      // The core API group has an empty name, which would show as a blank. The flags below read
      // the original rule and are not affected.
      g = "core";
    }
  }
  v.resources = k8s_access_paths::string_list(at(rule, "resources"));
  v.resource_names = k8s_access_paths::string_list(at(rule, "resourceNames"));
  v.non_resource_urls = k8s_access_paths::string_list(at(rule, "nonResourceURLs"));
  bool verb_star = has_star(at(rule, "verbs"));
  v.wildcard = verb_star || has_star(at(rule, "resources"));
  v.full_access = verb_star && has_star(at(rule, "resources")) && has_star(at(rule, "apiGroups"));
  return v;
}

SubjectView subject_view(const Json& subject, const std::string& fallback_namespace) {
  SubjectView v;
  v.kind = str(subject, "kind");
  v.name = str(subject, "name");
  std::string own = str(subject, "namespace");
  // A namespace written on the subject is kept whatever its kind; the fallback applies to service
  // accounts only, since users and groups have none.
  if (!own.empty()) {
    v.namespace_ = own;
  } else if (v.kind == "ServiceAccount" && !fallback_namespace.empty()) {
    v.namespace_ = fallback_namespace;
  }
  v.wide = wide_severity(v.name).has_value();
  return v;
}

namespace {

BindingRefView head_of(const BindingRecord& r) {
  return BindingRefView{r.kind, r.name, r.namespace_, r.role_ref, r.subjects};
}

// "a=1,b=2" for a selector's matchLabels in key order, "(every ClusterRole)" without any.
std::string selector_text(const Json& selector) {
  auto labels = k8s_access_paths::string_map(at(selector, "matchLabels"));
  if (labels.empty()) {
    return "(every ClusterRole)";
  }
  std::vector<std::string> pairs;
  pairs.reserve(labels.size());
  for (const auto& [k, v] : labels) {
    pairs.push_back(fmt::format("{}={}", k, v));
  }
  return fmt::format("{}", fmt::join(pairs, ","));
}

void fill_account(AccessDetail& d, const Json& obj, const Client& client) {
  const auto& auto_mount = at(obj, "automountServiceAccountToken");
  d.extra["Automount Token"] = auto_mount.is_boolean() ? (auto_mount.get<bool>() ? "true" : "false")
                                                       : "not set (defaults to true)";
  if (auto arn = opt_str(at(at(obj, "metadata"), "annotations"), "eks.amazonaws.com/role-arn");
      arn && !arn->empty()) {
    d.extra["IAM Role (IRSA)"] = *arn;
  }
  for (const auto& s : array_or_empty(at(obj, "secrets"))) {
    if (auto n = opt_str(s, "name")) {
      d.secrets.push_back(*n);
    }
  }
  for (const auto& s : array_or_empty(at(obj, "imagePullSecrets"))) {
    d.image_pull_secrets.push_back(str(s, "name"));
  }
  // The bindings cannot fail the detail: a partial index is used as far as it goes, with the error
  // beside it.
  auto index = bindings_index(client);
  d.bindings_error = index.error;
  for (const auto& r : index.records) {
    // any_of lists a binding once, even if several of its subjects name the account.
    bool names_account =
        std::any_of(r.raw_subjects.begin(), r.raw_subjects.end(), [&](const Json& s) {
          auto key = account_of(s, r.plain_namespace);
          return key && key->first == d.namespace_ && key->second == d.name;
        });
    if (names_account) {
      d.bindings.push_back(head_of(r));
    }
  }
}

void fill_role(AccessDetail& d, const Json& obj, const Client& client) {
  const auto& rules = at(obj, "rules");
  for (const auto& rule : array_or_empty(rules)) {
    d.rules.push_back(rule_view(rule));
  }
  if (d.kind == AccessKind::cluster_role) {
    for (const auto& sel : array_or_empty(at(at(obj, "aggregationRule"), "clusterRoleSelectors"))) {
      d.aggregation.push_back(selector_text(sel));
    }
  }
  d.extra["Rules"] = std::to_string(array_or_empty(rules).size());
  if (!d.aggregation.empty()) {
    d.extra["Aggregated"] = "yes \u2014 rules are generated from the selectors below";
  }
  auto summary = summarize_rules(rules);
  // full_access is checked first because it implies wildcard, and the weaker text would otherwise
  // win.
  if (summary.full_access) {
    d.extra["Scope"] = "every verb on every resource";
  } else if (summary.wildcard) {
    d.extra["Scope"] = "includes wildcard rules";
  }
  auto index = bindings_index(client);
  d.bindings_error = index.error;
  for (const auto& r : index.records) {
    if (binding_grants_role(r.role_ref, r.namespace_, d.kind, d.namespace_, d.name)) {
      d.bindings.push_back(head_of(r));
    }
  }
}

// Needs no client, as everything shown about a binding is in its own JSON. It is the one filler
// that sets role_ref.
void fill_binding(AccessDetail& d, const Json& obj) {
  const auto& ref = at(obj, "roleRef");
  d.role_ref = role_ref_text(ref);
  d.extra["Role"] = *d.role_ref;
  if (auto group = str(ref, "apiGroup"); !group.empty()) {
    d.extra["Role API Group"] = group;
  }
  if (str(ref, "name") == "cluster-admin") {
    d.extra["Grants"] = "cluster-admin \u2014 unrestricted access to the cluster";
  }
  const auto& subjects = at(obj, "subjects");
  if (auto wide = wide_subject(subjects)) {
    d.extra["Broad Subject"] = *wide + " \u2014 this applies far more widely than a named user";
  }
  auto count = array_or_empty(subjects).size();
  d.extra["Subjects"] =
      count == 0 ? "none \u2014 this binding grants nothing" : std::to_string(count);
  std::string fallback = d.kind == AccessKind::role_binding ? d.namespace_ : "";
  for (const auto& s : array_or_empty(subjects)) {
    d.subjects.push_back(subject_view(s, fallback));
  }
}

}  // namespace

std::expected<AccessDetail, std::string> access_detail(const Client& client, AccessKind kind,
                                                       const std::string& ns,
                                                       const std::string& name) {
  auto d = empty_detail(kind, ns, name);
  // d.namespace_ is passed instead of ns, so the path and the record agree. A namespaced kind with
  // an empty namespace is refused before any request.
  NEBRIX_TRY(obj, k8s_access_paths::get_object(client, kind_path(kind), d.namespace_, name));
  k8s_access_paths::fill_metadata(d, obj);
  d.built_in = built_in(at(obj, "metadata"));
  switch (kind) {
    case AccessKind::service_account:
      fill_account(d, obj, client);
      break;
    case AccessKind::role:
    case AccessKind::cluster_role:
      fill_role(d, obj, client);
      break;
    case AccessKind::role_binding:
    case AccessKind::cluster_role_binding:
      fill_binding(d, obj);
      break;
  }
  return d;
}

std::expected<std::string, std::string> fetch_raw_object(const Client& client, AccessKind kind,
                                                         const std::string& ns,
                                                         const std::string& name) {
  // ns may be passed as it came, since the path for a cluster kind leaves it out.
  return k8s_access_paths::raw_object(client, kind_path(kind), ns, name);
}

}  // namespace nebrix::k8s_access_service

namespace nebrix::json_io {

Json Codec<k8s_access_service::AccessRows>::encode(const k8s_access_service::AccessRows& rows) {
  return k8s_access_paths::tagged_rows(k8s_access_service::rows_tag(rows.kind), rows.items);
}

}  // namespace nebrix::json_io
