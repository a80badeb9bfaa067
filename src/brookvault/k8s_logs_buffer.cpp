#include "brookvault/k8s_logs_buffer.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <fmt/format.h>
#include <malloc.h>
#include <pthread.h>

#include "logging.hpp"
#include "platform/runtime/thread_guard.hpp"

namespace nebrix::k8s_logs_service {

namespace {

void append_window_tail(std::string& out, bool at_oldest, bool at_newest, std::uint64_t retained) {
  out += at_oldest ? ",\"atOldest\":true" : ",\"atOldest\":false";
  out += at_newest ? ",\"atNewest\":true" : ",\"atNewest\":false";
  out += ",\"retained\":";
  char buf[24];
  out.append(buf, std::to_chars(buf, buf + sizeof buf, retained).ptr);
  out += '}';
}

}  // namespace

std::string window_text(const LogWindowPage& page) {
  std::string out = "{\"lines\":";
  append_lines_text(out, page.lines);
  append_window_tail(out, page.at_oldest, page.at_newest, page.retained);
  return out;
}

// ---- Buffer ------------------------------------------------------------------------------

LogBuffer::~LogBuffer() {
  if (lines_.size() >= reclaim_threshold) {
    reclaim::send(std::move(lines_));
  }
}

std::uint64_t byte_share(std::uint64_t sessions) {
  return std::max(byte_budget_floor, byte_budget_total / std::max<std::uint64_t>(sessions, 1));
}

void LogBuffer::drop_front() {
  bytes_ -= lines_.front()->bytes();
  lines_.pop_front();
  ++dropped_;
}

void LogBuffer::trim() {
  while (!lines_.empty() && (lines_.size() > limit_ || bytes_ > byte_limit_)) {
    drop_front();
  }
}

void LogBuffer::push(LinePtr line) {
  ++total_;
  if (lines_.size() >= limit_ && !lines_.empty()) {
    drop_front();
  }
  // The text budget may take more than one old line for one long new one.
  const std::uint64_t size = line->bytes();
  while (!lines_.empty() && bytes_ + size > byte_limit_) {
    drop_front();
  }
  bytes_ += size;
  lines_.push_back(std::move(line));
}

bool LogBuffer::set_limit(std::uint64_t limit) {
  limit = std::max<std::uint64_t>(limit, 1);
  if (limit == limit_) {
    return false;
  }
  limit_ = limit;
  trim();
  return true;
}

bool LogBuffer::set_byte_limit(std::uint64_t bytes) {
  bytes = std::max<std::uint64_t>(bytes, 1);
  if (bytes == byte_limit_) {
    return false;
  }
  byte_limit_ = bytes;
  trim();
  return true;
}

std::pair<std::size_t, std::size_t> LogBuffer::window_range(std::optional<std::uint64_t> before_seq,
                                                            std::optional<std::uint64_t> after_seq,
                                                            std::uint64_t limit) const {
  const std::size_t len = lines_.size();
  if (limit == 0 || len == 0) {
    return {0, len};
  }
  if (after_seq) {
    // Lines with seq <= afterSeq come before the page.
    auto it = std::upper_bound(lines_.begin(), lines_.end(), *after_seq,
                               [](std::uint64_t s, const LinePtr& l) { return s < l->seq; });
    const auto start = static_cast<std::size_t>(it - lines_.begin());
    return {start, start + std::min<std::uint64_t>(limit, len - start)};
  }
  if (before_seq) {
    auto it = std::lower_bound(lines_.begin(), lines_.end(), *before_seq,
                               [](const LinePtr& l, std::uint64_t s) { return l->seq < s; });
    const auto end = static_cast<std::size_t>(it - lines_.begin());
    return {end > limit ? end - static_cast<std::size_t>(limit) : 0, end};
  }
  return {len > limit ? len - static_cast<std::size_t>(limit) : 0, len};
}

LogWindowPage LogBuffer::window(std::optional<std::uint64_t> before_seq,
                                std::optional<std::uint64_t> after_seq, std::uint64_t limit) const {
  LogWindowPage page;
  page.retained = lines_.size();
  if (limit == 0 || lines_.empty()) {
    return page;
  }
  const auto [start, end] = window_range(before_seq, after_seq, limit);
  page.lines.assign(lines_.begin() + static_cast<std::ptrdiff_t>(start),
                    lines_.begin() + static_cast<std::ptrdiff_t>(end));
  page.at_oldest = start == 0;
  page.at_newest = end == lines_.size();
  return page;
}

std::string LogBuffer::window_text(std::optional<std::uint64_t> before_seq,
                                   std::optional<std::uint64_t> after_seq,
                                   std::uint64_t limit) const {
  std::string out = "{\"lines\":";
  if (limit == 0 || lines_.empty()) {
    out += "[]";
    append_window_tail(out, true, true, lines_.size());
    return out;
  }
  const auto [start, end] = window_range(before_seq, after_seq, limit);
  const std::size_t n = end - start;
  // The held text's average per line, plus the names and what the keys and numbers take.
  const StoredLine& sample = *lines_[start == end ? 0 : start];
  const std::size_t per_line =
      bytes_ / lines_.size() + sample.pod().size() + sample.container().size() + 140;
  const auto first = lines_.begin() + static_cast<std::ptrdiff_t>(start);
  const auto at = [&](std::size_t i) { return first[static_cast<std::ptrdiff_t>(i)].get(); };
  out += '[';
  // Reading the scattered lines waits on memory, not on writing, and one core has few page
  // walks and fills in flight: large windows are written in pieces on a few threads, taken in
  // turn so a helper that starts late on a busy machine only takes fewer. This thread writes
  // piece 0 straight into the answer.
  const std::size_t pieces = (n + window_piece_lines - 1) / window_piece_lines;
  const std::size_t helper_count = std::min(window_helpers, pieces > 0 ? pieces - 1 : 0);
  if (helper_count == 0) {
    append_line_items(out, 0, n, at, n * per_line + 2);
  } else {
    std::vector<std::string> texts(pieces);
    std::atomic<std::size_t> next{1};
    std::vector<std::exception_ptr> failed(helper_count + 1);
    // Piece 0 reserves room for the whole answer, so joining the others copies only them.
    const auto piece = [&](std::size_t p, std::string& into) {
      const std::size_t from = p * window_piece_lines;
      const std::size_t to = std::min(n, from + window_piece_lines);
      append_line_items(into, from, to, at, p == 0 ? n * per_line + 2 : (to - from) * per_line);
    };
    const std::function<void(std::size_t)> work = [&](std::size_t w) noexcept {
      try {
        if (w == 0) {
          piece(0, out);
        }
        for (std::size_t p = next.fetch_add(1); p < pieces; p = next.fetch_add(1)) {
          piece(p, texts[p]);
        }
      } catch (...) {
        failed[w] = std::current_exception();
      }
    };
    helpers::run(helper_count, work);
    for (const auto& e : failed) {
      if (e) {
        std::rethrow_exception(e);
      }
    }
    std::size_t total = out.size() + 80;
    for (const auto& t : texts) {
      total += t.size();
    }
    out.reserve(total);
    for (const auto& t : texts) {
      out += t;
    }
  }
  out += ']';
  append_window_tail(out, start == 0, end == lines_.size(), lines_.size());
  return out;
}

SharedBuffer make_buffer(std::uint64_t limit, std::uint64_t byte_limit) {
  return std::make_shared<Poisonable<LogBuffer>>(limit, byte_limit);
}

void sort_by_time(std::vector<LogLine>& lines) {
  std::stable_sort(lines.begin(), lines.end(),
                   [](const LogLine& a, const LogLine& b) { return a.ts_nanos < b.ts_nanos; });
}

void sort_by_time(std::vector<PendingLine>& lines) {
  std::stable_sort(lines.begin(), lines.end(), [](const PendingLine& a, const PendingLine& b) {
    return a->ts_nanos < b->ts_nanos;
  });
}

namespace {

template <class Keep>
void commit_each(LogBuffer& buffer, std::uint64_t& seq, std::vector<PendingLine>& lines,
                 Keep keep) {
  for (auto& line : lines) {
    line->seq = seq++;
    LinePtr shared(std::move(line));
    keep(shared);
    buffer.push(std::move(shared));
  }
}

std::vector<PendingLine> stored(std::vector<LogLine> lines) {
  std::vector<PendingLine> out;
  out.reserve(lines.size());
  for (auto& l : lines) {
    out.push_back(store_line(l));
    l.text = std::string();
  }
  return out;
}

}  // namespace

std::vector<LinePtr> commit_batch(LogBuffer& buffer, std::uint64_t& seq,
                                  std::vector<PendingLine> lines) {
  std::vector<LinePtr> out;
  out.reserve(lines.size());
  commit_each(buffer, seq, lines, [&](const LinePtr& l) { out.push_back(l); });
  return out;
}

void commit_batch_silent(LogBuffer& buffer, std::uint64_t& seq, std::vector<PendingLine> lines) {
  commit_each(buffer, seq, lines, [](const LinePtr&) {});
}

std::vector<LinePtr> commit_catchup(LogBuffer& buffer, std::uint64_t& seq,
                                    std::vector<PendingLine> lines) {
  sort_by_time(lines);
  commit_batch_silent(buffer, seq, std::move(lines));
  const auto& held = buffer.lines();
  std::size_t n = 0;
  std::uint64_t bytes = 0;
  // The newest lines, as many as fit the message; always at least one.
  while (n < std::min(catchup_lines, held.size())) {
    bytes += held[held.size() - 1 - n]->bytes();
    if (n > 0 && bytes > catchup_bytes) {
      break;
    }
    ++n;
  }
  return {held.end() - static_cast<std::ptrdiff_t>(n), held.end()};
}

std::vector<LinePtr> commit_batch(LogBuffer& buffer, std::uint64_t& seq,
                                  std::vector<LogLine> lines) {
  return commit_batch(buffer, seq, stored(std::move(lines)));
}

void commit_batch_silent(LogBuffer& buffer, std::uint64_t& seq, std::vector<LogLine> lines) {
  commit_batch_silent(buffer, seq, stored(std::move(lines)));
}

std::vector<LinePtr> commit_catchup(LogBuffer& buffer, std::uint64_t& seq,
                                    std::vector<LogLine> lines) {
  return commit_catchup(buffer, seq, stored(std::move(lines)));
}

void LogAggregator::add(PendingLine line) {
  pending_bytes += line->bytes();
  pending.push_back(std::move(line));
}

bool LogAggregator::due(std::chrono::steady_clock::time_point now) const {
  return !pending.empty() && (pending.size() >= 2000 || pending_bytes >= flush_bytes ||
                              now - last_drain >= flush_interval);
}

std::vector<PendingLine> LogAggregator::drain_sorted(std::chrono::steady_clock::time_point now) {
  last_drain = now;
  std::vector<PendingLine> out;
  out.swap(pending);
  pending_bytes = 0;
  sort_by_time(out);
  return out;
}

// ---- Helper threads ------------------------------------------------------------------------

namespace helpers {
namespace {

struct Helpers {
  std::mutex mu;                    // guards job, wanted, next_id, active, busy
  std::condition_variable_any cv;   // wakes the threads
  std::condition_variable idle_cv;  // wakes the caller once no call is running
  const std::function<void(std::size_t)>* job = nullptr;
  std::size_t wanted = 0;  // calls that may still begin
  std::size_t next_id = 1;
  std::size_t active = 0;
  bool busy = false;
  std::atomic<const char*> failure{nullptr};  // a call that threw, for its caller
  std::vector<runtime::Thread> threads;

