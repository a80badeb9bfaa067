// The shared line budget: what is held at once stays within it, a request larger than the whole
// budget goes alone, and every request gets through in the order asked.
#include "brookvault/line_budget.hpp"

#include <atomic>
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

TEST(LineBudget, AGrantGivesBackOnceWhenMovedOrReset) {
  Budget budget(100);
  auto a = budget.take(60);
  auto b = std::move(a);
  EXPECT_FALSE(a);
  EXPECT_EQ(budget.held(), 60u);
  b.reset();
  b.reset();
  EXPECT_EQ(budget.held(), 0u);
  auto c = budget.take(100);
  c = budget.take(0);  // the first is given back when replaced
  EXPECT_EQ(budget.held(), 0u);
}

}  // namespace
}  // namespace nebrix
