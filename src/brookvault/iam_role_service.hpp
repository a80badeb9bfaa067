#pragma once
// The role renderer: a role description turned into its trust policy, a CreateRole request, a
// CLI script, a CloudFormation template and a Terraform file, with the text helpers they share
// (the JSON layout also serves the IAM browser). Pure functions; any thread. The texts are for
// the user: nothing here runs or stores them.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "json_io.hpp"

namespace nebrix::iam_role_service {

// `text` laid out with two blanks per level, one member or element per line and ": " after each
// key. Nothing is reordered or rewritten: member order, duplicate members, number spellings and
// string escapes stay as written; an empty object or array stays "{}" or "[]". Fails with
// "Invalid JSON: <problem> at line L column C" unless `text` is exactly one JSON value with only
// white space around it. Pure; any thread.
std::expected<std::string, std::string> pretty_json(std::string_view text);

// Every line of `text` behind n blanks; no final line feed.
std::string indent(std::string_view text, std::size_t n);
// String literals: JSON, Terraform (with "${" and "%{" doubled), POSIX shell (one word), YAML.
std::string json_str(std::string_view text);
std::string hcl_str(std::string_view text);
std::string shell_quote(std::string_view text);
// A single-quoted scalar, or a double-quoted one with escapes when the text holds line breaks
// or other control characters, which a single-quoted scalar would fold or cannot hold.
std::string yaml_quote(std::string_view text);
// Letters and digits of `text` as a Terraform name (snake case) or a CloudFormation logical id.
std::string identifier(std::string_view text, bool pascal);
// 1..max bytes of ASCII letters, digits and + = , . @ _ -
bool name_ok(std::string_view text, std::size_t max);
inline std::string default_path() { return "/"; }

// Who may assume the role.
struct ServiceTrust {
  std::vector<std::string> services;
};
struct AccountTrust {
  std::vector<std::string> accountIds;
  std::optional<std::string> externalId;
  bool requireMfa = false;
};
struct GithubOidcTrust {
  std::string accountId;
  std::string repo;
  std::string subject;
};
struct EksIrsaTrust {
  std::string accountId;
  std::string region;
  std::string oidcId;
  std::string namespace_;
  std::string serviceAccount;
};
struct EksPodIdentityTrust {};
struct SamlTrust {
  std::string accountId;
  std::string providerName;
};
struct CustomTrust {
  std::string document;
};
using TrustSpec = std::variant<ServiceTrust, AccountTrust, GithubOidcTrust, EksIrsaTrust,
                               EksPodIdentityTrust, SamlTrust, CustomTrust>;

struct InlinePolicy {
  std::string name;
  std::string document;
  static constexpr std::string_view json_name = "InlinePolicy";
  static constexpr auto json_fields =
      std::tuple{json_io::field("name", &InlinePolicy::name),
                 json_io::field("document", &InlinePolicy::document)};
};

struct RoleTag {
  std::string key;
  std::string value;
  static constexpr std::string_view json_name = "RoleTag";
  static constexpr auto json_fields =
      std::tuple{json_io::field("key", &RoleTag::key), json_io::field("value", &RoleTag::value)};
};

// Members left out take their defaults (path "/", duration 3600, empty lists).
struct RoleSpec {
  std::string name;
  std::optional<std::string> path;
  std::optional<std::string> description;
  std::optional<std::uint32_t> maxSessionDuration;
  std::optional<std::string> permissionsBoundary;
  TrustSpec trust;
  std::optional<std::vector<std::string>> managedPolicyArns;
  std::optional<std::vector<InlinePolicy>> inlinePolicies;
  std::optional<std::vector<RoleTag>> tags;
  static constexpr std::string_view json_name = "RoleSpec";
  static constexpr auto json_fields =
      std::tuple{json_io::field("name", &RoleSpec::name),
                 json_io::field("path", &RoleSpec::path),
                 json_io::field("description", &RoleSpec::description),
                 json_io::field("maxSessionDuration", &RoleSpec::maxSessionDuration),
                 json_io::field("permissionsBoundary", &RoleSpec::permissionsBoundary),
                 json_io::field("trust", &RoleSpec::trust),
                 json_io::field("managedPolicyArns", &RoleSpec::managedPolicyArns),
                 json_io::field("inlinePolicies", &RoleSpec::inlinePolicies),
                 json_io::field("tags", &RoleSpec::tags)};
};

struct RoleArtifacts {
  std::string trustPolicy;
  std::string json;
  std::string cli;
  std::string cloudformation;
  std::string terraform;
  std::vector<std::string> issues;
  static constexpr auto json_fields =
      std::tuple{json_io::field("trustPolicy", &RoleArtifacts::trustPolicy),
                 json_io::field("json", &RoleArtifacts::json),
                 json_io::field("cli", &RoleArtifacts::cli),
                 json_io::field("cloudformation", &RoleArtifacts::cloudformation),
                 json_io::field("terraform", &RoleArtifacts::terraform),
                 json_io::field("issues", &RoleArtifacts::issues)};
};

// One statement as compact text, members in the order Effect, Principal, Action, Condition.
std::string ordered_statement(const Json& principal, const Json& action,
                              const std::optional<Json>& condition);
// The trust policy, pretty-printed, or one sentence for the user.
std::expected<std::string, std::string> trust_policy(const TrustSpec& trust);
// Never fails: problems go into `issues`.
RoleArtifacts render_role(const RoleSpec& spec);

}  // namespace nebrix::iam_role_service

namespace nebrix::json_io {

// A trust choice is an object whose `kind` names the variant, its members beside it.
template <>
struct Codec<iam_role_service::TrustSpec> {
  static Result<iam_role_service::TrustSpec> decode(const Json& j);
};

}  // namespace nebrix::json_io
