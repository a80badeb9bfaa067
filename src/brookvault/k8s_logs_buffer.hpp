#pragma once
// A session's line buffer under the shared budget, the time-ordering aggregator, the channel sink
// the page attaches to, the reclaim thread that frees large buffers and the process-wide stream
// permits.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "brookvault/k8s_client.hpp"
#include "brookvault/k8s_logs_records.hpp"
#include "platform/runtime/channel.hpp"

namespace nebrix::k8s_logs_service {

inline constexpr const char* poison_text = "poisoned lock: another task failed inside";

// A mutex that remembers a holder that left by an exception; later lockers get an error instead
// of data a failed update may have left half-changed.
template <class T>
class Poisonable {
 public:
  class Guard {
   public:
    Guard(std::unique_lock<std::mutex> lock, Poisonable* owner)
        : lock_(std::move(lock)), owner_(owner), exceptions_(std::uncaught_exceptions()) {}
    Guard(Guard&& other) noexcept = default;
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() {
      if (owner_ != nullptr && lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) {
        owner_->poisoned_ = true;
      }
    }
    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

   private:
    std::unique_lock<std::mutex> lock_;
    Poisonable* owner_;
    int exceptions_;
  };

  template <class... A>
  explicit Poisonable(A&&... a) : value_(std::forward<A>(a)...) {}

  // The guard, or nothing when an earlier holder failed.
  std::optional<Guard> lock() {
    std::unique_lock l(mu_);
    if (poisoned_) {
      return std::nullopt;
    }
    return Guard(std::move(l), this);
  }
  // For tests of the poisoned paths.
  void poison() {
    std::lock_guard l(mu_);
    poisoned_ = true;
  }

 private:
  std::mutex mu_;  // guards value_, poisoned_
  bool poisoned_ = false;
  T value_;
};

// ---- Buffer ------------------------------------------------------------------------------

struct LogWindowPage {
  std::vector<LinePtr> lines;
  bool at_oldest = true;
  bool at_newest = true;
  std::uint64_t retained = 0;
};
// {"lines", "atOldest", "atNewest", "retained"} as JSON text, written straight from the lines: a
// 20,000-line window answers without building a value per line.
std::string window_text(const LogWindowPage& page);

// A window of more lines than this is written in pieces of this many, with up to
// `window_helpers` threads beside the caller's.
inline constexpr std::size_t window_piece_lines = 2'500;
inline constexpr std::size_t window_helpers = 3;

inline constexpr std::size_t reclaim_threshold = 50'000;
inline constexpr std::size_t catchup_lines = 20'000;
// The text all sessions keep together, shared like the line budget: max(floor, total / N).
inline constexpr std::uint64_t byte_budget_total = 256ull << 20;
inline constexpr std::uint64_t byte_budget_floor = 16ull << 20;
// The catch-up message carries at most this much text; the page reads the rest by window.
inline constexpr std::uint64_t catchup_bytes = 16ull << 20;
std::uint64_t byte_share(std::uint64_t sessions);

class LogBuffer {
 public:
  explicit LogBuffer(std::uint64_t limit, std::uint64_t byte_limit = byte_budget_total)
      : limit_(limit == 0 ? 1 : limit), byte_limit_(std::max<std::uint64_t>(byte_limit, 1)) {}
  // Frees a large queue on the reclaim thread.
  ~LogBuffer();
  LogBuffer(const LogBuffer&) = delete;
  LogBuffer& operator=(const LogBuffer&) = delete;

  void push(LinePtr line);
  LogWindowPage window(std::optional<std::uint64_t> before_seq,
                       std::optional<std::uint64_t> after_seq, std::uint64_t limit) const;
  // window_text(window(...)), written straight from the held lines: no handle to a line is
  // taken, so the lines are read once, under the caller's lock.
  std::string window_text(std::optional<std::uint64_t> before_seq,
                          std::optional<std::uint64_t> after_seq, std::uint64_t limit) const;
  // Sets the limit and trims the oldest lines beyond it; false when the limit already was that.
  bool set_limit(std::uint64_t limit);
  // The same for the text the buffer may hold, in bytes.
  bool set_byte_limit(std::uint64_t bytes);

  const std::deque<LinePtr>& lines() const { return lines_; }
  std::uint64_t limit() const { return limit_; }
  std::uint64_t byte_limit() const { return byte_limit_; }
  std::uint64_t bytes() const { return bytes_; }
  std::uint64_t dropped() const { return dropped_; }
  std::uint64_t total() const { return total_; }
  std::uint64_t retained() const { return lines_.size(); }

 private:
  void drop_front();
  void trim();
  // The positions [first, second) of a window's lines.
  std::pair<std::size_t, std::size_t> window_range(std::optional<std::uint64_t> before_seq,
                                                   std::optional<std::uint64_t> after_seq,
                                                   std::uint64_t limit) const;

