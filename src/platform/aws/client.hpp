#pragma once
// One configured client per service: signs, sends with retries and decodes each protocol.
//
// A `Config` is what the configuration cache hands out: region, static credentials with the
// provider name, the shared transport and the retry policy. Copies are cheap (strings and shared
// handles). Clients are values; any thread may call them, each call blocks until it is done.
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include "platform/aws/credentials.hpp"
#include "platform/aws/endpoints.hpp"
#include "platform/aws/error.hpp"
#include "platform/aws/protocol.hpp"
#include "platform/aws/transport.hpp"

namespace nebrix::aws {

struct RetryPolicy {
  int max_attempts = 3;                 // the first try included
  std::chrono::milliseconds base{100};  // backoff: random in [0, base * 2^n]
  std::chrono::milliseconds max_backoff{20000};
  // Waits between attempts; tests replace it.
  std::function<void(std::chrono::milliseconds)> sleep;
};

struct Config {
  std::string region;  // as given; checked only when a regional host is built from it
  Credentials credentials;
  std::string provider_name;
  std::shared_ptr<Transport> transport;  // shared by every configuration of the process
  RetryPolicy retry;
  EnvLookup env;                                                 // empty: the process environment
  std::function<std::chrono::system_clock::time_point()> clock;  // empty: the system clock
};

// A REST call. `path` is the wire path (build caller values with `rest_path`); for S3 set
// `bucket` and the decoded `key` instead and the client picks virtual-hosted or path-style.
struct RestRequest {
  std::string method = "GET";
  std::string path = "/";
  std::optional<std::string> bucket;
  std::string key;
  Pairs query;  // decoded
  Pairs headers;
  std::string body;
};

class Client {
 public:
  Client(Config config, const Service& service);

  // EC2 query and AWS query: a form POST of Action, Version and `params`; the XML answer.
  std::expected<pugi::xml_document, Error> query(std::string_view action, std::string_view version,
                                                 const QueryParams& params = {}) const;

  // JSON 1.0 / 1.1: POST with X-Amz-Target "<target_prefix>.<operation>"; the JSON answer
  // ({} for an empty body).
  std::expected<nlohmann::json, Error> json(std::string_view operation,
                                            std::string_view target_prefix,
                                            std::string_view json_version,
                                            const nlohmann::json& body) const;

  // REST-XML or REST-JSON: the raw 2xx answer; other statuses become the service's error.
  std::expected<HttpResponse, Error> rest(std::string_view operation, const RestRequest& request,
                                          ErrorFormat errors) const;

  // The request as it would be sent, signed now; for callers that stream the answer themselves.
  std::expected<HttpRequest, Error> sign(std::string_view operation,
                                         const RestRequest& request) const;
  // A presigned URL (GET links, EKS tokens). Headers of `request` are signed.
  std::expected<std::string, Error> presign(std::string_view operation, const RestRequest& request,
                                            std::chrono::seconds expires) const;

  const Config& config() const { return config_; }
  const Service& service() const { return service_; }

 private:
  std::expected<HttpRequest, Error> build(std::string_view operation,
                                          const RestRequest& request) const;
  std::expected<HttpResponse, Error> send(std::string_view operation,
                                          const HttpRequest& unsigned_req,
                                          ErrorFormat errors) const;
  std::chrono::system_clock::time_point now() const;

  Config config_;
  Service service_;
};

// Token loops: calls `page(token)` with no token first, then with each next token it answers,
// until it answers none, an empty one, or the token it was just given.
template <class F>
std::expected<void, Error> paginate(F&& page) {
  std::optional<std::string> token;
  while (true) {
    std::expected<std::optional<std::string>, Error> next = page(token);
    if (!next) {
      return std::unexpected(std::move(next).error());
    }
    if (!*next || (*next)->empty() || (token && **next == *token)) {
      return {};
    }
    token = std::move(**next);
  }
}

}  // namespace nebrix::aws
