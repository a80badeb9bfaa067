#include "brookvault/allocator_policy.hpp"

#include <malloc.h>

namespace nebrix::allocator_policy {

void apply() {
  // Setting either turns glibc's moving thresholds off. Trimming at twice the mapping size
  // is the ratio glibc itself keeps between them.
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(mapped_from));
  mallopt(M_TRIM_THRESHOLD, static_cast<int>(2 * mapped_from));
}

void released(std::size_t bytes) {
  if (worth_trimming(bytes)) {
    malloc_trim(0);
  }
}

}  // namespace nebrix::allocator_policy
