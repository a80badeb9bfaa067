#pragma once
// Container log streams: the log request's parameters, which containers of a pod are followed,
// and the task that reads one container's log into the session's inbox.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "brookvault/k8s_client.hpp"
#include "brookvault/k8s_logs_records.hpp"
#include "platform/kube/client.hpp"
#include "platform/kube/watcher.hpp"

namespace nebrix::k8s_logs_service {

// One line as read, before parsing.
struct RawLine {
  std::shared_ptr<const LineSource> source;
  std::string text;
};

// What a session task waits on: lines from its streams (at most 4096 queued; senders wait) and
// events of its pod watch.
class SessionInbox {
 public:
  static constexpr std::size_t line_capacity = 4096;
  // Text queued at once; a line longer than this still goes alone.
  static constexpr std::size_t byte_capacity = 16u << 20;

  struct WatchItem {
    std::uint64_t watch_id = 0;  // events of an ended watch are dropped by the runner
    bool ended = false;          // the watch stream ended
    kube::WatcherEvent event;
  };

  // Waits while the line queue is full; false when stopped first.
  bool push_line(RawLine line, std::stop_token stop);
  void push_watch(WatchItem item);
  // Waits until something is queued, `deadline` passes or stop.
  void wait_until(std::chrono::steady_clock::time_point deadline, std::stop_token stop);
  bool ready();
  std::deque<RawLine> take_lines();
  std::deque<WatchItem> take_watch();

 private:
  std::mutex mu_;  // guards lines_, watch_
  std::condition_variable_any cv_;
  std::deque<RawLine> lines_;
  std::size_t line_bytes_ = 0;
  std::deque<WatchItem> watch_;
};

// A line longer than this (as read, with its timestamp) keeps its first `line_cap` bytes, cut at
// a character boundary, followed by `cut_marker`; the rest up to its line feed is not kept.
inline constexpr std::size_t line_cap = 1u << 20;
inline constexpr std::string_view cut_marker = " [line cut at 1 MiB]";
// The head of `line` that a cut keeps: at most `line_cap` bytes, ending before a character that
// would not fit whole.
std::string_view cut_head(std::string_view line);

// The pod-log query parameters of one container (`timestamps` always true).
struct LogParams {
  std::string container;
  bool follow = true;
  bool previous = false;
  std::optional<std::int64_t> tail_lines;
  std::optional<std::string> since_time;
  std::optional<std::int64_t> since_seconds;
  kube::Query query() const;
};

LogParams log_params(const LogStartOptions& options, const std::string& container);
std::vector<std::string> containers_for_pod(const Json& pod, const std::vector<std::string>& only,
                                            bool include_init);
bool container_is_terminated(const Json& pod, const std::string& container);
std::int32_t restart_count_for(const Json& pod, const std::string& container);
// The container's status entry (containerStatuses first, then initContainerStatuses) or null.
const Json* container_status(const Json& pod, const std::string& container);

struct StreamRequest {
  kube::Client client;
  std::string namespace_;
  std::string pod;
  std::string container;
  LogParams params;
  std::shared_ptr<SessionInbox> inbox;
  k8s_client::ConnLogSink conn_sink;
  bool terminated = false;
};

// Runs one container stream to its end: takes a stream permit, opens the log, hands each line
// to the inbox, reports opening and ending through the connection sink.
void stream_container(const StreamRequest& request, std::stop_token stop);

}  // namespace nebrix::k8s_logs_service
