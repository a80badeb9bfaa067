/*
 * Turns a service operation into a signed HTTP request, sends it and decodes the answer. query(),
 * json() and rest() each go through build(), which resolves the endpoint and lays out host and
 * path, and then send(), which signs, retries and sorts answers into success or Error. sign() and
 * presign() also start from build() but stop at a signature made once, with no sending and no
 * retry. Failures come back as Error values, and one raised in build() is marked `unbuilt`, since
 * no request existed yet.
 */
#include "platform/aws/client.hpp"

#include <algorithm>
#include <random>
#include <thread>

#include "platform/aws/sigv4.hpp"
#include "platform/aws/xml.hpp"
#include "platform/input/json_depth.hpp"

namespace nebrix::aws {

namespace {

// Virtual-hosted addressing needs a name that is one DNS label and valid under TLS wildcards.
bool virtual_host_bucket(std::string_view b) {
  // Dots are refused as well as capitals: "my.bucket" would add a second label, which a wildcard
  // certificate does not match, so such names go path-style.
  if (b.size() < 3 || b.size() > 63 || b.front() == '-' || b.back() == '-') {
    return false;
  }
  return std::all_of(b.begin(), b.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
}

// Picks a random wait between zero and a cap that doubles per retry. With the default policy,
// attempt 0 draws from 0 to 100 ms and attempt 1 from 0 to 200 ms; attempt 8 would reach 25600 ms
// and is cut to 20000.
std::chrono::milliseconds backoff(const RetryPolicy& policy, int attempt) {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  // The shift count stops at 20 so that a large attempt number cannot shift past the width of the
  // type; the cap on the next line applies after it.
  auto cap = policy.base.count() << std::min(attempt, 20);
  cap = std::min<long long>(cap, policy.max_backoff.count());
  std::uniform_int_distribution<long long> jitter(0, std::max<long long>(cap, 0));
  return std::chrono::milliseconds(jitter(rng));
}

// An S3 answer of 200 whose body is an <Error> document (CopyObject, CompleteMultipartUpload).
bool s3_error_in_200(const HttpResponse& response) {
  // Bodies over 64 KiB count as ordinary answers, which spares parsing large downloads just to
  // look at their root element.
  if (response.body.size() > std::size_t{64} * 1024) {
    return false;
  }
  pugi::xml_document doc;
  if (!doc.load_buffer(response.body.data(), response.body.size())) {
    return false;
  }
  return std::string_view(doc.document_element().name()) == "Error";
}

}  // namespace

// Fills in the transport, environment lookup and sleep function when they are empty, so the other
// methods call them without checking. An empty clock stays empty and is handled in now().
Client::Client(Config config, const Service& service)
    : config_(std::move(config)), service_(service) {
  if (!config_.transport) {
    config_.transport = default_transport();
  }
  if (!config_.env) {
    config_.env = process_env();
  }
  if (!config_.retry.sleep) {
    config_.retry.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  }
}

std::chrono::system_clock::time_point Client::now() const {
  return config_.clock ? config_.clock() : std::chrono::system_clock::now();
}

std::expected<HttpRequest, Error> Client::build(std::string_view operation,
                                                const RestRequest& request) const {
  auto endpoint = resolve(service_, config_.region, config_.env);
  if (!endpoint) {
    Error e;
    e.operation = std::string(operation);
    e.description = endpoint.error();
    // Tells the caller that the failure came before anything was sent.
    e.unbuilt = true;
    return std::unexpected(std::move(e));
  }
  HttpRequest out;
  out.method = request.method;
  out.scheme = endpoint->scheme;
  out.host = endpoint->host;
  out.port = endpoint->port;
  std::string path = request.path.empty() ? "/" : request.path;
  if (request.bucket) {
    // Overridden endpoints (local peers, IP addresses) take path-style addressing, as do names
    // that cannot be a host label.
    if (!endpoint->overridden && virtual_host_bucket(*request.bucket)) {
      // For bucket "logs" in eu-west-1 the host becomes "logs.s3.eu-west-1.amazonaws.com" and the
      // path holds only the key. `request.path` plays no part once a bucket is set.
      out.host = *request.bucket + "." + out.host;
      path = "/" + sigv4::encode_path(request.key);
    } else {
      path = "/" + sigv4::uri_encode(*request.bucket);
      // A bucket-level call has no key, and its path stays "/bucket" without a trailing slash.
      if (!request.key.empty()) {
        path += "/" + sigv4::encode_path(request.key);
      }
    }
  }
  // `base_path` is empty or has no trailing slash, so a path that starts with '/' joins with
  // exactly one: "/aws" and "/logs" give "/aws/logs".
  out.path = endpoint->base_path + path;
  out.query = request.query;
  out.headers = request.headers;
  out.body = request.body;
  return out;
}

// Makes up to `max_attempts` tries and returns the first success, or the error of the last try. A
// transport failure is retried whatever its cause, while an answer from the service is retried
// only if is_retryable() accepts its parsed error.
std::expected<HttpResponse, Error> Client::send(std::string_view operation,
                                                const HttpRequest& unsigned_req,
                                                ErrorFormat errors) const {
  const bool s3 = service_.signing_name == "s3";
  auto region = resolve(service_, config_.region, config_.env);
  // Signing uses the endpoint's region, which for global services differs from the configured one;
  // the configured region is the fallback when resolving fails.
  sigv4::Scope scope{region ? region->signing_region : config_.region,
                     std::string(service_.signing_name)};
  // At least one try is made even for a zero or negative setting, so `last` is always filled in
  // before the final return.
  const int attempts = std::max(1, config_.retry.max_attempts);
  Error last;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    if (attempt > 0) {
      // `attempt - 1` makes the first retry start from the base delay.
      config_.retry.sleep(backoff(config_.retry, attempt - 1));
    }
    HttpRequest req = unsigned_req;  // signed afresh each time: the date moves on
    sigv4::sign(req, config_.credentials, scope, now(), {.s3 = s3, .payload_hash = {}});
    auto response = config_.transport->send(req);
    if (!response) {
      last = Error{};
      last.operation = std::string(operation);
      last.description = response.error().description;
      last.timed_out = response.error().timed_out;
      continue;  // no answer: the request may be tried again
    }
    bool ok = response->status >= 200 && response->status < 300;
    // For S3 calls with XML errors, a 2xx status alone is not enough: an <Error> body sends the
    // answer down the same path as a failed status, where it may be retried.
    if (ok && !(s3 && errors == ErrorFormat::xml && s3_error_in_200(*response))) {
      return std::move(*response);
    }
    last = parse_error(operation, *response, errors);
    if (!is_retryable(last)) {
      break;
    }
  }
  return std::unexpected(std::move(last));
}

std::expected<pugi::xml_document, Error> Client::query(std::string_view action,
                                                       std::string_view version,
                                                       const QueryParams& params) const {
  RestRequest r;
  r.method = "POST";
  r.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded; charset=utf-8");
  r.body = query_body(action, version, params);
  auto req = build(action, r);
  if (!req) {
    return std::unexpected(std::move(req).error());
  }
  auto response = send(action, *req, ErrorFormat::xml);
  if (!response) {
    return std::unexpected(std::move(response).error());
  }
  pugi::xml_document doc;
  auto parsed = doc.load_buffer(response->body.data(), response->body.size());
  // A 2xx answer that does not parse is reported with its status and is not sent again, because
  // the retry loop has already finished.
  if (!parsed) {
    Error e;
    e.operation = std::string(action);
    e.status = response->status;
    e.description = std::string("unreadable XML answer: ") + parsed.description();
    return std::unexpected(std::move(e));
  }
  return doc;
}

std::expected<nlohmann::json, Error> Client::json(std::string_view operation,
                                                  std::string_view target_prefix,
                                                  std::string_view json_version,
                                                  const nlohmann::json& body) const {
  RestRequest r;
  r.method = "POST";
  r.headers.emplace_back("Content-Type", "application/x-amz-json-" + std::string(json_version));
  r.headers.emplace_back("X-Amz-Target", std::string(target_prefix) + "." + std::string(operation));
  // A null body is sent as an empty object, since dump() would produce the text "null".
  r.body = body.is_null() ? "{}" : body.dump();
  auto req = build(operation, r);
  if (!req) {
    return std::unexpected(std::move(req).error());
  }
  auto response = send(operation, *req, ErrorFormat::json);
  if (!response) {
    return std::unexpected(std::move(response).error());
  }
  if (response->body.empty()) {
    return nlohmann::json::object();
  }
  // Nesting is checked on the raw text first, and a body that exceeds the limit is never parsed.
  // It becomes a discarded value, the same result parse() gives for malformed text with exceptions
  // turned off, so one branch below reports both.
  auto too_deep = input::depth_exceeded_at(response->body);
  auto doc = too_deep ? nlohmann::json(nlohmann::json::value_t::discarded)
                      : nlohmann::json::parse(response->body, nullptr, false);
  if (doc.is_discarded()) {
    Error e;
    e.operation = std::string(operation);
    e.status = response->status;
    e.description = too_deep ? "unreadable JSON answer: " + input::too_deep_text(*too_deep)
                             : "unreadable JSON answer";
    return std::unexpected(std::move(e));
  }
  return doc;
}

std::expected<HttpResponse, Error> Client::rest(std::string_view operation,
                                                const RestRequest& request,
                                                ErrorFormat errors) const {
  auto req = build(operation, request);
  if (!req) {
    return std::unexpected(std::move(req).error());
  }
  return send(operation, *req, errors);
}

std::expected<HttpRequest, Error> Client::sign(std::string_view operation,
                                               const RestRequest& request) const {
  auto req = build(operation, request);
  if (!req) {
    return std::unexpected(std::move(req).error());
  }
  // The endpoint is resolved a second time because build() returns only the request, without the
  // signing region.
  auto region = resolve(service_, config_.region, config_.env);
  sigv4::Scope scope{region ? region->signing_region : config_.region,
                     std::string(service_.signing_name)};
  sigv4::sign(*req, config_.credentials, scope, now(),
              {.s3 = service_.signing_name == "s3", .payload_hash = {}});
  return req;
}

std::expected<std::string, Error> Client::presign(std::string_view operation,
                                                  const RestRequest& request,
                                                  std::chrono::seconds expires) const {
  auto req = build(operation, request);
  if (!req) {
    return std::unexpected(std::move(req).error());
  }
  auto region = resolve(service_, config_.region, config_.env);
  sigv4::Scope scope{region ? region->signing_region : config_.region,
                     std::string(service_.signing_name)};
  // The request is moved into the signer, since only the resulting URL is returned.
  return sigv4::presign(std::move(*req), config_.credentials, scope, now(), expires,
                        {.s3 = service_.signing_name == "s3", .payload_hash = {}});
}

}  // namespace nebrix::aws
