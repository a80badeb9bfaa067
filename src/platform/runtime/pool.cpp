#include "platform/runtime/pool.hpp"

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

namespace nebrix::runtime {

struct Pool::Impl {
  explicit Impl(std::size_t n) : pool(n) {}
  asio::thread_pool pool;
};

Pool::Pool(std::size_t threads) : impl_(std::make_unique<Impl>(threads)) {}

Pool::~Pool() { join(); }

void Pool::post(std::function<void()> job) { asio::post(impl_->pool, std::move(job)); }

void Pool::join() { impl_->pool.join(); }

}  // namespace nebrix::runtime
