#pragma once
// The bridge's door: one thread reads the request head of every waiting connection (poll, no
// thread per socket), judges it before any body byte is read, and hands admitted requests to
// worker threads. A kept-alive connection comes back here between requests. Heads have a
// deadline and a size cap, waiting connections a count cap (the oldest untrusted one makes room
// for a new one), and requests without the token a share of the workers, so slow or hostile
// clients cannot lock the page out.
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "platform/shell/detail/http_text.hpp"

namespace nebrix::shell::detail {

struct DoorLimits {
  std::size_t max_waiting = 512;  // connections waiting for (or sending) a head
  std::size_t max_untrusted_head = std::size_t{16} * 1024;
  std::size_t max_trusted_head = std::size_t{64} * 1024;  // a connection that showed the token
  std::chrono::milliseconds head_deadline{10'000};   // from accept (or first byte) to a full head
  std::chrono::milliseconds idle_deadline{120'000};  // a trusted kept-alive connection, idle
  std::size_t max_busy = 256;                        // requests served at once
  std::size_t max_untrusted_busy = 32;               // of those, requests without the token
};

// The owner's judgement of one complete head.
struct Verdict {
  int status = 0;  // 0: serve it; otherwise refuse with this status and text, then close
  std::string text;
  bool trusted = false;  // the request carried the token
};

struct DoorHandlers {
  std::function<Verdict(const http_text::RequestHead&)> judge;
  // Serves an admitted request on a worker thread. `buf` holds the bytes read after the head
  // and keeps whatever follows this request; true keeps the connection open.
  std::function<bool(int fd, const http_text::RequestHead& head, std::string& buf)> serve;
  // The whole answer (status line, headers, body) that refuses a request.
  std::function<std::string(int status, std::string_view text)> refusal;
};

// Runs the door on `listener` (a listening socket) until the process ends.
[[noreturn]] void run_door(int listener, const DoorLimits& limits, const DoorHandlers& handlers);

// Closes `fd` after finishing the answer: the unread request bytes are drained for a moment
// first, since closing with them unread resets the connection and can destroy the answer.
void linger_close(int fd);

}  // namespace nebrix::shell::detail
