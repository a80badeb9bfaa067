/*
 * Turns command calls into configuration lookups. The list, detail and raw handlers decode their
 * arguments, obtain a client for the given connection, call the service and wrap its result as the
 * reply. Arguments come first, so a malformed call fails before a client is requested. The events
 * handler hands the same work to the shared events command.
 */
#include "brookvault/k8s_config_commands.hpp"

#include "app_state.hpp"
#include "brookvault/k8s_access_commands.hpp"
#include "brookvault/k8s_config_service.hpp"

namespace nebrix::k8s_config_commands {

k8s_client::ConnLogSink log_only_sink() {
  return k8s_client::log_only_sink("nebrix::k8s_config_commands");
}

namespace {

using k8s_access_commands::client_for;
using k8s_access_commands::object_args;
using k8s_config_service::ConfigKind;

CommandResult list(const Call& call) {
  NEBRIX_TRY(connection, args::required<k8s_client::ConnectionSpec>(call, "connection"));
  NEBRIX_TRY(kind, args::required<ConfigKind>(call, "kind"));
  NEBRIX_TRY(ns, args::required<std::string>(call, "namespace"));
  NEBRIX_TRY(client, client_for(call, connection, log_only_sink()));
  NEBRIX_TRY(result, k8s_config_service::list_config(client, kind, ns));
  return reply(result);
}

CommandResult detail(const Call& call) {
  NEBRIX_TRY(a, object_args<ConfigKind>(call));
  // An absent reveal reads as false below, so Secret values are left out unless the caller asks
  // for them.
  NEBRIX_TRY(reveal, args::optional<bool>(call, "reveal"));
  NEBRIX_TRY(client, client_for(call, a.connection, log_only_sink()));
  NEBRIX_TRY(result, k8s_config_service::config_detail(client, a.kind, a.ns, a.name,
                                                       reveal.value_or(false)));
  return reply(result);
}

CommandResult events(const Call& call) {
  // The kind type and kind_path are passed in so that the shared command can find the API path of
  // a configuration kind.
  return k8s_access_commands::events_command<ConfigKind>(call, log_only_sink(),
                                                         k8s_config_service::kind_path);
}

CommandResult raw(const Call& call) {
  NEBRIX_TRY(a, object_args<ConfigKind>(call));
  // Matters for Secrets alone: the service returns the text of other kinds unchanged whatever this
  // says.
  NEBRIX_TRY(reveal, args::optional<bool>(call, "reveal"));
  NEBRIX_TRY(client, client_for(call, a.connection, log_only_sink()));
  NEBRIX_TRY(text, k8s_config_service::fetch_raw_object(client, a.kind, a.ns, a.name,
                                                        reveal.value_or(false)));
  return reply(text);
}

}  // namespace

void register_commands(CommandTable& table) {
  table.add("k8s_config_list", CommandKind::async, list);
  table.add("k8s_config_detail", CommandKind::async, detail);
  table.add("k8s_config_events", CommandKind::async, events);
  table.add("k8s_config_raw", CommandKind::async, raw);
}

}  // namespace nebrix::k8s_config_commands
