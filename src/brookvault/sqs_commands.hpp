#pragma once
// The SQS tool's commands: every one takes `credentials` and `region` first, builds its clients
// afresh from the EC2-family configuration and keeps nothing after the call.
#include <string>

#include "brookvault/ec2_live_service.hpp"
#include "command_table.hpp"
#include "platform/aws/client.hpp"

namespace nebrix::sqs_commands {

// An SQS client for these keys and region.
aws::Client sqs(const ec2_live_service::Ec2Credentials& credentials, const std::string& region);

void register_commands(CommandTable& table);

}  // namespace nebrix::sqs_commands
