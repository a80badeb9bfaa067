#include "brookvault/sso_cache.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "args.hpp"
#include "brookvault/http_error.hpp"
#include "platform/aws/endpoints.hpp"
#include "platform/encoding/case_fold.hpp"
#include "platform/encoding/utf8.hpp"
#include "platform/http/client.hpp"
#include "platform/input/json_depth.hpp"
#include "platform/input/regular_file.hpp"

namespace nebrix::sso_cache {

namespace {

// Decodes one UTF-8 sequence at `i`; answers the code point and advances `i`, or -1 (and
// advances by one byte) on an invalid sequence.
long decode_utf8(std::string_view s, std::size_t& i) {
  auto b0 = static_cast<unsigned char>(s[i]);
  int len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || i + len > s.size()) {
    ++i;
    return -1;
  }
  long cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  for (int k = 1; k < len; ++k) {
    auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return -1;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  static constexpr long min_for_len[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < min_for_len[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return -1;
  }
  i += len;
  return cp;
}

bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    if (decode_utf8(s, i) < 0) {
      return false;
    }
  }
  return true;
}

// Paths are bytes; the page gets text with invalid sequences replaced by U+FFFD.
std::string lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    long cp = decode_utf8(s, i);
    encoding::append_utf8(out, cp < 0 ? char32_t{0xFFFD} : static_cast<char32_t>(cp));
  }
  return out;
}

bool is_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) {
    s.remove_prefix(1);
  }
  while (!s.empty() && is_space(s.back())) {
    s.remove_suffix(1);
  }
  return s;
}

// Reads a whole file as UTF-8 text; the error is the system's reason, "Not a regular file" or
// the size cap's.
std::expected<std::string, std::string> read_text(const std::string& path) {
  auto out = input::read_regular(path, input::config_file_cap);
  if (!out) {
    return std::unexpected(std::move(out.error().text));
  }
  if (!valid_utf8(*out)) {
    return std::unexpected("stream did not contain valid UTF-8");
  }
  return std::move(*out);
}

// Drops the JSON library's "[json.exception.parse_error.101] " tag from its message.
std::string parser_message(const std::exception& e) {
  std::string what = e.what();
  if (auto pos = what.find("] "); what.starts_with("[json.exception") && pos != std::string::npos) {
    what = what.substr(pos + 2);
  }
  return what;
}

template <class T>
Result<T> parse_record(std::string_view text) {
  if (auto at = input::depth_exceeded_at(text)) {
    return std::unexpected(input::too_deep_text(*at));
  }
  Json doc;
  try {
    doc = Json::parse(text);
  } catch (const Json::exception& e) {
    return std::unexpected(parser_message(e));
  }
  return json_io::decode<T>(doc);
}

std::int64_t modified_ms(const std::string& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) {
    return 0;
  }
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's algorithm).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
  std::int64_t y;
  unsigned m, d;
};
Civil civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {y + (m <= 2), m, d};
}

std::optional<std::string> format_utc(std::int64_t secs) {
  std::int64_t days = secs >= 0 ? secs / 86400 : -((-secs + 86399) / 86400);
  std::int64_t rem = secs - days * 86400;
  auto c = civil_from_days(days);
  if (c.y < 0 || c.y > 9999) {
    return std::nullopt;
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(c.y), c.m, c.d,
                static_cast<int>(rem / 3600), static_cast<int>(rem / 60 % 60),
                static_cast<int>(rem % 60));
  return std::string(buf);
}

bool digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
  if (pos + n > s.size()) {
    return false;
  }
  out = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') {
      return false;
    }
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

// x-www-form-urlencoded: alphanumerics and *-._ stay, a blank is '+'.
std::string form_encode(std::string_view s) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 0xF]);
    }
  }
  return out;
}

template <class T>
Result<T> portal_get(const Session& session, std::string_view path,
                     const std::vector<std::pair<std::string, std::string>>& query) {
  auto url = portal_url(session.region, path, query);
  if (!url) {
    return std::unexpected(url.error());
  }
  http::Request request;
  request.url = *url;
  request.total_timeout = std::chrono::seconds(30);
  request.connect_timeout = std::chrono::seconds(30);
  request.follow_redirects = false;  // the bearer token goes to the portal and nowhere else
  request.headers.emplace_back("x-amz-sso_bearer_token", session.access_token);
  auto response = http::perform(request);
  if (!response) {
    const auto& e = response.error();
    if (e.kind == http::ErrorKind::body || e.kind == http::ErrorKind::decode) {
      return std::unexpected("Cannot read the SSO portal response: " + http::to_string(e));
    }
    return std::unexpected(http_error::describe(e, *url));
  }
  if (response->status < 200 || response->status > 299) {
    return std::unexpected(portal_error(response->status, response->body));
  }
  auto record = parse_record<T>(response->body);
  if (!record) {
    return std::unexpected("Unexpected SSO portal response: " + record.error());
  }
  return record;
}

