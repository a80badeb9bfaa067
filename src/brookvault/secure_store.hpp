#pragma once
// The application key and the sealed envelopes the page keeps its secrets in.
#include <mutex>

namespace nebrix::secure_store {

// Managed state: the lazily loaded application key.
struct SecureStoreState {
  std::mutex mu;  // guards the loaded key
};

}  // namespace nebrix::secure_store
