#pragma once
// Items made side by side by a pool of workers and taken one by one, in order, by the thread that
// owns the pool: at most `window` made items wait, so memory stays bounded by a few items.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/runtime/thread_guard.hpp"

namespace nebrix::in_order {

// `make(i, state, halt)` makes item i on one of `workers` threads, each with its own `State`
// (a reader, an encoder); `halt` is set once the owner stops taking. An exception from `make`
// is raised again by `take`, on the owner's thread; a worker that fails outside `make`, or a pool
// none of whose workers start, fails `take` (or the constructor) with the guard's sentence.
template <class Item, class State>
class Pool {
 public:
  template <class Make>
  Pool(std::size_t count, std::size_t workers, std::size_t window, Make make)
      : slots_(count), window_(window) {
    try {
      threads_.reserve(workers);
      for (std::size_t w = 0; w < workers && count > 0; ++w) {
        auto started = runtime::start_thread(
            "in-order", runtime::failed_sentence, [this, make]() mutable { run(make); },
            [this](const char* s) noexcept {
              broken_ = s;
              try {
                halt();
              } catch (...) {  // NOLINT(bugprone-empty-catch): take() sees broken_ in 20 ms
                halt_ = true;
              }
            });
        if (!started) {
          if (threads_.empty()) {
            runtime::raise(started.error());
          }
          break;  // those started share the items
        }
        threads_.push_back(std::move(*started));
      }
    } catch (...) {
      // No destructor runs for a pool that failed to start: stop the workers begun, or their
      // join would wait for items nobody takes.
      halt();
      throw;
    }
  }
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;
  // The workers stop before they are joined.
  ~Pool() { halt(); }

  // Item `k`, taken in order from 0; nothing once `cancel` is set before it is made. The cancel
  // flag has no signal of its own, so it is looked at now and then.
  std::optional<Item> take(std::size_t k, const std::atomic<bool>& cancel) {
    Slot got;
    {
      std::unique_lock lock(mu_);
      while (!slots_[k]) {
        if (cancel.load()) {
          return std::nullopt;
        }
        if (const char* broken = broken_.load()) {
          runtime::raise(broken);
        }
        cv_.wait_for(lock, std::chrono::milliseconds(20));
      }
      got = std::move(*slots_[k]);
      slots_[k].reset();
      ++taken_;
    }
    cv_.notify_all();
    if (got.thrown) {
      std::rethrow_exception(got.thrown);
    }
    return std::move(got.item);
  }

  void halt() {
    {
      std::lock_guard lock(mu_);
      halt_ = true;
    }
    cv_.notify_all();
  }

 private:
  struct Slot {
    Item item{};
    std::exception_ptr thrown{};
  };

  template <class Make>
  void run(Make& make) {
    State state{};
    for (;;) {
      std::size_t i = 0;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] {
          return halt_.load() || next_ >= slots_.size() || next_ < taken_ + window_;
        });
        if (halt_.load() || next_ >= slots_.size()) {
          return;
        }
        i = next_++;
      }
      Slot made;
      try {
        made.item = make(i, state, halt_);
      } catch (...) {
        made.thrown = std::current_exception();
      }
      {
        std::lock_guard lock(mu_);
        slots_[i] = std::move(made);
      }
      cv_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::size_t next_ = 0;   // the next item to start
  std::size_t taken_ = 0;  // items taken by the owner
  std::vector<std::optional<Slot>> slots_;
  std::size_t window_;
  std::atomic<bool> halt_{false};
  std::atomic<const char*> broken_{nullptr};  // a worker's guard caught a throw
  std::vector<runtime::Thread> threads_;      // last: joined before the rest goes
};

}  // namespace nebrix::in_order