  std::deque<LinePtr> lines_;
  std::uint64_t limit_;
  std::uint64_t byte_limit_;
  std::uint64_t bytes_ = 0;
  std::uint64_t dropped_ = 0;
  std::uint64_t total_ = 0;
};

// Shared by the session entry and the session task; the last holder's release frees the lines.
using SharedBuffer = std::shared_ptr<Poisonable<LogBuffer>>;
SharedBuffer make_buffer(std::uint64_t limit, std::uint64_t byte_limit = byte_budget_total);

std::vector<LinePtr> commit_batch(LogBuffer& buffer, std::uint64_t& seq,
                                  std::vector<PendingLine> lines);
void commit_batch_silent(LogBuffer& buffer, std::uint64_t& seq, std::vector<PendingLine> lines);
// Sorts by time, commits silently and answers the newest min(20000, held) lines of the buffer,
// at most `catchup_bytes` of text of them.
std::vector<LinePtr> commit_catchup(LogBuffer& buffer, std::uint64_t& seq,
                                    std::vector<PendingLine> lines);
// The same for parsed lines (stored first).
std::vector<LinePtr> commit_batch(LogBuffer& buffer, std::uint64_t& seq,
                                  std::vector<LogLine> lines);
void commit_batch_silent(LogBuffer& buffer, std::uint64_t& seq, std::vector<LogLine> lines);
std::vector<LinePtr> commit_catchup(LogBuffer& buffer, std::uint64_t& seq,
                                    std::vector<LogLine> lines);
// Stable sort by the nanosecond timestamp.
void sort_by_time(std::vector<LogLine>& lines);
void sort_by_time(std::vector<PendingLine>& lines);

// Holds parsed lines until they are due (2000 pending or `flush_bytes` of text, or 250 ms since
// the last drain).
struct LogAggregator {
  static constexpr std::uint64_t flush_bytes = 4ull << 20;
  std::vector<PendingLine> pending;
  std::uint64_t pending_bytes = 0;
  std::chrono::milliseconds flush_interval{250};
  std::chrono::steady_clock::time_point last_drain;

  void add(PendingLine line);
  bool due(std::chrono::steady_clock::time_point now) const;
  std::vector<PendingLine> drain_sorted(std::chrono::steady_clock::time_point now);
};

// ---- Helper threads ------------------------------------------------------------------------

namespace helpers {
inline constexpr std::size_t kept = 7;
// Calls work(0) here and work(1) to work(helpers) on the kept "log-helper" threads (started on
// first use) as they wake, and returns once every call that began has returned. A thread that
// wakes after this thread is done makes no call, so `work` shares out what is left among the
// calls that run (pieces taken in turn), and must not throw. Threads never start per call:
// on a busy machine a new thread may wait for a core for milliseconds. While another call
// holds the kept threads, threads are started for this one.
void run(std::size_t helpers, const std::function<void(std::size_t)>& work);
}  // namespace helpers

// ---- Reclaim -----------------------------------------------------------------------------

namespace reclaim {
// Hands a queue to the "log-buffer-reclaim" thread (started on first use); waits while four
// queues are already waiting.
void send(std::deque<LinePtr> queue) noexcept;
// Queues handed over and queues freed there so far, for tests and benchmarks.
struct Counts {
  std::uint64_t sent = 0;
  std::uint64_t freed = 0;
};
Counts counts();
}  // namespace reclaim

// ---- Stream permits ----------------------------------------------------------------------

namespace stream_permits {
inline constexpr std::size_t total = 150;
// A held permit; released when destroyed.
class Permit {
 public:
  Permit() = default;
  explicit Permit(bool held) : held_(held) {}
  Permit(Permit&& o) noexcept : held_(std::exchange(o.held_, false)) {}
  Permit& operator=(Permit&&) = delete;
  Permit(const Permit&) = delete;
  Permit& operator=(const Permit&) = delete;
  ~Permit();
  bool held() const { return held_; }

 private:
  bool held_ = false;
};
// Waits in arrival order for one of the 150 permits; an unheld permit when stopped first.
Permit acquire(std::stop_token stop);
std::size_t available();
}  // namespace stream_permits

// ---- Sink and messages ---------------------------------------------------------------------

// The channel slot the page attaches to; shared by the session entry and its task.
class LogSink {
 public:
  explicit LogSink(std::optional<runtime::Channel> channel) : slot_(std::move(channel)) {}
  void set(std::optional<runtime::Channel> channel);
  bool attached();
  // Delivers to the attached channel, or discards.
  void send(const Json& message);
  void send_text(std::string message_json);
  void poison() { slot_.poison(); }

 private:
  Poisonable<std::optional<runtime::Channel>> slot_;
};
using SharedSink = std::shared_ptr<LogSink>;

Json status_message(const std::string& session_id, std::string_view state,
                    const std::optional<std::string>& message);
Json log_message(const std::string& session_id, std::string_view level, std::string_view step,
                 std::string_view message);
// The "lines" message as JSON text, for LogSink::send_text.
std::string lines_message(const std::string& session_id, const std::vector<LinePtr>& lines,
                          std::uint64_t dropped, std::uint64_t total);
Json streams_message(const std::string& session_id, const std::vector<StreamInfo>& streams);
Json error_message(const std::string& session_id, std::string_view message);

void status(LogSink& sink, const std::string& session_id, std::string_view state,
            const std::optional<std::string>& message);
// A connection-log sink whose lines reach the page as "log" messages.
k8s_client::ConnLogSink make_conn_sink(SharedSink sink, const std::string& session_id);

}  // namespace nebrix::k8s_logs_service
