#pragma once
// An SSO portal on 127.0.0.1, shaped after the portal's REST interface: GET
// /assignment/accounts (max_result, next_token), /assignment/roles (account_id, max_result,
// next_token) and /federation/credentials (account_id, role_name), all authorised by the
// x-amz-sso_bearer_token header. A wrong token answers 401, the forbidden token 403, both with
// the portal's {"message": ...} body. Pages hold `page_size` entries; next tokens are opaque.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "peers/http_fixture.hpp"

namespace nebrix::test_peers {

class SsoPortalFixture {
 public:
  SsoPortalFixture();

  // What AWS_ENDPOINT_URL_SSO should hold: "http://127.0.0.1:<port>".
  std::string endpoint() const;

  void set_token(std::string token);
  void set_forbidden_token(std::string token);
  void set_page_size(std::size_t n);
  // accountList entries ({"accountId", "accountName", "emailAddress"}).
  void set_accounts(std::vector<nlohmann::json> accounts);
  // roleList entries of one account ({"roleName", "accountId"}).
  void set_roles(const std::string& account_id, std::vector<nlohmann::json> roles);
  // The roleCredentials object handed out for any known account and role.
  void set_role_credentials(nlohmann::json credentials);
  // Answers every request for `path` with `route` instead (odd bodies, other statuses).
  void override_path(const std::string& path, Route route);

  // Requests received so far.
  std::vector<RecordedRequest> requests() const { return server_.requests(); }

 private:
  Route answer(const RecordedRequest& request);

  mutable std::mutex mu_;  // guards everything below
  std::string token_ = "test-access-token";
  std::string forbidden_token_ = "forbidden-token";
  std::size_t page_size_ = 2;
  std::vector<nlohmann::json> accounts_;
  std::map<std::string, std::vector<nlohmann::json>> roles_;
  nlohmann::json credentials_;
  std::map<std::string, Route> overrides_;
  HttpFixture server_;  // last: its threads stop before the state goes
};

}  // namespace nebrix::test_peers