  Helpers() {
    threads.reserve(kept);
    for (std::size_t i = 0; i < kept; ++i) {
      auto started = runtime::start_thread(
          "log-helper", runtime::failed_sentence, [this](const std::stop_token& st) { loop(st); },
          [](const char*) noexcept {});
      if (!started) {
        throw runtime::Failed(started.error());
      }
      threads.push_back(std::move(*started));
    }
  }

  void loop(const std::stop_token& st) {
    std::unique_lock lock(mu);
    while (true) {
      if (!cv.wait(lock, st, [&] { return job != nullptr && wanted > 0; })) {
        return;
      }
      const auto* f = job;
      const std::size_t id = next_id++;
      --wanted;
      ++active;
      lock.unlock();
      // A call that throws is its caller's failure; this thread and the count go on.
      if (const char* s =
              runtime::run_here("log-helper", runtime::failed_sentence, [&] { (*f)(id); })) {
        const char* none = nullptr;
        (void)failure.compare_exchange_strong(none, s);
      }
      lock.lock();
      if (--active == 0) {
        idle_cv.notify_all();
      }
    }
  }
};

// Null when the threads could not be started; callers then start their own.
Helpers* instance() {
  static Helpers* h = []() -> Helpers* {
    try {
      return new Helpers();  // kept for the process's life: a search may run during exit
    } catch (const std::exception& e) {
      std::fprintf(stderr, "spawn log helper threads: %s\n", e.what());
      return nullptr;
    }
  }();
  return h;
}

}  // namespace

void run(std::size_t helpers, const std::function<void(std::size_t)>& work) {
  Helpers* h = helpers == 0 ? nullptr : instance();
  bool pooled = false;
  if (h != nullptr && helpers <= kept) {
    std::lock_guard lock(h->mu);
    if (!h->busy) {
      h->busy = true;
      h->job = &work;
      h->wanted = helpers;
      h->next_id = 1;
      pooled = true;
    }
  }
  if (pooled) {
    h->cv.notify_all();
    work(0);
    std::unique_lock lock(h->mu);
    // Threads that wake from here on find no call to make.
    h->job = nullptr;
    h->wanted = 0;
    h->idle_cv.wait(lock, [&] { return h->active == 0; });
    h->busy = false;
    if (const char* s = h->failure.exchange(nullptr)) {
      runtime::raise(s);
    }
    return;
  }
  std::atomic<const char*> failure{nullptr};
  {
    std::vector<runtime::Thread> threads;
    threads.reserve(helpers);
    for (std::size_t w = 1; w <= helpers; ++w) {
      auto started = runtime::start_thread(
          "log-helper", runtime::failed_sentence, [&work, w] { work(w); },
          [&failure](const char* s) noexcept {
            const char* none = nullptr;
            (void)failure.compare_exchange_strong(none, s);
          });
      if (!started) {
        break;  // the threads started so far and this one share the work
      }
      threads.push_back(std::move(*started));
    }
    work(0);
  }
  if (const char* s = failure.load()) {
    runtime::raise(s);
  }
}

}  // namespace helpers

// ---- Reclaim -----------------------------------------------------------------------------

namespace reclaim {
namespace {

struct Reclaimer {
  std::mutex mu;  // guards queues
  std::condition_variable_any cv;
  std::deque<std::deque<LinePtr>> queues;
  std::atomic<std::uint64_t> sent{0};
  std::atomic<std::uint64_t> freed{0};
  std::atomic<bool> dead{false};
  runtime::Thread thread;

