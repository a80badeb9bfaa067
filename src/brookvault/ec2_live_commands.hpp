#pragma once
// IPC surface of the EC2 screen: instances, statuses, volumes, console output, actions and
// optimizer advice. Each command builds its client from the page's keys and the region.
#include "command_table.hpp"

namespace nebrix::ec2_live_commands {

// ec2_live_list_instances, ec2_live_instance_statuses, ec2_live_volumes,
// ec2_live_console_output, ec2_live_instance_action, ec2_live_optimizer (all async).
void register_commands(CommandTable& table);

}  // namespace nebrix::ec2_live_commands
