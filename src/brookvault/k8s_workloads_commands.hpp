#pragma once
// IPC surface of the workload family: lists, overview, detail, revisions, events, raw objects,
// pod metrics and the namespace list.
#include "brookvault/k8s_client.hpp"

namespace nebrix {
class CommandTable;
}
namespace nebrix::k8s_workloads_commands {

// Connection progress of these commands: to the application log only.
k8s_client::ConnLogSink log_only_sink();

void register_commands(CommandTable& table);

}  // namespace nebrix::k8s_workloads_commands
