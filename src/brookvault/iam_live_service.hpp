#pragma once
// The read-only IAM browser: the client built from the page's keys, the one failure sentence,
// the records the page reads, and the listings, activity views, detail views, principal
// policies and policy documents behind the `iam_live_*` commands.
//
// Every IAM failure is worded by `sdk_err`: "Op: Code: message", "Op: Code", or "Op: <failure
// with its causes>" without a code. Records keep every key in the order declared; absent values
// are null. Lists keep IAM's order, pages concatenated; nothing is sorted. Calls block; detail
// views and document fetches run their requests on threads of their own and return when all of
// them have ended. Nothing is kept between calls.
#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include <pugixml.hpp>

#include "json_io.hpp"
#include "platform/aws/client.hpp"
#include "platform/aws/error.hpp"

namespace nebrix::iam_live_service {

inline constexpr std::string_view iam_api_version = "2010-05-08";
inline constexpr std::string_view provider_name = "iam-viewer-credentials";
inline constexpr std::string_view iam_region = "us-east-1";

// The `credentials` argument of every IAM browser command: an object with snake_case keys, or an
// array of exactly its three values (the token a string or null). Lives for one command.
struct IamCredentials {
  std::string access_key_id;
  std::string secret_access_key;
  std::optional<std::string> session_token;
};

enum class PrincipalKind : std::uint8_t { role, user, group };
constexpr auto json_enum(PrincipalKind) {
  return std::array{std::pair{PrincipalKind::role, std::string_view("role")},
                    std::pair{PrincipalKind::user, std::string_view("user")},
                    std::pair{PrincipalKind::group, std::string_view("group")}};
}

enum class PolicyScope : std::uint8_t { local, aws, all };
constexpr auto json_enum(PolicyScope) {
  return std::array{std::pair{PolicyScope::local, std::string_view("local")},
                    std::pair{PolicyScope::aws, std::string_view("aws")},
                    std::pair{PolicyScope::all, std::string_view("all")}};
}

// An IAM client over the cached configuration for these keys, region "us-east-1". Never fails:
// wrong keys show up as the first call's error.
aws::Client make_client(const IamCredentials& credentials);

// The sentence for a failed call of `operation`.
std::string sdk_err(std::string_view operation, const aws::Error& error);

// An IAM date as RFC 3339 UTC ending in "Z" (the fraction only when there is one); nothing when
// absent, unreadable or outside the years 1 to 9999.
std::optional<std::string> fmt_date(const std::optional<std::string>& date);

// True when the fifth ':'-separated piece of `arn` is exactly "aws".
bool is_aws_managed_arn(std::string_view arn);

// IAM's policy documents arrive percent-encoded: decoded ("+" stays), read as UTF-8 with U+FFFD
// for bad sequences, then laid out by `iam_role_service::pretty_json` when it is JSON, else the
// decoded text unchanged. Never fails.
std::string decode_document(std::string_view stored);

// ---- records ----------------------------------------------------------------------------------

struct TrustedEntity {
  std::string kind;
  std::string value;

  static constexpr auto json_fields = std::tuple{json_io::field("kind", &TrustedEntity::kind),
                                                 json_io::field("value", &TrustedEntity::value)};
};

// Appends (kind, value) unless the list holds that pair already.
void push_unique(std::vector<TrustedEntity>& list, std::string_view kind, std::string_view value);
// The principals the Allow statements of a trust policy name, in statement order and, inside a
// principal object, by ascending key. Nothing for a text that is not JSON.
std::vector<TrustedEntity> trusted_entities(std::string_view trust_policy);

struct RoleSummary {
  std::string name;
  std::string id;
  std::string arn;
  std::string path;
  std::optional<std::string> created;
  std::optional<std::string> description;
  std::optional<std::int64_t> maxSessionDuration;
  std::string trustPolicy;
  std::vector<TrustedEntity> trustedEntities;
  bool serviceLinked = false;

  static constexpr auto json_fields =
      std::tuple{json_io::field("name", &RoleSummary::name),
                 json_io::field("id", &RoleSummary::id),
                 json_io::field("arn", &RoleSummary::arn),
                 json_io::field("path", &RoleSummary::path),
                 json_io::field("created", &RoleSummary::created),
                 json_io::field("description", &RoleSummary::description),
                 json_io::field("maxSessionDuration", &RoleSummary::maxSessionDuration),
                 json_io::field("trustPolicy", &RoleSummary::trustPolicy),
                 json_io::field("trustedEntities", &RoleSummary::trustedEntities),
                 json_io::field("serviceLinked", &RoleSummary::serviceLinked)};
};

struct UserSummary {
  std::string name;
  std::string id;
  std::string arn;
  std::string path;
  std::optional<std::string> created;
  std::optional<std::string> passwordLastUsed;

