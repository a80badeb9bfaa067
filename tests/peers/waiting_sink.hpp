#pragma once
// A channel sink for tests of live sessions: keeps every message in arrival order and lets a
// test wait for the first one that matches.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "json_io.hpp"
#include "platform/runtime/channel.hpp"

namespace nebrix::test_peers {

class WaitingSink : public runtime::ChannelSink {
 public:
  void deliver(std::uint64_t channel_id, std::string message_json) override {
    std::lock_guard lock(mu_);
    messages_.push_back(Json::parse(message_json));
    channels_.push_back(channel_id);
    cv_.notify_all();
  }
  // The first message matching `pred`, or null after `limit`.
  Json wait_for(const std::function<bool(const Json&)>& pred,
                std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    std::unique_lock lock(mu_);
    Json found;
    cv_.wait_for(lock, limit, [&] {
      for (const auto& m : messages_) {
        if (pred(m)) {
          found = m;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  std::vector<Json> all() {
    std::lock_guard lock(mu_);
    return messages_;
  }
  // The channel the first message equal to `m` was sent to, or 0.
  std::uint64_t channel_of(const Json& m) {
    std::lock_guard lock(mu_);
    for (std::size_t i = 0; i < messages_.size(); ++i) {
      if (messages_[i] == m) {
        return channels_[i];
      }
    }
    return 0;
  }
  void clear() {
    std::lock_guard lock(mu_);
    messages_.clear();
    channels_.clear();
  }

 private:
  std::mutex mu_;  // guards messages_, channels_
  std::condition_variable cv_;
  std::vector<Json> messages_;
  std::vector<std::uint64_t> channels_;
};

}  // namespace nebrix::test_peers
