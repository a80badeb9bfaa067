/*
 * Keeps the rows of a cluster section live by running one watch thread per kind and turning their
 * events into messages on the session's channel. Kind tasks push KindEvents through EventSender
 * copies into one bounded EventQueue; run_section_watch is its single reader, batches the row
 * changes and decides when to reconnect. A kind's name selects its collection path, its row
 * builder and its kind of task. An attempt's queue closes once its last sender is gone, so a kind
 * with nothing to send must idle with its sender held. Stop tokens reach the waits, the requests
 * and the queue, so that a session can end at any point.
 */
#include "brookvault/k8s_section_watch_service.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "brookvault/k8s_access_paths.hpp"
#include "brookvault/k8s_access_service.hpp"
#include "brookvault/k8s_config_service.hpp"
#include "brookvault/k8s_crd_service.hpp"
#include "brookvault/k8s_network_service.hpp"
#include "brookvault/k8s_resources.hpp"
#include "brookvault/k8s_storage_service.hpp"
#include "brookvault/k8s_workloads_service.hpp"
#include "logging.hpp"
#include "platform/runtime/thread_guard.hpp"

namespace nebrix::k8s_section_watch_service {

namespace {

using k8s_resources::at;
using k8s_resources::str;
using Clock = std::chrono::system_clock;

// Waits until `stop`; the idle state of a kind that will never send anything.
void wait_for_stop(std::stop_token stop) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  // The condition is never true, so a spurious wakeup goes back to waiting and only the stop token
  // ends it.
  cv.wait(lock, stop, [] { return false; });
}

// Returns true when the full time has passed and false when a stop was requested, which callers
// use to leave at once.
bool sleep_for(std::chrono::milliseconds d, std::stop_token stop) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  cv.wait_for(lock, stop, d, [] { return false; });
  return !stop.stop_requested();
}

template <class E>
std::optional<E> enum_of(std::string_view text) {
  // Finds the enum value whose JSON name equals the text exactly. The kinds a page asks for are
  // therefore spelled as in the JSON tables, and an unknown name gives nothing.
  for (const auto& [value, name] : json_enum(E{})) {
    if (text == name) {
      return value;
    }
  }
  return std::nullopt;
}

std::optional<std::string> ns_opt(const std::string& ns) {
  return ns.empty() ? std::nullopt : std::optional<std::string>(ns);
}