  static constexpr auto json_fields =
      std::tuple{json_io::field("name", &UserSummary::name),
                 json_io::field("id", &UserSummary::id),
                 json_io::field("arn", &UserSummary::arn),
                 json_io::field("path", &UserSummary::path),
                 json_io::field("created", &UserSummary::created),
                 json_io::field("passwordLastUsed", &UserSummary::passwordLastUsed)};
};

struct GroupSummary {
  std::string name;
  std::string id;
  std::string arn;
  std::string path;
  std::optional<std::string> created;

  static constexpr auto json_fields = std::tuple{
      json_io::field("name", &GroupSummary::name), json_io::field("id", &GroupSummary::id),
      json_io::field("arn", &GroupSummary::arn), json_io::field("path", &GroupSummary::path),
      json_io::field("created", &GroupSummary::created)};
};

struct PolicySummary {
  std::string name;
  std::string id;
  std::string arn;
  std::string path = "/";
  std::optional<std::string> defaultVersionId;
  std::int64_t attachmentCount = 0;
  std::int64_t boundaryUsageCount = 0;
  bool attachable = false;
  bool awsManaged = false;
  std::optional<std::string> created;
  std::optional<std::string> updated;

  static constexpr auto json_fields =
      std::tuple{json_io::field("name", &PolicySummary::name),
                 json_io::field("id", &PolicySummary::id),
                 json_io::field("arn", &PolicySummary::arn),
                 json_io::field("path", &PolicySummary::path),
                 json_io::field("defaultVersionId", &PolicySummary::defaultVersionId),
                 json_io::field("attachmentCount", &PolicySummary::attachmentCount),
                 json_io::field("boundaryUsageCount", &PolicySummary::boundaryUsageCount),
                 json_io::field("attachable", &PolicySummary::attachable),
                 json_io::field("awsManaged", &PolicySummary::awsManaged),
                 json_io::field("created", &PolicySummary::created),
                 json_io::field("updated", &PolicySummary::updated)};
};

struct Tag {
  std::string key;
  std::string value;

  static constexpr auto json_fields =
      std::tuple{json_io::field("key", &Tag::key), json_io::field("value", &Tag::value)};
};

struct AccessKey {
  std::string id;
  std::string status;
  std::optional<std::string> created;
  std::optional<std::string> lastUsed;
  std::optional<std::string> lastUsedService;
  std::optional<std::string> lastUsedRegion;

  static constexpr auto json_fields =
      std::tuple{json_io::field("id", &AccessKey::id),
                 json_io::field("status", &AccessKey::status),
                 json_io::field("created", &AccessKey::created),
                 json_io::field("lastUsed", &AccessKey::lastUsed),
                 json_io::field("lastUsedService", &AccessKey::lastUsedService),
                 json_io::field("lastUsedRegion", &AccessKey::lastUsedRegion)};
};

struct MfaDevice {
  std::string serial;
  std::optional<std::string> enabled;

  static constexpr auto json_fields = std::tuple{json_io::field("serial", &MfaDevice::serial),
                                                 json_io::field("enabled", &MfaDevice::enabled)};
};

struct PolicyVersionInfo {
  std::string id;
  bool isDefault = false;
  std::optional<std::string> created;

  static constexpr auto json_fields =
      std::tuple{json_io::field("id", &PolicyVersionInfo::id),
                 json_io::field("isDefault", &PolicyVersionInfo::isDefault),
                 json_io::field("created", &PolicyVersionInfo::created)};
};

struct PolicyEntities {
  std::vector<std::string> roles;
  std::vector<std::string> users;
  std::vector<std::string> groups;

  static constexpr auto json_fields = std::tuple{json_io::field("roles", &PolicyEntities::roles),
                                                 json_io::field("users", &PolicyEntities::users),
                                                 json_io::field("groups", &PolicyEntities::groups)};
};

struct PrincipalPolicy {
  std::string name;
  std::optional<std::string> arn;
  std::string kind;
  std::optional<std::string> viaGroup;
  std::optional<std::string> versionId;
  std::optional<std::string> document;
  std::optional<std::string> error;

  static constexpr auto json_fields =
      std::tuple{json_io::field("name", &PrincipalPolicy::name),
                 json_io::field("arn", &PrincipalPolicy::arn),
                 json_io::field("kind", &PrincipalPolicy::kind),
                 json_io::field("viaGroup", &PrincipalPolicy::viaGroup),
                 json_io::field("versionId", &PrincipalPolicy::versionId),
                 json_io::field("document", &PrincipalPolicy::document),
                 json_io::field("error", &PrincipalPolicy::error)};
};

struct RoleActivity {
  std::string name;
  std::optional<std::string> lastUsed;
  std::optional<std::string> region;

