#pragma once
// A channel sink for tests that drive commands the way the page does: keeps every message, by
// channel id, and can hold the sender of one message until the test lets it go, so a run stays
// open exactly as long as the test needs (no timing).
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "json_io.hpp"
#include "platform/runtime/channel.hpp"

namespace nebrix::test_peers {

class RecordingSink : public runtime::ChannelSink {
 public:
  void deliver(std::uint64_t channel_id, std::string message_json) override {
    std::unique_lock lock(mu_);
    Json m = Json::parse(message_json);
    const bool hold = hold_type_ && m.value("type", std::string()) == *hold_type_;
    messages_[channel_id].push_back(std::move(m));
    if (hold) {
      hold_type_.reset();
      held_ = true;
      cv_.notify_all();
      cv_.wait(lock, [&] { return !held_; });
    }
  }
  std::vector<Json> messages(std::uint64_t id) {
    std::lock_guard lock(mu_);
    return messages_[id];
  }

  // The next message of `type` (on any channel) keeps its sender in deliver() until release().
  void hold(std::string type) {
    std::lock_guard lock(mu_);
    hold_type_ = std::move(type);
  }
  // Waits until a sender is held.
  void wait_held() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return held_; });
  }
  void release() {
    std::lock_guard lock(mu_);
    held_ = false;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;  // guards messages_, hold_type_, held_
  std::condition_variable cv_;
  std::map<std::uint64_t, std::vector<Json>> messages_;
  std::optional<std::string> hold_type_;
  bool held_ = false;
};

}  // namespace nebrix::test_peers
