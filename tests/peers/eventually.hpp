#pragma once
// Polls a condition that a healthy run reaches soon; the limit only keeps a broken build from
// hanging the suite, so it is far past what a loaded machine needs.
#include <chrono>
#include <thread>

namespace nebrix::test_peers {

template <class Done>
bool eventually(Done done, std::chrono::milliseconds limit = std::chrono::minutes(2)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) {
      return done();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace nebrix::test_peers