constexpr std::string_view max_result = "100";

}  // namespace

Result<std::filesystem::path> default_cache_dir() {
  std::string home;
  if (const char* h = std::getenv("HOME"); h && *h) {  // NOLINT(concurrency-mt-unsafe)
    home = h;
  } else {
    struct passwd pw{};
    struct passwd* found = nullptr;
    char buf[4096];
    if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_dir &&
        *found->pw_dir) {
      home = found->pw_dir;
    }
  }
  if (home.empty()) {
    return std::unexpected("Cannot find the home directory");
  }
  return std::filesystem::path(home) / ".aws" / "sso" / "cache";
}

std::optional<std::string> normalize_expires_at(std::string_view raw) {
  std::string s(trim(raw));
  if (s.size() >= 3 && s.ends_with("UTC")) {
    s.replace(s.size() - 3, 3, "Z");
  }
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, se = 0;
  if (!digits(s, 0, 4, y) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') ||
      !digits(s, 11, 2, h) || s[13] != ':' || !digits(s, 14, 2, mi) || s[16] != ':' ||
      !digits(s, 17, 2, se)) {
    return std::nullopt;
  }
  static constexpr int month_days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (mo < 1 || mo > 12 || d < 1 || d > month_days[mo - 1] + (mo == 2 && leap) || h > 23 ||
      mi > 59 || se > 59) {
    return std::nullopt;
  }
  std::size_t pos = 19;
  if (pos < s.size() && s[pos] == '.') {
    std::size_t start = ++pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      ++pos;
    }
    if (pos == start) {
      return std::nullopt;
    }
  }
  int offset_min = 0;
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z') && pos + 1 == s.size()) {
    offset_min = 0;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-') && pos + 6 == s.size() &&
             s[pos + 3] == ':') {
    int oh = 0, om = 0;
    if (!digits(s, pos + 1, 2, oh) || !digits(s, pos + 4, 2, om) || oh > 23 || om > 59) {
      return std::nullopt;
    }
    offset_min = (oh * 60 + om) * (s[pos] == '-' ? -1 : 1);
  } else {
    return std::nullopt;
  }
  std::int64_t secs =
      days_from_civil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 +
      std::int64_t{h} * 3600 + std::int64_t{mi} * 60 + se - std::int64_t{offset_min} * 60;
  return format_utc(secs);
}

std::string rfc3339_from_millis(std::int64_t ms) {
  std::int64_t secs = ms >= 0 ? ms / 1000 : -((-(ms + 1)) / 1000) - 1;
  return format_utc(secs).value_or("");
}

Result<SsoCacheListing> list_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) {
    return std::unexpected("Cannot read " + lossy(dir.string()) + ": " + ec.message());
  }
  SsoCacheListing listing;
  listing.dir = lossy(dir.string());
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) {
      break;  // the folder cannot be enumerated further
    }
    const auto& path = it->path();
    if (path.extension() != ".json") {
      continue;
    }
    auto full = path.string();
    auto ms = modified_ms(full);
    auto text = read_text(full);
    if (!text) {
      ++listing.skipped;
      continue;
    }
    auto parsed = parse_record<CacheFileBody>(*text);
    if (!parsed) {
      ++listing.skipped;
      continue;
    }
    const CacheFileBody& body = *parsed;
    if (!body.accessToken || body.accessToken->empty()) {
      ++listing.skipped;
      continue;
    }
    SsoCacheFile file;
    file.path = lossy(full);
    file.fileName = lossy(path.filename().string());
    file.modifiedMs = ms;
    file.startUrl = body.startUrl;
    file.region = body.region;
    file.expiresAt = body.expiresAt ? normalize_expires_at(*body.expiresAt) : std::nullopt;
    listing.files.push_back(std::move(file));
  }
  std::stable_sort(listing.files.begin(), listing.files.end(),
                   [](const SsoCacheFile& a, const SsoCacheFile& b) {
                     if (a.modifiedMs != b.modifiedMs) {
                       return a.modifiedMs > b.modifiedMs;
                     }
                     return a.fileName < b.fileName;
                   });
  return listing;
}

