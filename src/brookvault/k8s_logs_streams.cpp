/*
 * Moves container log lines from the Kubernetes API into a bounded queue, and picks the containers
 * and query parameters for such a read. stream_container takes a permit, splits the arriving
 * chunks into lines, caps and checks each one and pushes it to the inbox, where the session's side
 * waits and takes all queued lines at once. The inbox is guarded by one mutex and signalled
 * through one condition variable, so a full queue holds the readers back. The pod helpers only
 * read the pod's JSON.
 */
#include "brookvault/k8s_logs_streams.hpp"

#include <cstring>

#include <fmt/format.h>

#include "brookvault/k8s_logs_buffer.hpp"
#include "brookvault/k8s_logs_parse.hpp"

namespace nebrix::k8s_logs_service {

// ---- Inbox -------------------------------------------------------------------------------

bool SessionInbox::push_line(RawLine line, std::stop_token stop) {
  std::unique_lock lock(mu_);
  const std::size_t size = line.text.size();
  // The wait returns the room test's own result, so a stop request gives false only while there is
  // still no room. With 15.5 MiB queued, a 1 MiB line waits, since 16.5 exceeds 16. An empty queue
  // takes a line of any size; otherwise an oversized one would wait until stopped.
  if (!cv_.wait(lock, std::move(stop), [&] {
        return lines_.size() < line_capacity &&
               (lines_.empty() || line_bytes_ + size <= byte_capacity);
      })) {
    return false;
  }
  line_bytes_ += size;
  lines_.push_back(std::move(line));
  lock.unlock();
  // Senders and the reader wait on the same condition variable, so waking just one thread could
  // wake another sender and leave the reader asleep.
  cv_.notify_all();
  return true;
}

// Watch events have no limit and never wait for room, so a flood of log lines does not hold them
// back.
void SessionInbox::push_watch(WatchItem item) {
  {
    std::lock_guard lock(mu_);
    watch_.push_back(std::move(item));
  }
  cv_.notify_all();
}

// Does not tell why it woke: the caller finds out through ready() or by taking the queues, which
// may be empty.
void SessionInbox::wait_until(std::chrono::steady_clock::time_point deadline,
                              std::stop_token stop) {
  std::unique_lock lock(mu_);
  cv_.wait_until(lock, std::move(stop), deadline,
                 [&] { return !lines_.empty() || !watch_.empty(); });
}

bool SessionInbox::ready() {
  std::lock_guard lock(mu_);
  return !lines_.empty() || !watch_.empty();
}

std::deque<RawLine> SessionInbox::take_lines() {
  std::deque<RawLine> out;
  {
    std::lock_guard lock(mu_);
    out.swap(lines_);
    // Reset under the same lock as the swap: a stale total would shut senders out as soon as one
    // new line is queued.
    line_bytes_ = 0;
  }
  cv_.notify_all();  // room again for waiting streams
  return out;
}

std::deque<SessionInbox::WatchItem> SessionInbox::take_watch() {
  std::lock_guard lock(mu_);
  std::deque<WatchItem> out;
  out.swap(watch_);
  return out;
}

// ---- Parameters and containers -------------------------------------------------------------

kube::Query LogParams::query() const {
  kube::Query q;
  q.emplace_back("container", container);
  q.emplace_back("follow", follow ? "true" : "false");
  q.emplace_back("previous", previous ? "true" : "false");
  if (tail_lines) {
    q.emplace_back("tailLines", std::to_string(*tail_lines));
  }
  if (since_time) {
    q.emplace_back("sinceTime", *since_time);
  }
  if (since_seconds) {
    q.emplace_back("sinceSeconds", std::to_string(*since_seconds));
  }
  q.emplace_back("timestamps", "true");
  return q;
}

LogParams log_params(const LogStartOptions& options, const std::string& container) {
  LogParams p;
  p.container = container;
  p.follow = options.follow;
  p.previous = options.previous;
  p.tail_lines = options.tail_lines;
  // An unreadable since_time given together with since_seconds = 60 sends neither, so the log is
  // then not limited by time.
  if (options.since_time) {
    // A present sinceTime always suppresses sinceSeconds, readable or not.
    if (parse_rfc3339_nanos(*options.since_time)) {
      p.since_time = options.since_time;
    }
  } else {
    p.since_seconds = options.since_seconds;
  }
  return p;
}

namespace {

void names_of(const Json& spec, const char* key, std::vector<std::string>& out) {
  auto it = spec.find(key);
  if (it == spec.end() || !it->is_array()) {
    return;
  }
  for (const auto& c : *it) {
    if (c.is_object() && c.contains("name") && c["name"].is_string()) {
      out.push_back(c["name"].get<std::string>());
    }
  }
}

// The returned pointer leads into the caller's JSON and is valid only while that document lives
// unchanged.
const Json* status_in(const Json& status, const char* key, const std::string& name) {
  auto it = status.find(key);
  if (it == status.end() || !it->is_array()) {
    return nullptr;
  }
  for (const auto& s : *it) {
    if (s.is_object() && s.value("name", "") == name) {
      return &s;
    }
  }
  return nullptr;
}

}  // namespace

// Names come in spec order, init containers first. An empty `only` keeps them all; otherwise it
// filters, so a requested name the pod does not have is ignored without an error.
std::vector<std::string> containers_for_pod(const Json& pod, const std::vector<std::string>& only,
                                            bool include_init) {
  std::vector<std::string> names;
  auto spec = pod.find("spec");
  if (spec == pod.end() || !spec->is_object()) {
    return names;
  }
  if (include_init) {
    names_of(*spec, "initContainers", names);
  }
  names_of(*spec, "containers", names);
  if (!only.empty()) {
    std::erase_if(names, [&](const std::string& n) {
      return std::find(only.begin(), only.end(), n) == only.end();
    });
  }
  return names;
}

const Json* container_status(const Json& pod, const std::string& container) {
  auto st = pod.find("status");
  if (st == pod.end() || !st->is_object()) {
    return nullptr;
  }
  if (const Json* s = status_in(*st, "containerStatuses", container)) {
    return s;
  }
  return status_in(*st, "initContainerStatuses", container);
}

// A container with no status entry counts as not terminated, and so does one whose `terminated` is
// null.
bool container_is_terminated(const Json& pod, const std::string& container) {
  const Json* s = container_status(pod, container);
  if (s == nullptr) {
    return false;
  }
  auto state = s->find("state");
  return state != s->end() && state->is_object() && state->contains("terminated") &&
         !(*state)["terminated"].is_null();
}

std::int32_t restart_count_for(const Json& pod, const std::string& container) {
  const Json* s = container_status(pod, container);
  if (s == nullptr) {
    return 0;
  }
  auto rc = s->find("restartCount");
  return rc != s->end() && rc->is_number_integer() ? rc->get<std::int32_t>() : 0;
}

// ---- Streams -------------------------------------------------------------------------------

namespace {

// Decodes each sequence to its code point: e2 82 ac gives 0x20ac and passes. Bit patterns alone
// would let through overlong forms such as c0 80, surrogates and values above 0x10ffff, which the
// test on the code point rejects.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = 0;
    std::uint32_t cp = 0;
    if ((c & 0xe0) == 0xc0) {
      len = 2;
      cp = c & 0x1f;
    } else if ((c & 0xf0) == 0xe0) {
      len = 3;
      cp = c & 0x0f;
    } else if ((c & 0xf8) == 0xf0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > n) {
      return false;
    }
    for (std::size_t k = 1; k < len; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xc0) != 0x80) {
        return false;
      }
      cp = (cp << 6) | (cc & 0x3f);
    }
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
        cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) {
      return false;
    }
    i += len;
  }
  return true;
}

}  // namespace

