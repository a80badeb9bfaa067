#pragma once
// Per-call channels to the page: a body sends JSON messages that reach the page's handler for
// that channel, in the order sent. The transport (window or browser bridge) owns the sink.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "json_io.hpp"

namespace nebrix::runtime {

// Delivers serialized channel messages to one page. Implementations are thread-safe and keep the
// order of calls to deliver().
class ChannelSink {
 public:
  virtual ~ChannelSink() = default;
  virtual void deliver(std::uint64_t channel_id, std::string message_json) = 0;
};

// A channel the page passed as "__CHANNEL__:<id>". Cheap to copy; send() may be called from any
// thread. The sink is shared by the transport and every channel it handed out.
class Channel {
 public:
  Channel() = default;
  Channel(std::uint64_t id, std::shared_ptr<ChannelSink> sink) : id_(id), sink_(std::move(sink)) {}

  void send(const Json& message) const;
  // A message already written as JSON text: a large one never becomes a tree, whose teardown
  // allocates and so cannot be undone safely when memory runs out.
  void send_text(std::string message_json) const;
  std::uint64_t id() const { return id_; }
  bool valid() const { return sink_ != nullptr; }

 private:
  std::uint64_t id_ = 0;
  std::shared_ptr<ChannelSink> sink_;
};

// The channel id of a reference text "__CHANNEL__:<digits>", or nothing for any other value.
std::optional<std::uint64_t> parse_channel_ref(const Json& value);

}  // namespace nebrix::runtime