// The page reads watch rows with every object's keys in ascending byte order, whatever order
// the row builders give them (the list commands keep theirs).
std::optional<Json> keys_in_byte_order(std::optional<Json> row) {
  if (!row) {
    return row;
  }
  try {
    // Objects in nlohmann::json are sorted maps, so the round trip orders the keys at every depth
    // while arrays keep their order. A conversion that throws costs this one row, not the watch.
    return Json(nlohmann::json(*row));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Encodes a typed row. A row that cannot be encoded becomes nothing, which run_watch_stream skips,
// so one odd object does not end the watch of its kind.
template <class Row>
std::optional<Json> to_value(const Row& row) {
  try {
    return json_io::encode(row);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

// ---- EventQueue ------------------------------------------------------------------------------

bool EventQueue::push(KindEvent event, std::stop_token stop) {
  // Blocks while the queue is full, which slows the watch threads down to the pace of the session
  // instead of letting events pile up in memory. Returns false, dropping the event, once the
  // receiver has closed or a stop is requested.
  std::unique_lock lock(mu_);
  room_.wait(lock, stop, [&] { return !receiver_open_ || queue_.size() < capacity_; });
  if (!receiver_open_ || stop.stop_requested()) {
    return false;
  }
  queue_.push_back(std::move(event));
  ready_.notify_one();
  return true;
}

EventQueue::Received EventQueue::pop_until(std::chrono::steady_clock::time_point deadline,
                                           std::stop_token stop) {
  std::unique_lock lock(mu_);
  // Wakes for an event, for the last sender leaving, at the deadline or on a stop. In the last two
  // cases the result has neither an event nor `closed` set, so the caller has to check the clock
  // and its token again.
  ready_.wait_until(lock, stop, deadline, [&] { return !queue_.empty() || senders_ == 0; });
  Received r;
  // Queued events go out before `closed` is reported, so what a task sent just before it ended is
  // still delivered.
  if (!queue_.empty()) {
    r.event = std::move(queue_.front());
    queue_.pop_front();
    room_.notify_one();
  } else if (senders_ == 0) {
    r.closed = true;
  }
  return r;
}

void EventQueue::add_sender() {
  std::lock_guard lock(mu_);
  ++senders_;
}

void EventQueue::drop_sender() {
  std::lock_guard lock(mu_);
  --senders_;
  // The reader may be waiting on an empty queue; it has to wake to see that the count reached
  // zero.
  ready_.notify_all();
}

void EventQueue::close_receiver() {
  std::lock_guard lock(mu_);
  // Closing is final: later pushes return false, and senders blocked on a full queue are woken to
  // find that out. Events still queued are thrown away.
  receiver_open_ = false;
  queue_.clear();
  room_.notify_all();
}

std::size_t EventQueue::size() {
  std::lock_guard lock(mu_);
  return queue_.size();
}

EventSender::EventSender(std::shared_ptr<EventQueue> queue) : queue_(std::move(queue)) {
  queue_->add_sender();
}

// Each copy counts as a sender of its own, including those captured in thread bodies. The queue
// therefore reports `closed` only after the last copy is destroyed.
EventSender::EventSender(const EventSender& other) : queue_(other.queue_) { queue_->add_sender(); }

EventSender::~EventSender() {
  if (queue_) {
    queue_->drop_sender();
  }
}

bool EventSender::send(KindEvent event, std::stop_token stop) const {
  return queue_->push(std::move(event), stop);
}

// ---- Dispatch and rows -------------------------------------------------------------------------

namespace {

// The cluster-scoped kinds among the built-in ones.
constexpr std::array cluster_kinds{
    std::string_view("clusterRole"), std::string_view("clusterRoleBinding"),
    std::string_view("persistentVolume"), std::string_view("storageClass"),
    std::string_view("customResourceDefinition")};

// This kind is compared by name ahead of the enum lookups in collection_for and row_function,
// which give it a fixed path and a row builder of its own.
constexpr std::string_view crd_kind = "customResourceDefinition";

}  // namespace

// Sorts a kind's name into the sort of task it needs. The order matters: gateway and the cluster
// roles also have values in the enums tested further down, and would come out as namespaced if
// those were tested first.
KindScope scope_of(std::string_view kind) {
  if (kind == "gateway") {
    return KindScope::gateway;
  }
  if (std::ranges::find(cluster_kinds, kind) != cluster_kinds.end()) {
    return KindScope::cluster;
  }
  if (enum_of<k8s_workloads_service::ResourceKind>(kind) ||
      enum_of<k8s_network_service::NetworkKind>(kind) ||
      enum_of<k8s_config_service::ConfigKind>(kind) ||
      enum_of<k8s_storage_service::StorageKind>(kind) ||
      enum_of<k8s_access_service::AccessKind>(kind)) {
    return KindScope::namespaced;
  }
  // Custom resources come last, so a built-in name is not taken for one of them.
  if (k8s_crd_service::parse_cr_watch_kind(kind)) {
    return KindScope::custom_resource;
  }
  return KindScope::none;
}

// Gives the list path for kinds whose API version is known beforehand. Gateways and custom
// resources give nothing, because their path depends on what the cluster answers; their own tasks
// work it out.
std::optional<std::string> collection_for(std::string_view kind, const std::string& ns_text) {
  auto scope = scope_of(kind);
  if (scope != KindScope::namespaced && scope != KindScope::cluster) {
    return std::nullopt;
  }
  // Cluster kinds ignore the session's namespace.
  auto ns = scope == KindScope::cluster ? std::nullopt : ns_opt(ns_text);
  if (kind == crd_kind) {
    return kube::collection_path("apiextensions.k8s.io/v1", "customresourcedefinitions",
                                 std::nullopt);
  }
  if (auto k = enum_of<k8s_workloads_service::ResourceKind>(kind)) {
    return kube::collection_path(k8s_workloads_service::group_version(*k),
                                 k8s_workloads_service::plural(*k), ns);
  }
  if (auto k = enum_of<k8s_network_service::NetworkKind>(kind)) {
    return k8s_network_service::collection_of(*k, ns.value_or(""));
  }
  const k8s_access_paths::KindPath* path = nullptr;
  if (auto c = enum_of<k8s_config_service::ConfigKind>(kind)) {
    path = &k8s_config_service::kind_path(*c);
  } else if (auto s = enum_of<k8s_storage_service::StorageKind>(kind)) {
    path = &k8s_storage_service::kind_path(*s);
  } else if (auto a = enum_of<k8s_access_service::AccessKind>(kind)) {
    path = &k8s_access_service::kind_path(*a);
  }
  if (path == nullptr) {
    return std::nullopt;
  }
  // The kind's own table has the last word: a path marked as not namespaced drops the namespace
  // even when the session has one.
  return kube::collection_path(path->group_version, path->plural,
                               path->namespaced ? ns : std::nullopt);
}

// Picks the function that turns one API object into the row the page shows. The returned function
// holds its enum value or flag by copy, so it can move to a watch thread. Nothing is returned for
// custom resources, whose columns are known only after their definition has been read.
std::optional<RowFn> row_function(std::string_view kind) {
  using namespace k8s_access_service;
  if (kind == crd_kind) {
    return RowFn([](const Json& o) { return to_value(k8s_crd_service::crd_to_row(o)); });
  }
  if (auto k = enum_of<k8s_workloads_service::ResourceKind>(kind)) {
    return RowFn([k = *k](const Json& o) -> std::optional<Json> {
      return k8s_workloads_service::row_json(k, o);
    });
  }
  if (auto k = enum_of<k8s_network_service::NetworkKind>(kind)) {
    return RowFn([k = *k](const Json& o) -> std::optional<Json> {
      return k8s_network_service::row_json(k, o);
    });
  }
  if (auto k = enum_of<k8s_config_service::ConfigKind>(kind)) {
    using k8s_config_service::ConfigKind;
    switch (*k) {
      case ConfigKind::secret:
        return RowFn([](const Json& o) { return to_value(k8s_config_service::secret_to_row(o)); });
      case ConfigKind::config_map:
        return RowFn(
            [](const Json& o) { return to_value(k8s_config_service::config_map_to_row(o)); });
      case ConfigKind::limit_range:
        return RowFn(
            [](const Json& o) { return to_value(k8s_config_service::limit_range_to_row(o)); });
      case ConfigKind::resource_quota:
        return RowFn(
            [](const Json& o) { return to_value(k8s_config_service::resource_quota_to_row(o)); });
      case ConfigKind::pod_disruption_budget:
        return RowFn([](const Json& o) { return to_value(k8s_config_service::pdb_to_row(o)); });
    }
  }
  if (auto k = enum_of<k8s_storage_service::StorageKind>(kind)) {
    using k8s_storage_service::StorageKind;
    switch (*k) {
      case StorageKind::persistent_volume_claim:
        return RowFn([](const Json& o) { return to_value(k8s_storage_service::pvc_to_row(o)); });
      case StorageKind::persistent_volume:
        return RowFn([](const Json& o) { return to_value(k8s_storage_service::pv_to_row(o)); });
      case StorageKind::storage_class:
        return RowFn(
            [](const Json& o) { return to_value(k8s_storage_service::storage_class_to_row(o)); });
    }
  }
  if (auto k = enum_of<AccessKind>(kind)) {
    switch (*k) {
      case AccessKind::service_account:
        return RowFn([](const Json& o) { return to_value(service_account_to_row(o)); });
      case AccessKind::role:
      case AccessKind::cluster_role:
        // Roles and cluster roles share a builder. The aggregated flag can be true for a cluster
        // role alone, and then only when the object has an aggregationRule key, whatever its
        // value.
        return RowFn([cluster = *k == AccessKind::cluster_role](const Json& o) {
          bool aggregated = cluster && o.is_object() && o.contains("aggregationRule");
          return to_value(role_row(at(o, "metadata"), k8s_access_paths::object_name(o),
                                   at(o, "rules"), aggregated));
        });
      case AccessKind::role_binding:
      case AccessKind::cluster_role_binding:
        return RowFn([cluster = *k == AccessKind::cluster_role_binding](const Json& o) {
          // A role binding passes its own namespace along with its subjects. A cluster role
          // binding has none, so an empty text is passed.
          std::string subject_ns = cluster ? "" : str(at(o, "metadata"), "namespace");
          return to_value(binding_row(at(o, "metadata"), k8s_access_paths::object_name(o),
                                      at(o, "roleRef"), at(o, "subjects"), subject_ns));
        });
    }
  }
  return std::nullopt;
}

// Puts the step that failed in front of the cause. The session tests this same text with
// should_invalidate_client, so a change of wording may alter which errors drop the cached client.
std::string watch_failure_text(const kube::WatcherEvent& event) {
  std::string cause = k8s_client::describe_kube_error(event.error);
  switch (event.phase) {
    case kube::WatcherErrorPhase::list:
      return "failed to perform initial object list: " + cause;
    case kube::WatcherErrorPhase::watch_start:
      return "failed to start watching object: " + cause;
    case kube::WatcherErrorPhase::watch_stream:
      return "watch stream failed: " + cause;
    case kube::WatcherErrorPhase::server:
      break;
  }
  // The Status the server sent inside the stream, as its code, reason and message.
  const auto& e = event.error;
  // With message "too old", status 410 and reason "Expired" the text ends in "too old (410:
  // Expired)". Without a message the reason stands in for it, and a status of 0 leaves out the
  // parentheses.
  std::string status = e.message.empty() ? e.reason : e.message;
  if (e.status != 0) {
    status = fmt::format("{} ({}: {})", status, e.status, e.reason);
  }
  return "error returned by apiserver during watch: " + status;
}

// ---- Kind tasks --------------------------------------------------------------------------------

void run_watch_stream(const Client& client, const std::string& collection, const std::string& kind,
                      const EventSender& sender, const RowFn& row, const KindLimits& limits,
                      std::stop_token stop) {
  kube::WatcherOptions options;
  options.page_size = 500;
  options.report_expired = true;
  options.list_timeout = limits.list_page_timeout;
  options.backoff_min = limits.backoff_min;
  options.backoff_max = limits.backoff_max;
  // Holds the rows of a list in progress: set at relist_start, filled by relisted and given up at
  // relist_end or on overflow. Sending the list as one Replace lets the reader swap old rows for
  // new ones in a single step, which also removes rows deleted while the watch was down.
  std::optional<std::vector<Json>> buffer;
  bool overflow = false;
  auto emit = [&](KindEvent event) {
    // A receiver that is gone drops the event; the abort that follows ends the task.
    (void)sender.send(std::move(event), stop);
  };
  kube::run_watcher(
      client, collection, options,
      [&](kube::WatcherEvent&& ev) {
        switch (ev.kind) {
          case kube::WatcherEventKind::relist_start:
            buffer.emplace();
            overflow = false;
            break;
          case kube::WatcherEventKind::relisted: {
            // After an overflow the remaining objects of this list are skipped, so the error below
            // is sent once per list.
            if (overflow) {
              break;
            }
            auto value = keys_in_byte_order(row(ev.object));
            if (!value) {
              break;
            }
            // An object that arrives with no list open is sent by itself as a changed row.
            if (!buffer) {
              emit({KindEvent::Upsert{kind, std::move(*value)}});
              break;
            }
            // Tested before adding, so a list of exactly max_list_rows is accepted. With a limit
            // of 3, the fourth row causes the overflow.
            if (buffer->size() >= limits.max_list_rows) {
              // Held whole, a larger list would grow without bound; say so instead of
              // showing part of it as the whole.
              overflow = true;
              buffer.reset();
              emit({KindEvent::Error{
                  kind, fmt::format("the cluster holds more than {} objects of this kind; the "
                                    "list is too large to keep live",
                                    limits.max_list_rows)}});
              break;
            }
            buffer->push_back(std::move(*value));
            break;
          }
          case kube::WatcherEventKind::relist_end:
            if (!overflow) {
              // An empty list still sends a Replace with no items; without it, rows that no longer
              // exist would stay on the page.
              emit({KindEvent::Replace{kind, buffer ? std::move(*buffer) : std::vector<Json>{}}});
            }
            buffer.reset();
            overflow = false;
            break;
          case kube::WatcherEventKind::changed:
            if (auto value = keys_in_byte_order(row(ev.object))) {
              emit({KindEvent::Upsert{kind, std::move(*value)}});
            }
            break;
          case kube::WatcherEventKind::deleted: {
            const auto& meta = at(ev.object, "metadata");
            // Identity is taken straight from the object rather than from a built row, so a delete
            // is sent even for an object whose row could not be built.
            emit(
                {KindEvent::Delete{kind, str(meta, "uid"), k8s_access_paths::object_name(ev.object),
                                   str(meta, "namespace")}});
            break;
          }
          case kube::WatcherEventKind::error:
            emit({KindEvent::Error{kind, watch_failure_text(ev)}});
            break;
        }
        return !stop.stop_requested();
      },
      stop);
}

// Looks for the first Gateway API version that answers, v1 before v1beta1, and watches that one
// until stopped. Each probe has its own time limit, and any probe error moves on to the next
// version.
void run_gateway_watch(const Client& client, const std::string& ns, const EventSender& sender,
                       const KindLimits& limits, std::stop_token stop) {
  for (std::string_view version : {"v1", "v1beta1"}) {
    auto collection =
        k8s_network_service::collection_of(k8s_network_service::NetworkKind::gateway, ns, version);
    kube::ListOptions probe;
    probe.limit = 1;  // only whether the version answers matters; the watch lists again
    auto page = client.list(collection, probe, kube::RequestOptions{limits.gateway_probe});
    // Checked before the result, so that a probe cut short by a stop does not count as a missing
    // version and lead to another request.
    if (stop.stop_requested()) {
      return;
    }
    if (!page) {
      continue;
    }
    auto row = row_function("gateway");
    run_watch_stream(client, collection, "gateway", sender, *row, limits, stop);
    return;
  }
  // No Gateway API: stay silent, and keep the sender so the session's channel stays open.
  wait_for_stop(stop);
}

// Reads the definition of the custom resource, resolves its version and columns, builds the
// collection path and then runs the common watch. A failure in one of these steps is reported once
// as fatal, after which the task idles.
void run_custom_resource_watch(const Client& client, const std::string& ns, const std::string& kind,
                               const EventSender& sender, const KindLimits& limits,
                               std::stop_token stop) {
  auto parsed = k8s_crd_service::parse_cr_watch_kind(kind);
  if (!parsed) {
    // Idling instead of returning keeps this task's sender alive. If it were the only kind,
    // returning would close the queue and the session would count a failure and reconnect over and
    // over.
    wait_for_stop(stop);
    return;
  }
  const std::string name = parsed->first;
  const std::optional<std::string> version = parsed->second;
  auto fail = [&](const std::string& reason) {
    (void)sender.send({KindEvent::Error{kind, "cannot watch " + name + ": " + reason, true}}, stop);
    wait_for_stop(stop);
  };
  auto crd = k8s_crd_service::get_crd(client, name);
  // A stop during the request may surface as an error; leaving here avoids reporting it as a fault
  // of the kind.
  if (stop.stop_requested()) {
    return;
  }
  if (!crd) {
    return fail(crd.error());
  }
  auto resolved = k8s_crd_service::resolve_crd(*crd, version);
  if (!resolved) {
    return fail(resolved.error());
  }
  auto collection = k8s_crd_service::dynamic_collection(*resolved, ns);
  if (!collection) {
    return fail(collection.error());
  }
  // The columns are copied into the function because `resolved` is local. The time is read for
  // each row, so rows built late in a long watch are measured against the current moment.
  RowFn row = [columns = resolved->columns](const Json& o) {
    return to_value(k8s_crd_service::custom_resource_row(o, columns, k8s_crd_service::now_secs()));
  };
  run_watch_stream(client, *collection, kind, sender, row, limits, stop);
}

namespace {
// One kind's watch on a thread of its own; false (the kind is not watched) when none starts.
template <class F>
bool spawn(std::vector<runtime::Thread>& tasks, F body) {
  // The body owns its EventSender copy, so the sender count drops when the body is destroyed, also
  // after an exception. That is why the failure handler has nothing to do.
  auto started = runtime::start_thread("k8s-kind-watch", runtime::failed_sentence, std::move(body),
                                       [](const char*) noexcept {});
  if (!started) {
    return false;
  }
  tasks.push_back(std::move(*started));
  return true;
}
}  // namespace

// Starts the task that fits the kind's scope and adds its thread to `tasks`. The bodies capture by
// value, since they run on after this call and its arguments are gone. False means that no thread
// was started, for an unknown kind or a failed start.
bool spawn_kind_watch(std::vector<runtime::Thread>& tasks, const Client& client,
                      const std::string& ns, const std::string& kind, const EventSender& sender,
                      const KindLimits& limits) {
  switch (scope_of(kind)) {
    case KindScope::namespaced:
    case KindScope::cluster: {
      auto collection = collection_for(kind, ns);
      auto row = row_function(kind);
      if (!collection || !row) {
        return false;
      }
      return spawn(tasks, [client, collection = *collection, kind, sender, row = *row,
                           limits](std::stop_token st) {
        run_watch_stream(client, collection, kind, sender, row, limits, st);
      });
    }
    case KindScope::gateway:
      return spawn(tasks, [client, ns, sender, limits](std::stop_token st) {
        run_gateway_watch(client, ns, sender, limits, st);
      });
    case KindScope::custom_resource:
      return spawn(tasks, [client, ns, kind, sender, limits](std::stop_token st) {
        run_custom_resource_watch(client, ns, kind, sender, limits, st);
      });
    case KindScope::none:
      break;
  }
  return false;
}

// ---- Messages ----------------------------------------------------------------------------------

namespace {

constexpr const char* session_target = "nebrix::k8s_section_watch_service";

void send(const runtime::Channel& channel, const Json& message) {
  try {
    channel.send(message);
  } catch (const std::exception& e) {
    // A message that cannot be serialized is dropped; the session goes on.
    logging::logger(session_target)->debug("section watch message dropped: {}", e.what());
  }
}

Json head(std::string_view type, const std::string& session_id) {
  Json m = Json::object();
  m["type"] = type;
  m["sessionId"] = session_id;
  return m;
}

}  // namespace

void status(const runtime::Channel& channel, const std::string& session_id, std::string_view state,
            const std::optional<std::string>& message) {
  Json m = head("status", session_id);
  m["state"] = state;
  // The key is present in every status message, as null when there is no text.
  m["message"] = message ? Json(*message) : Json(nullptr);
  send(channel, m);
}

k8s_client::ConnLogSink make_sink(const runtime::Channel& channel, const std::string& session_id) {
  // The sink copies the channel and the id, so it stays usable after this call for whoever holds
  // it.
  return [channel, session_id](const std::string& level, const std::string& step,
                               std::string message) {
    Json m = head("log", session_id);
    m["level"] = level;
    m["step"] = step;
    m["message"] = std::move(message);
    send(channel, m);
  };
}

Json message_of(const std::string& session_id, const KindEvent& event) {
  return std::visit(
      [&](const auto& e) {
        using T = std::decay_t<decltype(e)>;
        Json m;
        if constexpr (std::is_same_v<T, KindEvent::Replace>) {
          m = head("replace", session_id);
          m["kind"] = e.kind;
          // Set before the loop so that an empty list is sent as "items": [] and not as null.
          m["items"] = Json::array();
          for (const auto& item : e.items) {
            m["items"].push_back(item);
          }
        } else if constexpr (std::is_same_v<T, KindEvent::Upsert>) {
          m = head("upsert", session_id);
          m["kind"] = e.kind;
          m["item"] = e.item;
        } else if constexpr (std::is_same_v<T, KindEvent::Delete>) {
          m = head("delete", session_id);
          m["kind"] = e.kind;
          m["uid"] = e.uid;
          m["name"] = e.name;
          m["namespace"] = e.namespace_;
        } else {
          m = head("error", session_id);
          m["message"] = e.kind + " watch: " + e.message;
        }
        return m;
      },
      event.v);
}

// ---- The session -------------------------------------------------------------------------------

SessionEnv default_env() {
  SessionEnv env;
  env.sleep = sleep_for;
  return env;
}

namespace {

// One connection's worth of session state: the kind tasks, their channel and what waits for
// the next flush.
class Attempt {
 public:
  explicit Attempt(std::shared_ptr<EventQueue> queue) : queue_(std::move(queue)) {}
  Attempt(const Attempt&) = delete;
  Attempt& operator=(const Attempt&) = delete;
  Attempt(Attempt&&) = delete;
  Attempt& operator=(Attempt&&) = delete;
  // Covers the early returns in run_section_watch, so no kind thread outlives its attempt. Calling
  // end() a second time finds no tasks left and changes nothing.
  ~Attempt() { end(); }

  std::vector<runtime::Thread> tasks;
  std::vector<KindEvent> upserts;
  std::vector<KindEvent> deletes;

  // Stops every kind task (all at once, then waits for each).
  void end() {
    // Closing first releases tasks blocked on a full queue. All of them are then asked to stop
    // before the first wait, so the total wait is about that of the slowest task rather than the
    // sum.
    queue_->close_receiver();
    for (auto& t : tasks) {
      t.request_stop();
    }
    tasks.clear();
  }

 private:
  std::shared_ptr<EventQueue> queue_;
};

// The reference points into `e` and is valid only while that event exists. Every alternative of
// the variant must have a `kind` member.
const std::string& kind_of(const KindEvent& e) {
  return std::visit([](const auto& x) -> const std::string& { return x.kind; }, e.v);
}

}  // namespace

// Runs one session on the calling thread until a stop or too many failures. Each pass of the outer
// loop waits as the failure count demands, gets a client, starts the kind tasks and forwards their
// events; the inner loop ends for a credential refresh or a failed attempt.
void run_section_watch(const SectionWatchOptions& options, const runtime::Channel& channel,
                       k8s_client::ClientRegistry& registry, const SessionEnv& env,
                       std::stop_token stop) {
  using namespace std::chrono;
  using namespace std::chrono_literals;
  const std::string id = options.session_id;
  auto sink = make_sink(channel, id);
  auto log = [&](std::string_view level, std::string_view step, std::string_view message) {
    k8s_client::conn_log(sink, level, step, message);
  };
  // An attempt lasts at most this long before it is rebuilt with a newly acquired client: 8
  // minutes for EKS connections and an hour for others, unless the environment sets its own value.
  const seconds refresh_every =
      env.refresh_every.value_or(options.connection.is_eks() ? 480s : 3600s);
  std::uint32_t failures = 0;
  milliseconds backoff = 2s;
  std::optional<std::pair<std::string, steady_clock::time_point>> last_warning;
  auto count_failure = [&] {
    failures = failures == std::numeric_limits<std::uint32_t>::max() ? failures : failures + 1;
    // Doubles up to 15 s. As the value starts at 2 s and is doubled before its first use, the
    // first failure waits 4 s and the second 8 s.
    backoff = std::min<milliseconds>(backoff * 2, 15s);
  };
  auto warn_once = [&](const std::string& text) {
    auto now = steady_clock::now();
    // Holds back a repeat of the latest warning for 30 seconds. Only one text is remembered, so a
    // different warning is logged at once and also starts the period anew.
    if (!last_warning || last_warning->first != text || now - last_warning->second >= 30s) {
      log("warn", "watch", text);
      last_warning = std::pair{text, now};
    }
  };

  status(channel, id, "connecting", std::string("Starting live watch\u2026"));
  std::string joined;
  for (const auto& k : options.kinds) {
    joined += (joined.empty() ? "" : ", ") + k;
  }
  log("info", "session",
      "Watching " + options.section + " (" + (joined.empty() ? "no kinds" : joined) + ")");

  while (!stop.stop_requested()) {
    milliseconds wait{0};
    // The wait grows with failures in a row: 1 and 2 use the backoff, 3 and 4 wait 60 s, 5 to 11
    // wait 300 s, and 12 ends the session. The larger thresholds have to be tested first.
    if (failures >= 12) {
      auto text = fmt::format(
          "Stopped after {} failed attempts. The rows already loaded are still shown. Leave and "
          "re-open this section to try again.",
          failures);
      log("warn", "watch", text);
      status(channel, id, "paused", text);
      return;
    }
    if (failures >= 5) {
      wait = 300s;
      auto text = fmt::format(
          "Paused live watch after {} failures. Last rows are kept. Next automatic retry in {}s.",
          failures, 300);
      log("warn", "watch", text);
      status(channel, id, "paused", text);
    } else if (failures >= 3) {
      wait = 60s;
      status(channel, id, "reconnecting", fmt::format("Waiting {}s before retry\u2026", 60));
    } else if (failures >= 1) {
      wait = std::min<milliseconds>(backoff, 15s);
    }
    // A stop during the wait ends the session at once, without a further status.
    if (wait > 0ms && !env.sleep(wait, stop)) {
      return;
    }
    if (stop.stop_requested()) {
      return;
    }

    auto client = k8s_client::acquire_streaming_client(registry, options.connection, sink);
    if (!client) {
      count_failure();
      log("error", "client", client.error());
      continue;
    }
    auto queue = std::make_shared<EventQueue>();
    Attempt attempt(queue);
    {
      // The session's own sender lives only in this block. Were it kept, the sender count could
      // not reach zero and the loop below would not notice that all tasks had ended. If no kind
      // could be started, the first pop reports `closed` and the attempt counts as failed.
      EventSender sender(queue);
      for (const auto& kind : options.kinds) {
        spawn_kind_watch(attempt.tasks, *client, options.namespace_, kind, sender, env.limits);
      }
    }
    status(channel, id, "watching", std::nullopt);
    auto refresh_at = steady_clock::now() + refresh_every;
    // Due at once, so the first pass drains nothing and then sets the regular flush interval.
    auto next_flush = steady_clock::now();
    std::uint32_t stream_errors = 0;
    bool invalidated = false;
    bool failed = false;
    // Sends the row changes gathered since the last flush, one message each, and empties both
    // lists so nothing is sent twice.
    auto drain = [&] {
      for (const auto& e : attempt.upserts) {
        send(channel, message_of(id, e));
      }
      for (const auto& e : attempt.deletes) {
        send(channel, message_of(id, e));
      }
      attempt.upserts.clear();
      attempt.deletes.clear();
    };
    while (true) {
      if (stop.stop_requested()) {
        return;  // an abort discards what is pending, without a flush or a status
      }
      auto now = steady_clock::now();
      if (now >= refresh_at) {
        log("info", "session", "Refreshing credentials before the EKS token expires...");
        // A planned refresh is no failure: the count and the backoff start over, so the next pass
        // reconnects without a wait.
        failures = 0;
        backoff = 2s;
        break;
      }
      if (now >= next_flush) {
        drain();
        next_flush = now + env.flush_every;
      }
      // Waits no longer than the nearer of the two deadlines, so pending rows are flushed and the
      // refresh happens on time even when no event arrives.
      auto got = queue->pop_until(std::min(next_flush, refresh_at), stop);
      // All kind tasks have ended although nobody asked them to, so the attempt is treated as
      // failed.
      if (got.closed) {
        failed = true;
        break;
      }
      if (!got.event) {
        continue;
      }
      auto& event = *got.event;
      if (auto* r = std::get_if<KindEvent::Replace>(&event.v)) {
        failures = 0;
        stream_errors = 0;
        status(channel, id, "watching", std::nullopt);
        // Pending changes of this kind came before the full list. Sent after it, they could bring
        // back older rows, so they are dropped and the list goes out at once instead of at the
        // next flush. Other kinds keep their pending changes.
        auto same = [&](const KindEvent& e) { return kind_of(e) == r->kind; };
        std::erase_if(attempt.upserts, same);
        std::erase_if(attempt.deletes, same);
        send(channel, message_of(id, event));
      } else if (std::holds_alternative<KindEvent::Upsert>(event.v)) {
        // The page was told "reconnecting" at the first error, so the first good event afterwards
        // has to take that back. Without earlier errors no status is repeated for each row.
        if (stream_errors != 0) {
          status(channel, id, "watching", std::nullopt);
        }
        failures = 0;
        stream_errors = 0;
        attempt.upserts.push_back(std::move(event));
      } else if (std::holds_alternative<KindEvent::Delete>(event.v)) {
        if (stream_errors != 0) {
          status(channel, id, "watching", std::nullopt);
        }
        stream_errors = 0;
        attempt.deletes.push_back(std::move(event));
      } else {
        const auto& e = std::get<KindEvent::Error>(event.v);
        warn_once(e.kind + " watch: " + e.message);
        // Handled before the error count, so one custom resource that cannot be watched does not
        // tear down the other kinds' watches.
        if (e.fatal) {
          // This kind will send nothing more: show it as failed, with no retry to promise.
          send(channel, message_of(id, event));
          continue;
        }
        // Errors that call for a new client end the attempt immediately. The cached client is
        // dropped first, so the next pass does not get the same one again.
        if (k8s_client::should_invalidate_client(e.message)) {
          k8s_client::invalidate_client(registry, options.connection);
          invalidated = true;
          failed = true;
          break;
        }
        stream_errors = stream_errors == std::numeric_limits<std::uint32_t>::max()
                            ? stream_errors
                            : stream_errors + 1;
        // Only the first error of a run changes the status; later ones would repeat the same
        // message.
        if (stream_errors == 1) {
          status(channel, id, "reconnecting", std::string("Watch dropped \u2014 retrying\u2026"));
        }
        // The count is shared by all kinds and reset by any row event. Three errors in a row are
        // left to the watchers' own retries; the fourth ends the attempt.
        if (stream_errors > 3) {
          failed = true;
          break;
        }
      }
    }
    // Rows received before the attempt ended are still sent, whether it ended by refresh or by
    // failure. Only a stop skips this step.
    drain();
    attempt.end();
    // A refresh leaves both flags false and so adds no failure; the other ways out of the inner
    // loop count one each.
    if (invalidated || failed) {
      count_failure();
    }
  }
}

}  // namespace nebrix::k8s_section_watch_service
