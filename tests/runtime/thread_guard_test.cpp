/*
 * Runs bodies that throw on started threads, side work, a bounded fan-out, a pool and a thread
 * with a chosen stack size, and checks where each failure ends up. Started threads hand a fixed
 * sentence to a callback, Beside and run_on_stack return one, while Later and run_bounded raise an
 * exception on the caller. A throwing pool job leaves the other jobs running. Results written by
 * another thread are read after a join or a returning call, so plain variables suffice for them.
 */
#include "platform/runtime/thread_guard.hpp"

#include <atomic>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/runtime/bounded.hpp"
#include "platform/runtime/pool.hpp"

namespace nebrix::runtime {
namespace {

// Counts the holders alive, as a worker slot or a budget share would be held by a body.
struct Token {
  explicit Token(std::atomic<int>& count) : live(&count) { ++count; }
  Token(const Token& o) : live(o.live) {
    // Throws before counting: a constructor that throws gets no destructor call, so an earlier
    // increment would never be undone.
    if (o.throw_on_copy) {
      throw std::bad_alloc();
    }
    ++*live;
  }
  // The source is left with null, so its destructor skips the decrement and a move keeps the count
  // unchanged.
  Token(Token&& o) noexcept
      : live(std::exchange(o.live, nullptr)), throw_on_copy(o.throw_on_copy) {}
  Token& operator=(const Token&) = delete;
  Token& operator=(Token&&) = delete;
  ~Token() {
    if (live != nullptr) {
      --*live;
    }
  }
  std::atomic<int>* live;
  bool throw_on_copy = false;
};

TEST(ThreadGuard, AThrowEndsItsOperationWithItsSentenceAndGivesBackWhatTheBodyHeld_Issue68) {
  const struct {
    const char* what;
    std::function<void()> body;
    const char* sentence;
  } cases[] = {
      {"ends well", [] {}, nullptr},
      {"bad_alloc", [] { throw std::bad_alloc(); }, no_memory_sentence},
      {"std::exception", [] { throw std::runtime_error("x"); }, "the run failed"},
      {"not an exception", [] { throw 42; }, "the run failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::atomic<int> live{0};
    const char* failure = nullptr;
    int failures = 0;
    {
      // The Token moves into the body, so the later check for zero holders shows that the body was
      // destroyed as well as run.
      auto started = start_thread(
          "guard-test", "the run failed", [token = Token(live), &c] { c.body(); },
          [&](const char* s) noexcept {
            failure = s;
            ++failures;
          });
      ASSERT_TRUE(started.has_value());
    }  // joined
    if (c.sentence == nullptr) {
      EXPECT_EQ(failure, nullptr);
    } else {
      EXPECT_STREQ(failure, c.sentence);
    }
    EXPECT_EQ(failures, c.sentence == nullptr ? 0 : 1);
    EXPECT_EQ(live.load(), 0);
  }
}

TEST(ThreadGuard, AStartThatThrowsAnswersASentenceAndDestroysTheBodyUnrun_Issue68) {
  std::atomic<int> live{0};
  bool ran = false;
  bool failed = false;
  Token token(live);
  token.throw_on_copy = true;  // the copy into the thread's state fails to allocate
  // Moved in, since a copy would throw right here; the move also carries throw_on_copy along.
  // Passing `body` as an lvalue below then forces the copy that fails.
  auto body = [token = std::move(token), &ran] { ran = true; };
  auto started = start_thread("guard-test", failed_sentence, body,
                              [&](const char*) noexcept { failed = true; });
  ASSERT_FALSE(started.has_value());
  EXPECT_STREQ(started.error(), no_memory_sentence);
  EXPECT_FALSE(ran);
  EXPECT_FALSE(failed);
  EXPECT_EQ(live.load(), 1);  // only the caller's own body holds one
}

TEST(ThreadGuard, WorkBesideTheCallerCarriesItsFailureToTheJoin_Issue68) {
  int value = 0;
  Beside ok("guard-test", [&] { value = 7; });
  EXPECT_EQ(ok.join(), nullptr);
  EXPECT_EQ(value, 7);

  Beside oom("guard-test", [] { throw std::bad_alloc(); });
  EXPECT_STREQ(oom.join(), no_memory_sentence);

  Later<std::function<int()>> later("guard-test", [] { return 5; });
  EXPECT_EQ(later.get(), 5);
  // A std::exception other than bad_alloc reaches get() as Failed with the general sentence; its
  // own text "x" is dropped.
  Later<std::function<int()>> failing("guard-test", []() -> int { throw std::logic_error("x"); });
  try {
    (void)failing.get();
    ADD_FAILURE() << "get() returned";
  } catch (const Failed& f) {
    EXPECT_STREQ(f.what(), failed_sentence);
  }
}

TEST(ThreadGuard, BoundedFanOutStopsAtAThrowAndRaisesItOnTheCaller_Issue68) {
  for (const std::size_t limit : {1u, 4u}) {
    SCOPED_TRACE(limit);
    std::atomic<int> calls{0};
    EXPECT_THROW(run_bounded(1000, limit,
                             [&](std::size_t i) {
                               ++calls;
                               if (i == 3) {
                                 throw std::bad_alloc();
                               }
                             }),
                 std::bad_alloc);
    // With one at a time, indices 0 to 3 run and the fourth call throws, giving 4. With a limit of
    // 4 the count depends on timing, so it is left unchecked.
    if (limit == 1) {
      EXPECT_EQ(calls.load(), 4);  // none taken past the one that failed
    }
  }
  // An int is no std::exception, so it arrives as Failed, whereas bad_alloc above keeps its type.
  EXPECT_THROW(run_bounded(10, 4, [](std::size_t) { throw 1; }), Failed);

  std::vector<int> seen(100, 0);
  run_bounded(seen.size(), 8, [&](std::size_t i) { ++seen[i]; });
  EXPECT_EQ(seen, std::vector<int>(100, 1));
}

TEST(ThreadGuard, APoolJobThatThrowsEndsAloneAndTheWorkersGoOn_Issue68) {
  std::atomic<int> done{0};
  {
    Pool pool(2);
    // The ten even jobs throw and the ten odd ones count. Ten throws outnumber the two workers, so
    // if each throw cost a worker, the total would fall short.
    for (int i = 0; i < 20; ++i) {
      pool.post([&, i] {
        if (i % 2 == 0) {
          throw std::bad_alloc();
        }
        ++done;
      });
    }
    pool.join();
  }
  EXPECT_EQ(done.load(), 10);
}

TEST(ThreadGuard, AThreadWithALargeStackRunsItsBodyAndCatchesItsThrow_Issue68) {
  bool ran = false;
  auto body = [&] {
    // volatile keeps the array accesses from being optimised away. The 4 MiB fit in the 8 MiB
    // stack asked for below.
    volatile char big[4 << 20];  // more than a default thread's stack holds
    big[0] = 1;
    ran = big[0] == 1;
  };
  EXPECT_EQ(run_on_stack("guard-test", std::size_t{8} << 20, body), nullptr);
  EXPECT_TRUE(ran);
  auto throws = [] { throw std::bad_alloc(); };
  EXPECT_STREQ(run_on_stack("guard-test", std::size_t{1} << 20, throws), no_memory_sentence);
}

}  // namespace
}  // namespace nebrix::runtime
