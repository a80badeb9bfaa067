/*
 * Answers SSO portal requests from state that a test sets and may change while the server runs.
 * One catch-all route hands each request to `answer`, which looks first for an override, then
 * checks the token and the method, and only then the path. Lists are cut by `page_of`, which keeps
 * nothing between calls: the token itself carries the offset. The setters and `answer` take the
 * same mutex, so a request sees a setter's change whole or not at all.
 */
#include "peers/sso_fixture.hpp"

#include <algorithm>

#include "platform/http/url.hpp"

namespace nebrix::test_peers {

namespace {

Route json_answer(int status, const nlohmann::json& body, const std::string& error_type = {}) {
  Route r;
  r.status = status;
  r.body = body.dump();
  r.content_type = "application/json";
  if (!error_type.empty()) {
    r.headers.emplace_back("x-amzn-ErrorType", error_type);
  }
  return r;
}

// Form-decoded query pairs of a request target.
std::map<std::string, std::string> query_of(const std::string& target) {
  // A repeated key keeps its last value, and a key without '=' gets an empty one.
  std::map<std::string, std::string> out;
  auto q = target.find('?');
  if (q == std::string::npos) {
    return out;
  }
  std::string rest = target.substr(q + 1);
  std::size_t start = 0;
  // For "a=1&b=2" (7 characters) `start` takes the values 0, 4 and 8; 8 is past the size and ends
  // the loop.
  while (start <= rest.size()) {
    auto end = rest.find('&', start);
    if (end == std::string::npos) {
      end = rest.size();
    }
    auto pair = rest.substr(start, end - start);
    auto eq = pair.find('=');
    auto decode = [](std::string s) {
      // Pluses go first: after decoding, a plus that came from %2B would become a space too.
      std::replace(s.begin(), s.end(), '+', ' ');
      return http::percent_decode(s).value_or(s);
    };
    if (!pair.empty()) {
      out[decode(pair.substr(0, eq))] = eq == std::string::npos ? "" : decode(pair.substr(eq + 1));
    }
    start = end + 1;
  }
  return out;
}

// One page of `items` from the offset the token names.
nlohmann::json page_of(const std::vector<nlohmann::json>& items, const std::string& list_key,
                       const std::map<std::string, std::string>& query, std::size_t page_size) {
  std::size_t offset = 0;
  if (auto it = query.find("next_token"); it != query.end() && it->second.starts_with("page-")) {
    offset = std::stoul(it->second.substr(5));
  }
  std::size_t size = page_size;
  if (auto it = query.find("max_result"); it != query.end()) {
    // A client can ask for fewer entries than the page size, but not for more.
    size = std::min<std::size_t>(size, std::stoul(it->second));
  }
  nlohmann::json page = nlohmann::json::object();
  page[list_key] = nlohmann::json::array();
  for (std::size_t i = offset; i < items.size() && i < offset + size; ++i) {
    page[list_key].push_back(items[i]);
  }
  // With 5 items and a size of 2 the offsets are 0, 2 and 4; at 4 the sum is 6, so the last page
  // holds one item and no token. An offset past the end gives an empty list, also without a token.
  if (offset + size < items.size()) {
    page["nextToken"] = "page-" + std::to_string(offset + size);
  }
  return page;
}

}  // namespace

SsoPortalFixture::SsoPortalFixture() {
  credentials_ = {{"accessKeyId", "ASIAFIXTURE"},
                  {"secretAccessKey", "fixture-secret"},
                  {"sessionToken", "fixture-session-token"},
                  {"expiration", 1714557600000}};
  Route r;
  r.handler = [this](const RecordedRequest& request) { return answer(request); };
  server_.route("*", std::move(r));
}

std::string SsoPortalFixture::endpoint() const { return server_.url(""); }

void SsoPortalFixture::set_token(std::string token) {
  std::lock_guard lock(mu_);
  token_ = std::move(token);
}
void SsoPortalFixture::set_forbidden_token(std::string token) {
  std::lock_guard lock(mu_);
  forbidden_token_ = std::move(token);
}
void SsoPortalFixture::set_page_size(std::size_t n) {
  std::lock_guard lock(mu_);
  page_size_ = n;
}
void SsoPortalFixture::set_accounts(std::vector<nlohmann::json> accounts) {
  std::lock_guard lock(mu_);
  accounts_ = std::move(accounts);
}
void SsoPortalFixture::set_roles(const std::string& account_id, std::vector<nlohmann::json> roles) {
  std::lock_guard lock(mu_);
  // Even an empty list makes the account known: its roles then answer 200 with no entries instead
  // of 404.
  roles_[account_id] = std::move(roles);
}
void SsoPortalFixture::set_role_credentials(nlohmann::json credentials) {
  std::lock_guard lock(mu_);
  credentials_ = std::move(credentials);
}
void SsoPortalFixture::override_path(const std::string& path, Route route) {
  std::lock_guard lock(mu_);
  overrides_[path] = std::move(route);
}

Route SsoPortalFixture::answer(const RecordedRequest& request) {
  // Held while an override's handler runs too, so a handler must not call a setter of this
  // fixture: the mutex is not recursive.
  std::lock_guard lock(mu_);
  std::string path = request.target.substr(0, request.target.find('?'));
  // Comes before the token check, so an overridden path answers even a request without a token.
  if (auto it = overrides_.find(path); it != overrides_.end()) {
    return it->second.handler ? it->second.handler(request) : it->second;
  }
  auto token = request.header("x-amz-sso_bearer_token");
  if (token && *token == forbidden_token_) {
    return json_answer(403, {{"message", "You are not authorized to perform this action"}},
                       "ForbiddenException");
  }
  if (!token || *token != token_) {
    return json_answer(401, {{"message", "Session token not found or invalid"}},
                       "UnauthorizedException");
  }
  if (request.method != "GET") {
    return json_answer(405, {{"message", "Method not allowed"}});
  }
  auto query = query_of(request.target);
  if (path == "/assignment/accounts") {
    return json_answer(200, page_of(accounts_, "accountList", query, page_size_));
  }
  if (path == "/assignment/roles") {
    // A missing account_id reads as an empty string, and `find` adds no account for it.
    auto it = roles_.find(query["account_id"]);
    if (it == roles_.end()) {
      return json_answer(404, {{"message", "Account not found"}}, "ResourceNotFoundException");
    }
    return json_answer(200, page_of(it->second, "roleList", query, page_size_));
  }
  if (path == "/federation/credentials") {
    auto it = roles_.find(query["account_id"]);
    // The account is looked up in `roles_`, not `accounts_`: one that was only listed there has no
    // credentials to give.
    bool known = it != roles_.end() &&
                 std::any_of(it->second.begin(), it->second.end(), [&](const nlohmann::json& r) {
                   return r.value("roleName", "") == query["role_name"];
                 });
    if (!known) {
      return json_answer(403, {{"message", "No access"}}, "ForbiddenException");
    }
    return json_answer(200, {{"roleCredentials", credentials_}});
  }
  return json_answer(404, {{"message", "Not found"}});
}

}  // namespace nebrix::test_peers
