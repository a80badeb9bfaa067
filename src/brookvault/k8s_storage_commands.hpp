#pragma once
// The storage commands: k8s_storage_list, _detail, _events, _raw.
#include "brookvault/k8s_client.hpp"

namespace nebrix {
class CommandTable;
}

namespace nebrix::k8s_storage_commands {

// Connection progress of the storage commands, to the application log only.
k8s_client::ConnLogSink log_only_sink();

void register_commands(CommandTable& table);

}  // namespace nebrix::k8s_storage_commands
