/*
 * Serves the network commands by name: register_commands binds each name to a handler, which reads
 * its arguments, gets a client and passes both to a service that does the work. Arguments are read
 * before client_for runs, so a bad request fails without opening a connection. The handlers keep
 * no state of their own; clients come from the registry in the application state. An error at a
 * step ends the handler with that error.
 */
#include "brookvault/k8s_network_commands.hpp"

#include "app_state.hpp"
#include "args.hpp"
#include "brookvault/k8s_network_flow_service.hpp"
#include "brookvault/k8s_network_service.hpp"
#include "brookvault/k8s_resources.hpp"
#include "command_table.hpp"

namespace nebrix::k8s_network_commands {

namespace net = k8s_network_service;

k8s_client::ConnLogSink log_only_sink() {
  // The k8s_client:: qualifier is needed: the bare name would find this function, which takes no
  // argument.
  return k8s_client::log_only_sink("nebrix::k8s_network_commands");
}

namespace {

// Shared by the handlers, so that they draw on one registry and send connection progress to the
// same sink.
json_io::Result<k8s_client::Client> client_for(const Call& call,
                                               const k8s_client::ConnectionSpec& connection) {
  return k8s_client::acquire_client(*call.state.k8s_clients.registry, connection, log_only_sink());
}

CommandResult list_command(const Call& call) {
  NEBRIX_TRY(connection, args::required<k8s_client::ConnectionSpec>(call, "connection"));
  NEBRIX_TRY(kind, args::required<net::NetworkKind>(call, "kind"));
  NEBRIX_TRY(ns, args::required<std::string>(call, "namespace"));
  NEBRIX_TRY(client, client_for(call, connection));
  NEBRIX_TRY(result, net::list_network(client, ns, kind));
  return reply(result);
}

CommandResult overview_command(const Call& call) {
  NEBRIX_TRY(connection, args::required<k8s_client::ConnectionSpec>(call, "connection"));
  NEBRIX_TRY(ns, args::required<std::string>(call, "namespace"));
  NEBRIX_TRY(client, client_for(call, connection));
  // No NEBRIX_TRY here: the overview is replied as it comes, with no error result to pass on.
  return reply(net::network_overview(client, ns));
}

CommandResult detail_command(const Call& call) {
  NEBRIX_TRY(connection, args::required<k8s_client::ConnectionSpec>(call, "connection"));
  NEBRIX_TRY(kind, args::required<net::NetworkKind>(call, "kind"));
  NEBRIX_TRY(ns, args::required<std::string>(call, "namespace"));
  NEBRIX_TRY(name, args::required<std::string>(call, "name"));
  NEBRIX_TRY(client, client_for(call, connection));
  NEBRIX_TRY(detail, net::network_detail(client, ns, name, kind));
  return reply(detail);
}

CommandResult flow_command(const Call& call) {
  NEBRIX_TRY(connection, args::required<k8s_client::ConnectionSpec>(call, "connection"));
  NEBRIX_TRY(ns, args::required<std::string>(call, "namespace"));
  // Without a service the flow covers the whole namespace; build_flow treats blank text the same
  // way.
  NEBRIX_TRY(service, args::optional<std::string>(call, "service"));
  NEBRIX_TRY(client, client_for(call, connection));
  NEBRIX_TRY(flow, k8s_network_flow_service::network_flow(client, ns, service));
  // The flow has its own encoder, which leaves out unset fields, so the finished JSON goes
  // straight into Reply.
  return Reply{k8s_network_flow_service::flow_json(flow)};
}

CommandResult events_command(const Call& call) {
  NEBRIX_TRY(connection, args::required<k8s_client::ConnectionSpec>(call, "connection"));
  NEBRIX_TRY(kind, args::required<net::NetworkKind>(call, "kind"));
  NEBRIX_TRY(ns, args::required<std::string>(call, "namespace"));
  NEBRIX_TRY(name, args::required<std::string>(call, "name"));
  NEBRIX_TRY(uid, args::optional<std::string>(call, "uid"));
  NEBRIX_TRY(client, client_for(call, connection));
  // The kind goes in as text, since this lookup serves objects beyond the network family.
  NEBRIX_TRY(events, k8s_resources::events_for_object(client, ns, std::string(net::kind_name(kind)),
                                                      name, uid));
  return reply(events);
}

CommandResult raw_command(const Call& call) {
  NEBRIX_TRY(connection, args::required<k8s_client::ConnectionSpec>(call, "connection"));
  NEBRIX_TRY(kind, args::required<net::NetworkKind>(call, "kind"));
  NEBRIX_TRY(ns, args::required<std::string>(call, "namespace"));
  NEBRIX_TRY(name, args::required<std::string>(call, "name"));
  NEBRIX_TRY(client, client_for(call, connection));
  // The kind comes before the namespace here but last in network_detail. Namespace and name are
  // both strings, so swapping them would still compile.
  NEBRIX_TRY(text, net::fetch_raw_object(client, kind, ns, name));
  return reply(text);
}

}  // namespace

void register_commands(CommandTable& table) {
  table.add("k8s_network_list", CommandKind::async, list_command);
  table.add("k8s_network_overview", CommandKind::async, overview_command);
  table.add("k8s_network_detail", CommandKind::async, detail_command);
  table.add("k8s_network_flow", CommandKind::async, flow_command);
  table.add("k8s_network_events", CommandKind::async, events_command);
  table.add("k8s_network_raw", CommandKind::async, raw_command);
}

}  // namespace nebrix::k8s_network_commands
