#pragma once
// The RDS instance-class catalogue's commands; no credentials, no network.
#include "command_table.hpp"

namespace nebrix::rds_commands {

void register_commands(CommandTable& table);

}  // namespace nebrix::rds_commands
