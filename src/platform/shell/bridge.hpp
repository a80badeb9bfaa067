#pragma once
// The loopback browser bridge: the page, its commands, plug-ins and channels over HTTP/1.1 on
// 127.0.0.1, guarded by a per-run token and Host/Origin checks.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime/channel.hpp"

namespace nebrix::shell::bridge {

// Channel messages of the one page a token serves. While no event stream is connected the
// messages wait here, at most `max_buffered` of them and `max_bytes` of text (the oldest go
// first; one message larger than that still waits alone), for the page's stream to reconnect.
// A channel that lost messages so gets one marker event, `{"id":<channel>,"dropped":true}`, ahead
// of its messages that remain, so its page can read again what it missed. Every event carries an
// id, so a reconnecting EventSource names itself (Last-Event-ID); a stream without one is a new
// page, for which older messages are dropped: its channel ids start again from 1 and would
// collide. Thread-safe.
class EventHub : public runtime::ChannelSink {
 public:
  struct Stream;
  static constexpr std::size_t default_max_bytes = 64u << 20;

  explicit EventHub(std::size_t max_buffered = 20000, std::size_t max_bytes = default_max_bytes)
      : max_buffered_(max_buffered), max_bytes_(max_bytes) {}

  void deliver(std::uint64_t channel_id, std::string message_json) override;

  // A new event stream. A `resuming` one (it sent Last-Event-ID) starts with every message
  // buffered so far; any other drops them.
  std::shared_ptr<Stream> subscribe(bool resuming);
  // The id for the stream's ready event: the last id handed out before it subscribed.
  static std::uint64_t ready_id(const Stream& stream);
  // Takes the stream off the hub; what it had not written waits for the next one (dropped only
  // when there is no memory left to keep it).
  void unsubscribe(const std::shared_ptr<Stream>& stream) noexcept;
  // The stream's next events (already framed as `data: ...\n\n`), or none after `timeout_ms`.
  std::vector<std::string> next(Stream& stream, int timeout_ms);
  // Puts events that could not be written back at the head of the stream's queue.
  void give_back(Stream& stream, std::vector<std::string> events);
  // The id of the newest message handed out so far (0 before the first).
  std::uint64_t last_id();

  struct Event {
    std::uint64_t channel = 0;
    std::uint64_t id = 0;
    std::string text;
  };
  struct Queue {
    std::deque<Event> events;
    std::size_t bytes = 0;
    // Channels that lost messages here, with the id of the newest one lost.
    std::map<std::uint64_t, std::uint64_t> lost;
  };

 private:
  void push(Queue& queue, Event event);
  static void append(Queue& to, Queue& from);

  const std::size_t max_buffered_;
  const std::size_t max_bytes_;
  std::mutex mu_;  // guards pending_, streams_ and every stream's queue
  std::condition_variable cv_;
  Queue pending_;
  std::vector<std::shared_ptr<Stream>> streams_;
  std::uint64_t next_id_ = 1;
  bool dropped_warned_ = false;
};

// A fresh token: 32 random bytes in lower-case hex.
std::string make_token();

// The bridge's "<port>:<token>" for a restart, so the open page keeps working: the process
// plug-in puts it in `resume_variable` before re-executing, and the new bridge takes it (and
// removes it from its environment at once). Empty when no bridge runs.
inline constexpr const char* resume_variable = "NEBRIX_BRIDGE_RESUME";
void set_resume(std::uint16_t port, const std::string& token);
std::string resume();

// Whether a Host header names this bridge, and an Origin (when present) is this bridge's.
bool host_allowed(std::string_view host, std::uint16_t port);
bool origin_allowed(const std::string* origin, std::uint16_t port);

}  // namespace nebrix::shell::bridge
