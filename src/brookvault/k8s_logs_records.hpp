#pragma once
// The records of log sessions: lines, levels and formats, stream entries, the target selector,
// the start options, the search query and the picker rows. JSON forms are the page's.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "brookvault/k8s_client.hpp"
#include "json_io.hpp"

namespace nebrix::k8s_logs_service {

enum class LogLevel : std::uint8_t { error, warn, info, debug, trace, unknown };
constexpr auto json_enum(LogLevel) {
  return std::array{std::pair{LogLevel::error, std::string_view("error")},
                    std::pair{LogLevel::warn, std::string_view("warn")},
                    std::pair{LogLevel::info, std::string_view("info")},
                    std::pair{LogLevel::debug, std::string_view("debug")},
                    std::pair{LogLevel::trace, std::string_view("trace")},
                    std::pair{LogLevel::unknown, std::string_view("unknown")}};
}

enum class LogFormat : std::uint8_t { plain, json, logfmt };
constexpr auto json_enum(LogFormat) {
  return std::array{std::pair{LogFormat::plain, std::string_view("plain")},
                    std::pair{LogFormat::json, std::string_view("json")},
                    std::pair{LogFormat::logfmt, std::string_view("logfmt")}};
}

enum class WorkloadKind : std::uint8_t {
  deployment,
  stateful_set,
  daemon_set,
  replica_set,
  job,
  cron_job
};
constexpr auto json_enum(WorkloadKind) {
  return std::array{std::pair{WorkloadKind::deployment, std::string_view("deployment")},
                    std::pair{WorkloadKind::stateful_set, std::string_view("statefulSet")},
                    std::pair{WorkloadKind::daemon_set, std::string_view("daemonSet")},
                    std::pair{WorkloadKind::replica_set, std::string_view("replicaSet")},
                    std::pair{WorkloadKind::job, std::string_view("job")},
                    std::pair{WorkloadKind::cron_job, std::string_view("cronJob")}};
}

// The pod and container a line came from; one value is shared by every line of a stream, so a
// million buffered lines do not hold a million copies of the names.
struct LineSource {
  std::string pod;
  std::string container;
};

// One log line, immutable once committed. `text` holds the timestamp, one blank and the
// message, so a line costs one text allocation.
struct LogLine {
  std::uint64_t seq = 0;
  std::int64_t ts_nanos = 0;  // the sort key; never serialized
  std::shared_ptr<const LineSource> source;
  std::string text;
  std::uint32_t ts_len = 0;
  LogLevel level = LogLevel::unknown;
  LogFormat format = LogFormat::plain;

  std::string_view ts() const { return std::string_view(text).substr(0, ts_len); }
  std::string_view message() const { return std::string_view(text).substr(ts_len + 1); }
  std::int64_t ts_millis() const { return ts_nanos / 1'000'000; }
  const std::string& pod() const { return source->pod; }
  const std::string& container() const { return source->container; }
};

// A line as the buffer keeps it: its fields and its text in one allocation, shared by count
// between the buffer and every window, search result and message that carries it. A million
// held lines then cost little more than their text.
class StoredLine {
 public:
  StoredLine(const StoredLine&) = delete;
  StoredLine& operator=(const StoredLine&) = delete;

  std::uint64_t seq = 0;  // set once, by the commit that publishes the line
  std::int64_t ts_nanos = 0;
  LogLevel level = LogLevel::unknown;
  LogFormat format = LogFormat::plain;

  std::string_view text() const { return {chars(), size_}; }
  std::string_view ts() const { return text().substr(0, ts_len_); }
  std::string_view message() const { return text().substr(ts_len_ + 1); }
  std::int64_t ts_millis() const { return ts_nanos / 1'000'000; }
  const std::string& pod() const { return source_->pod; }
  const std::string& container() const { return source_->container; }
  // The bytes of text the line holds (timestamp, blank, message): what the byte budget counts.
  std::size_t bytes() const { return size_; }

 private:
  template <class T>
  friend class LineHandle;
  friend class LineFactory;
  StoredLine(const LogLine& line, std::uint32_t size);
  ~StoredLine() = default;
  const char* chars() const { return reinterpret_cast<const char*>(this + 1); }

