/*
 * Runs one log session as a single loop on the caller's thread, while stream and watch threads
 * feed it through a shared inbox. Watch events update the set of known pods, and reconciling that
 * set opens or drops a stream per started container. Raw lines are parsed and gathered first as
 * history, which is committed in one go, and after that in an aggregator whose batches are
 * committed on a timer. A lost watch is retried with growing waits while the open streams carry
 * on. The target has to be resolved before the loop starts, since the watch request is built from
 * it.
 */
#include "brookvault/k8s_logs_runner.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <tuple>
#include <unordered_map>

#include <fmt/format.h>
#include <malloc.h>

#include "brookvault/k8s_logs_parse.hpp"
#include "logging.hpp"
#include "platform/runtime/thread_guard.hpp"

namespace nebrix::k8s_logs_service {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* runner_target = "nebrix::k8s_logs_service";

class RealClock : public SessionClock {
 public:
  steady_clock::time_point now() override { return steady_clock::now(); }
  std::chrono::system_clock::time_point wall() override { return std::chrono::system_clock::now(); }
  void wait(SessionInbox& inbox, steady_clock::time_point deadline, std::stop_token stop) override {
    inbox.wait_until(deadline, std::move(stop));
  }
};

// Sticks at the maximum: a wrap to 0 would make schedule_connect see no failures and retry without
// any wait.
std::uint32_t saturating_inc(std::uint32_t v) {
  return v == std::numeric_limits<std::uint32_t>::max() ? v : v + 1;
}

// Falls back to generateName, then to an empty string. The result is the key of the pod map and
// the first part of a stream key.
std::string pod_name(const Json& pod) {
  const auto& meta = pod.contains("metadata") ? pod["metadata"] : Json();
  if (meta.is_object()) {
    if (meta.contains("name") && meta["name"].is_string()) {
      return meta["name"].get<std::string>();
    }
    if (meta.contains("generateName") && meta["generateName"].is_string()) {
      return meta["generateName"].get<std::string>();
    }
  }
  return {};
}

// The container runs or has ended: `started`, or a state without `waiting`.
bool has_started(const Json& status) {
  if (status.value("started", false)) {
    return true;
  }
  // Without `started` the state decides: {"running":{}} and {"terminated":{}} count as started,
  // {"waiting":{}} does not, and neither does a status with no state object.
  auto st = status.find("state");
  return st != status.end() && st->is_object() && !st->contains("waiting");
}

using StreamKey = std::tuple<std::string, std::string, std::int32_t>;

// The session task's own state; nothing here is shared with another thread.
class Runner {
 public:
  Runner(const LogStartOptions& options, const SharedSink& sink, k8s_client::ClientRegistry& cache,
         const SharedBuffer& buffer, const RunnerEnv& env, std::stop_token stop)
      : o_(options),
        sink_(sink),
        cache_(cache),
        buffer_(buffer),
        env_(env),
        clock_(*env.clock),
        stop_(std::move(stop)),
        conn_(make_conn_sink(sink, options.session_id)),
        inbox_(std::make_shared<SessionInbox>()),
        refresh_period_(options.connection.is_eks() ? 480s : 3600s) {}

  void run();

 private:
  void log(std::string_view level, std::string_view step, std::string_view message) {
    k8s_client::conn_log(conn_, level, step, message);
  }
  void status(std::string_view state, const std::optional<std::string>& message) {
    k8s_logs_service::status(*sink_, o_.session_id, state, message);
  }

  void schedule_connect();
  void try_connect();
  // `failure` is false for a planned refresh, which must not lengthen the next wait.
  void end_watch(bool failure);
  void on_watch(SessionInbox::WatchItem& item);
  void reconcile();
  void abort_streams_of(const std::string& pod);
  void on_line(RawLine& raw);
  // False when the buffer lock is poisoned and the session has stopped.
  bool tick();
  // The pending text has reached its bound: commit now rather than at the next tick.
  bool flush_due() const;
  void poisoned();

  // The options, sink, cache, buffer and environment are held by reference, so the caller's
  // objects must outlive the Runner.
  const LogStartOptions& o_;
  const SharedSink& sink_;
  k8s_client::ClientRegistry& cache_;
  const SharedBuffer& buffer_;
  const RunnerEnv& env_;
  SessionClock& clock_;
  std::stop_token stop_;
  k8s_client::ConnLogSink conn_;
  std::shared_ptr<SessionInbox> inbox_;
  // Counted from the start of a watch: 480 s for an EKS connection, 3600 s for others.
  seconds refresh_period_;

