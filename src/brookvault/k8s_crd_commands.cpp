#include "brookvault/k8s_crd_commands.hpp"

#include "app_state.hpp"
#include "brookvault/k8s_access_commands.hpp"
#include "brookvault/k8s_access_paths.hpp"
#include "brookvault/k8s_crd_service.hpp"
#include "brookvault/k8s_resources.hpp"

namespace nebrix::k8s_crd_commands {

k8s_client::ConnLogSink log_only_sink() {
  return k8s_client::log_only_sink("nebrix::k8s_crd_commands");
}

namespace {

using k8s_access_commands::client_for;

// The arguments of the three commands that read custom resources, in the table's order.
struct ResourceArgs {
  k8s_client::ConnectionSpec connection;
  std::string crd;
  std::optional<std::string> version;
  std::string ns;
  std::string name;
};

json_io::Result<ResourceArgs> resource_args(const Call& call, bool with_name) {
  NEBRIX_TRY(connection, args::required<k8s_client::ConnectionSpec>(call, "connection"));
  NEBRIX_TRY(crd, args::required<std::string>(call, "crd"));
  NEBRIX_TRY(version, args::optional<std::string>(call, "version"));
  NEBRIX_TRY(ns, args::required<std::string>(call, "namespace"));
  std::string name;
  if (with_name) {
    NEBRIX_TRY(n, args::required<std::string>(call, "name"));
    name = std::move(n);
  }
  return ResourceArgs{std::move(connection), std::move(crd), std::move(version), std::move(ns),
                      std::move(name)};
}

CommandResult list(const Call& call) {
  NEBRIX_TRY(connection, args::required<k8s_client::ConnectionSpec>(call, "connection"));
  NEBRIX_TRY(client, client_for(call, connection, log_only_sink()));
  NEBRIX_TRY(result, k8s_crd_service::list_definitions(client));
  return reply(result);
}

CommandResult detail(const Call& call) {
  NEBRIX_TRY(connection, args::required<k8s_client::ConnectionSpec>(call, "connection"));
  NEBRIX_TRY(name, args::required<std::string>(call, "name"));
  NEBRIX_TRY(client, client_for(call, connection, log_only_sink()));
  NEBRIX_TRY(result, k8s_crd_service::crd_detail(client, name));
  return reply(result);
}

CommandResult schema(const Call& call) {
  NEBRIX_TRY(connection, args::required<k8s_client::ConnectionSpec>(call, "connection"));
  NEBRIX_TRY(name, args::required<std::string>(call, "name"));
  NEBRIX_TRY(version, args::optional<std::string>(call, "version"));
  NEBRIX_TRY(client, client_for(call, connection, log_only_sink()));
  NEBRIX_TRY(result, k8s_crd_service::crd_schema(client, name, version));
  return reply(result);
}

CommandResult raw(const Call& call) {
  NEBRIX_TRY(connection, args::required<k8s_client::ConnectionSpec>(call, "connection"));
  NEBRIX_TRY(name, args::required<std::string>(call, "name"));
  NEBRIX_TRY(client, client_for(call, connection, log_only_sink()));
  NEBRIX_TRY(text, k8s_crd_service::fetch_crd_raw(client, name));
  return reply(text);
}

CommandResult resources(const Call& call) {
  NEBRIX_TRY(a, resource_args(call, false));
  NEBRIX_TRY(client, client_for(call, a.connection, log_only_sink()));
  NEBRIX_TRY(result, k8s_crd_service::list_resources(client, a.crd, a.version, a.ns));
  return reply(result);
}

CommandResult resource_detail(const Call& call) {
  NEBRIX_TRY(a, resource_args(call, true));
  NEBRIX_TRY(client, client_for(call, a.connection, log_only_sink()));
  NEBRIX_TRY(result, k8s_crd_service::resource_detail(client, a.crd, a.version, a.ns, a.name));
  return reply(result);
}

CommandResult resource_raw(const Call& call) {
  NEBRIX_TRY(a, resource_args(call, true));
  NEBRIX_TRY(client, client_for(call, a.connection, log_only_sink()));
  NEBRIX_TRY(text, k8s_crd_service::fetch_resource_raw(client, a.crd, a.version, a.ns, a.name));
  return reply(text);
}

CommandResult events(const Call& call) {
  NEBRIX_TRY(connection, args::required<k8s_client::ConnectionSpec>(call, "connection"));
  NEBRIX_TRY(kind, args::required<std::string>(call, "apiKind"));
  NEBRIX_TRY(ns, args::required<std::string>(call, "namespace"));
  NEBRIX_TRY(name, args::required<std::string>(call, "name"));
  NEBRIX_TRY(uid, args::optional<std::string>(call, "uid"));
  if (!ns.empty()) {
    if (auto problem = k8s_access_paths::namespace_problem(ns)) {
      return std::unexpected(*problem);
    }
  }
  NEBRIX_TRY(client, client_for(call, connection, log_only_sink()));
  NEBRIX_TRY(list, k8s_resources::events_for_object(client, ns, kind, name, uid));
  return reply(list);
}

}  // namespace

void register_commands(CommandTable& table) {
  table.add("k8s_crd_list", CommandKind::async, list);
  table.add("k8s_crd_detail", CommandKind::async, detail);
  table.add("k8s_crd_schema", CommandKind::async, schema);
  table.add("k8s_crd_raw", CommandKind::async, raw);
  table.add("k8s_crd_resources", CommandKind::async, resources);
  table.add("k8s_crd_resource_detail", CommandKind::async, resource_detail);
  table.add("k8s_crd_resource_raw", CommandKind::async, resource_raw);
  table.add("k8s_crd_events", CommandKind::async, events);
}

}  // namespace nebrix::k8s_crd_commands
