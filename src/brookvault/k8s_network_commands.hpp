#pragma once
// IPC surface of the network family: lists, overview, detail, the traffic-flow graph, events
// and raw objects.
#include "brookvault/k8s_client.hpp"

namespace nebrix {
class CommandTable;
}
namespace nebrix::k8s_network_commands {

// Connection progress of these commands: to the application log only.
k8s_client::ConnLogSink log_only_sink();

void register_commands(CommandTable& table);

}  // namespace nebrix::k8s_network_commands
