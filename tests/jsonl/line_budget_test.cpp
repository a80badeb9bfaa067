// The shared line budget: what is held at once stays within it, a request larger than the whole
// budget goes alone, and every request gets through in the order asked.
#include "brookvault/line_budget.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace nebrix {
namespace {

using line_budget::Budget;

TEST(LineBudget, ManyWorkersHoldNoMoreThanTheBudgetAndAnOversizedRequestGoesAlone) {
  Budget budget(100);
  std::atomic<int> overlapped_big{0};
  std::atomic<int> done{0};
  std::vector<std::jthread> workers;
  for (int t = 0; t < 32; ++t) {
    workers.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        // Every seventh worker now and then asks for more than the whole budget.
        const std::uint64_t want = (t % 7 == 0 && i % 50 == 0) ? 250 : 30;
        auto grant = budget.take(want);
        EXPECT_EQ(grant.bytes(), want);
        if (want > 100 && budget.held() != want) {
          ++overlapped_big;
        }
        std::this_thread::yield();
      }
      ++done;
    });
  }
  workers.clear();
  EXPECT_EQ(done, 32);
  EXPECT_EQ(overlapped_big, 0);
  EXPECT_EQ(budget.peak(), 250u);
  EXPECT_EQ(budget.held(), 0u);
}

// The share for lines read ahead is taken at once or not at all, and what it holds keeps no
// take() waiting: a reader holding it may wait for an export's budget while the reader whose turn
// it is still gets its line (were it counted in the budget, the two could wait for each other).
TEST(LineBudget, TheShareReadAheadNeverWaitsAndKeepsNoTakeWaiting_Issue68) {
  Budget budget(100);
  auto ahead = budget.try_ahead(50);
  ASSERT_TRUE(ahead);
  EXPECT_FALSE(budget.try_ahead(1));  // the share is half the total, and full
  auto turn = budget.take(100);       // served at once, beside the share
  EXPECT_EQ(turn.bytes(), 100u);
  EXPECT_EQ(budget.held(), 100u);
  EXPECT_FALSE(budget.try_ahead(1));
  ahead.reset();
  auto again = std::move(ahead);
  EXPECT_FALSE(again);
  again = budget.try_ahead(50);  // given back to its own share, once
  EXPECT_TRUE(again);
  again.reset();
  EXPECT_EQ(budget.held(), 100u);
  EXPECT_EQ(budget.ahead_peak(), 50u);
  EXPECT_EQ(budget.peak(), 100u);
}

TEST(LineBudget, AGrantGivesBackOnceWhenMovedOrReset) {
  Budget budget(100);
  auto a = budget.take(60);
  auto b = std::move(a);
  EXPECT_FALSE(a);  // NOLINT(bugprone-use-after-move): a moved-from grant holds nothing
  EXPECT_EQ(budget.held(), 60u);
  b.reset();
  b.reset();
  EXPECT_EQ(budget.held(), 0u);
  auto c = budget.take(100);
  c = budget.take(0);  // the first is given back when replaced
  EXPECT_EQ(budget.held(), 0u);
}

// A reader's wait for room ends with its cancel, a flag raised without waking the budget (as a
// filter's cancel command does), while the budget stays full; the reader asked after it is then
// served as if it had never asked. Should either wait on, it is stopped after a minute so that
// the test ends.
TEST(LineBudget, AWaitEndsWithItsStopAndThoseAfterItAreStillServed_Issue68) {
  Budget budget(100);
  auto full = std::make_optional(budget.take(100));
  std::mutex mu;
  std::condition_variable cv;
  std::atomic<bool> stop_first{false};
  std::atomic<bool> stop_second{false};
  std::optional<bool> first_got;
  std::optional<std::uint64_t> second_got;
  auto wait_for_waiters = [&](std::uint64_t n) {
    while (budget.waiting() < n) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  std::jthread first([&] {
    const auto g = budget.take(50, &stop_first);
    const std::scoped_lock lock(mu);
    first_got = static_cast<bool>(g);
    cv.notify_all();
  });
  wait_for_waiters(1);
  std::jthread second([&] {
    const auto g = budget.take(30, &stop_second);
    const std::scoped_lock lock(mu);
    second_got = g.bytes();
    cv.notify_all();
  });
  wait_for_waiters(2);
  stop_first = true;
  {
    std::unique_lock lock(mu);
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return first_got.has_value(); }))
        << "the stopped reader went on waiting";
  }
  full.reset();
  {
    std::unique_lock lock(mu);
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return second_got.has_value(); }))
        << "the reader after a stopped one was never served";
  }
  stop_second = true;
  first.join();
  second.join();
  EXPECT_EQ(first_got, std::optional(false));
  EXPECT_EQ(second_got, std::optional<std::uint64_t>(30));
  EXPECT_EQ(budget.held(), 0u);
  EXPECT_EQ(budget.waiting(), 0u);
}

}  // namespace
}  // namespace nebrix