Result<Session> load_session(std::string_view path,
                             const std::optional<std::string>& region_override) {
  std::string p(path);
  auto text = read_text(p);
  if (!text) {
    return std::unexpected("Cannot read " + p + ": " + text.error());
  }
  auto parsed = parse_record<CacheFileBody>(*text);
  if (!parsed) {
    return std::unexpected(p + " is not valid JSON: " + parsed.error());
  }
  CacheFileBody& body = *parsed;
  if (!body.accessToken || body.accessToken->empty()) {
    return std::unexpected(p + " has no accessToken. Pick a token file, or run `aws sso login`.");
  }
  std::string chosen = "us-east-1";
  if (region_override && !trim(*region_override).empty()) {
    chosen = *region_override;
  } else if (body.region) {
    chosen = *body.region;
  }
  std::string region(trim(chosen));
  bool valid = !region.empty() && region.size() <= 32 &&
               std::all_of(region.begin(), region.end(), [](char c) {
                 return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
               });
  if (!valid) {
    return std::unexpected("\"" + region + "\" is not a valid AWS region");
  }
  return Session{std::move(*body.accessToken), std::move(region)};
}

Result<std::string> portal_url(std::string_view region, std::string_view path,
                               const std::vector<std::pair<std::string, std::string>>& query) {
  auto endpoint = aws::resolve(aws::services::sso, region);
  if (!endpoint) {
    return std::unexpected("Bad SSO portal URL: " + endpoint.error());
  }
  std::string url = endpoint->scheme + "://";
  url +=
      endpoint->host.find(':') != std::string::npos ? "[" + endpoint->host + "]" : endpoint->host;
  if (const auto& port = endpoint->port) {
    url += ":" + std::to_string(*port);
  }
  url += endpoint->base_path;
  url += path;
  char sep = '?';
  for (const auto& [k, v] : query) {
    url += sep;
    url += form_encode(k) + "=" + form_encode(v);
    sep = '&';
  }
  return url;
}

std::string portal_error(int status, std::string_view body) {
  std::optional<std::string> message;
  auto doc = input::depth_exceeded_at(body) ? Json() : Json::parse(body, nullptr, false);
  if (doc.is_object()) {
    auto it = doc.find("message");
    if (it == doc.end()) {
      it = doc.find("Message");
    }
    if (it != doc.end() && it->is_string()) {
      message = it->get<std::string>();
    }
  }
  if (!message) {
    // The first 300 characters, not bytes.
    std::size_t i = 0;
    for (int n = 0; n < 300 && i < body.size(); ++n) {
      decode_utf8(body, i);
    }
    message = std::string(body.substr(0, i));
  }
  switch (status) {
    case 401:
      return "The SSO access token is expired or invalid — run `aws sso login` and pick the new "
             "cache file. (" +
             *message + ")";
    case 403:
      return "Access denied by the SSO portal. (" + *message + ")";
    default:
      return "SSO portal returned " + std::to_string(status) + ". " + *message;
  }
}

SsoRoleCredentials into_credentials(const RawRoleCredentials& raw) {
  return {raw.accessKeyId, raw.secretAccessKey, raw.sessionToken,
          rfc3339_from_millis(raw.expiration)};
}

Result<std::vector<SsoAccount>> list_accounts(const Session& session) {
  std::vector<SsoAccount> out;
  std::optional<std::string> token;
  while (true) {
    std::vector<std::pair<std::string, std::string>> query{{"max_result", std::string(max_result)}};
    if (token) {
      query.emplace_back("next_token", *token);
    }
    auto fetched = portal_get<AccountsPage>(session, "/assignment/accounts", query);
    if (!fetched) {
      return std::unexpected(fetched.error());
    }
    AccountsPage& page = *fetched;
    if (page.accountList) {
      std::move(page.accountList->begin(), page.accountList->end(), std::back_inserter(out));
    }
    if (!page.nextToken || page.nextToken->empty()) {
      break;
    }
    token = std::move(page.nextToken);
  }
  std::vector<std::pair<std::string, SsoAccount>> keyed;
  keyed.reserve(out.size());
  for (auto& a : out) {
    keyed.emplace_back(encoding::fold_case(a.accountName.value_or("")), std::move(a));
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) {
      return a.first < b.first;
    }
    return a.second.accountId < b.second.accountId;
  });
  out.clear();
  for (auto& [_, a] : keyed) {
    out.push_back(std::move(a));
  }
  return out;
}

