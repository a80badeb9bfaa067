#pragma once
// The configuration commands: k8s_config_list, _detail, _events, _raw.
#include "brookvault/k8s_client.hpp"

namespace nebrix {
class CommandTable;
}

namespace nebrix::k8s_config_commands {

// Connection progress of the configuration commands, to the application log only.
k8s_client::ConnLogSink log_only_sink();

void register_commands(CommandTable& table);

}  // namespace nebrix::k8s_config_commands
