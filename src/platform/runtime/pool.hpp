#pragma once
// The worker pool that runs async command bodies. Bodies may block on I/O, so the pool is wider
// than the core count; long-lived sessions own their own threads instead of holding a worker.
#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>

namespace nebrix::runtime {

class Pool {
 public:
  // What the constructor throws when the system will not start every worker: what() is the
  // sentence to show.
  struct StartFailed : std::runtime_error {
    using std::runtime_error::runtime_error;
  };

  explicit Pool(std::size_t threads);
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Runs `job` on a worker; never runs it inline. What it throws ends it alone. Safe from any
  // thread.
  void post(std::function<void()> job);
  // Waits for queued jobs and stops the workers.
  void join();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace nebrix::runtime
