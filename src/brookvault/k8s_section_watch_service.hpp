#pragma once
// Live lists of a cluster-viewer section: one session per open section, one watch thread per
// kind, a bounded channel between them, and the messages the page folds into its cached lists.
// The rows are the list commands' own rows, built by the families' row builders.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "brookvault/k8s_client.hpp"
#include "json_io.hpp"
#include "platform/kube/watcher.hpp"
#include "platform/runtime/channel.hpp"
#include "platform/runtime/thread_guard.hpp"

namespace nebrix::k8s_section_watch_service {

using Client = k8s_client::Client;

struct SectionWatchOptions {
  std::string session_id;
  k8s_client::ConnectionSpec connection;
  std::string section;
  std::vector<std::string> kinds;
  std::string namespace_;
  static constexpr std::string_view json_name = "SectionWatchOptions";
  static constexpr auto json_fields =
      std::tuple{json_io::field("sessionId", &SectionWatchOptions::session_id),
                 json_io::field("connection", &SectionWatchOptions::connection),
                 json_io::field("section", &SectionWatchOptions::section),
                 json_io::field("kinds", &SectionWatchOptions::kinds),
                 json_io::field("namespace", &SectionWatchOptions::namespace_)};
};

// What a kind task hands its session. `fatal` marks an error after which the kind will never
// send anything again (a custom resource whose definition cannot be read): the session shows it
// and neither restarts nor claims a retry.
struct KindEvent {
  struct Replace {
    std::string kind;
    std::vector<Json> items;
  };
  struct Upsert {
    std::string kind;
    Json item;
  };
  struct Delete {
    std::string kind;
    std::string uid;
    std::string name;
    std::string namespace_;
  };
  struct Error {
    std::string kind;
    std::string message;
    bool fatal = false;
  };
  std::variant<Replace, Upsert, Delete, Error> v;
};

// ---- The bounded channel between kind tasks and their session ------------------------------

inline constexpr std::size_t channel_capacity = 512;

// A multi-producer queue of at most `capacity` events. Senders wait for room (never drop while
// the receiver lives); the receiver sees the channel closed once every sender is gone.
class EventQueue {
 public:
  explicit EventQueue(std::size_t capacity = channel_capacity) : capacity_(capacity) {}
  // Waits for room; false (the event dropped) when the receiver is gone or `stop` is requested.
  bool push(KindEvent event, std::stop_token stop);
  struct Received {
    std::optional<KindEvent> event;  // none on time-out, stop or close
    bool closed = false;             // every sender gone and nothing queued
  };
  Received pop_until(std::chrono::steady_clock::time_point deadline, std::stop_token stop);
  void add_sender();
  void drop_sender();
  void close_receiver();
  std::size_t size();

 private:
  std::mutex mu_;  // guards queue_, senders_, receiver_open_
  std::condition_variable_any room_;
  std::condition_variable_any ready_;
  std::deque<KindEvent> queue_;
  std::size_t capacity_;
  std::size_t senders_ = 0;
  bool receiver_open_ = true;
};

// One sending end; copies are further senders.
class EventSender {
 public:
  explicit EventSender(std::shared_ptr<EventQueue> queue);
  EventSender(const EventSender& other);
  EventSender& operator=(const EventSender&) = delete;
  EventSender(EventSender&& other) noexcept = default;
  EventSender& operator=(EventSender&&) = delete;
  ~EventSender();
  bool send(KindEvent event, std::stop_token stop) const;

 private:
  std::shared_ptr<EventQueue> queue_;
};

// ---- Rows ----------------------------------------------------------------------------------

// An object's row as the kind's list command builds it, or nothing for a kind this watch does
// not build rows for.
using RowFn = std::function<std::optional<Json>(const Json& object)>;
std::optional<RowFn> row_function(std::string_view kind);

// How a kind text is watched (the dispatch table); kind texts match exactly.
enum class KindScope : std::uint8_t { namespaced, cluster, gateway, custom_resource, none };
KindScope scope_of(std::string_view kind);
// The collection a built-in kind is watched at: `ns` for namespaced kinds (all namespaces when
// empty), the cluster for the others. Nothing for the session's own kinds and unknown texts.
std::optional<std::string> collection_for(std::string_view kind, const std::string& ns);

// The text of a watcher failure, with the prefix that tells where it arose.
std::string watch_failure_text(const kube::WatcherEvent& event);

// ---- Kind tasks ----------------------------------------------------------------------------

// Bounds on what the cluster can make a task hold.
struct KindLimits {
  std::size_t max_list_rows = 250000;  // rows of one listing
  std::chrono::milliseconds gateway_probe{6000};
  std::chrono::milliseconds list_page_timeout{60000};
  std::chrono::milliseconds backoff_min{1000};
  std::chrono::milliseconds backoff_max{30000};
};

// Lists then watches `collection`, sending Replace/Upsert/Delete/Error under `kind`. Returns
// when `stop` is requested.
void run_watch_stream(const Client& client, const std::string& collection, const std::string& kind,
                      const EventSender& sender, const RowFn& row, const KindLimits& limits,
                      std::stop_token stop);
void run_gateway_watch(const Client& client, const std::string& ns, const EventSender& sender,
                       const KindLimits& limits, std::stop_token stop);
void run_custom_resource_watch(const Client& client, const std::string& ns, const std::string& kind,
                               const EventSender& sender, const KindLimits& limits,
                               std::stop_token stop);

// Starts the task of one kind into `tasks`; a kind text the dispatch does not know starts
// nothing. False when nothing was started.
bool spawn_kind_watch(std::vector<runtime::Thread>& tasks, const Client& client,
                      const std::string& ns, const std::string& kind, const EventSender& sender,
                      const KindLimits& limits = {});

// ---- Messages ------------------------------------------------------------------------------

void status(const runtime::Channel& channel, const std::string& session_id, std::string_view state,
            const std::optional<std::string>& message);
k8s_client::ConnLogSink make_sink(const runtime::Channel& channel, const std::string& session_id);
// The "replace", "upsert", "delete" and "error" messages of one event.
Json message_of(const std::string& session_id, const KindEvent& event);

// ---- The session ---------------------------------------------------------------------------

// What a session waits with; tests replace the sleeper to see (and skip) the retry waits.
struct SessionEnv {
  std::function<bool(std::chrono::milliseconds d, std::stop_token stop)> sleep;
  std::chrono::milliseconds flush_every{120};
  std::optional<std::chrono::seconds> refresh_every;  // default 3600 s kubeconfig, 480 s EKS
  KindLimits limits;
};
SessionEnv default_env();

// Runs one session until `stop` or the twelfth failure in a row.
void run_section_watch(const SectionWatchOptions& options, const runtime::Channel& channel,
                       k8s_client::ClientRegistry& registry, const SessionEnv& env,
                       std::stop_token stop);

}  // namespace nebrix::k8s_section_watch_service
