#pragma once
// IPC surface of the EBS clean-up screen: inventory, modifications, batch actions and image
// usage reports. Each command builds one EC2 client from the page's keys and the region.
#include "command_table.hpp"

namespace nebrix::ebs_commands {

// ebs_inventory, ebs_modifications, ebs_create_snapshots, ebs_delete_volumes,
// ebs_delete_snapshots, ebs_modify_to_gp3, ebs_deregister_images, ebs_start_usage_reports,
// ebs_poll_usage_reports (all async).
void register_commands(CommandTable& table);

}  // namespace nebrix::ebs_commands
