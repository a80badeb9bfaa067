#pragma once
// The live node and pod viewer sessions and the viewer's one-shot commands (cluster version,
// KYAML rendering, node events, raw node).
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/runtime/channel.hpp"
#include "platform/runtime/locked.hpp"
#include "platform/runtime/thread_guard.hpp"

namespace nebrix {
class CommandTable;
}

namespace nebrix::k8s_viewer_commands {

// Passes messages on until closed; after close() returns nothing more reaches the page.
class GateSink : public runtime::ChannelSink {
 public:
  explicit GateSink(std::shared_ptr<runtime::ChannelSink> inner) : inner_(std::move(inner)) {}
  void deliver(std::uint64_t channel_id, std::string message_json) override;
  void close();

 private:
  std::mutex mu_;  // guards open_; held across one delivery so close() waits for it
  bool open_ = true;
  std::shared_ptr<runtime::ChannelSink> inner_;
};

// One running session: its thread and the gate of its channel.
struct SessionTask {
  std::shared_ptr<GateSink> gate;
  std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
  runtime::Thread thread;
};

// Managed state: session id to its running task. The section watch keeps the same shape.
using SessionMap = runtime::LockedMap<std::shared_ptr<SessionTask>>;
struct K8sViewerState : SessionMap {
  // Stopped sessions whose threads may still be winding down; joined once done (under `mu`).
  std::vector<std::shared_ptr<SessionTask>> retiring;
};

// Stops a task without waiting for it: its gate closes at once, its thread is joined later,
// once done. For any session map with `mu`, `items` and `retiring`; call with `mu` held.
template <class State>
void retire_session(State& state, std::shared_ptr<SessionTask> task) {
  task->gate->close();
  task->thread.request_stop();
  state.retiring.push_back(std::move(task));
}

// Drops retired sessions that have finished. Call with `mu` held.
template <class State>
void reap_sessions(State& state) {
  std::erase_if(state.retiring,
                [](const std::shared_ptr<SessionTask>& t) { return t->done->load(); });
}

// Retires the session of `id`, if any, under one hold of the map.
template <class State>
void stop_session(State& state, const std::string& id) {
  std::lock_guard lock(state.mu);
  reap_sessions(state);
  if (auto it = state.items.find(id); it != state.items.end()) {
    retire_session(state, std::move(it->second));
    state.items.erase(it);
  }
}

void register_commands(CommandTable& table);

}  // namespace nebrix::k8s_viewer_commands
