#pragma once
// The body of one log session: resolves its target, watches the matching pods, follows every
// container, commits the history at once and live lines in time-ordered batches, and rides out
// watch failures for as long as it lives.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "brookvault/k8s_client.hpp"
#include "brookvault/k8s_logs_buffer.hpp"
#include "brookvault/k8s_logs_records.hpp"
#include "brookvault/k8s_logs_streams.hpp"
#include "brookvault/k8s_logs_targets.hpp"

namespace nebrix::k8s_logs_service {

// Time as the session sees it. Tests give a clock whose waits run a script instead of sleeping.
class SessionClock {
 public:
  virtual ~SessionClock() = default;
  virtual std::chrono::steady_clock::time_point now() = 0;
  // The wall time given to lines without a timestamp.
  virtual std::chrono::system_clock::time_point wall() = 0;
  // Returns once the inbox holds something, `deadline` has come, or stop.
  virtual void wait(SessionInbox& inbox, std::chrono::steady_clock::time_point deadline,
                    std::stop_token stop) = 0;
};
std::shared_ptr<SessionClock> real_clock();

// A running stream or watch; dropping the handle aborts it.
using TaskHandle = std::shared_ptr<void>;

struct WatchRequest {
  kube::Client client;
  std::string collection;
  kube::WatcherOptions options;
  std::shared_ptr<SessionInbox> inbox;
  std::uint64_t watch_id = 0;
};

struct RunnerEnv {
  std::shared_ptr<SessionClock> clock;
  std::function<TaskHandle(StreamRequest)> start_stream;
  std::function<TaskHandle(WatchRequest)> start_watch;
  std::function<std::expected<ResolvedTarget, std::string>(const kube::Client&, const std::string&,
                                                           const LogSelector&)>
      resolve;
  std::chrono::milliseconds tick{100};
};
// Real time, stream and watch threads, resolve_selector.
RunnerEnv default_runner_env();

// Runs until stopped, or until it cannot start (error message) or its buffer lock is poisoned
// (status "stopped").
void run_log_session(const LogStartOptions& options, const SharedSink& sink,
                     k8s_client::ClientRegistry& cache, const SharedBuffer& buffer,
                     const RunnerEnv& env, std::stop_token stop);

// Escapes a field selector value ("\", "," and "=").
std::string escape_field_value(std::string_view value);

}  // namespace nebrix::k8s_logs_service
