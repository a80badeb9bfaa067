#include "platform/runtime/pool.hpp"

#include <optional>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include "platform/runtime/thread_guard.hpp"

namespace nebrix::runtime {

struct Pool::Impl {
  asio::io_context io;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work{
      asio::make_work_guard(io)};
  std::vector<Thread> threads;
};

Pool::Pool(std::size_t threads) : impl_(std::make_unique<Impl>()) {
  impl_->threads.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) {
    // Jobs never throw out of run() (post() catches), so a worker ends only when the pool does.
    auto started = start_thread(
        "pool", failed_sentence, [io = &impl_->io] { io->run(); }, [](const char*) noexcept {});
    if (!started) {
      join();
      throw StartFailed(started.error());
    }
    impl_->threads.push_back(std::move(*started));
  }
}

Pool::~Pool() { join(); }

void Pool::post(std::function<void()> job) {
  asio::post(impl_->io, [job = std::move(job)]() noexcept {
    try {
      job();
    } catch (...) {  // NOLINT(bugprone-empty-catch): the job answers its own failures
    }
  });
}

void Pool::join() {
  impl_->work.reset();
  for (auto& t : impl_->threads) {
    if (t.joinable()) {
      t.join();
    }
  }
  impl_->threads.clear();
}

}  // namespace nebrix::runtime