  static constexpr auto json_fields =
      std::tuple{json_io::field("name", &RoleActivity::name),
                 json_io::field("lastUsed", &RoleActivity::lastUsed),
                 json_io::field("region", &RoleActivity::region)};
};

struct UserActivity {
  std::string name;
  std::optional<std::string> keyLastUsed;
  std::optional<std::string> keyLastUsedService;
  std::optional<std::string> keyLastUsedRegion;
  std::uint8_t activeKeys = 0;
  std::optional<std::string> passwordLastUsed;

  static constexpr auto json_fields =
      std::tuple{json_io::field("name", &UserActivity::name),
                 json_io::field("keyLastUsed", &UserActivity::keyLastUsed),
                 json_io::field("keyLastUsedService", &UserActivity::keyLastUsedService),
                 json_io::field("keyLastUsedRegion", &UserActivity::keyLastUsedRegion),
                 json_io::field("activeKeys", &UserActivity::activeKeys),
                 json_io::field("passwordLastUsed", &UserActivity::passwordLastUsed)};
};

struct CredentialReport {
  std::optional<std::string> generated;
  std::vector<UserActivity> users;

  static constexpr auto json_fields =
      std::tuple{json_io::field("generated", &CredentialReport::generated),
                 json_io::field("users", &CredentialReport::users)};
};

// One separately fetched part of a detail view: its value, or the failure that took its place.
template <class T>
struct Section {
  std::optional<T> value;
  std::optional<std::string> error;

  static constexpr auto json_fields = std::tuple{json_io::field("value", &Section::value),
                                                 json_io::field("error", &Section::error)};
};

template <class T>
Section<T> section_of(std::expected<T, std::string> part) {
  if (!part) {
    return {std::nullopt, std::move(part).error()};
  }
  return {std::move(*part), std::nullopt};
}

struct RoleDetail {
  RoleSummary role;
  std::optional<std::string> lastUsed;
  std::optional<std::string> lastUsedRegion;
  std::optional<std::string> permissionsBoundary;
  std::vector<Tag> tags;
  Section<std::vector<std::string>> instanceProfiles;

  static constexpr auto json_fields =
      std::tuple{json_io::field("role", &RoleDetail::role),
                 json_io::field("lastUsed", &RoleDetail::lastUsed),
                 json_io::field("lastUsedRegion", &RoleDetail::lastUsedRegion),
                 json_io::field("permissionsBoundary", &RoleDetail::permissionsBoundary),
                 json_io::field("tags", &RoleDetail::tags),
                 json_io::field("instanceProfiles", &RoleDetail::instanceProfiles)};
};

struct UserDetail {
  UserSummary user;
  std::optional<std::string> permissionsBoundary;
  std::vector<Tag> tags;
  Section<std::vector<GroupSummary>> groups;
  Section<std::vector<AccessKey>> accessKeys;
  Section<std::vector<MfaDevice>> mfaDevices;

  static constexpr auto json_fields =
      std::tuple{json_io::field("user", &UserDetail::user),
                 json_io::field("permissionsBoundary", &UserDetail::permissionsBoundary),
                 json_io::field("tags", &UserDetail::tags),
                 json_io::field("groups", &UserDetail::groups),
                 json_io::field("accessKeys", &UserDetail::accessKeys),
                 json_io::field("mfaDevices", &UserDetail::mfaDevices)};
};

struct GroupDetail {
  GroupSummary group;
  std::vector<UserSummary> members;

  static constexpr auto json_fields = std::tuple{json_io::field("group", &GroupDetail::group),
                                                 json_io::field("members", &GroupDetail::members)};
};

struct PolicyDetail {
  PolicySummary policy;
  std::optional<std::string> description;
  std::vector<Tag> tags;
  Section<std::vector<PolicyVersionInfo>> versions;
  Section<PolicyEntities> usedBy;

  static constexpr auto json_fields =
      std::tuple{json_io::field("policy", &PolicyDetail::policy),
                 json_io::field("description", &PolicyDetail::description),
                 json_io::field("tags", &PolicyDetail::tags),
                 json_io::field("versions", &PolicyDetail::versions),
                 json_io::field("usedBy", &PolicyDetail::usedBy)};
};

struct PolicyDocument {
  std::string versionId;
  std::string document;

