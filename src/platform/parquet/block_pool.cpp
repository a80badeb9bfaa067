#include "platform/parquet/block_pool.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>
#include <utility>

#include <sys/mman.h>

namespace nebrix::columnar {

namespace {

// Before each big buffer: where it came from. 64 bytes keep the buffer aligned to them.
struct Head {
  BlockPool::Core* core = nullptr;  // nullptr: malloc
  std::size_t block = 0;            // bytes mapped (or allocated), the head included
  std::size_t size_class = 0;       // into `class_sizes`, or `no_class`
};
constexpr std::size_t head_bytes = 64;
static_assert(sizeof(Head) <= head_bytes);

constexpr std::size_t granule = std::size_t{64} << 10;
constexpr std::size_t classes = 73;  // up to 64 GiB; larger blocks are mapped for themselves
constexpr std::size_t no_class = classes;
// A free block serves a buffer of up to this many classes smaller (down to 60 % of its size).
constexpr std::size_t reach = 3;

const std::array<std::size_t, classes>& class_sizes() {
  static const std::array<std::size_t, classes> sizes = [] {
    std::array<std::size_t, classes> s{};
    for (std::size_t k = 0; k < classes; ++k) {
      const double exact =
          static_cast<double>(pooled_bytes) * std::exp2(static_cast<double>(k) / 4.0);
      s[k] = static_cast<std::size_t>(std::ceil(exact / granule)) * granule;
    }
    return s;
  }();
  return sizes;
}

std::size_t class_of(std::size_t bytes) {
  const auto& s = class_sizes();
  return static_cast<std::size_t>(std::lower_bound(s.begin(), s.end(), bytes) - s.begin());
}

std::atomic<std::size_t> mapped_total{0};

Head* map_block(std::size_t bytes) {
  void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) {
    throw std::bad_alloc();
  }
  mapped_total += bytes;
  return static_cast<Head*>(p);
}

void unmap_block(Head* head) noexcept {
  const std::size_t bytes = head->block;
  ::munmap(head, bytes);
  mapped_total -= bytes;
}

thread_local BlockPool* scoped = nullptr;

}  // namespace

struct BlockPool::Core {
  explicit Core(std::size_t bytes) : limit(bytes) { idle.reserve(256); }

  const std::size_t limit;
  std::mutex mu;  // guards idle, idle_bytes, most_in_use, stats, open
  // Few (a limit of some hundred MiB over blocks of MiB), so searched whole.
  std::vector<Head*> idle{};
  std::size_t idle_bytes = 0;
  std::size_t most_in_use = 0;
  Stats stats{};
  bool open = true;
  // The owner's and one per block handed out; the last to go frees the core.
  std::atomic<std::size_t> refs{1};

  void release() noexcept {
    if (refs.fetch_sub(1) == 1) {
      delete this;
    }
  }

  // The idle block of the smallest class that serves `size_class`, taken out. Call with `mu`.
  Head* reuse(std::size_t size_class) {
    std::size_t best = idle.size();
    for (std::size_t i = 0; i < idle.size(); ++i) {
      const std::size_t c = idle[i]->size_class;
      if (c >= size_class && c <= size_class + reach &&
          (best == idle.size() || c < idle[best]->size_class)) {
        best = i;
      }
    }
    if (best == idle.size()) {
      return nullptr;
    }
    Head* head = idle[best];
    idle[best] = idle.back();
    idle.pop_back();
    idle_bytes -= head->block;
    return head;
  }

  // What the pool may hold mapped: its limit, or the most its buffers ever took at once when
  // they took more, so buffers past the limit still find blocks to reuse. Call with `mu`.
  std::size_t room() const { return std::max(limit, most_in_use); }

