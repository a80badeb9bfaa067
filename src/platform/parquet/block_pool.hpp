#pragma once
// Large buffers of the columnar model (values, levels, pages) from a pool of blocks mapped
// straight from the system. Freed blocks go back to the pool, which hands them out again to any
// thread, instead of to the freeing thread's malloc arena, which keeps the top of its heap long
// after its buffers go; and a reused block faults no fresh pages in.
//
// `BlockAllocator` is the allocator of the model's containers (`PoolVector`, `PoolString`):
// buffers of at least `pooled_bytes` made on a thread inside a `PoolScope` come from that scope's
// pool, all others from malloc as with std::allocator. A buffer may be freed on any thread, at
// any time, also after its pool is gone.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <string>
#include <vector>

namespace nebrix::columnar {

// Buffers at least this large are big: they carry a small header saying where they came from.
inline constexpr std::size_t pooled_bytes = std::size_t{256} << 10;

namespace pool_detail {
void* allocate_big(std::size_t bytes);
void free_big(void* p, std::size_t bytes) noexcept;
}  // namespace pool_detail

// A pool of mapped blocks. Blocks come in sizes a quarter of a power of two apart (64 KiB
// multiples), so buffers that grow and shrink alike from one unit of work to the next find the
// blocks the last one left. What it maps, in use and free, stays within `limit` bytes, or within
// the most its buffers ever took at once where that is more: a block freed past that goes back
// to the system at once, and free blocks that cannot serve a buffer go back before a new block
// would pass it. Buffers are never refused for the limit: past it they map blocks of their own
// (mmap failing is std::bad_alloc, as for malloc), and the blocks they free are kept from then
// on, so a pool sized too small costs memory it was going to need anyway, not a fresh mapping
// per buffer. The destructor gives every free block back; blocks still in use go back when they
// are freed. Thread-safe.
class BlockPool {
 public:
  struct Stats {
    std::size_t in_use = 0;    // bytes of blocks handed out and not freed yet
    std::size_t idle = 0;      // bytes of free blocks kept for reuse
    std::uint64_t mapped = 0;  // blocks mapped so far
    std::uint64_t reused = 0;  // blocks handed out again
  };

  explicit BlockPool(std::size_t limit);
  ~BlockPool();
  BlockPool(const BlockPool&) = delete;
  BlockPool& operator=(const BlockPool&) = delete;

  Stats stats() const;
  // The pool of the innermost scope on this thread, or nullptr.
  static BlockPool* current();
  // Bytes every pool of the process holds mapped now (in use and free).
  static std::size_t mapped_bytes();

  struct Core;

 private:
  friend void* pool_detail::allocate_big(std::size_t bytes);
  Core* core_;  // shared with the blocks it handed out; freed with the last of them
};

// While it lives, big buffers made on this thread come from `pool` (nullptr: malloc). Threads
// that work for a scoped one take its `BlockPool::current()` into a scope of their own.
class PoolScope {
 public:
  explicit PoolScope(BlockPool* pool);
  ~PoolScope();
  PoolScope(const PoolScope&) = delete;
  PoolScope& operator=(const PoolScope&) = delete;

 private:
  BlockPool* previous_;
};

template <class T>
struct BlockAllocator {
  using value_type = T;
  static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);

  BlockAllocator() noexcept = default;
  template <class U>
  BlockAllocator(const BlockAllocator<U>& /*other*/) noexcept {}  // NOLINT: rebinding

  T* allocate(std::size_t n) {
    if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) {
      throw std::bad_array_new_length();
    }
    const std::size_t bytes = n * sizeof(T);
    if (bytes < pooled_bytes) {
      return static_cast<T*>(::operator new(bytes));
    }
    return static_cast<T*>(pool_detail::allocate_big(bytes));
  }
  void deallocate(T* p, std::size_t n) noexcept {
    const std::size_t bytes = n * sizeof(T);
    if (bytes < pooled_bytes) {
      ::operator delete(p, bytes);
      return;
    }
    pool_detail::free_big(p, bytes);
  }

  template <class U>
  bool operator==(const BlockAllocator<U>& /*other*/) const noexcept {
    return true;
  }
};

template <class T>
using PoolVector = std::vector<T, BlockAllocator<T>>;
using PoolString = std::basic_string<char, std::char_traits<char>, BlockAllocator<char>>;

}  // namespace nebrix::columnar
