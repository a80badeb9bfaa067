/*
 * Pins remote reads to one version of a file and ends transfers that stop, crawl or run past a
 * deadline. validator_of takes the version from a first answer, add_preconditions puts it on later
 * requests, and same_version checks their answers against it. A StallGuard runs a watcher thread
 * that shares atomics and a stop source with the reader: the reader reports progress through
 * touch() and add(), and the watcher stores a flag before it requests the stop. Whoever sees the
 * stop can therefore already ask the guard for the reason.
 */
#include "brookvault/remote_http.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "platform/runtime/thread_guard.hpp"

namespace nebrix::remote_http {

std::optional<std::string> text_header(const http::ResponseHead& head, std::string_view name) {
  auto v = head.header(name);
  if (!v) {
    return std::nullopt;
  }
  for (char c : *v) {
    auto u = static_cast<unsigned char>(c);
    // One byte outside tab and 0x20 to 0x7E voids the whole value, so such a header counts as
    // absent rather than being cut short.
    if (!(u == '\t' || (u >= 0x20 && u < 0x7F))) {
      return std::nullopt;
    }
  }
  return std::string(*v);
}

Validator validator_of(const http::ResponseHead& head) {
  Validator v;
  v.etag = text_header(head, "etag");
  if (!v.etag) {
    v.last_modified = text_header(head, "last-modified");
  }
  return v;
}

void add_preconditions(http::Request& request, const Validator& pinned) {
  if (pinned.etag) {
    // A pinned weak ETag sends no condition, and no date either, because validator_of leaves
    // last_modified unset beside an ETag.
    if (!pinned.etag->starts_with("W/")) {
      request.headers.emplace_back("If-Match", *pinned.etag);
    }
  } else if (pinned.last_modified) {
    request.headers.emplace_back("If-Unmodified-Since", *pinned.last_modified);
  }
}

bool same_version(const Validator& pinned, const http::ResponseHead& head) {
  if (pinned.etag) {
    auto seen = text_header(head, "etag");
    return !seen || *seen == *pinned.etag;
  }
  if (pinned.last_modified) {
    auto seen = text_header(head, "last-modified");
    return !seen || *seen == *pinned.last_modified;
  }
  return true;
}

std::optional<std::uint64_t> parse_u64(std::string_view s) {
  if (s.starts_with('+')) {
    s.remove_prefix(1);
  }
  std::uint64_t v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars reads no plus sign, hence the removal above. The pointer test refuses trailing text
  // such as "12x", and a value above 64 bits comes back as an error code.
  if (r.ec != std::errc() || r.ptr != s.data() + s.size() || s.empty()) {
    return std::nullopt;
  }
  return v;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

std::string status_text(const http::ResponseHead& head) {
  std::string out = std::to_string(head.status);
  if (!head.reason.empty()) {
    out += " " + head.reason;
  }
  return out;
}

std::optional<std::string> client_failure(const http::Error& e) {
  if (e.no_handle) {
    return "Cannot create HTTP client: " + http::to_string(e);
  }
  return std::nullopt;
}

std::string stall_text(std::chrono::milliseconds limit) {
  return "The connection stalled — nothing arrived for " + std::to_string(limit.count() / 1000) +
         " seconds.";
}

RateFloor& rate_floor() {
  static RateFloor f;
  return f;
}

std::string slow_text(const RateFloor& floor) {
  const std::string amount = floor.bytes % 1024 == 0 ? std::to_string(floor.bytes / 1024) + " KiB"
                                                     : std::to_string(floor.bytes) + " bytes";
  return "The connection is too slow — less than " + amount + " arrived in " +
         std::to_string(floor.window.count() / 1000) + " seconds.";
}

// The idle limit runs from construction, because last_ starts at the current time, so a request
// that never gets an answer is ended too.
StallGuard::StallGuard(std::chrono::milliseconds limit, RateFloor floor)
    : limit_ms_(limit.count()), floor_(floor), last_(now_ms()) {
  // Without its watcher a transfer could hang unseen: the call fails with the sentence instead.
  auto started = runtime::start_thread(
      "stall-guard", runtime::failed_sentence, [this](const std::stop_token& own) { watch(own); },
      [](const char*) noexcept {});
  if (!started) {
    runtime::raise(started.error());
  }
  thread_ = std::move(*started);
}

// The watcher reads the members through `this`, so it has to be joined before they go; it sees the
// request after a sleep of at most 50 ms.
StallGuard::~StallGuard() {
  thread_.request_stop();
  thread_.join();
}

void StallGuard::touch() {
  const std::int64_t now = now_ms();
  last_.store(now);
  // Only the first call finds 0 here, so later pieces cannot move the start of the first window.
  std::int64_t unset = 0;
  started_.compare_exchange_strong(unset, now);
}

// In end_by_ a 0 means no deadline, so the time is raised to at least 1.
void StallGuard::end_by(std::chrono::steady_clock::time_point at) {
  end_by_.store(std::max<std::int64_t>(
      1, std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count()));
}

std::string StallGuard::text() const {
  return slow_.load() ? slow_text(floor_) : stall_text(std::chrono::milliseconds(limit_ms_));
}

std::int64_t StallGuard::now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Checks the deadline, then the idle limit, then the rate, and returns at the first hit, so at
// most one flag is set.
void StallGuard::watch(const std::stop_token& own) {
  const std::int64_t window = std::max<std::int64_t>(floor_.window.count(), 1);
  std::int64_t window_start = 0;
  std::uint64_t window_bytes = 0;
  while (!own.stop_requested()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min<std::int64_t>(50, window)));
    const std::int64_t now = now_ms();
    if (const std::int64_t end = end_by_.load(); end != 0 && now >= end) {
      overdue_.store(true);
      source_.request_stop();
      return;
    }
    if (now - last_.load() >= limit_ms_) {
      stalled_.store(true);
      source_.request_stop();
      return;
    }
    const std::int64_t started = started_.load();
    // Before the first touch there is no window to measure, and a floor of 0 bytes turns the rate
    // check off.
    if (started == 0 || floor_.bytes == 0) {
      continue;
    }
    if (window_start == 0) {
      window_start = started;
    }
    if (now - window_start >= window) {
      const std::uint64_t got = bytes_.load();
      // With a floor of 65536, a count that went from 200000 to 250000 in one window gained 50000
      // and ends the transfer. Each window is judged alone, so a fast start earns no credit.
      if (got - window_bytes < floor_.bytes) {
        slow_.store(true);
        source_.request_stop();
        return;
      }
      window_start = now;
      window_bytes = got;
    }
  }
}

}  // namespace nebrix::remote_http
