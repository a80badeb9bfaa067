#pragma once
// The log session registry: the value type of the session map, its locking and budget, and the
// commands that drive sessions, read their lines and list what can be followed.
#include <atomic>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "brookvault/k8s_logs_buffer.hpp"
#include "brookvault/k8s_logs_commands.hpp"
#include "platform/runtime/thread_guard.hpp"

namespace nebrix {
class CommandTable;
}

namespace nebrix::k8s_logs_commands {

// A session task: its thread, aborted by a stop request. Dropping the handle does not stop it.
struct SessionTask {
  runtime::Thread thread;
  std::atomic<bool> done{false};
};

struct LogSession {
  std::optional<std::int64_t> since_seconds;
  std::string attach_key;
  std::shared_ptr<SessionTask> task;
  k8s_logs_service::SharedBuffer buffer;
  k8s_logs_service::SharedSink sink;
};

using SessionItems = std::map<std::string, std::shared_ptr<LogSession>>;

// The map's lock; a holder that leaves by an exception poisons the map for every later caller.
class SessionsLock {
 public:
  SessionsLock(std::unique_lock<std::mutex> lock, LogSessions& sessions);
  SessionsLock(SessionsLock&&) noexcept = default;
  SessionsLock& operator=(SessionsLock&&) = delete;
  SessionsLock(const SessionsLock&) = delete;
  SessionsLock& operator=(const SessionsLock&) = delete;
  ~SessionsLock();
  SessionItems& items() const { return sessions_->items; }

 private:
  std::unique_lock<std::mutex> lock_;
  LogSessions* sessions_;
  int exceptions_;
};

// "log session lock poisoned: ..." when an earlier holder failed.
std::expected<SessionsLock, std::string> lock_sessions(LogSessions& sessions);

// Sets every buffer's limit to max(50000, 1000000 / N). Call with the map locked.
void rebalance_budget(SessionItems& items);

// Aborts a task: no message of it reaches the page after this returns. Called after the session
// left the map, outside the map lock (detaching waits for a send in progress); its thread is
// joined later.
void abort_session(LogSession& session);

// The session commands, the search and export, the pickers and the workload pod resolution.
void register_session_commands(CommandTable& table);

}  // namespace nebrix::k8s_logs_commands
