/*
 * Turns four Helm commands into calls on k8s_helm_service. Each handler reads its arguments, asks
 * client_for for a client, passes that client to the service and wraps the result in a reply.
 * Arguments come first, so a missing or malformed one ends the call before a client is requested.
 * The handlers share no state: each call lists the stored revisions afresh, and register_commands
 * ties the handlers to their command names.
 */
#include "brookvault/k8s_helm_commands.hpp"

#include "app_state.hpp"
#include "brookvault/k8s_access_commands.hpp"
#include "brookvault/k8s_access_paths.hpp"
#include "brookvault/k8s_helm_service.hpp"

namespace nebrix::k8s_helm_commands {

k8s_client::ConnLogSink log_only_sink() {
  return k8s_client::log_only_sink("nebrix::k8s_helm_commands");
}

namespace {

using k8s_access_commands::client_for;

// The namespace goes into the request path, so it must be a namespace name ("" is all).
json_io::Result<std::string> namespace_arg(const Call& call) {
  NEBRIX_TRY(ns, args::required<std::string>(call, "namespace"));
  if (!ns.empty()) {
    if (auto problem = k8s_access_paths::namespace_problem(ns)) {
      return std::unexpected(*problem);
    }
  }
  return ns;
}

CommandResult list(const Call& call) {
  NEBRIX_TRY(connection, args::required<k8s_client::ConnectionSpec>(call, "connection"));
  NEBRIX_TRY(ns, namespace_arg(call));
  NEBRIX_TRY(client, client_for(call, connection, log_only_sink()));
  // The listing goes in whole, error included, because release_list decides whether a failed
  // Secret read is fatal or only degrades the result.
  NEBRIX_TRY(result,
             k8s_helm_service::release_list(k8s_helm_service::list_stored_revisions(client, ns)));
  return reply(result);
}

CommandResult namespaces(const Call& call) {
  NEBRIX_TRY(connection, args::required<k8s_client::ConnectionSpec>(call, "connection"));
  NEBRIX_TRY(client, client_for(call, connection, log_only_sink()));
  // The empty namespace lists cluster-wide, since the namespaces holding releases are what is
  // being asked for.
  NEBRIX_TRY(result, k8s_helm_service::release_namespaces(
                         k8s_helm_service::list_stored_revisions(client, "")));
  return reply(result);
}

CommandResult history(const Call& call) {
  NEBRIX_TRY(connection, args::required<k8s_client::ConnectionSpec>(call, "connection"));
  NEBRIX_TRY(ns, namespace_arg(call));
  NEBRIX_TRY(name, args::required<std::string>(call, "name"));
  NEBRIX_TRY(client, client_for(call, connection, log_only_sink()));
  // revisions_for returns the newest revision first, the order history_rows needs to mark the
  // current one.
  NEBRIX_TRY(records, k8s_helm_service::revisions_for(client, ns, name));
  return reply(k8s_helm_service::history_rows(records));
}

CommandResult detail(const Call& call) {
  NEBRIX_TRY(connection, args::required<k8s_client::ConnectionSpec>(call, "connection"));
  NEBRIX_TRY(ns, namespace_arg(call));
  NEBRIX_TRY(name, args::required<std::string>(call, "name"));
  NEBRIX_TRY(revision, args::optional<std::int64_t>(call, "revision"));
  // Required, not defaulted: a caller that leaves the flag out gets an error, so showing or hiding
  // Secret values is always an explicit choice.
  NEBRIX_TRY(reveal, args::required<bool>(call, "revealSecrets"));
  NEBRIX_TRY(client, client_for(call, connection, log_only_sink()));
  NEBRIX_TRY(records, k8s_helm_service::revisions_for(client, ns, name));
  NEBRIX_TRY(result, k8s_helm_service::release_detail(records, name, revision, reveal));
  return reply(result);
}

}  // namespace

void register_commands(CommandTable& table) {
  table.add("k8s_helm_list", CommandKind::async, list);
  table.add("k8s_helm_namespaces", CommandKind::async, namespaces);
  table.add("k8s_helm_history", CommandKind::async, history);
  table.add("k8s_helm_detail", CommandKind::async, detail);
}

}  // namespace nebrix::k8s_helm_commands
