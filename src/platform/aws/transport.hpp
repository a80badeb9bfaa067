#pragma once
// The request and answer the AWS layer signs and sends, and the seam it sends them through.
//
// `HttpRequest::path` is the path as it goes on the wire (already percent-encoded); query pairs
// are kept decoded and encoded by the SigV4 rules when the URL is written, so no caller text can
// add a parameter or a path segment of its own.
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nebrix::aws {

using Pairs = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";
  std::string scheme = "https";
  std::string host;         // name or address, no port
  std::optional<int> port;  // absent: the scheme's default
  std::string path = "/";   // wire form
  Pairs query;              // decoded
  Pairs headers;            // as sent; Host is derived and never listed here
  std::string body;
  std::chrono::milliseconds timeout{std::chrono::seconds(60)};

  // "host" or "host:port" when the port is not the scheme's default.
  std::string host_header() const;
  // scheme://host[:port]path[?query], the query encoded in order.
  std::string url() const;
  // The first header of that name (case-insensitive), or null.
  const std::string* header(std::string_view name) const;
  void set_header(std::string_view name, std::string value);
  void remove_header(std::string_view name);
};

struct HttpResponse {
  int status = 0;
  Pairs headers;  // names lower-case
  std::string body;

  const std::string* header(std::string_view name) const;
};

// A request that got no HTTP answer: the transport's description with its causes.
struct TransportError {
  std::string description;
  bool timed_out = false;
};

// Sends one request and reads the whole answer. Implementations are safe to call from many
// threads at once.
class Transport {
 public:
  virtual ~Transport() = default;
  virtual std::expected<HttpResponse, TransportError> send(const HttpRequest& request) = 0;
};

// The one process-wide transport (one connection pool for every configuration).
std::shared_ptr<Transport> default_transport();

}  // namespace nebrix::aws