std::string_view cut_head(std::string_view line) {
  if (line.size() <= line_cap) {
    return line;
  }
  // This index is the first byte left out, and it exists because the line is longer than the cap.
  // If a three-byte character starts at 1048575, the byte at 1048576 is a continuation byte, so
  // `end` drops to 1048575 and the whole character goes.
  std::size_t end = line_cap;
  // Back off to the first byte of the character that straddles the cap.
  while (end > 0 && (static_cast<unsigned char>(line[end]) & 0xc0) == 0x80) {
    --end;
  }
  return line.substr(0, end);
}

void stream_container(const StreamRequest& r, std::stop_token stop) {
  auto permit = stream_permits::acquire(stop);
  if (!permit.held()) {
    return;
  }
  const std::string who = r.pod + "/" + r.container;
  // One source object is shared by all lines of this stream, so a queued line carries a pointer
  // and not its own copy of the names.
  auto source = std::make_shared<const LineSource>(LineSource{r.pod, r.container});
  bool announced = false;
  bool closed = false;
  std::optional<std::string> read_error;
  std::string partial;
  // After a cut, the rest of that line is read up to its line feed and not kept.
  bool skipping = false;
  auto announce = [&] {
    if (!announced) {
      announced = true;
      k8s_client::conn_log(r.conn_sink, "info", "stream", "Attached to " + who);
    }
  };
  auto deliver = [&](std::string_view line) {
    const bool cut = line.size() > line_cap;
    if (cut) {
      line = cut_head(line);
    } else if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    // Checked after the cut, so a character split by the cap does not count as invalid, and the
    // bytes beyond the cap are not checked.
    if (!valid_utf8(line)) {
      read_error = "stream did not contain valid UTF-8";
      return false;
    }
    std::string text;
    text.reserve(line.size() + (cut ? cut_marker.size() : 0));
    text.append(line);
    if (cut) {
      text.append(cut_marker);
    }
    if (!r.inbox->push_line(RawLine{source, std::move(text)}, stop)) {
      closed = true;
      return false;
    }
    return true;
  };
  // Chunks may break anywhere, so `partial` carries an unfinished line from one call to the next
  // and holds at most line_cap bytes between calls.
  auto on_data = [&](std::string_view chunk) {
    announce();
    while (!chunk.empty()) {
      const void* nl = std::memchr(chunk.data(), '\n', chunk.size());
      if (skipping) {
        if (nl == nullptr) {
          return true;
        }
        skipping = false;
        chunk.remove_prefix(static_cast<std::size_t>(static_cast<const char*>(nl) - chunk.data()) +
                            1);
        continue;
      }
      if (nl == nullptr) {
        if (partial.size() + chunk.size() <= line_cap) {
          partial.append(chunk);
          return true;
        }
        // Longer than the cap and not ended yet: keep the head now and wait for the line feed
        // without holding the rest.
        partial.append(chunk.substr(0, line_cap + 1 - partial.size()));
        skipping = true;
        const bool ok = deliver(partial);
        partial.clear();
        return ok;
      }
      auto at = static_cast<std::size_t>(static_cast<const char*>(nl) - chunk.data());
      bool ok = true;
      if (partial.empty()) {
        ok = deliver(chunk.substr(0, at));
      } else {
        // One byte over the cap is enough for deliver() to see the line as too long and for
        // cut_head() to look at the byte after the cut. `partial` holds at most line_cap bytes
        // here, so the subtraction cannot wrap.
        partial.append(chunk.substr(0, std::min(at, line_cap + 1 - partial.size())));
        ok = deliver(partial);
        partial.clear();
      }
      if (!ok) {
        return false;
      }
      chunk.remove_prefix(at + 1);
    }
    return true;
  };
  auto path = kube::path_of({"api", "v1", "namespaces", r.namespace_, "pods", r.pod, "log"});
  auto result = r.client.stream(path, r.params.query(), on_data, stop);
  if (stop.stop_requested() || closed) {
    return;  // aborted by the runner: nothing more is said
  }
  // Nothing arrived before the failure, so it is reported as a failed opening; once data has come,
  // the same failure is reported below as an ended stream.
  if (!result && !announced) {
    k8s_client::conn_log(r.conn_sink, "warn", "stream",
                         fmt::format("Could not open logs for {}: {}", who,
                                     k8s_client::describe_kube_error(result.error())));
    return;
  }
  // After a cut `partial` is empty, so the head is not sent twice. This delivery can itself set
  // read_error, which is why that is tested again below.
  if (!read_error && result && !partial.empty()) {
    deliver(partial);  // a last line without a terminator
    if (closed) {
      return;
    }
  }
  announce();
  if (read_error || !result) {
    auto text = read_error ? *read_error : k8s_client::describe_kube_error(result.error());
    k8s_client::conn_log(r.conn_sink, "warn", "stream",
                         fmt::format("Log stream for {} ended: {}", who, text));
    return;
  }
  // A clean end is logged unless the request marked the container as terminated, where the end is
  // expected.
  if (!r.terminated) {
    k8s_client::conn_log(r.conn_sink, "info", "stream",
                         fmt::format("Log stream for {} closed", who));
  }
}

}  // namespace nebrix::k8s_logs_service
