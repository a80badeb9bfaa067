#pragma once
// Storage for the buffers that hold a long line or record (a reader's buffer, a decoded value):
// from mapped_from bytes each block is a mapping of its own, unmapped when it is freed, so its
// pages go back to the system at once. From glibc they would come from the arena of the thread
// that grew them, and blocks under its moving mapping threshold stay there once freed. No
// allocator setting of the process changes for it; smaller blocks come from operator new.
// A mapping that fails throws std::bad_alloc, as any failed allocation does.
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>

namespace nebrix::mapped_memory {

inline constexpr std::size_t mapped_from = std::size_t{1} << 20;

// `bytes` of memory (mapped from mapped_from), or std::bad_alloc.
void* get(std::size_t bytes);
// Gives back what get(bytes) returned, with the same `bytes`.
void put(void* p, std::size_t bytes) noexcept;
// Bytes mapped by get() and not yet given back, in the whole process; and the most at once since
// the last reset_peak(). What a long line or record holds is seen here, not in any arena.
std::size_t mapped_now() noexcept;
std::size_t mapped_peak() noexcept;
void reset_peak() noexcept;

template <class T>
struct Allocator {
  using value_type = T;
  Allocator() = default;
  template <class U>
  explicit Allocator(const Allocator<U>& /*other*/) noexcept {}
  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) {
      throw std::bad_alloc();
    }
    return static_cast<T*>(get(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept { put(p, n * sizeof(T)); }
  template <class U>
  bool operator==(const Allocator<U>& /*other*/) const noexcept {
    return true;
  }
};

using String = std::basic_string<char, std::char_traits<char>, Allocator<char>>;

// A fixed run of zeroed bytes from get().
class Bytes {
 public:
  Bytes() = default;
  // Zeroed, as a mapping is, so that what a parse reads past the bytes filled is never
  // uninitialised.
  explicit Bytes(std::size_t size)
      : data_(static_cast<char*>(mapped_memory::get(size))), size_(size) {
    if (size < mapped_from) {
      std::memset(data_, 0, size);
    }
  }
  Bytes(const Bytes&) = delete;
  Bytes& operator=(const Bytes&) = delete;
  Bytes(Bytes&& o) noexcept
      : data_(std::exchange(o.data_, nullptr)), size_(std::exchange(o.size_, 0)) {}
  Bytes& operator=(Bytes&& o) noexcept {
    if (this != &o) {
      reset();
      data_ = std::exchange(o.data_, nullptr);
      size_ = std::exchange(o.size_, 0);
    }
    return *this;
  }
  ~Bytes() { reset(); }
  char* get() const { return data_; }
  std::size_t size() const { return size_; }
  explicit operator bool() const { return data_ != nullptr; }
  void reset() noexcept {
    if (data_ != nullptr) {
      mapped_memory::put(data_, size_);
      data_ = nullptr;
      size_ = 0;
    }
  }

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace nebrix::mapped_memory
