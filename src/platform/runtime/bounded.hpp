#pragma once
// Bounded fan-out for blocking work: each index runs once, on at most `limit` threads.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <functional>
#include <vector>

#include "platform/runtime/thread_guard.hpp"

namespace nebrix::runtime {

// Runs body(0) … body(n-1) on at most `limit` threads (the caller's among them); returns when
// all have ended. Indexes are taken in order, the next as soon as one finishes; a thread that
// does not start leaves its share to the others. A body that throws stops the rest from taking
// more, and the call then ends as raise() does with its sentence.
inline void run_bounded(std::size_t n, std::size_t limit,
                        const std::function<void(std::size_t)>& body) {
  if (n == 0) {
    return;
  }
  std::size_t workers = std::min(n, std::max<std::size_t>(limit, 1));
  std::atomic<std::size_t> next{0};
  std::atomic<const char*> failure{nullptr};
  auto work = [&] {
    for (std::size_t i = next++; i < n && failure.load() == nullptr; i = next++) {
      body(i);
    }
  };
  auto fail = [&failure](const char* s) noexcept {
    const char* none = nullptr;
    (void)failure.compare_exchange_strong(none, s);
  };
  {
    std::vector<Thread> threads;
    threads.reserve(workers - 1);
    for (std::size_t w = 1; w < workers; ++w) {
      auto started = start_thread("bounded", failed_sentence, work, fail);
      if (!started) {
        break;
      }
      threads.push_back(std::move(*started));
    }
    if (const char* f = run_here("bounded", failed_sentence, work)) {
      fail(f);
    }
  }
  if (const char* f = failure.load()) {
    raise(f);
  }
}

}  // namespace nebrix::runtime
