#pragma once
// A channel sink for tests that drive commands the way the page does: keeps every message, by
// channel id.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "json_io.hpp"
#include "platform/runtime/channel.hpp"

namespace nebrix::test_peers {

class RecordingSink : public runtime::ChannelSink {
 public:
  void deliver(std::uint64_t channel_id, std::string message_json) override {
    std::lock_guard lock(mu_);
    messages_[channel_id].push_back(Json::parse(message_json));
  }
  std::vector<Json> messages(std::uint64_t id) {
    std::lock_guard lock(mu_);
    return messages_[id];
  }

 private:
  std::mutex mu_;  // guards messages_
  std::map<std::uint64_t, std::vector<Json>> messages_;
};

}  // namespace nebrix::test_peers