  ResolvedTarget target_;
  std::map<std::string, Json> pods_;
  // Holds a value between relist_start and relist_end. The new listing is collected here, so pods
  // that vanished while the watch was down drop out when it replaces pods_.
  std::optional<std::map<std::string, Json>> relist_pods_;
  // Keyed by pod, container and restart count. Erasing an entry drops its handle and so aborts the
  // stream; a stream that ended by itself keeps its entry, which stops reconcile from opening the
  // same log twice.
  std::map<StreamKey, TaskHandle> streams_;
  std::uint64_t seq_ = 0;
  std::vector<PendingLine> history_;
  std::uint64_t history_bytes_ = 0;
  std::uint64_t byte_limit_ = byte_budget_total;  // the buffer's, read at each tick
  std::optional<steady_clock::time_point> first_history_line_;
  steady_clock::time_point last_activity_;
  LogAggregator aggregator_;

  milliseconds backoff_ = 2s;
  // The last watch warning logged and when, used to hold back repeats.
  std::optional<std::pair<std::string, steady_clock::time_point>> last_warning_;

  // The connect step: pending until `reconnect_at_`; the watch while one runs.
  steady_clock::time_point reconnect_at_;
  // Also the client that reconcile hands to new streams, so it is set and cleared together with
  // the watch.
  std::optional<kube::Client> watch_client_;
  TaskHandle watch_;
  // Raised for each new watch, so that events still queued from an earlier one can be told apart.
  std::uint64_t watch_id_ = 0;
  steady_clock::time_point refresh_at_;
  // Failed connects and ended watches in a row; a good watch event sets it back to 0, a mere
  // successful connect does not.
  std::uint32_t failures_ = 0;
  std::uint32_t watch_errors_ = 0;
  // Starts true so that the first tick reports the stream list even if it is empty.
  bool streams_changed_ = true;
  // Goes from true to false once, in tick, and is not set again: after a reconnect new lines still
  // count as live.
  bool history_phase_ = true;
  bool watch_listed_ = false;
  bool connect_pending_ = true;  // the connect step is due at `reconnect_at_`
};

// Chooses the wait from the failures so far. Callers double backoff_ before coming here, so from
// its initial 2 s the first failure waits 4 s and the second 8 s; the third and fourth wait 60 s,
// and from the fifth on it is 300 s. With no failures the wait is 0 and the next pass of the loop
// connects.
void Runner::schedule_connect() {
  const auto f = failures_;
  milliseconds wait{0};
  if (f >= 5) {
    wait = 300s;
    auto text = fmt::format(
        "Paused pod watch after {} failures. Tails already attached keep running. Next "
        "automatic retry in {}s.",
        f, 300);
    log("warn", "watch", text);
    status("paused", text);
  } else if (f >= 3) {
    wait = 60s;
    log("info", "watch", fmt::format("Backing off {}s after {} pod-watch failures.", 60, f));
    status("reconnecting", fmt::format("Waiting {}s before retry\u2026", 60));
  } else if (f >= 1) {
    wait = std::min<milliseconds>(backoff_, 15s);
  }
  connect_pending_ = true;
  reconnect_at_ = clock_.now() + wait;
}

void Runner::try_connect() {
  // Cleared first, because schedule_connect sets it again when no client can be had.
  connect_pending_ = false;
  auto client = k8s_client::acquire_streaming_client(cache_, o_.connection, conn_);
  if (!client) {
    failures_ = saturating_inc(failures_);
    backoff_ = std::min<milliseconds>(backoff_ * 2, 15s);
    log("error", "client", client.error());
    schedule_connect();
    return;
  }
  WatchRequest w{*client, {}, {}, inbox_, ++watch_id_};
  w.collection = kube::collection_path(
      "v1", "pods", o_.namespace_.empty() ? std::nullopt : std::optional(o_.namespace_));
  // A single pod is matched by its escaped name, for example metadata.name=web-0; otherwise the
  // resolved value is used unchanged as the label selector.
  if (target_.kind == ResolvedTarget::Kind::pod) {
    w.options.field_selector = "metadata.name=" + escape_field_value(target_.value);
  } else {
    w.options.label_selector = target_.value;
  }
  w.options.page_size = 500;
  watch_client_ = *client;
  watch_ = env_.start_watch(std::move(w));
  refresh_at_ = clock_.now() + refresh_period_;
  watch_errors_ = 0;
}

// Leaves streams_ alone, so containers already followed keep delivering lines while the watch is
// down.
void Runner::end_watch(bool failure) {
  if (failure) {
    failures_ = saturating_inc(failures_);
    backoff_ = std::min<milliseconds>(backoff_ * 2, 15s);
  }
  watch_.reset();
  watch_client_.reset();
  schedule_connect();
}

// Covers all containers and restart counts of the pod. Lines its streams have already put in the
// inbox are still processed.
void Runner::abort_streams_of(const std::string& pod) {
  for (auto it = streams_.begin(); it != streams_.end();) {
    if (std::get<0>(it->first) == pod) {
      it = streams_.erase(it);
      streams_changed_ = true;
    } else {
      ++it;
    }
  }
}

void Runner::on_watch(SessionInbox::WatchItem& item) {
  // The id catches leftovers once a newer watch runs; the null check catches them in the gap
  // before it starts, when the id is still the old one.
  if (item.watch_id != watch_id_ || !watch_) {
    return;  // from a watch that has been ended already
  }
  if (item.ended) {
    end_watch(true);
    return;
  }
  auto& ev = item.event;
  if (ev.kind == kube::WatcherEventKind::error) {
    auto text = "Pod watch: " + k8s_client::describe_kube_error(ev.error);
    auto now = clock_.now();
    // The same text is logged again after 30 s at the earliest, a different text at once. A watch
    // failing alike every 5 s thus gives one entry per 30 s.
    if (!last_warning_ || last_warning_->first != text || now - last_warning_->second >= 30s) {
      log("warn", "watch", text);
      last_warning_ = std::pair{text, now};
    }
    // An error that rules out the client ends the watch at its first occurrence, without the
    // tolerance given to other errors below.
    if (k8s_client::should_invalidate_client(text)) {
      k8s_client::invalidate_client(cache_, o_.connection);
      end_watch(true);
      return;
    }
    // The counter returns to 0 with a good event, so the page is told once per run of errors and
    // not at each retry.
    if (watch_errors_ == 0) {
      status("reconnecting", std::string("Pod watch dropped \u2014 retrying\u2026"));
    }
    watch_errors_ = saturating_inc(watch_errors_);
    // Three errors in a row are left to the watch's own retries; the fourth ends it and counts as
    // one failure of the session.
    if (watch_errors_ > 3) {
      end_watch(true);
    }
    return;
  }
  // Reached by events other than errors: the watch works, so the whole backoff starts afresh.
  failures_ = 0;
  watch_errors_ = 0;
  backoff_ = 2s;
  switch (ev.kind) {
    case kube::WatcherEventKind::changed: {
      // The name is read before the object is moved into the map.
      auto name = pod_name(ev.object);
      pods_[name] = std::move(ev.object);
      break;
    }
    case kube::WatcherEventKind::deleted: {
      auto name = pod_name(ev.object);
      pods_.erase(name);
      abort_streams_of(name);
      break;
    }
    case kube::WatcherEventKind::relist_start:
      // pods_ stays in force until the listing is complete, so streams are not dropped over a
      // half-received list. A relist that was cut short is discarded here.
      relist_pods_.emplace();
      break;
    case kube::WatcherEventKind::relisted: {
      auto name = pod_name(ev.object);
      (relist_pods_ ? *relist_pods_ : pods_)[name] = std::move(ev.object);
      break;
    }
    case kube::WatcherEventKind::relist_end:
      watch_listed_ = true;
      // Restarts the quiet period that tick measures, giving the streams opened below time to
      // deliver their first lines.
      last_activity_ = clock_.now();
      if (relist_pods_) {
        pods_ = std::move(*relist_pods_);
        relist_pods_.reset();
      }
      // Pods deleted while no watch was up send no deleted event; they show by their absence. If a
      // and b were known and the relist brought just b, the streams of a end here.
      for (auto it = streams_.begin(); it != streams_.end();) {
        if (!pods_.contains(std::get<0>(it->first))) {
          it = streams_.erase(it);
          streams_changed_ = true;
        } else {
          ++it;
        }
      }
      break;
    case kube::WatcherEventKind::error:
      break;
  }
  reconcile();
}

// Brings the streams in line with pods_. It can run after any event, since containers that already
// have their stream are skipped.
void Runner::reconcile() {
  for (const auto& [name, pod] : pods_) {
    for (const auto& container :
         containers_for_pod(pod, o_.containers, o_.include_init_containers)) {
      // A container without a status, or still waiting, is passed over; a later event for its pod
      // brings it back here.
      const Json* st = container_status(pod, container);
      if (st == nullptr || !has_started(*st)) {
        continue;
      }
      StreamKey key{name, container, restart_count_for(pod, container)};
      if (streams_.contains(key)) {
        continue;
      }
      // The key is new, so entries for this container belong to another restart. When the count
      // goes from 2 to 3, the stream for 2 is dropped before the one for 3 opens, leaving one
      // stream per container.
      for (auto it = streams_.begin(); it != streams_.end();) {
        if (std::get<0>(it->first) == name && std::get<1>(it->first) == container) {
          it = streams_.erase(it);
        } else {
          ++it;
        }
      }
      auto params = log_params(o_, container);
      const bool terminated = container_is_terminated(pod, container);
      // An ended container writes nothing more, so its log is read without following.
      if (terminated) {
        params.follow = false;
      }
      if (!watch_client_) {
        return;  // reconcile runs only while a watch (and its client) is up
      }
      StreamRequest r{*watch_client_,    o_.namespace_, name,  container,
                      std::move(params), inbox_,        conn_, terminated};
      streams_[key] = env_.start_stream(std::move(r));
      streams_changed_ = true;
    }
  }
}

void Runner::on_line(RawLine& raw) {
  auto parsed = parse_log_line(raw.source, raw.text, clock_.wall());
  // Lines past the end of the requested range are dropped before they count as activity or towards
  // the byte bound. A line exactly at the limit is kept.
  if (o_.until_millis && parsed.ts_millis() > *o_.until_millis) {
    return;
  }
  raw.text = std::string();
  auto line = store_line(parsed);
  if (history_phase_) {
    auto now = clock_.now();
    if (!first_history_line_) {
      first_history_line_ = now;
    }
    last_activity_ = now;
    // The size is taken before the line is moved away.
    history_bytes_ += line->bytes();
    history_.push_back(std::move(line));
  } else {
    aggregator_.add(std::move(line));
  }
}

// Asked after each line in run, so a large backlog in the inbox cannot pile up unbounded between
// two ticks. During history it compares with the limit read at the last tick.
bool Runner::flush_due() const {
  return history_phase_ ? history_bytes_ >= byte_limit_
                        : aggregator_.pending_bytes >= LogAggregator::flush_bytes;
}

// Ends the streams at once; the watch goes when run returns and the Runner is destroyed.
void Runner::poisoned() {
  logging::logger(runner_target)->error("log buffer poisoned: {}", poison_text);
  streams_.clear();
  status("stopped", std::nullopt);
}

bool Runner::tick() {
  const auto now = clock_.now();
  if (history_phase_) {
    const std::size_t n = history_.size();
    // Read anew because the limit can change while the backlog loads. If the lock fails, the last
    // known limit stays. The lock is released again before the commit below takes it.
    if (auto buf = buffer_->lock()) {
      byte_limit_ = (*buf)->byte_limit();
    }
    // The backlog ends at the line budget or at the text the buffer may keep, whichever first.
    if (n > 0 && (n >= 1'000'000 || history_bytes_ >= byte_limit_ ||
                  (watch_listed_ && now - last_activity_ >= 500ms) ||
                  (first_history_line_ && now - *first_history_line_ >= 15s))) {
      // A backlog is closed by size, by 500 ms of quiet once the pods are listed, or 15 s after
      // its first line. The last rule ends a backlog that never goes quiet: with a line every 100
      // ms the quiet rule would never apply. From here on_line feeds the aggregator.
      history_phase_ = false;
      aggregator_.last_drain = now;
      std::vector<LinePtr> shown;
      std::uint64_t dropped = 0;
      std::uint64_t total = 0;
      {
        // One lock covers the commit and both counters, so the numbers sent fit the lines sent. It
        // is released before the sink is called, so sending does not hold up other users of the
        // buffer.
        auto buf = buffer_->lock();
        if (!buf) {
          poisoned();
          return false;
        }
        shown = commit_catchup(**buf, seq_, std::move(history_));
        dropped = (*buf)->dropped();
        total = (*buf)->total();
      }
      history_.clear();
      history_.shrink_to_fit();
      history_bytes_ = 0;
      if (n >= reclaim_threshold) {
        // The parse of a large backlog leaves its garbage in the allocator's free lists.
        malloc_trim(0);
      }
      log("info", "buffer",
          fmt::format("Loaded {} history lines (oldest first); UI showing the newest {}", total,
                      shown.size()));
      sink_->send_text(lines_message(o_.session_id, shown, dropped, total));
      status("attached", std::string("History loaded"));
    } else if (n == 0 && watch_listed_ && now - last_activity_ >= 2s) {
      // Nothing arrived within 2 s of the latest complete pod listing, so lines that come later
      // are treated as live.
      history_phase_ = false;
      aggregator_.last_drain = now;
      status("attached", std::string("No history in the current log files"));
    }
  } else if (aggregator_.due(now)) {
    auto batch = aggregator_.drain_sorted(now);
    // Read once, so the form of commit and the decision to send agree even if the sink attaches or
    // detaches in between.
    const bool attached = sink_->attached();
    std::vector<LinePtr> committed;
    std::uint64_t dropped = 0;
    std::uint64_t total = 0;
    {
      auto buf = buffer_->lock();
      if (!buf) {
        poisoned();
        return false;
      }
      if (attached) {
        committed = commit_batch(**buf, seq_, std::move(batch));
      } else {
        commit_batch_silent(**buf, seq_, std::move(batch));
      }
      dropped = (*buf)->dropped();
      total = (*buf)->total();
    }
    if (attached) {
      sink_->send_text(lines_message(o_.session_id, committed, dropped, total));
    }
  }
  // Changes since the last tick go out as one message, after any lines committed in this tick.
  if (streams_changed_) {
    streams_changed_ = false;
    std::vector<StreamInfo> list;
    list.reserve(streams_.size());
    for (const auto& [key, handle] : streams_) {
      list.push_back(StreamInfo{std::get<0>(key), std::get<1>(key), true});
    }
    sink_->send(streams_message(o_.session_id, list));
  }
  return true;
}

void Runner::run() {
  status("connecting", std::string("Starting log session..."));
  auto client = k8s_client::acquire_streaming_client(cache_, o_.connection, conn_);
  // Failures up to the end of target resolution end the session with an error message; later ones
  // are retried by the loop.
  if (!client) {
    sink_->send(error_message(o_.session_id, client.error()));
    return;
  }
  auto resolved = env_.resolve(*client, o_.namespace_, o_.selector);
  if (!resolved) {
    log("error", "selector", resolved.error());
    k8s_client::invalidate_client(cache_, o_.connection);
    sink_->send(error_message(o_.session_id, resolved.error()));
    return;
  }
  target_ = std::move(*resolved);
  log("info", "selector",
      target_.kind == ResolvedTarget::Kind::pod
          ? fmt::format("Streaming logs from pod '{}'", target_.value)
          : fmt::format("Streaming logs from pods matching '{}'", target_.value));
  const auto start = clock_.now();
  last_activity_ = start;
  aggregator_.last_drain = start;
  status("streaming", std::string("Attached - waiting for log output"));
  // Due immediately, as is the first tick: the first pass connects without waiting.
  reconnect_at_ = start;
  auto next_tick = start;
  while (!stop_.stop_requested()) {
    auto now = clock_.now();
    if (!watch_ && connect_pending_ && now >= reconnect_at_) {
      try_connect();
    }
    // A planned renewal. With the failures set to 0, end_watch schedules the reconnect for now,
    // and the next pass acquires a client again.
    if (watch_ && clock_.now() >= refresh_at_) {
      log("info", "session", "Refreshing credentials before the EKS token expires...");
      failures_ = 0;
      backoff_ = 2s;
      end_watch(false);
      continue;
    }
    // Lines are drained while the connect step waits too, so the tails never stall.
    for (auto& item : inbox_->take_watch()) {
      on_watch(item);
    }
    // Committing as soon as a bound is reached keeps memory in check while many lines are taken at
    // once. These extra ticks leave next_tick as it is.
    for (auto& raw : inbox_->take_lines()) {
      on_line(raw);
      if (flush_due() && !tick()) {
        return;
      }
    }
    now = clock_.now();
    if (now >= next_tick) {
      if (!tick()) {
        return;
      }
      next_tick = now + env_.tick;  // a late tick is delayed, never made up in a burst
    }
    // Sleeps until the nearest of the next tick, the refresh of a running watch or the pending
    // reconnect.
    auto deadline = next_tick;
    if (watch_) {
      deadline = std::min(deadline, refresh_at_);
    } else if (connect_pending_) {
      deadline = std::min(deadline, reconnect_at_);
    }
    // Anything that arrived during this pass is handled at once instead of after a wait.
    if (!inbox_->ready()) {
      clock_.wait(*inbox_, deadline, stop_);
    }
  }
}

// Owns one thread; dropping it stops and joins the thread.
struct ThreadTask {
  runtime::Thread thread;
};

}  // namespace

