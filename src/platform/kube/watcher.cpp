/*
 * Drives one handler from a loop with two stages, a paged listing and then a watch that starts at
 * the version the listing ended with. need_list selects the stage and rv carries the position from
 * round to round: a watch that ends or fails is reopened at rv, while an expired version sets
 * need_list again. Failures passed to fail are reported first and then wait out a growing backoff.
 * A false from the handler or a stop request ends the loop.
 */
#include "platform/kube/watcher.hpp"

#include <condition_variable>
#include <mutex>

namespace nebrix::kube {
namespace {

// Sleeps for `d` or until stop; false when stopped.
bool sleep_for(std::chrono::milliseconds d, std::stop_token stop) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  // The predicate is constantly false and nobody notifies cv, so only the timeout or the stop
  // token ends the wait. wait_for returns false in both cases, and stop_requested tells them
  // apart.
  return !cv.wait_for(lock, stop, d, [] { return false; }) && !stop.stop_requested();
}

}  // namespace

void run_watcher(const Client& client, const std::string& collection, const WatcherOptions& options,
                 const std::function<bool(WatcherEvent&&)>& handler, std::stop_token stop) {
  std::string rv;
  bool need_list = true;
  auto backoff = options.backoff_min;
  // Reports an error, then sleeps; false means run_watcher must return. With the default options
  // the waits are 1000, 2000, 4000, 8000, 16000 and then 30000 ms.
  auto fail = [&](Error e, WatcherErrorPhase phase) {
    if (!handler(WatcherEvent{WatcherEventKind::error, Json(), std::move(e), phase})) {
      return false;
    }
    if (!sleep_for(backoff, stop)) {
      return false;
    }
    backoff = std::min(backoff * 2, options.backoff_max);
    return true;
  };
  while (!stop.stop_requested()) {
    if (need_list) {
      // relist_start is only reported once the first page arrived, so that a listing that
      // cannot even start reads as an error and never as progress.
      bool started = false;
      ListOptions lo;
      lo.label_selector = options.label_selector;
      lo.field_selector = options.field_selector;
      lo.limit = options.page_size;
      bool ok = true;
      while (true) {
        RequestOptions ro;
        ro.timeout = options.list_timeout;
        auto page = client.list(collection, lo, ro);
        if (!page) {
          // Applies to later pages only, as a first page has no token to drop and its 410 goes
          // through fail. started stays set, so relist_start is not repeated, but objects from
          // pages already delivered can be relisted again.
          if (page.error().kind == ErrorKind::api && page.error().status == 410 &&
              !lo.continue_token.empty()) {
            lo.continue_token.clear();  // the continue token expired: start the list again
            continue;
          }
          ok = false;
          if (!fail(page.error(), WatcherErrorPhase::list)) {
            return;
          }
          break;
        }
        if (!started) {
          started = true;
          if (!handler(WatcherEvent{WatcherEventKind::relist_start, Json(), {}})) {
            return;
          }
        }
        for (auto& item : page->items) {
          if (!handler(WatcherEvent{WatcherEventKind::relisted, std::move(item), {}})) {
            return;
          }
        }
        rv = page->resource_version;
        if (page->continue_token.empty()) {
          break;
        }
        lo.continue_token = page->continue_token;
        if (stop.stop_requested()) {
          return;
        }
      }
      // need_list is still true, so the next round begins at the first page with a new
      // relist_start. A listing that broke off gets no relist_end.
      if (!ok) {
        continue;
      }
      if (!handler(WatcherEvent{WatcherEventKind::relist_end, Json(), {}})) {
        return;
      }
      need_list = false;
    }
    WatchOptions wo;
    wo.label_selector = options.label_selector;
    wo.field_selector = options.field_selector;
    wo.resource_version = rv;
    wo.bookmarks = true;
    wo.timeout_seconds = options.watch_timeout_seconds;
    // The callback returns false for three reasons: the handler stopped, the version expired, or
    // the server sent another error. These variables tell them apart once client.watch has
    // returned.
    bool handler_stopped = false;
    bool gone = false;
    bool any_event = false;
    std::optional<Error> stream_error;
    Error gone_error;
    auto r = client.watch(
        collection, wo,
        [&](WatchEvent&& ev) {
          any_event = true;
          if (ev.type == "ERROR") {
            Error e{ErrorKind::api, 0, "", ""};
            if (ev.object.is_object()) {
              e.status = static_cast<std::uint16_t>(ev.object.value("code", 0));
              e.reason = ev.object.value("reason", "");
              e.message = ev.object.value("message", "");
            }
            if (e.status == 410 || e.reason == "Expired" || e.reason == "Gone") {
              gone = true;
              gone_error = std::move(e);
            } else {
              stream_error = std::move(e);
            }
            return false;
          }
          // Must run before the object is moved into the handler. Bookmarks pass through here too,
          // so rv can advance without the handler seeing an event.
          if (ev.object.is_object() && ev.object.contains("metadata") &&
              ev.object["metadata"].is_object()) {
            auto v = ev.object["metadata"].value("resourceVersion", "");
            if (!v.empty()) {
              rv = v;
            }
          }
          // Only an event that is not an error resets the backoff; a successful listing alone
          // leaves it as it was.
          backoff = options.backoff_min;
          if (ev.type == "BOOKMARK") {
            return true;
          }
          WatcherEventKind kind =
              ev.type == "DELETED" ? WatcherEventKind::deleted : WatcherEventKind::changed;
          if (!handler(WatcherEvent{kind, std::move(ev.object), {}})) {
            handler_stopped = true;
            return false;
          }
          return true;
        },
        stop);
    if (handler_stopped || stop.stop_requested()) {
      return;
    }
    // Schedules a fresh listing without sleeping. When report_expired is off, the handler is not
    // called and the result is true.
    auto expired = [&](Error e) {
      need_list = true;
      return !options.report_expired ||
             handler(WatcherEvent{WatcherEventKind::error, Json(), std::move(e),
                                  WatcherErrorPhase::server});
    };
    // Tested before r, so an expired version leads to a new listing whatever client.watch returns
    // for a stream its callback ended.
    if (gone) {
      if (!expired(std::move(gone_error))) {
        return;
      }
      continue;
    }
    if (!r) {
      if (r.error().kind == ErrorKind::api && r.error().status == 410) {
        if (!expired(r.error())) {
          return;
        }
        continue;
      }
      // need_list stays false here, so after the backoff the watch is tried again from rv without
      // a listing.
      if (!fail(r.error(),
                any_event ? WatcherErrorPhase::watch_stream : WatcherErrorPhase::watch_start)) {
        return;
      }
      continue;
    }
    if (stream_error) {
      if (!fail(*stream_error, WatcherErrorPhase::server)) {
        return;
      }
    }
    // A stream the server ended normally resumes from the last version seen.
  }
}

}  // namespace nebrix::kube
