/*
 * Runs one job on the caller and its helpers at once, and raises a helper's failure only after the
 * block owning the threads has ended.
 */
#include "platform/parquet/detail/helpers.hpp"

#include <atomic>
#include <utility>
#include <vector>

#include "platform/parquet/block_pool.hpp"
#include "platform/runtime/thread_guard.hpp"

namespace nebrix::parquet::detail {

void run_with_helpers(std::size_t threads, const std::function<void()>& work,
                      std::atomic<bool>& stop) {
  std::atomic<const char*> thrown{nullptr};
  {
    std::vector<runtime::Thread> pool;
    columnar::BlockPool* blocks = columnar::BlockPool::current();
    // Counts from 1 because the caller works too: 4 gives up to three helpers, 0 or 1 none.
    for (std::size_t t = 1; t < threads; ++t) {
      auto started = runtime::start_thread(
          "parquet-helper", runtime::failed_sentence,
          [&work, blocks] {
            columnar::PoolScope scope(blocks);
            work();
          },
          [&](const char* s) noexcept {
            // The exchange succeeds only while `thrown` is null, so the first failure's sentence
            // is kept.
            const char* none = nullptr;
            (void)thrown.compare_exchange_strong(none, s);
            stop = true;
          });
      if (!started) {
        break;
      }
      pool.push_back(std::move(*started));
    }
    work();
  }
  if (const char* s = thrown.load()) {
    runtime::raise(s);
  }
}

}  // namespace nebrix::parquet::detail
