#pragma once
// The EC2 instance-type catalogue's commands; no credentials, no network.
#include "command_table.hpp"

namespace nebrix::ec2_commands {

void register_commands(CommandTable& table);

}  // namespace nebrix::ec2_commands
