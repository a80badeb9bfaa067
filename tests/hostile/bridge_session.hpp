#pragma once
// The built binary behind its browser bridge, as a hostile page or local user meets it: a private
// home, data, configuration and working folder, no reachable cloud, and calls with a deadline.
#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "process_fixture.hpp"

namespace nebrix::testing {

struct BridgeAnswer {
  long status = 0;  // 0: no answer (the process died or the deadline passed)
  bool timed_out = false;
  std::string body;
};

// A field of /proc/<pid>/status in KiB ("VmHWM", "VmRSS"), or -1 when it is not there.
long status_kib(pid_t pid, const std::string& field);

// The environment that keeps the sanitizer's quarantine small, so memory the program freed does
// not count as held when its high-water mark is read.
std::map<std::string, std::string> small_quarantine();

class BridgeSession {
 public:
  // `extra_env` adds to (or overrides) the process's environment.
  explicit BridgeSession(const std::map<std::string, std::string>& extra_env = {});
  ~BridgeSession();
  BridgeSession(const BridgeSession&) = delete;
  BridgeSession& operator=(const BridgeSession&) = delete;

  bool started() const { return !port_.empty(); }
  // The private folders: home (also the working folder), configuration, data.
  const std::string& home() const { return home_; }
  std::string config_dir() const { return home_ + "/config/com.morvenly.nebrix"; }

  // POST /ipc/<name> with `body` as the JSON text of the arguments.
  BridgeAnswer call(const std::string& name, const std::string& body,
                    long timeout_seconds = 120) const;
  // The status and body, for failure messages.
  std::string text_of(const BridgeAnswer& a) const;

  // The program's process (the shell in front of it execs it), for signals and its memory.
  pid_t pid() const { return child_->pid(); }
  // Waits for the program to end; its status as Child::wait_exit gives it.
  int wait_exit(int timeout_ms) const { return child_->wait_exit(timeout_ms); }

  // Whatever the sanitizers or the process wrote on standard error so far.
  std::string stderr_text() const { return child_->stderr_text(); }

 private:
  std::string home_;
  std::unique_ptr<Child> child_;
  std::string port_;
  std::string token_;
  // Keeps reading the process's output: a full pipe would block a command that prints.
  std::atomic<bool> stop_{false};
  std::thread drain_;
};

}  // namespace nebrix::testing