Result<std::vector<SsoRole>> list_account_roles(const Session& session,
                                                std::string_view account_id) {
  std::vector<SsoRole> out;
  std::optional<std::string> token;
  while (true) {
    std::vector<std::pair<std::string, std::string>> query{{"account_id", std::string(account_id)},
                                                           {"max_result", std::string(max_result)}};
    if (token) {
      query.emplace_back("next_token", *token);
    }
    auto fetched = portal_get<RolesPage>(session, "/assignment/roles", query);
    if (!fetched) {
      return std::unexpected(fetched.error());
    }
    RolesPage& page = *fetched;
    if (page.roleList) {
      std::move(page.roleList->begin(), page.roleList->end(), std::back_inserter(out));
    }
    if (!page.nextToken || page.nextToken->empty()) {
      break;
    }
    token = std::move(page.nextToken);
  }
  std::vector<std::pair<std::string, SsoRole>> keyed;
  keyed.reserve(out.size());
  for (auto& r : out) {
    keyed.emplace_back(encoding::fold_case(r.roleName), std::move(r));
  }
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  out.clear();
  for (auto& [_, r] : keyed) {
    out.push_back(std::move(r));
  }
  return out;
}

Result<SsoRoleCredentials> get_role_credentials(const Session& session, std::string_view account_id,
                                                std::string_view role_name) {
  auto body = portal_get<RoleCredentialsBody>(
      session, "/federation/credentials",
      {{"account_id", std::string(account_id)}, {"role_name", std::string(role_name)}});
  if (!body) {
    return std::unexpected(body.error());
  }
  return into_credentials(body->roleCredentials);
}

void register_commands(CommandTable& table) {
  table.add("sso_cache_list", CommandKind::async, [](const Call& call) -> CommandResult {
    NEBRIX_TRY(dir, args::path<std::optional<std::string>>(call, "dir"));
    std::filesystem::path target;
    if (dir && !trim(*dir).empty()) {
      target = *dir;
    } else {
      NEBRIX_TRY(home_cache, default_cache_dir());
      target = std::move(home_cache);
    }
    NEBRIX_TRY(listing, list_dir(target));
    return reply(listing);
  });
  table.add("sso_read_access_token", CommandKind::async, [](const Call& call) -> CommandResult {
    NEBRIX_TRY(cache_file, args::path(call, "cacheFile"));
    NEBRIX_TRY(session, load_session(cache_file, std::nullopt));
    return reply(session.access_token);
  });
  table.add("sso_list_accounts", CommandKind::async, [](const Call& call) -> CommandResult {
    NEBRIX_TRY(cache_file, args::path(call, "cacheFile"));
    NEBRIX_TRY(region, args::optional<std::string>(call, "region"));
    NEBRIX_TRY(session, load_session(cache_file, region));
    NEBRIX_TRY(accounts, list_accounts(session));
    return reply(accounts);
  });
  table.add("sso_list_account_roles", CommandKind::async, [](const Call& call) -> CommandResult {
    NEBRIX_TRY(cache_file, args::path(call, "cacheFile"));
    NEBRIX_TRY(account_id, args::required<std::string>(call, "accountId"));
    NEBRIX_TRY(region, args::optional<std::string>(call, "region"));
    NEBRIX_TRY(session, load_session(cache_file, region));
    NEBRIX_TRY(roles, list_account_roles(session, account_id));
    return reply(roles);
  });
  table.add("sso_get_role_credentials", CommandKind::async, [](const Call& call) -> CommandResult {
    NEBRIX_TRY(cache_file, args::path(call, "cacheFile"));
    NEBRIX_TRY(account_id, args::required<std::string>(call, "accountId"));
    NEBRIX_TRY(role_name, args::required<std::string>(call, "roleName"));
    NEBRIX_TRY(region, args::optional<std::string>(call, "region"));
    NEBRIX_TRY(session, load_session(cache_file, region));
    NEBRIX_TRY(credentials, get_role_credentials(session, account_id, role_name));
    return reply(credentials);
  });
}

}  // namespace nebrix::sso_cache
