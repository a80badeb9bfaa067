#pragma once
// A watch that keeps itself going: lists (in pages), then watches from the list's
// resourceVersion with bookmarks, resumes from the last version seen when a stream ends, and
// lists afresh when the server answers 410 Gone. Errors are reported and retried with backoff.
#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "platform/kube/client.hpp"

namespace nebrix::kube {

// relist_start comes with the first page of a listing, relisted per listed object, relist_end
// when the listing is complete; changed and deleted are live changes.
enum class WatcherEventKind { relist_start, relisted, relist_end, changed, deleted, error };

// Where an error arose: the listing, the watch request before any event, the open stream, or an
// error status the server sent inside the stream.
enum class WatcherErrorPhase { list, watch_start, watch_stream, server };

struct WatcherEvent {
  WatcherEventKind kind;
  Json object;  // the object for relisted, changed and deleted
  Error error;  // for error
  WatcherErrorPhase phase = WatcherErrorPhase::list;  // for error
};

struct WatcherOptions {
  std::string label_selector;
  std::string field_selector;
  std::int64_t page_size = 500;
  std::chrono::milliseconds backoff_min{1000};
  std::chrono::milliseconds backoff_max{30000};
  int watch_timeout_seconds = 290;
  // Report the server's "resource version too old" answer as an error (phase server) before the
  // fresh list; it is never retried with a backoff.
  bool report_expired = false;
  // Bound of each list page request; none leaves the client's own limits.
  std::optional<std::chrono::milliseconds> list_timeout;
};

// Runs on the calling thread until `stop` is requested or `handler` returns false.
void run_watcher(const Client& client, const std::string& collection, const WatcherOptions& options,
                 const std::function<bool(WatcherEvent&&)>& handler, std::stop_token stop);

}  // namespace nebrix::kube
