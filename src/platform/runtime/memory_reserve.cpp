#include "platform/runtime/memory_reserve.hpp"

#include <atomic>
#include <new>

#include <sys/mman.h>

namespace nebrix::runtime {

namespace {

// Mapped, not taken from the allocator: unmapped, it is address space any arena can use, and
// while held its pages are never touched, so it costs no resident memory.
std::atomic<void*> reserve{nullptr};

void* map_reserve() noexcept {
  void* p = ::mmap(nullptr, memory_reserve_bytes, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

}  // namespace

namespace detail {

void out_of_memory() {
  if (void* held = reserve.exchange(nullptr)) {
    ::munmap(held, memory_reserve_bytes);
  }
  // The allocation still fails: its operation ends, and what it unwinds has the room.
  throw std::bad_alloc();
}

}  // namespace detail

void keep_memory_reserve() noexcept {
  refill_memory_reserve();
  std::set_new_handler(&detail::out_of_memory);
}

void refill_memory_reserve() noexcept {
  if (reserve.load(std::memory_order_relaxed) != nullptr) {
    return;
  }
  void* fresh = map_reserve();
  if (fresh == nullptr) {
    return;
  }
  void* none = nullptr;
  if (!reserve.compare_exchange_strong(none, fresh)) {
    ::munmap(fresh, memory_reserve_bytes);
  }
}

bool memory_reserve_held() noexcept { return reserve.load() != nullptr; }

}  // namespace nebrix::runtime
