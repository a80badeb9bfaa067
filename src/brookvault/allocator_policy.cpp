#include "brookvault/allocator_policy.hpp"

#include <malloc.h>

namespace nebrix::allocator_policy {

void apply() {
  // Setting either turns glibc's moving thresholds off. Trimming at twice the mapping size
  // is the ratio glibc itself keeps between them. Called once at start-up, before any thread.
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(mapped_from));      // NOLINT(concurrency-mt-unsafe)
  mallopt(M_TRIM_THRESHOLD, static_cast<int>(2 * mapped_from));  // NOLINT(concurrency-mt-unsafe)
}

void released(std::size_t bytes) {
  if (worth_trimming(bytes)) {
    malloc_trim(0);
  }
}

}  // namespace nebrix::allocator_policy
