/*
 * Answers the Kubernetes workload commands: each handler reads its arguments from the call, gets a
 * client from the shared registry in the call's state, asks a service for the data and wraps the
 * result as a reply. Arguments come first, so a missing or malformed one ends the command before a
 * client is acquired. Handlers keep no state of their own between calls. The list and overview
 * commands also run under a time budget. The handlers are local to this unit and become reachable
 * through the table filled at the end.
 */
#include "brookvault/k8s_workloads_commands.hpp"

#include "app_state.hpp"
#include "args.hpp"
#include "brookvault/k8s_logs_service.hpp"
#include "brookvault/k8s_resources.hpp"
#include "brookvault/k8s_workloads_service.hpp"
#include "command_table.hpp"

namespace nebrix::k8s_workloads_commands {

namespace svc = k8s_workloads_service;

// The call must stay qualified: a bare log_only_sink would find this function, which takes no
// argument, and would not compile.
k8s_client::ConnLogSink log_only_sink() {
  return k8s_client::log_only_sink("nebrix::k8s_workloads_commands");
}

namespace {

// Bounds the list and overview commands only. It must stay in whole seconds, because timed_out
// prints its count followed by "s".
constexpr std::chrono::seconds command_limit{25};

struct Target {
  k8s_client::ConnectionSpec connection;
  k8s_client::Client client;
};

// Shortcut for a handler that needs no other argument. The first step that fails decides the error
// returned.
json_io::Result<Target> connect(const Call& call) {
  NEBRIX_TRY(connection, args::required<k8s_client::ConnectionSpec>(call, "connection"));
  NEBRIX_TRY(client, k8s_client::acquire_client(*call.state.k8s_clients.registry, connection,
                                                log_only_sink()));
  // Moving the connection is fine only here, after acquire_client has read it.
  return Target{std::move(connection), std::move(client)};
}

// The sentence of a command whose overall limit ran out.
std::string timed_out(std::string_view label) {
  // With the label "Listing workloads" and the limit of 25 this gives "Listing workloads timed out
  // after 25s. Pick a namespace or try Refresh."
  return std::string(label) + " timed out after " + std::to_string(command_limit.count()) +
         "s. Pick a namespace or try Refresh.";
}

CommandResult list_command(const Call& call) {
  NEBRIX_TRY(connection, args::required<k8s_client::ConnectionSpec>(call, "connection"));
  NEBRIX_TRY(kind, args::required<svc::ResourceKind>(call, "kind"));
  NEBRIX_TRY(ns, args::required<std::string>(call, "namespace"));
  NEBRIX_TRY(client, k8s_client::acquire_client(*call.state.k8s_clients.registry, connection,
                                                log_only_sink()));
  // The budget is created after the client is acquired, so time spent acquiring it does not count
  // towards the 25 seconds.
  auto budget = svc::Budget::of(command_limit);
  auto r = svc::list_workloads(client, connection.cache_key(), ns, kind, budget);
  // Tested before the result itself: once the budget has run out the caller gets the timeout
  // sentence, whether the listing returned an error or data.
  if (budget.expired()) {
    return std::unexpected(timed_out("Listing workloads"));
  }
  if (!r) {
    return std::unexpected(r.error());
  }
  return reply(*r);
}

// Follows the same budget order as list_command, with expiry taking precedence over the service's
// own result.
CommandResult overview_command(const Call& call) {
  NEBRIX_TRY(connection, args::required<k8s_client::ConnectionSpec>(call, "connection"));
  NEBRIX_TRY(ns, args::required<std::string>(call, "namespace"));
  NEBRIX_TRY(threshold, args::optional<std::int64_t>(call, "usageThresholdPercent"));
  NEBRIX_TRY(client, k8s_client::acquire_client(*call.state.k8s_clients.registry, connection,
                                                log_only_sink()));
  auto budget = svc::Budget::of(command_limit);
  // An absent threshold becomes 70, while a given one, even 0, is passed on as it is.
  auto r =
      svc::workloads_overview(client, connection.cache_key(), ns, threshold.value_or(70), budget);
  if (budget.expired()) {
    return std::unexpected(timed_out("Loading the workloads overview"));
  }
  if (!r) {
    return std::unexpected(r.error());
  }
  return reply(*r);
}

// Has no budget, so nothing at this level limits how long the lookup takes.
CommandResult detail_command(const Call& call) {
  NEBRIX_TRY(connection, args::required<k8s_client::ConnectionSpec>(call, "connection"));
  NEBRIX_TRY(kind, args::required<svc::ResourceKind>(call, "kind"));
  NEBRIX_TRY(ns, args::required<std::string>(call, "namespace"));
  NEBRIX_TRY(name, args::required<std::string>(call, "name"));
  NEBRIX_TRY(client, k8s_client::acquire_client(*call.state.k8s_clients.registry, connection,
                                                log_only_sink()));
  NEBRIX_TRY(detail, svc::workload_detail(client, connection.cache_key(), kind, ns, name));
  // The detail is turned into JSON by the service's own function and put into a Reply directly,
  // unlike the other handlers, which go through reply().
  return Reply{svc::detail_json(detail)};
}

// Takes no kind: the namespace and name alone select the workload.
CommandResult revisions_command(const Call& call) {
  NEBRIX_TRY(connection, args::required<k8s_client::ConnectionSpec>(call, "connection"));
  NEBRIX_TRY(ns, args::required<std::string>(call, "namespace"));
  NEBRIX_TRY(name, args::required<std::string>(call, "name"));
  NEBRIX_TRY(client, k8s_client::acquire_client(*call.state.k8s_clients.registry, connection,
                                                log_only_sink()));
  NEBRIX_TRY(revisions, svc::workload_revisions(client, ns, name));
  return reply(revisions);
}

// The uid is optional; when absent, the lookup still receives the kind, namespace and name.
CommandResult events_command(const Call& call) {
  NEBRIX_TRY(connection, args::required<k8s_client::ConnectionSpec>(call, "connection"));
  NEBRIX_TRY(kind, args::required<svc::ResourceKind>(call, "kind"));
  NEBRIX_TRY(ns, args::required<std::string>(call, "namespace"));
  NEBRIX_TRY(name, args::required<std::string>(call, "name"));
  NEBRIX_TRY(uid, args::optional<std::string>(call, "uid"));
  NEBRIX_TRY(client, k8s_client::acquire_client(*call.state.k8s_clients.registry, connection,
                                                log_only_sink()));
  // The kind travels as its name string here, not as the enum value the other service calls take.
  NEBRIX_TRY(events, k8s_resources::events_for_object(client, ns, std::string(svc::kind_name(kind)),
                                                      name, uid));
  return reply(events);
}

CommandResult raw_command(const Call& call) {
  NEBRIX_TRY(connection, args::required<k8s_client::ConnectionSpec>(call, "connection"));
  NEBRIX_TRY(kind, args::required<svc::ResourceKind>(call, "kind"));
  NEBRIX_TRY(ns, args::required<std::string>(call, "namespace"));
  NEBRIX_TRY(name, args::required<std::string>(call, "name"));
  NEBRIX_TRY(client, k8s_client::acquire_client(*call.state.k8s_clients.registry, connection,
                                                log_only_sink()));
  // An empty namespace would read the cluster-wide collection: a namespaced object needs one.
  NEBRIX_TRY(text, k8s_resources::fetch_raw_at(client, svc::collection_of(kind, ns), name));
  // The text goes out as fetched, with no parsing or reshaping at this level.
  return reply(text);
}

CommandResult pod_metrics_command(const Call& call) {
  NEBRIX_TRY(connection, args::required<k8s_client::ConnectionSpec>(call, "connection"));
  NEBRIX_TRY(ns, args::required<std::string>(call, "namespace"));
  NEBRIX_TRY(client, k8s_client::acquire_client(*call.state.k8s_clients.registry, connection,
                                                log_only_sink()));
  // The fetched value is passed on without an error branch, so at this level only a bad argument
  // or a failed client acquisition turns into a command error.
  return reply(svc::fetch_pod_metrics(client, connection.cache_key(), ns));
}

CommandResult namespaces_command(const Call& call) {
  NEBRIX_TRY(target, connect(call));
  NEBRIX_TRY(names, k8s_logs_service::list_namespaces(target.client));
  return reply(names);
}

}  // namespace

// The strings are the names callers use, so renaming one breaks its callers. A new handler needs
// an entry here, since the unnamed namespace hides it from other units.
void register_commands(CommandTable& table) {
  table.add("k8s_pod_metrics", CommandKind::async, pod_metrics_command);
  table.add("k8s_workloads_namespaces", CommandKind::async, namespaces_command);
  table.add("k8s_workloads_list", CommandKind::async, list_command);
  table.add("k8s_workloads_overview", CommandKind::async, overview_command);
  table.add("k8s_workload_detail", CommandKind::async, detail_command);
  table.add("k8s_workload_revisions", CommandKind::async, revisions_command);
  table.add("k8s_workload_events", CommandKind::async, events_command);
  table.add("k8s_workload_raw", CommandKind::async, raw_command);
}

}  // namespace nebrix::k8s_workloads_commands
