#pragma once
// Bounded fan-out for blocking work: each index runs once, on at most `limit` threads.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <functional>
#include <thread>
#include <vector>

namespace nebrix::runtime {

// Runs body(0) … body(n-1) on at most `limit` threads (the caller's among them); returns when
// all have ended. Indexes are taken in order, the next as soon as one finishes.
inline void run_bounded(std::size_t n, std::size_t limit,
                        const std::function<void(std::size_t)>& body) {
  if (n == 0) {
    return;
  }
  std::size_t workers = std::min(n, std::max<std::size_t>(limit, 1));
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i = next++; i < n; i = next++) {
      body(i);
    }
  };
  std::vector<std::jthread> threads;
  threads.reserve(workers - 1);
  for (std::size_t w = 1; w < workers; ++w) {
    threads.emplace_back(work);
  }
  work();
}

}  // namespace nebrix::runtime
