#pragma once
// The records of log sessions: lines, levels and formats, stream entries, the target selector,
// the start options, the search query and the picker rows. JSON forms are the page's.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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
using LinePtr = std::shared_ptr<const LogLine>;

// The eight keys of a line, in order: seq, ts, tsMillis, pod, container, level, format, message.
Json line_json(const LogLine& line);
Json lines_json(const std::vector<LinePtr>& lines);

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
