#pragma once
// The managed-service node-type catalogue's commands; no credentials, no network.
#include "command_table.hpp"

namespace nebrix::managed_commands {

void register_commands(CommandTable& table);

}  // namespace nebrix::managed_commands
