// Builds without the platform HTTP client get a transport that refuses every request.
#include "platform/aws/transport.hpp"

namespace nebrix::aws {

namespace {

class NoTransport final : public Transport {
 public:
  std::expected<HttpResponse, TransportError> send(const HttpRequest&) override {
    return std::unexpected(TransportError{"no HTTP client in this build", false});
  }
};

}  // namespace

std::shared_ptr<Transport> default_transport() {
  static const std::shared_ptr<Transport> shared = std::make_shared<NoTransport>();
  return shared;
}

}  // namespace nebrix::aws
