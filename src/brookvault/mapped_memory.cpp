/*
 * Hands out and takes back memory, from operator new below mapped_from and by mmap from there on,
 * and counts only the mapped bytes in two process-wide atomics.
 */
#include "brookvault/mapped_memory.hpp"

#include <atomic>

#include <sys/mman.h>

namespace nebrix::mapped_memory {

namespace {
std::atomic<std::size_t> now{0};
std::atomic<std::size_t> peak{0};
}  // namespace

std::size_t mapped_now() noexcept { return now.load(std::memory_order_relaxed); }
std::size_t mapped_peak() noexcept { return peak.load(std::memory_order_relaxed); }
void reset_peak() noexcept { peak.store(mapped_now(), std::memory_order_relaxed); }

void* get(std::size_t bytes) {
  if (bytes < mapped_from) {
    return ::operator new(bytes == 0 ? 1 : bytes);
  }
  void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) {
    throw std::bad_alloc();
  }
  const std::size_t held = now.fetch_add(bytes, std::memory_order_relaxed) + bytes;
  std::size_t seen = peak.load(std::memory_order_relaxed);
  // A failed exchange reloads `seen`, so this ends once `held` is stored or another thread's peak
  // is as high.
  while (held > seen && !peak.compare_exchange_weak(seen, held, std::memory_order_relaxed)) {
  }
  return p;
}

void put(void* p, std::size_t bytes) noexcept {
  if (p == nullptr) {
    return;
  }
  // The size alone picks the way back, so a different one could hand a mapping to operator delete.
  if (bytes < mapped_from) {
    ::operator delete(p);
    return;
  }
  ::munmap(p, bytes);
  now.fetch_sub(bytes, std::memory_order_relaxed);
}

}  // namespace nebrix::mapped_memory
