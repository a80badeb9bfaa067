#pragma once
// IPC surface of the IAM browser. Each command reads `credentials` first, builds one IAM client
// for it and makes one service call; failures come back as the service's sentence.
#include "command_table.hpp"

namespace nebrix::iam_live_commands {

// iam_live_list_roles, iam_live_list_users, iam_live_list_groups, iam_live_list_policies,
// iam_live_role_activity, iam_live_credential_report, iam_live_get_role, iam_live_get_user,
// iam_live_get_group, iam_live_get_policy, iam_live_principal_policies,
// iam_live_get_policy_document (all async).
void register_commands(CommandTable& table);

}  // namespace nebrix::iam_live_commands
