#pragma once
// Kubernetes log sessions.
#include <memory>
#include <string>

#include "brookvault/k8s_client.hpp"
#include "platform/runtime/locked.hpp"

namespace nebrix::k8s_logs_commands {

struct LogSession;

// Managed state: session id to its log session.
using LogSessions = runtime::LockedMap<std::shared_ptr<LogSession>>;

// Connection progress of the log commands: to the application log only.
k8s_client::ConnLogSink log_only_sink();

}  // namespace nebrix::k8s_logs_commands

namespace nebrix {
class CommandTable;
}
namespace nebrix::k8s_logs_commands {
// k8s_logs_list_namespaces.
void register_commands(CommandTable& table);
}  // namespace nebrix::k8s_logs_commands
