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

namespace nebrix::remote_http {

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

// Ends a transfer through its stop token when nothing arrives for `limit`. Also watches reused
// connections, which the client's own stall check does not see. Call touch() on every piece.
class StallGuard {
 public:
  explicit StallGuard(std::chrono::milliseconds limit);
  StallGuard(const StallGuard&) = delete;
  StallGuard& operator=(const StallGuard&) = delete;
  ~StallGuard();
  void touch() { last_.store(now_ms()); }
  bool stalled() const { return stalled_.load(); }
  std::stop_token token() const { return source_.get_token(); }

 private:
  static std::int64_t now_ms();
  void watch(const std::stop_token& own);
  std::int64_t limit_ms_;
  std::atomic<std::int64_t> last_;
  std::atomic<bool> stalled_{false};
  std::stop_source source_;
  std::jthread thread_;
};

}  // namespace nebrix::remote_http
