#pragma once
// The access commands (k8s_access_list, _detail, _events, _raw), and the argument and client
// steps the storage and configuration commands share with them.
#include <expected>
#include <optional>
#include <string>

#include "args.hpp"
#include "brookvault/k8s_access_paths.hpp"
#include "brookvault/k8s_client.hpp"
#include "command_table.hpp"

namespace nebrix::k8s_access_commands {

// Connection progress of the access commands, to the application log only.
k8s_client::ConnLogSink log_only_sink();

// The arguments every family's detail, raw and events commands take, in their order.
template <class Kind>
struct ObjectArgs {
  k8s_client::ConnectionSpec connection;
  Kind kind;
  std::string ns;
  std::string name;
};

template <class Kind>
json_io::Result<ObjectArgs<Kind>> object_args(const Call& call) {
  NEBRIX_TRY(connection, args::required<k8s_client::ConnectionSpec>(call, "connection"));
  NEBRIX_TRY(kind, args::required<Kind>(call, "kind"));
  NEBRIX_TRY(ns, args::required<std::string>(call, "namespace"));
  NEBRIX_TRY(name, args::required<std::string>(call, "name"));
  return ObjectArgs<Kind>{std::move(connection), kind, std::move(ns), std::move(name)};
}

// A client from the managed cache; the error is acquire_client's text.
std::expected<k8s_client::Client, std::string> client_for(const Call& call,
                                                          const k8s_client::ConnectionSpec& spec,
                                                          const k8s_client::ConnLogSink& sink);

// The events command of a family: searches by uid when given, else by name and kind.
template <class Kind>
CommandResult events_command(const Call& call, const k8s_client::ConnLogSink& sink,
                             const k8s_access_paths::KindPath& (*path_of)(Kind)) {
  NEBRIX_TRY(a, object_args<Kind>(call));
  NEBRIX_TRY(uid, args::optional<std::string>(call, "uid"));
  NEBRIX_TRY(client, client_for(call, a.connection, sink));
  NEBRIX_TRY(events, k8s_access_paths::object_events(client, path_of(a.kind), a.ns, a.name, uid));
  return reply(events);
}

void register_commands(CommandTable& table);

}  // namespace nebrix::k8s_access_commands
