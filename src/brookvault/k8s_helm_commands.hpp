#pragma once
// The Helm release commands: k8s_helm_list, _namespaces, _history and _detail. Read only; no
// Helm program runs.
#include "brookvault/k8s_client.hpp"

namespace nebrix {
class CommandTable;
}

namespace nebrix::k8s_helm_commands {

// Connection progress of the Helm commands, to the application log only.
k8s_client::ConnLogSink log_only_sink();

void register_commands(CommandTable& table);

}  // namespace nebrix::k8s_helm_commands
