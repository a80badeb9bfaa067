#pragma once
// The single Cloudflare R2 connection.
#include <memory>
#include <mutex>

namespace nebrix::r2_service {

struct R2Service;

// Managed state: the optional single R2 connection.
struct R2State {
  std::mutex mu;  // guards service
  std::shared_ptr<R2Service> service;
};

}  // namespace nebrix::r2_service
