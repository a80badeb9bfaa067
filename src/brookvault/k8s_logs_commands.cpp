/*
 * Registers an asynchronous command that reads a connection from the call, acquires a client for
 * it from the shared registry and replies with the namespaces that client lists.
 */
#include "brookvault/k8s_logs_commands.hpp"

#include "app_state.hpp"
#include "args.hpp"
#include "brookvault/k8s_logs_service.hpp"
#include "command_table.hpp"

namespace nebrix::k8s_logs_commands {

k8s_client::ConnLogSink log_only_sink() {
  // The qualifier selects the k8s_client function of the same name, which takes the log target.
  return k8s_client::log_only_sink("nebrix::k8s_logs_commands");
}

namespace {

CommandResult list_namespaces_command(const Call& call) {
  NEBRIX_TRY(connection, args::required<k8s_client::ConnectionSpec>(call, "connection"));
  NEBRIX_TRY(client, k8s_client::acquire_client(*call.state.k8s_clients.registry, connection,
                                                log_only_sink()));
  NEBRIX_TRY(names, k8s_logs_service::list_namespaces(client));
  return reply(names);
}

}  // namespace

void register_commands(CommandTable& table) {
  table.add("k8s_logs_list_namespaces", CommandKind::async, list_namespaces_command);
}

}  // namespace nebrix::k8s_logs_commands
