#pragma once
// The custom-resource commands: k8s_crd_list, _detail, _schema, _raw, _resources,
// _resource_detail, _resource_raw and _events.
#include "brookvault/k8s_client.hpp"

namespace nebrix {
class CommandTable;
}

namespace nebrix::k8s_crd_commands {

// Connection progress of the custom-resource commands, to the application log only.
k8s_client::ConnLogSink log_only_sink();

void register_commands(CommandTable& table);

}  // namespace nebrix::k8s_crd_commands
