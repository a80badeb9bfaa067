#pragma once
// The AWS CLI's SSO token cache (read only) and the SSO portal calls that turn a cached session
// into accounts, roles and role credentials. Nothing is kept between calls; the bearer token is
// never logged and never part of a listing.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "command_table.hpp"
#include "json_io.hpp"

namespace nebrix::sso_cache {

template <class T>
using Result = std::expected<T, std::string>;

// One token file as the CLI wrote it; other keys are ignored.
struct CacheFileBody {
  std::optional<std::string> startUrl;
  std::optional<std::string> region;
  std::optional<std::string> accessToken;
  std::optional<std::string> expiresAt;

  static constexpr std::string_view json_name = "CacheFileBody";
  static constexpr auto json_fields =
      std::tuple{json_io::field("startUrl", &CacheFileBody::startUrl),
                 json_io::field("region", &CacheFileBody::region),
                 json_io::field("accessToken", &CacheFileBody::accessToken),
                 json_io::field("expiresAt", &CacheFileBody::expiresAt)};
};

struct SsoCacheFile {
  std::string path;
  std::string fileName;
  std::int64_t modifiedMs = 0;
  std::optional<std::string> startUrl;
  std::optional<std::string> region;
  std::optional<std::string> expiresAt;  // normalised to UTC "...Z"; null when unparseable

  static constexpr std::string_view json_name = "SsoCacheFile";
  static constexpr auto json_fields =
      std::tuple{json_io::field("path", &SsoCacheFile::path),
                 json_io::field("fileName", &SsoCacheFile::fileName),
                 json_io::field("modifiedMs", &SsoCacheFile::modifiedMs),
                 json_io::field("startUrl", &SsoCacheFile::startUrl),
                 json_io::field("region", &SsoCacheFile::region),
                 json_io::field("expiresAt", &SsoCacheFile::expiresAt)};
};

struct SsoCacheListing {
  std::string dir;
  std::vector<SsoCacheFile> files;  // newest first; equal times by file name
  std::uint64_t skipped = 0;        // token files unreadable, not JSON or without a token

  static constexpr std::string_view json_name = "SsoCacheListing";
  static constexpr auto json_fields =
      std::tuple{json_io::field("dir", &SsoCacheListing::dir),
                 json_io::field("files", &SsoCacheListing::files),
                 json_io::field("skipped", &SsoCacheListing::skipped)};
};

// What the portal calls need of a token file.
struct Session {
  std::string access_token;  // as stored
  std::string region;        // trimmed and checked
};

struct SsoAccount {
  std::string accountId;
  std::optional<std::string> accountName;
  std::optional<std::string> emailAddress;

  static constexpr std::string_view json_name = "SsoAccount";
  static constexpr auto json_fields =
      std::tuple{json_io::field("accountId", &SsoAccount::accountId),
                 json_io::field("accountName", &SsoAccount::accountName),
                 json_io::field("emailAddress", &SsoAccount::emailAddress)};
};

struct SsoRole {
  std::string roleName;
  std::string accountId;

  static constexpr std::string_view json_name = "SsoRole";
  static constexpr auto json_fields = std::tuple{json_io::field("roleName", &SsoRole::roleName),
                                                 json_io::field("accountId", &SsoRole::accountId)};
};

struct AccountsPage {
  std::optional<std::vector<SsoAccount>> accountList;
  std::optional<std::string> nextToken;

  static constexpr std::string_view json_name = "AccountsPage";
  static constexpr auto json_fields =
      std::tuple{json_io::field("accountList", &AccountsPage::accountList),
                 json_io::field("nextToken", &AccountsPage::nextToken)};
};

struct RolesPage {
  std::optional<std::vector<SsoRole>> roleList;
  std::optional<std::string> nextToken;

  static constexpr std::string_view json_name = "RolesPage";
  static constexpr auto json_fields =
      std::tuple{json_io::field("roleList", &RolesPage::roleList),
                 json_io::field("nextToken", &RolesPage::nextToken)};
};

struct RawRoleCredentials {
  std::string accessKeyId;
  std::string secretAccessKey;
  std::string sessionToken;
  std::int64_t expiration = 0;  // Unix milliseconds

  static constexpr std::string_view json_name = "RawRoleCredentials";
  static constexpr auto json_fields =
      std::tuple{json_io::field("accessKeyId", &RawRoleCredentials::accessKeyId),
                 json_io::field("secretAccessKey", &RawRoleCredentials::secretAccessKey),
                 json_io::field("sessionToken", &RawRoleCredentials::sessionToken),
                 json_io::field("expiration", &RawRoleCredentials::expiration)};
};

struct RoleCredentialsBody {
  RawRoleCredentials roleCredentials;

  static constexpr std::string_view json_name = "RoleCredentialsBody";
  static constexpr auto json_fields =
      std::tuple{json_io::field("roleCredentials", &RoleCredentialsBody::roleCredentials)};
};

struct SsoRoleCredentials {
  std::string accessKeyId;
  std::string secretAccessKey;
  std::string sessionToken;
  std::string expiration;  // RFC 3339 UTC, whole seconds; "" outside years 0000 to 9999

  static constexpr std::string_view json_name = "SsoRoleCredentials";
  static constexpr auto json_fields =
      std::tuple{json_io::field("accessKeyId", &SsoRoleCredentials::accessKeyId),
                 json_io::field("secretAccessKey", &SsoRoleCredentials::secretAccessKey),
                 json_io::field("sessionToken", &SsoRoleCredentials::sessionToken),
                 json_io::field("expiration", &SsoRoleCredentials::expiration)};
};

// ~/.aws/sso/cache, or "Cannot find the home directory".
Result<std::filesystem::path> default_cache_dir();
// The token files of `dir`, newest first. Bad files count as skipped; only an unreadable folder
// fails ("Cannot read <dir>: <reason>").
Result<SsoCacheListing> list_dir(const std::filesystem::path& dir);
// The access token and region of one token file; `region_override` wins unless blank.
Result<Session> load_session(std::string_view path,
                             const std::optional<std::string>& region_override);

// "2024-01-01T00:00:00+01:00" -> "2023-12-31T23:00:00Z"; a trailing "UTC" reads as "Z".
std::optional<std::string> normalize_expires_at(std::string_view text);
// RFC 3339 UTC with whole seconds of a Unix millisecond count; "" outside years 0000 to 9999.
std::string rfc3339_from_millis(std::int64_t ms);

// The portal's base address for `region` (AWS_ENDPOINT_URL_SSO or AWS_ENDPOINT_URL may point
// it elsewhere), `path` appended, then the query pairs form-encoded in order.
Result<std::string> portal_url(std::string_view region, std::string_view path,
                               const std::vector<std::pair<std::string, std::string>>& query);
// The sentence for a non-2xx portal answer.
std::string portal_error(int status, std::string_view body);
SsoRoleCredentials into_credentials(const RawRoleCredentials& raw);

// Every account of the session, sorted by lower-cased name, then id.
Result<std::vector<SsoAccount>> list_accounts(const Session& session);
// Every role of one account, stably sorted by lower-cased name.
Result<std::vector<SsoRole>> list_account_roles(const Session& session,
                                                std::string_view account_id);
Result<SsoRoleCredentials> get_role_credentials(const Session& session, std::string_view account_id,
                                                std::string_view role_name);

void register_commands(CommandTable& table);

}  // namespace nebrix::sso_cache
