/*
 * Answers the four access commands by decoding the call's arguments, taking a client from the
 * registry in the application state, asking the access service and replying with its result. The
 * first step that fails ends the handler with its error, so a bad argument is reported before any
 * client is acquired. The handlers share no state beyond that registry.
 */
#include "brookvault/k8s_access_commands.hpp"

#include "app_state.hpp"
#include "brookvault/k8s_access_service.hpp"

namespace nebrix::k8s_access_commands {

k8s_client::ConnLogSink log_only_sink() {
  return k8s_client::log_only_sink("nebrix::k8s_access_commands");
}

// The caller passes the sink, so another command family can log under its own name and still share
// the one registry.
std::expected<k8s_client::Client, std::string> client_for(const Call& call,
                                                          const k8s_client::ConnectionSpec& spec,
                                                          const k8s_client::ConnLogSink& sink) {
  return k8s_client::acquire_client(*call.state.k8s_clients.registry, spec, sink);
}

namespace {

using k8s_access_service::AccessKind;

CommandResult list(const Call& call) {
  // Read one by one because object_args would also demand a "name", which a listing does not have.
  NEBRIX_TRY(connection, args::required<k8s_client::ConnectionSpec>(call, "connection"));
  NEBRIX_TRY(kind, args::required<AccessKind>(call, "kind"));
  NEBRIX_TRY(ns, args::required<std::string>(call, "namespace"));
  NEBRIX_TRY(client, client_for(call, connection, log_only_sink()));
  NEBRIX_TRY(result, k8s_access_service::list_access(client, kind, ns));
  return reply(result);
}

CommandResult detail(const Call& call) {
  NEBRIX_TRY(a, object_args<AccessKind>(call));
  NEBRIX_TRY(client, client_for(call, a.connection, log_only_sink()));
  NEBRIX_TRY(result, k8s_access_service::access_detail(client, a.kind, a.ns, a.name));
  return reply(result);
}

CommandResult events(const Call& call) {
  // The shared template also reads the optional uid; kind_path tells it where each AccessKind
  // lives.
  return events_command<AccessKind>(call, log_only_sink(), k8s_access_service::kind_path);
}

CommandResult raw(const Call& call) {
  NEBRIX_TRY(a, object_args<AccessKind>(call));
  NEBRIX_TRY(client, client_for(call, a.connection, log_only_sink()));
  NEBRIX_TRY(text, k8s_access_service::fetch_raw_object(client, a.kind, a.ns, a.name));
  return reply(text);
}

}  // namespace

// The handlers are local to this file, so callers reach them only through these names.
void register_commands(CommandTable& table) {
  table.add("k8s_access_list", CommandKind::async, list);
  table.add("k8s_access_detail", CommandKind::async, detail);
  table.add("k8s_access_events", CommandKind::async, events);
  table.add("k8s_access_raw", CommandKind::async, raw);
}

}  // namespace nebrix::k8s_access_commands
