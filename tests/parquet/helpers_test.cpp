// The reader's and writer's helper threads: each runs the work once in the caller's block pool,
// and one that throws stops the others and ends the call with its sentence once all are joined.
#include "platform/parquet/detail/helpers.hpp"

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/parquet/block_pool.hpp"
#include "platform/runtime/thread_guard.hpp"

namespace nebrix::parquet_test {
namespace {

using parquet::detail::run_with_helpers;

// The count of 4 includes the calling thread, so four entries are expected from three helpers plus
// the caller.
TEST(ParquetHelpers, EachThreadRunsTheWorkOnceInTheCallersPool) {
  columnar::BlockPool pool(std::size_t{64} << 20);
  // Makes the pool current on this thread only for the scope's lifetime; the pointers gathered
  // below show whether the helpers see the same one.
  columnar::PoolScope scope(&pool);
  std::mutex mu;
  std::vector<columnar::BlockPool*> seen;
  std::vector<std::thread::id> threads;
  std::atomic<bool> unused{false};
  run_with_helpers(
      4,
      [&] {
        // The work runs on several threads at once, so both vectors may grow only under the lock.
        std::lock_guard lock(mu);
        seen.push_back(columnar::BlockPool::current());
        threads.push_back(std::this_thread::get_id());
      },
      unused);
  ASSERT_EQ(seen.size(), 4U);
  for (auto* p : seen) {
    EXPECT_EQ(p, &pool);
  }
  // std::unique drops only adjacent equals, hence the sort; ids A, B, B, C would end one short and
  // fail the check.
  std::sort(threads.begin(), threads.end());
  EXPECT_EQ(std::unique(threads.begin(), threads.end()), threads.end());
}

TEST(ParquetHelpers, AHelperThatThrowsStopsTheOthersAndEndsTheCallWithItsSentence) {
  const std::vector<std::pair<std::function<void()>, std::string>> cases = {
      {[] { throw std::bad_alloc(); }, runtime::no_memory_sentence},
      {[] { throw std::logic_error("broken"); }, runtime::failed_sentence},
  };
  for (const auto& [thrower, want] : cases) {
    SCOPED_TRACE(want);
    const auto caller = std::this_thread::get_id();
    std::atomic<bool> stopped{false};
    std::atomic<bool> caller_done{false};
    std::string got;
    try {
      run_with_helpers(
          3,
          [&] {
            // Both helpers throw while the caller never does, so the exception caught below must
            // have been carried over from a helper.
            if (std::this_thread::get_id() != caller) {
              thrower();
            }
            // The caller's share goes on until a helper's throw stops it.
            while (!stopped.load()) {
              std::this_thread::yield();
            }
            // Reached only once the loop has seen the flag, so a true value after the call proves
            // the caller's share ended normally.
            caller_done = true;
          },
          stopped);
    } catch (const std::bad_alloc&) {
      // The what() text of bad_alloc varies by library, so the type alone stands for the sentence.
      got = runtime::no_memory_sentence;
    } catch (const std::exception& e) {
      got = e.what();
    }
    EXPECT_EQ(got, want);
    EXPECT_TRUE(stopped.load());
    EXPECT_TRUE(caller_done.load());
  }
}

TEST(ParquetHelpers, OneThreadRunsTheWorkOnTheCaller) {
  const auto caller = std::this_thread::get_id();
  // A plain int suffices because no second thread may touch it.
  int calls = 0;
  std::atomic<bool> unused{false};
  run_with_helpers(
      1,
      [&] {
        EXPECT_EQ(std::this_thread::get_id(), caller);
        ++calls;
      },
      unused);
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace nebrix::parquet_test