// Turns a,b=c into a\,b\=c. The backslash is escaped too, so one in the value cannot be taken for
// an escape.
std::string escape_field_value(std::string_view value) {
  std::string out;
  for (char c : value) {
    if (c == '\\' || c == ',' || c == '=') {
      out.push_back('\\');
    }
    out.push_back(c);
  }
  return out;
}

std::shared_ptr<SessionClock> real_clock() { return std::make_shared<RealClock>(); }

// Both starters return a handle even when no thread could be started; the failure is reported
// through the connection log or the inbox instead.
RunnerEnv default_runner_env() {
  RunnerEnv env;
  env.clock = real_clock();
  env.start_stream = [](StreamRequest r) -> TaskHandle {
    auto t = std::make_shared<ThreadTask>();
    // Copied before the request is moved into the thread's function, because `ended` needs it
    // afterwards.
    auto sink = r.conn_sink;
    // A stream that throws or never starts ends with its sentence in the connection log.
    auto ended = [sink](const char* sentence) noexcept {
      try {
        k8s_client::conn_log(sink, "warn", "stream", std::string("Log stream ended: ") + sentence);
      } catch (...) {  // NOLINT(bugprone-empty-catch): the guard logged it already
      }
    };
    auto started = runtime::start_thread(
        "log-stream", runtime::failed_sentence,
        [r = std::move(r)](const std::stop_token& st) { stream_container(r, st); }, ended);
    if (started) {
      t->thread = std::move(*started);
    } else {
      ended(started.error());
    }
    return t;
  };
  env.start_watch = [](WatchRequest w) -> TaskHandle {
    auto t = std::make_shared<ThreadTask>();
    auto inbox = w.inbox;
    auto id = w.watch_id;
    // A watch that throws or never starts tells the session it ended, as one that stops does.
    auto ended = [inbox, id](const char*) noexcept {
      try {
        // Marked as ended, so on_watch counts a failure and schedules a reconnect. Without it the
        // session would keep waiting on a dead watch until the refresh.
        inbox->push_watch({id, true, {}});
      } catch (...) {  // NOLINT(bugprone-empty-catch): the guard logged it already
      }
    };
    auto started = runtime::start_thread(
        "log-watch", runtime::failed_sentence,
        [w = std::move(w)](const std::stop_token& st) {
          // The captured request is const inside this lambda, so the backoff bounds are set on a
          // copy.
          auto opts = w.options;
          opts.backoff_min = 1s;
          opts.backoff_max = 8s;
          kube::run_watcher(
              w.client, w.collection, opts,
              [&](kube::WatcherEvent&& ev) {
                w.inbox->push_watch({w.watch_id, false, std::move(ev)});
                return true;
              },
              st);
          // A watch stopped through its handle reports no end, since the session has already let
          // go of it.
          if (!st.stop_requested()) {
            w.inbox->push_watch({w.watch_id, true, {}});
          }
        },
        ended);
    if (started) {
      t->thread = std::move(*started);
    } else {
      ended(started.error());
    }
    return t;
  };
  env.resolve = resolve_selector;
  return env;
}

void run_log_session(const LogStartOptions& options, const SharedSink& sink,
                     k8s_client::ClientRegistry& cache, const SharedBuffer& buffer,
                     const RunnerEnv& env, std::stop_token stop) {
  // The Runner lives on this stack frame: when run returns, its destruction drops the watch and
  // stream handles, so they end with the session.
  Runner runner(options, sink, cache, buffer, env, std::move(stop));
  runner.run();
}

}  // namespace nebrix::k8s_logs_service
