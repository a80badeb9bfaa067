#pragma once
// Runs a child program to completion under a time limit, capturing its output. Used for exec
// credential plug-ins. The child gets its own process group, which is killed on expiry, so a
// plug-in stuck on a prompt leaves nothing behind.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <expected>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace nebrix::kube {

// The environment children start from is completed on a start-up thread (the variables of the
// user's login shell); run_process waits until it is, so a credential plug-in finds the
// user's PATH and settings. Open unless start-up closed it.
class EnvironmentGate {
 public:
  void close();
  void open();
  void wait();
  // Callers blocked in wait() (for tests).
  std::size_t waiting() const;

 private:
  mutable std::mutex mu_;  // guards open_, waiting_
  std::condition_variable cv_;
  bool open_ = true;
  std::size_t waiting_ = 0;
};

EnvironmentGate& environment_gate();

struct ProcessResult {
  std::string out;
  std::string err;
  int wait_status = 0;  // as waitpid reports it
  std::chrono::nanoseconds elapsed{0};
};

enum class ProcessErrorKind { start, timed_out };

struct ProcessError {
  ProcessErrorKind kind;
  std::string message;  // the operating system's text for `start`
};

// Runs `program` (looked up on PATH when it has no "/") with `args`, stdin on /dev/null, the
// process environment plus `env` (later entries win). Waits for the environment gate first.
std::expected<ProcessResult, ProcessError> run_process(
    const std::string& program, const std::vector<std::string>& args,
    const std::vector<std::pair<std::string, std::string>>& env, std::chrono::milliseconds limit);

// "exit status: N", or "signal: N (SIGNAME)".
std::string exit_status_text(int wait_status);
bool exited_ok(int wait_status);

}  // namespace nebrix::kube
