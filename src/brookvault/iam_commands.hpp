#pragma once
// IPC surface of the offline IAM tools: the service-reference catalogue, the managed-policy
// snapshot, the policy validator and the role renderer. No credentials, no network.
#include "command_table.hpp"

namespace nebrix::iam_commands {

// iam_catalog_info, iam_list_services, iam_get_service, iam_search_actions,
// iam_expand_pattern, iam_global_condition_keys, iam_managed_policies_info,
// iam_search_managed_policies, iam_get_managed_policy, iam_validate_policy,
// iam_render_trust_policy, iam_render_role (all async).
void register_commands(CommandTable& table);

}  // namespace nebrix::iam_commands
