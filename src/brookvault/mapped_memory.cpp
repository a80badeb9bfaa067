#include "brookvault/mapped_memory.hpp"

#include <sys/mman.h>

namespace nebrix::mapped_memory {

void* get(std::size_t bytes) {
  if (bytes < mapped_from) {
    return ::operator new(bytes == 0 ? 1 : bytes);
  }
  void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) {
    throw std::bad_alloc();
  }
  return p;
}

void put(void* p, std::size_t bytes) noexcept {
  if (p == nullptr) {
    return;
  }
  if (bytes < mapped_from) {
    ::operator delete(p);
    return;
  }
  ::munmap(p, bytes);
}

}  // namespace nebrix::mapped_memory
