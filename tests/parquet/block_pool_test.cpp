// The pool of mapped blocks behind the columnar model's large buffers: blocks freed on one thread
// serve buffers made on another, the pool keeps what it maps within its limit (or what its
// buffers took at once), never refuses a buffer, and gives every block back once it and its
// buffers are gone.
#include "platform/parquet/block_pool.hpp"

#include <cstdint>
#include <numeric>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace nebrix::parquet_test {
namespace {

using columnar::BlockPool;
using columnar::PoolScope;
using columnar::PoolString;
using columnar::PoolVector;

constexpr std::size_t mib = std::size_t{1} << 20;

// A buffer of `bytes` holding a pattern of its own, so a block handed out twice would show.
PoolVector<std::uint64_t> filled(std::size_t bytes, std::uint64_t seed) {
  PoolVector<std::uint64_t> v(bytes / 8);
  std::iota(v.begin(), v.end(), seed);
  return v;
}

bool intact(const PoolVector<std::uint64_t>& v, std::uint64_t seed) {
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] != seed + i) {
      return false;
    }
  }
  return true;
}

TEST(BlockPool, FreedBlocksServeLaterBuffersOnAnyThread) {
  ASSERT_EQ(BlockPool::mapped_bytes(), 0U);
  {
    BlockPool pool(64 * mib);
    {
      PoolScope scope(&pool);
      {
        auto first = filled(8 * mib, 1);
      }
      EXPECT_EQ(pool.stats().mapped, 1U);
      EXPECT_GT(pool.stats().idle, 8 * mib);
      // The same size on another thread, and a little smaller here, take the block back.
      std::jthread([&] {
        PoolScope other(&pool);
        auto again = filled(8 * mib, 2);
        EXPECT_TRUE(intact(again, 2));
      }).join();
      {
        auto smaller = filled(6 * mib, 3);
      }
      EXPECT_EQ(pool.stats().mapped, 1U);
      EXPECT_EQ(pool.stats().reused, 2U);
      // A buffer much smaller than any free block maps its own.
      {
        auto small = filled(mib, 4);
      }
      EXPECT_EQ(pool.stats().mapped, 2U);
      // Buffers under the pooled size, and big ones made outside any scope, are malloc's.
      {
        PoolVector<char> tiny(1000);
        PoolScope none(nullptr);
        auto outside = filled(8 * mib, 5);
        EXPECT_EQ(BlockPool::current(), nullptr);
      }
      EXPECT_EQ(BlockPool::current(), &pool);
      EXPECT_EQ(pool.stats().mapped, 2U);
      EXPECT_EQ(pool.stats().in_use, 0U);
    }
    // Threads making and freeing buffers of many sizes at once each get blocks of their own.
    std::vector<std::jthread> threads;
    std::atomic<int> broken{0};
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&, t] {
        PoolScope scope(&pool);
        for (int k = 0; k < 40; ++k) {
          const auto seed = static_cast<std::uint64_t>(t * 1000 + k);
          auto a = filled((1 + (t + k) % 5) * mib / 2, seed);
          auto b = filled(mib / 4 + static_cast<std::size_t>(k) * 4096, seed + 7);
          broken += intact(a, seed) && intact(b, seed + 7) ? 0 : 1;
        }
      });
    }
    threads.clear();
    EXPECT_EQ(broken.load(), 0);
    EXPECT_GT(pool.stats().reused, 100U);
    EXPECT_EQ(pool.stats().in_use, 0U);
  }
  EXPECT_EQ(BlockPool::mapped_bytes(), 0U);
}

TEST(BlockPool, KeepsWithinItsLimitAndNeverRefusesABuffer) {
  BlockPool pool(16 * mib);
  PoolScope scope(&pool);
  {
    auto big = filled(12 * mib, 1);
  }
  const std::size_t one_big = pool.stats().idle;
  EXPECT_GT(one_big, 12 * mib);
  EXPECT_LE(one_big, 16 * mib);
  // A buffer the free block cannot serve: the block goes back rather than pass the limit.
  {
    auto other = filled(3 * mib, 2);
    EXPECT_EQ(pool.stats().idle, 0U);
    EXPECT_LE(BlockPool::mapped_bytes(), 16 * mib);
  }
  // Past the limit buffers still come, each on a block of its own...
  {
    std::vector<PoolVector<std::uint64_t>> many;
    for (std::uint64_t k = 0; k < 4; ++k) {
      many.push_back(filled(12 * mib, k));
    }
    EXPECT_GT(pool.stats().in_use, 48 * mib);
    for (std::uint64_t k = 0; k < 4; ++k) {
      EXPECT_TRUE(intact(many[k], k));
    }
  }
  // ...and the blocks they free are kept for as many at once again, not mapped anew.
  const auto mapped = pool.stats().mapped;
  EXPECT_GT(pool.stats().idle, 48 * mib);
  {
    std::vector<PoolVector<std::uint64_t>> again;
    for (std::uint64_t k = 0; k < 4; ++k) {
      again.push_back(filled(12 * mib, k));
    }
  }
  EXPECT_EQ(pool.stats().mapped, mapped);
}

TEST(BlockPool, GivesEveryBlockBackOnceItAndItsBuffersAreGone) {
  ASSERT_EQ(BlockPool::mapped_bytes(), 0U);
  std::optional<PoolString> kept;
  {
    BlockPool pool(64 * mib);
    PoolScope scope(&pool);
    {
      auto freed = filled(16 * mib, 1);
    }
    kept.emplace(3 * mib, 'k');
    EXPECT_GT(BlockPool::mapped_bytes(), 19 * mib);
  }
  // The pool went with its free block; the buffer still held keeps its block, intact.
  EXPECT_GT(BlockPool::mapped_bytes(), 3 * mib);
  EXPECT_LT(BlockPool::mapped_bytes(), 4 * mib);
  EXPECT_EQ(kept->find_first_not_of('k'), PoolString::npos);
  kept->append(std::size_t{mib}, 'x');  // grows outside any scope: from malloc
  EXPECT_EQ(BlockPool::mapped_bytes(), 0U);
  kept.reset();
  EXPECT_EQ(BlockPool::mapped_bytes(), 0U);
}

}  // namespace
}  // namespace nebrix::parquet_test
