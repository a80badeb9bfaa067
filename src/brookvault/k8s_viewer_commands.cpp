/*
 * Connects page commands to the viewer sessions and to one-shot cluster queries. viewer_start runs
 * k8s_viewer_service::run_session on its own thread, behind a GateSink that can be shut, and
 * stores the task in the state map under its session id; viewer_stop retires it again. Starting an
 * id that is already in use replaces the old session. The other handlers read their arguments,
 * take a client from the shared registry if they need the cluster, and answer once.
 */
#include "brookvault/k8s_viewer_commands.hpp"

#include "app_state.hpp"
#include "args.hpp"
#include "brookvault/k8s_client.hpp"
#include "brookvault/k8s_kyaml.hpp"
#include "brookvault/k8s_resources.hpp"
#include "brookvault/k8s_viewer_service.hpp"
#include "command_table.hpp"
#include "platform/runtime/thread_guard.hpp"

namespace nebrix::k8s_viewer_commands {

// The lock is held while the inner sink runs, so a delivery and close() cannot overlap. The inner
// sink must therefore not call back into this gate, since std::mutex is not recursive.
void GateSink::deliver(std::uint64_t channel_id, std::string message_json) {
  std::lock_guard lock(mu_);
  // After close(), or with no inner sink, the message is dropped without an error; the session
  // thread may still be sending while it winds down.
  if (open_ && inner_) {
    inner_->deliver(channel_id, std::move(message_json));
  }
}

void GateSink::close() {
  std::lock_guard lock(mu_);
  open_ = false;
}

namespace {

constexpr const char* commands_target = "nebrix::k8s_viewer_commands";

// major and minor are null in the JSON when the server's text could not be parsed; supports_kyaml
// is false in that case.
struct VersionResult {
  std::string git_version;
  std::optional<std::uint32_t> major;
  std::optional<std::uint32_t> minor;
  bool supports_kyaml = false;
  static constexpr auto json_fields =
      std::tuple{json_io::field("gitVersion", &VersionResult::git_version),
                 json_io::field("major", &VersionResult::major),
                 json_io::field("minor", &VersionResult::minor),
                 json_io::field("supportsKyaml", &VersionResult::supports_kyaml)};
};

// Retires any session with the same id, starts the new thread without holding the map lock, then
// publishes the task under a second hold of the lock.
CommandResult viewer_start(const Call& call) {
  NEBRIX_TRY(options, args::required<k8s_viewer_service::StartOptions>(call, "options"));
  NEBRIX_TRY(channel, args::channel(call, "onEvent"));
  auto& state = call.state.k8s_viewer;
  auto registry = call.state.k8s_clients.registry;
  auto task = std::make_shared<SessionTask>();
  task->gate = std::make_shared<GateSink>(call.sink);
  {
    // The old gate closes before the new thread exists, so the two sessions do not mix their
    // messages for this id.
    std::lock_guard lock(state.mu);
    reap_sessions(state);
    if (auto it = state.items.find(options.session_id); it != state.items.end()) {
      retire_session(state, std::move(it->second));
      state.items.erase(it);
    }
  }
  // Same channel id, but routed through the gate, so closing the gate silences the session even
  // while its thread still runs.
  runtime::Channel gated(channel.id(), task->gate);
  // The thread captures the done flag and not the task: a task owned by its own thread would keep
  // itself alive. Both the normal end and the failure callback set the flag, because reap_sessions
  // drops a retired task only when it is set.
  auto started = runtime::start_thread(
      "k8s-viewer", runtime::failed_sentence,
      [options, gated, registry, done = task->done](std::stop_token st) {
        k8s_viewer_service::run_session(options, gated, *registry,
                                        k8s_viewer_service::default_env(), st);
        done->store(true);
      },
      [done = task->done](const char*) noexcept { done->store(true); });
  // The earlier session of this id has already been retired here, so after a failed start the id
  // has no entry from this call.
  if (!started) {
    return std::unexpected(std::string(started.error()));
  }
  // The thread goes into the task before the task goes into the map, so retire_session finds a
  // thread it can ask to stop.
  task->thread = std::move(*started);
  std::lock_guard lock(state.mu);
  // Indexing creates an empty slot for an unused id, hence the null test that follows.
  auto& slot = state.items[options.session_id];
  if (slot) {
    // A concurrent start stored its task meanwhile: that one is replaced, and stopped.
    retire_session(state, std::move(slot));
  }
  slot = std::move(task);
  return reply_null();
}

// An unknown id also succeeds. The reply does not wait for the thread to end.
CommandResult viewer_stop(const Call& call) {
  NEBRIX_TRY(id, args::required<std::string>(call, "sessionId"));
  stop_session(call.state.k8s_viewer, id);
  return reply_null();
}

CommandResult cluster_version(const Call& call) {
  NEBRIX_TRY(connection, args::required<k8s_client::ConnectionSpec>(call, "connection"));
  NEBRIX_TRY(client, k8s_client::acquire_client(*call.state.k8s_clients.registry, connection,
                                                k8s_client::log_only_sink(commands_target)));
  auto doc = client.get_json("/version");
  if (!doc) {
    return std::unexpected(k8s_client::describe_kube_error(doc.error()));
  }
  // The object test has to come before the key lookup, which is meaningful for an object only.
  if (!doc->is_object() || !(*doc)["gitVersion"].is_string()) {
    return std::unexpected(std::string("Error deserializing response: missing field `gitVersion`"));
  }
  VersionResult r;
  r.git_version = (*doc)["gitVersion"].get<std::string>();
  r.major = k8s_kyaml::parse_version_part(k8s_resources::str(*doc, "major"));
  r.minor = k8s_kyaml::parse_version_part(k8s_resources::str(*doc, "minor"));
  // Needs version 1.35 or later: 1.34 gives false, 1.35 and 2.0 give true, and a part that did not
  // parse gives false.
  r.supports_kyaml = r.major && r.minor && (*r.major > 1 || (*r.major == 1 && *r.minor >= 35));
  return reply(r);
}

// Works on the text it is given and needs neither a connection nor a client.
CommandResult render_kyaml(const Call& call) {
  NEBRIX_TRY(raw, args::required<std::string>(call, "raw"));
  NEBRIX_TRY(include, args::required<bool>(call, "includeManagedFields"));
  NEBRIX_TRY(text, k8s_kyaml::kyaml_from_raw(raw, include));
  return reply(text);
}

CommandResult node_events(const Call& call) {
  NEBRIX_TRY(connection, args::required<k8s_client::ConnectionSpec>(call, "connection"));
  NEBRIX_TRY(name, args::required<std::string>(call, "name"));
  NEBRIX_TRY(uid, args::optional<std::string>(call, "uid"));
  (void)uid;  // node events are always selected by name and kind
  NEBRIX_TRY(client, k8s_client::acquire_client(*call.state.k8s_clients.registry, connection,
                                                k8s_client::log_only_sink(commands_target)));
  // The namespace argument is empty because a node is not a namespaced object.
  NEBRIX_TRY(events, k8s_resources::events_for_object(client, "", "Node", name, std::nullopt));
  return reply(events);
}

CommandResult node_raw(const Call& call) {
  NEBRIX_TRY(connection, args::required<k8s_client::ConnectionSpec>(call, "connection"));
  NEBRIX_TRY(name, args::required<std::string>(call, "name"));
  NEBRIX_TRY(client, k8s_client::acquire_client(*call.state.k8s_clients.registry, connection,
                                                k8s_client::log_only_sink(commands_target)));
  NEBRIX_TRY(text, k8s_resources::fetch_raw_at(client, "/api/v1/nodes", name));
  return reply(text);
}

}  // namespace

// The names registered here are what callers use, and they differ from the handler names, so
// renaming a handler is harmless while renaming a string is not.
void register_commands(CommandTable& table) {
  table.add("k8s_viewer_start", CommandKind::async, viewer_start);
  table.add("k8s_viewer_stop", CommandKind::async, viewer_stop);
  table.add("k8s_cluster_version", CommandKind::async, cluster_version);
  table.add("k8s_render_kyaml", CommandKind::async, render_kyaml);
  table.add("k8s_node_events", CommandKind::async, node_events);
  table.add("k8s_node_raw", CommandKind::async, node_raw);
}

}  // namespace nebrix::k8s_viewer_commands