  static constexpr auto json_fields =
      std::tuple{json_io::field("versionId", &PolicyDocument::versionId),
                 json_io::field("document", &PolicyDocument::document)};
};

// Summaries of one IAM entity element (a Role, User, Group or Policy member); never fail.
RoleSummary role_summary(pugi::xml_node role);
UserSummary user_summary(pugi::xml_node user);
GroupSummary group_summary(pugi::xml_node group);
PolicySummary policy_summary(pugi::xml_node policy);

// One inline policy of a principal.
struct InlineRef {
  PrincipalKind kind;
  std::string principal;
  std::string policy;
};
InlineRef inline_ref(PrincipalKind kind, std::string_view principal, std::string_view policy);

// One policy of a principal: a managed attachment or an inline policy.
struct ManagedRef {
  std::string name;
  std::string arn;
};
using PolicyRef = std::variant<ManagedRef, InlineRef>;

// ---- calls ------------------------------------------------------------------------------------

// Page sizes: `max_items` is sent where IAM's own size is 1000 pages; `default_page` (none: the
// service's default) where no MaxItems is sent. Tests make them small to walk several pages.
struct Paging {
  int max_items = 1000;
  std::optional<int> default_page;
};

std::expected<std::vector<RoleSummary>, std::string> list_roles(const aws::Client& iam,
                                                                const Paging& paging = {});
std::expected<std::vector<UserSummary>, std::string> list_users(const aws::Client& iam,
                                                                const Paging& paging = {});
std::expected<std::vector<GroupSummary>, std::string> list_groups(const aws::Client& iam,
                                                                  const Paging& paging = {});
std::expected<std::vector<PolicySummary>, std::string> list_policies(const aws::Client& iam,
                                                                     PolicyScope scope,
                                                                     bool only_attached,
                                                                     const Paging& paging = {});

// Every role's last use, from GetAccountAuthorizationDetails.
std::expected<std::vector<RoleActivity>, std::string> role_activity(const aws::Client& iam,
                                                                    const Paging& paging = {});

// The report's users. Never fails: what it cannot read it skips.
std::vector<UserActivity> parse_credential_report(std::string_view text);
// Waits between GenerateCredentialReport calls; tests replace it.
using Sleep = std::function<void(std::chrono::milliseconds)>;
// Up to 30 generate calls with a 1 s wait after each that is not "COMPLETE", then the report.
std::expected<CredentialReport, std::string> credential_report(const aws::Client& iam,
                                                               const Sleep& sleep = {});

std::expected<RoleDetail, std::string> get_role(const aws::Client& iam, const std::string& name,
                                                const Paging& paging = {});
std::expected<std::vector<std::string>, std::string> list_instance_profiles(
    const aws::Client& iam, const std::string& name, const Paging& paging = {});

std::expected<UserDetail, std::string> get_user(const aws::Client& iam, const std::string& name,
                                                const Paging& paging = {});
std::expected<std::vector<GroupSummary>, std::string> groups_for_user(const aws::Client& iam,
                                                                      const std::string& name,
                                                                      const Paging& paging = {});
std::expected<std::vector<AccessKey>, std::string> access_keys(const aws::Client& iam,
                                                               const std::string& name);
std::expected<std::vector<MfaDevice>, std::string> mfa_devices(const aws::Client& iam,
                                                               const std::string& name);
std::expected<GroupDetail, std::string> get_group(const aws::Client& iam, const std::string& name,
                                                  const Paging& paging = {});

std::expected<PolicyDetail, std::string> get_policy(const aws::Client& iam, const std::string& arn,
                                                    const Paging& paging = {});
std::expected<std::vector<PolicyVersionInfo>, std::string> policy_versions(
    const aws::Client& iam, const std::string& arn, const Paging& paging = {});
std::expected<PolicyEntities, std::string> policy_entities(const aws::Client& iam,
                                                           const std::string& arn,
                                                           const Paging& paging = {});

// One version of a managed policy's document; the default version when `version_id` is none.
std::expected<PolicyDocument, std::string> get_policy_document(
    const aws::Client& iam, const std::string& arn, const std::optional<std::string>& version_id);

// A principal's attached policies (listing order), then its inline policies.
std::expected<std::vector<PolicyRef>, std::string> attached_and_inline(const aws::Client& iam,
                                                                       PrincipalKind kind,
                                                                       const std::string& name,
                                                                       const Paging& paging = {});
std::expected<std::string, std::string> inline_document(const aws::Client& iam,
                                                        const InlineRef& ref);
// Every policy of the principal (and, for a user with `include_groups`, of its groups) with its
// document. Each distinct managed ARN is read once; at most 4 document fetches run at a time.
std::expected<std::vector<PrincipalPolicy>, std::string> principal_policies(
    const aws::Client& iam, PrincipalKind kind, const std::string& name, bool include_groups,
    const Paging& paging = {});

}  // namespace nebrix::iam_live_service

namespace nebrix::json_io {

// Exactly three values in the array form, unlike the records whose trailing optional fields may
// be left off.
template <>
struct Codec<iam_live_service::IamCredentials> {
  static Result<iam_live_service::IamCredentials> decode(const Json& j);
};

}  // namespace nebrix::json_io
