// The default transport: the platform HTTP client, one connection cache per thread.
#include "platform/aws/http_transport.hpp"

namespace nebrix::aws {

http::Request to_http(const HttpRequest& request) {
  http::Request r;
  r.method = request.method;
  r.url = request.url();
  r.headers = request.headers;
  r.body = request.body;
  r.total_timeout = request.timeout;
  // AWS answers a wrong region with 301/307 and an error body naming the right one; following
  // it would send the signature to another address.
  r.follow_redirects = false;
  return r;
}

namespace {

class HttpTransport final : public Transport {
 public:
  std::expected<HttpResponse, TransportError> send(const HttpRequest& request) override {
    auto response = http::perform(to_http(request));
    if (!response) {
      return std::unexpected(
          TransportError{http::to_string(response.error()), response.error().timed_out});
    }
    HttpResponse out;
    out.status = response->status;
    out.headers = std::move(response->headers);
    out.body = std::move(response->body);
    return out;
  }
};

}  // namespace

std::shared_ptr<Transport> default_transport() {
  static const std::shared_ptr<Transport> shared = std::make_shared<HttpTransport>();
  return shared;
}

}  // namespace nebrix::aws