  mutable std::atomic<std::uint32_t> refs_{1};
  std::uint32_t size_ = 0;
  std::uint32_t ts_len_ = 0;
  std::shared_ptr<const LineSource> source_;
};

// A counted handle to a stored line; the last one frees it.
template <class T>
class LineHandle {
 public:
  LineHandle() = default;
  LineHandle(const LineHandle& o) noexcept : p_(o.p_) { retain(); }
  LineHandle(LineHandle&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  // A mutable (uncommitted) line handed on as a shared immutable one.
  template <class U>
    requires(!std::is_same_v<U, T> && std::is_convertible_v<U*, T*>)
  LineHandle(LineHandle<U> o) noexcept : p_(std::exchange(o.p_, nullptr)) {}  // NOLINT
  LineHandle& operator=(LineHandle o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~LineHandle() { release(); }

  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  template <class U>
  friend class LineHandle;
  friend class LineFactory;
  explicit LineHandle(T* p) : p_(p) {}
  void retain() const {
    if (p_ != nullptr) {
      p_->refs_.fetch_add(1, std::memory_order_relaxed);
    }
  }
  void release() {
    if (p_ != nullptr && p_->refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      auto* raw = const_cast<StoredLine*>(static_cast<const StoredLine*>(p_));
      raw->~StoredLine();
      ::operator delete(static_cast<void*>(raw));
    }
    p_ = nullptr;
  }
  T* p_ = nullptr;
};

// A line parsed but not yet committed: only its session task holds it, so the commit may still
// set its `seq`.
using PendingLine = LineHandle<StoredLine>;
using LinePtr = LineHandle<const StoredLine>;

class LineFactory {
 public:
  // Moves the parsed line into one allocation holding its fields and text.
  static PendingLine store(const LogLine& line);
};
inline PendingLine store_line(const LogLine& line) { return LineFactory::store(line); }

// The eight keys of a line, in order: seq, ts, tsMillis, pod, container, level, format, message.
Json line_json(const LogLine& line);
Json line_json(const StoredLine& line);
Json lines_json(const std::vector<LinePtr>& lines);
// lines_json(lines).dump() appended to `out`, written straight from the lines: no value per line.
void append_lines_text(std::string& out, const std::vector<LinePtr>& lines);

// The most bytes write_line_text writes for `line` (every byte escaped).
inline std::size_t line_text_max(const StoredLine& line) {
  return 200 + 6 * (line.bytes() + line.pod().size() + line.container().size());
}
// line_json(line).dump() written at `out`, which has room for line_text_max(line) bytes, with
// a comma first unless `first`; returns the end.
char* write_line_text(char* out, const StoredLine& line, bool first);
// Asks for the line's header now and, `ahead` steps later, `prefetch_text` for its text.
inline void prefetch_line(const StoredLine* line) {
  __builtin_prefetch(line);
  __builtin_prefetch(reinterpret_cast<const char*>(line) + 64);
}
inline void prefetch_text(const StoredLine* line) {
  const char* from = reinterpret_cast<const char*>(line) + 128;
  const char* to = line->text().data() + line->bytes();
  for (; from < to; from += 64) {
    __builtin_prefetch(from);
  }
}

// Lines [from, to) of a JSON array of lines, line i being `*at(i)`, appended to `out` (with a
// comma before each but line 0) in one buffer that grows about once: `guess` bytes first, then
// by the average line written so far. Held lines are scattered over the heap, so each is fetched
// well before it is written.
template <class At>
void append_line_items(std::string& out, std::size_t from, std::size_t to, At at,
                       std::size_t guess) {
  constexpr std::size_t header_ahead = 16;
  constexpr std::size_t text_ahead = 8;
  for (std::size_t k = from; k < std::min(to, from + header_ahead); ++k) {
    prefetch_line(at(k));
  }
  for (std::size_t k = from; k < std::min(to, from + text_ahead); ++k) {
    prefetch_text(at(k));
  }
  const std::size_t start = out.size();
  out.reserve(start + guess);
  std::size_t i = from;
  while (i < to) {
    const std::size_t used = out.size();
    const std::size_t average = i == from ? 0 : (used - start) / (i - from) + 1;
    const std::size_t room =
        std::max({out.capacity() - used, line_text_max(*at(i)), (to - i) * average + 2});
    out.resize_and_overwrite(used + room, [&](char* p, std::size_t size) {
      char* w = p + used;
      char* const end = p + size;
      for (; i < to; ++i) {
        if (i + header_ahead < to) {
          prefetch_line(at(i + header_ahead));
        }
        if (i + text_ahead < to) {
          prefetch_text(at(i + text_ahead));
        }
        const StoredLine& line = *at(i);
        if (static_cast<std::size_t>(end - w) < line_text_max(line)) {
          break;
        }
        w = write_line_text(w, line, i == 0);
      }
      return static_cast<std::size_t>(w - p);
    });
  }
}

struct StreamInfo {
  std::string pod;
  std::string container;
  bool active = true;
  static constexpr auto json_fields = std::tuple{
      json_io::field("pod", &StreamInfo::pod), json_io::field("container", &StreamInfo::container),
      json_io::field("active", &StreamInfo::active)};
};

// Which pods a session follows: one pod, the pods of a workload, or a label selector.
struct LogSelector {
  enum class Kind : std::uint8_t { pod, workload, labels };
  Kind kind = Kind::pod;
  std::string name;  // pod and workload
  WorkloadKind workload_kind = WorkloadKind::deployment;
  std::string selector;  // labels
};

struct LogStartOptions {
  std::string session_id;
  std::string attach_key;
  k8s_client::ConnectionSpec connection;
  std::string namespace_;
  LogSelector selector;
  std::vector<std::string> containers;
  bool include_init_containers = false;
  bool follow = true;
  std::optional<std::int64_t> tail_lines;
  std::optional<std::int64_t> since_seconds;
  std::optional<std::string> since_time;
  std::optional<std::int64_t> until_millis;
  bool previous = false;
  std::optional<std::uint64_t> buffer_limit;
};

struct LogSearchQuery {
  std::string session_id;
  std::string pattern;
  bool regex = false;
  bool case_sensitive = false;
  std::optional<std::uint64_t> limit;
  std::optional<std::uint64_t> offset;
  std::optional<std::int64_t> since_millis;
  std::optional<std::int64_t> until_millis;
};

struct LogWindowQuery {
  std::string session_id;
  std::optional<std::uint64_t> before_seq;
  std::optional<std::uint64_t> after_seq;
  std::optional<std::uint64_t> limit;
};

struct PodRef {
  std::string name;
  std::string namespace_;
  std::string phase;
  std::vector<std::string> containers;
  std::vector<std::string> init_containers;
  static constexpr auto json_fields = std::tuple{
      json_io::field("name", &PodRef::name), json_io::field("namespace", &PodRef::namespace_),
      json_io::field("phase", &PodRef::phase), json_io::field("containers", &PodRef::containers),
      json_io::field("initContainers", &PodRef::init_containers)};
};

struct WorkloadRef {
  WorkloadKind kind = WorkloadKind::deployment;
  std::string name;
  std::string namespace_;
  std::optional<std::string> ready;
  static constexpr auto json_fields = std::tuple{
      json_io::field("kind", &WorkloadRef::kind), json_io::field("name", &WorkloadRef::name),
      json_io::field("namespace", &WorkloadRef::namespace_),
      json_io::field("ready", &WorkloadRef::ready)};
};

}  // namespace nebrix::k8s_logs_service

namespace nebrix::json_io {
template <>
struct Codec<k8s_logs_service::LogSelector> {
  static Result<k8s_logs_service::LogSelector> decode(const Json& j);
};
template <>
struct Codec<k8s_logs_service::LogStartOptions> {
  static Result<k8s_logs_service::LogStartOptions> decode(const Json& j);
};
template <>
struct Codec<k8s_logs_service::LogSearchQuery> {
  static Result<k8s_logs_service::LogSearchQuery> decode(const Json& j);
};
template <>
struct Codec<k8s_logs_service::LogWindowQuery> {
  static Result<k8s_logs_service::LogWindowQuery> decode(const Json& j);
};
}  // namespace nebrix::json_io