  // Without its thread (none started, or it threw) lines are freed by whoever drops them.
  Reclaimer() {
    auto started = runtime::start_thread(
        "log-buffer-recl", runtime::failed_sentence, [this](const std::stop_token& st) { run(st); },
        [this](const char*) noexcept {
          dead = true;
          cv.notify_all();
        });
    if (started) {
      thread = std::move(*started);
    } else {
      dead = true;
    }
  }

  void run(const std::stop_token& st) {
    while (true) {
      std::deque<LinePtr> q;
      {
        std::unique_lock lock(mu);
        cv.wait(lock, st, [&] { return !queues.empty(); });
        if (queues.empty()) {
          return;
        }
        q = std::move(queues.front());
        queues.pop_front();
      }
      cv.notify_all();
      q.clear();
      q.shrink_to_fit();
      // A million freed lines leave hundreds of MiB in the allocator's free lists; hand them
      // back to the system here, away from the command and session threads.
      malloc_trim(0);
      freed.fetch_add(1);
    }
  }
};

Reclaimer& instance() {
  static Reclaimer r;
  return r;
}

}  // namespace

void send(std::deque<LinePtr> queue) noexcept {
  // Called from a buffer's destructor: whatever fails here (no memory for the hand-over, no
  // reclaim thread) frees the lines on this thread instead, as `queue` goes.
  try {
    auto& r = instance();
    if (r.dead.load()) {
      return;
    }
    {
      std::unique_lock lock(r.mu);
      r.cv.wait(lock, [&] { return r.queues.size() < 4 || r.dead.load(); });
      if (r.dead.load()) {
        return;
      }
      r.queues.push_back(std::move(queue));
      r.sent.fetch_add(1);
    }
    r.cv.notify_all();
  } catch (...) {  // NOLINT(bugprone-empty-catch): the lines are freed here instead
  }
}

Counts counts() {
  auto& r = instance();
  return {r.sent.load(), r.freed.load()};
}

}  // namespace reclaim

// ---- Stream permits ----------------------------------------------------------------------

namespace stream_permits {
namespace {

// A FIFO semaphore: tickets are served in the order they were drawn.
struct Permits {
  std::mutex mu;  // guards free, next_ticket, serving
  std::condition_variable_any cv;
  std::size_t free = total;
  std::uint64_t next_ticket = 0;
  std::uint64_t serving = 0;
  std::deque<std::uint64_t> abandoned;  // tickets whose waiter stopped
};

Permits& permits() {
  static Permits p;
  return p;
}

// Skips tickets whose waiters gave up. Call with the mutex held.
void skip_abandoned(Permits& p) {
  bool moved = true;
  while (moved) {
    moved = false;
    for (auto it = p.abandoned.begin(); it != p.abandoned.end(); ++it) {
      if (*it == p.serving) {
        p.abandoned.erase(it);
        ++p.serving;
        moved = true;
        break;
      }
    }
  }
}

}  // namespace

Permit::~Permit() {
  if (held_) {
    auto& p = permits();
    {
      std::lock_guard lock(p.mu);
      ++p.free;
    }
    p.cv.notify_all();
  }
}

Permit acquire(std::stop_token stop) {
  auto& p = permits();
  std::unique_lock lock(p.mu);
  const std::uint64_t ticket = p.next_ticket++;
  bool ok = p.cv.wait(lock, std::move(stop), [&] { return p.serving == ticket && p.free > 0; });
  if (!ok) {
    p.abandoned.push_back(ticket);
    skip_abandoned(p);
    lock.unlock();
    p.cv.notify_all();
    return Permit(false);
  }
  --p.free;
  ++p.serving;
  skip_abandoned(p);
  lock.unlock();
  p.cv.notify_all();
  return Permit(true);
}

std::size_t available() {
  auto& p = permits();
  std::lock_guard lock(p.mu);
  return p.free;
}

}  // namespace stream_permits

// ---- Sink and messages ---------------------------------------------------------------------

void LogSink::set(std::optional<runtime::Channel> channel) {
  auto slot = slot_.lock();
  if (!slot) {
    return;  // the given channel is released on return
  }
  **slot = std::move(channel);
}

bool LogSink::attached() {
  auto slot = slot_.lock();
  return slot && (*slot)->has_value();
}

void LogSink::send(const Json& message) {
  auto slot = slot_.lock();
  if (!slot) {
    return;
  }
  // Delivered under the slot lock, so an attach or detach waits for a send in progress.
  if (const auto& channel = **slot) {
    channel->send(message);
  }
}

void LogSink::send_text(std::string message_json) {
  auto slot = slot_.lock();
  if (!slot) {
    return;
  }
  if (const auto& channel = **slot) {
    channel->send_text(std::move(message_json));
  }
}

namespace {
Json head(std::string_view type, const std::string& session_id) {
  Json j = Json::object();
  j["type"] = type;
  j["sessionId"] = session_id;
  return j;
}
}  // namespace

Json status_message(const std::string& session_id, std::string_view state,
                    const std::optional<std::string>& message) {
  Json j = head("status", session_id);
  j["state"] = state;
  j["message"] = message ? Json(*message) : Json(nullptr);
  return j;
}

Json log_message(const std::string& session_id, std::string_view level, std::string_view step,
                 std::string_view message) {
  Json j = head("log", session_id);
  j["level"] = level;
  j["step"] = step;
  j["message"] = message;
  return j;
}

std::string lines_message(const std::string& session_id, const std::vector<LinePtr>& lines,
                          std::uint64_t dropped, std::uint64_t total) {
  // Written as text: a tree of thousands of lines would allocate again to be torn down, and a
  // throw while memory runs out would then end the process.
  std::string out = R"({"type":"lines","sessionId":)";
  json_io::append_quoted(out, session_id);
  out += R"(,"lines":)";
  append_lines_text(out, lines);
  out += fmt::format(R"(,"dropped":{},"total":{}}})", dropped, total);
  return out;
}

Json streams_message(const std::string& session_id, const std::vector<StreamInfo>& streams) {
  Json j = head("streams", session_id);
  j["streams"] = json_io::encode(streams);
  return j;
}

Json error_message(const std::string& session_id, std::string_view message) {
  Json j = head("error", session_id);
  j["message"] = message;
  return j;
}

void status(LogSink& sink, const std::string& session_id, std::string_view state,
            const std::optional<std::string>& message) {
  sink.send(status_message(session_id, state, message));
}

k8s_client::ConnLogSink make_conn_sink(SharedSink sink, const std::string& session_id) {
  return [sink = std::move(sink), id = session_id](
             const std::string& level, const std::string& step, const std::string& message) {
    sink->send(log_message(id, level, step, message));
  };
}

}  // namespace nebrix::k8s_logs_service
