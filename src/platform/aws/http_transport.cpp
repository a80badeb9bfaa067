// The default transport: the platform HTTP client, one connection cache per thread.
#include "platform/aws/transport.hpp"
#include "platform/http/client.hpp"

namespace nebrix::aws {

namespace {

class HttpTransport final : public Transport {
 public:
  std::expected<HttpResponse, TransportError> send(const HttpRequest& request) override {
    http::Request r;
    r.method = request.method;
    r.url = request.url();
    r.headers = request.headers;
    r.body = request.body;
    r.total_timeout = request.timeout;
    // A redirect would carry the signature to another address; AWS answers 301/307 with an
    // error body that names the right region instead.
    r.follow_redirects = false;
    auto response = http::perform(r);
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
