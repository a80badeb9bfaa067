#pragma once
// Pieces the viewers' remote reads share: header values that count, size and status texts, the
// client-failure wording and a stall watch for bodies that stop arriving.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "platform/http/client.hpp"
#include "platform/runtime/thread_guard.hpp"

namespace nebrix::remote_http {

// The version of a remote file its first answer named: the ETag, else the Last-Modified date.
// Bytes fetched later belong to that version only while their answers name it too.
struct Validator {
  std::optional<std::string> etag;
  std::optional<std::string> last_modified;  // only when there is no ETag
  bool operator==(const Validator&) const = default;
};
Validator validator_of(const http::ResponseHead& head);
// Makes the server refuse (412) any other version: If-Match for a strong ETag, else
// If-Unmodified-Since for a date. A weak ETag is never sent (If-Match would refuse it even
// unchanged); answers are still compared against it.
void add_preconditions(http::Request& request, const Validator& pinned);
// Whether `head` answers for the pinned version: the validator it names, when it names one, is
// the pinned one (a server that names none cannot be held to one).
bool same_version(const Validator& pinned, const http::ResponseHead& head);

// A header value counts only when it is visible ASCII or tab.
std::optional<std::string> text_header(const http::ResponseHead& head, std::string_view name);
// A decimal 64-bit count; a leading "+" is accepted.
std::optional<std::uint64_t> parse_u64(std::string_view s);
bool iequals(std::string_view a, std::string_view b);
// "404 Not Found": the status and its reason phrase.
std::string status_text(const http::ResponseHead& head);
// Our client is built per request, so a failure to set one up (no transfer handle) only shows
// when the request is sent; it keeps its own wording rather than a network sentence.
std::optional<std::string> client_failure(const http::Error& e);
// "The connection stalled — nothing arrived for N seconds."
std::string stall_text(std::chrono::milliseconds limit);

// The least a body must bring in each window once it has started, so that a server dripping a
// byte at a time cannot hold a read forever. Tests lower it around one call.
struct RateFloor {
  std::chrono::milliseconds window{30000};
  std::uint64_t bytes = 65536;
};
RateFloor& rate_floor();
// "The connection is too slow — less than 64 KiB arrived in 30 seconds."
std::string slow_text(const RateFloor& floor);

// Ends a transfer through its stop token when nothing arrives for `limit`, or when, from the
// first piece on, a window of the rate floor brings fewer bytes than it asks. Also watches reused
// connections, which the client's own stall check does not see. Call touch() on the head and
// add() with every piece of the body.
class StallGuard {
 public:
  explicit StallGuard(std::chrono::milliseconds limit, RateFloor floor = rate_floor());
  StallGuard(const StallGuard&) = delete;
  StallGuard& operator=(const StallGuard&) = delete;
  ~StallGuard();
  void touch();
  // Also ends the transfer at `at`, however fast it goes; overdue() tells that apart.
  void end_by(std::chrono::steady_clock::time_point at);
  void add(std::size_t bytes) {
    bytes_.fetch_add(bytes);
    touch();
  }
  // Nothing arrived for the limit, or the body was too slow.
  bool stalled() const { return stalled_.load() || slow_.load(); }
  bool too_slow() const { return slow_.load(); }
  bool overdue() const { return overdue_.load(); }
  const RateFloor& floor() const { return floor_; }
  // The sentence for a transfer this guard ended.
  std::string text() const;
  std::stop_token token() const { return source_.get_token(); }

 private:
  static std::int64_t now_ms();
  void watch(const std::stop_token& own);
  std::int64_t limit_ms_;
  RateFloor floor_;
  std::atomic<std::int64_t> last_;
  std::atomic<std::int64_t> started_{0};  // the first touch; 0 before it
  std::atomic<std::uint64_t> bytes_{0};
  std::atomic<std::int64_t> end_by_{0};  // 0: no deadline
  std::atomic<bool> stalled_{false};
  std::atomic<bool> overdue_{false};
  std::atomic<bool> slow_{false};
  std::stop_source source_;
  runtime::Thread thread_;
};

}  // namespace nebrix::remote_http