  // The largest idle block, taken out, while a new block of `bytes` would pass `room`.
  // Call with `mu`.
  Head* make_room(std::size_t bytes) {
    const std::size_t after = stats.in_use + bytes;
    if (idle.empty() || after + idle_bytes <= std::max(room(), after)) {
      return nullptr;
    }
    std::size_t largest = 0;
    for (std::size_t i = 1; i < idle.size(); ++i) {
      if (idle[i]->block > idle[largest]->block) {
        largest = i;
      }
    }
    Head* head = idle[largest];
    idle[largest] = idle.back();
    idle.pop_back();
    idle_bytes -= head->block;
    return head;
  }

  void* take(std::size_t bytes) {
    const std::size_t k = class_of(bytes);
    const std::size_t block =
        k < classes ? class_sizes()[k] : (bytes + granule - 1) / granule * granule;
    refs.fetch_add(1);
    Head* head = nullptr;
    for (;;) {
      Head* spare = nullptr;
      {
        std::lock_guard lock(mu);
        head = k < classes ? reuse(k) : nullptr;
        if (head != nullptr) {
          ++stats.reused;
          stats.in_use += head->block;
          most_in_use = std::max(most_in_use, stats.in_use);
          break;
        }
        spare = make_room(block);
      }
      if (spare == nullptr) {
        break;
      }
      // Idle blocks that cannot serve this buffer go, so the pool maps no more than its limit.
      unmap_block(spare);
    }
    if (head == nullptr) {
      try {
        head = map_block(block);
      } catch (...) {
        release();
        throw;
      }
      *head = Head{this, block, k < classes ? k : no_class};
      std::lock_guard lock(mu);
      ++stats.mapped;
      stats.in_use += block;
      most_in_use = std::max(most_in_use, stats.in_use);
    }
    return reinterpret_cast<char*>(head) + head_bytes;
  }

  void give_back(Head* head) noexcept {
    bool kept = false;
    {
      std::lock_guard lock(mu);
      stats.in_use -= head->block;
      if (open && head->size_class < classes && stats.in_use + idle_bytes + head->block <= room()) {
        try {
          idle.push_back(head);
          idle_bytes += head->block;
          kept = true;
        } catch (...) {
          kept = false;
        }
      }
    }
    if (!kept) {
      unmap_block(head);
    }
    release();
  }
};

BlockPool::BlockPool(std::size_t limit) : core_(new Core(limit)) {}

BlockPool::~BlockPool() {
  std::vector<Head*> idle;
  {
    std::lock_guard lock(core_->mu);
    core_->open = false;
    idle = std::exchange(core_->idle, {});
    core_->idle_bytes = 0;
  }
  for (Head* head : idle) {
    unmap_block(head);
  }
  core_->release();
}

BlockPool::Stats BlockPool::stats() const {
  std::lock_guard lock(core_->mu);
  Stats s = core_->stats;
  s.idle = core_->idle_bytes;
  return s;
}

BlockPool* BlockPool::current() { return scoped; }

std::size_t BlockPool::mapped_bytes() { return mapped_total.load(); }

PoolScope::PoolScope(BlockPool* pool) : previous_(std::exchange(scoped, pool)) {}
PoolScope::~PoolScope() { scoped = previous_; }

namespace pool_detail {

void* allocate_big(std::size_t bytes) {
  if (bytes > std::numeric_limits<std::size_t>::max() - head_bytes - granule) {
    throw std::bad_array_new_length();
  }
  BlockPool* pool = scoped;
  if (pool == nullptr) {
    auto* head = static_cast<Head*>(::operator new(bytes + head_bytes));
    *head = Head{nullptr, bytes + head_bytes, no_class};
    return reinterpret_cast<char*>(head) + head_bytes;
  }
  return pool->core_->take(bytes + head_bytes);
}

void free_big(void* p, std::size_t /*bytes*/) noexcept {
  if (p == nullptr) {
    return;
  }
  auto* head = reinterpret_cast<Head*>(static_cast<char*>(p) - head_bytes);
  if (head->core == nullptr) {
    ::operator delete(head, head->block);
    return;
  }
  head->core->give_back(head);
}

}  // namespace pool_detail

}  // namespace nebrix::columnar
