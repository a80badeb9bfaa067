/*
 * Connects the live EC2 command names to the service functions. ec2_command reads the credentials
 * and region that every command needs, the body reads further arguments and builds a client for
 * this one call, and answer turns the service's result into a reply or an error. No client is kept
 * here between calls, so each call may name another account or region.
 */
#include "brookvault/ec2_live_commands.hpp"

#include <string>
#include <vector>

#include "args.hpp"
#include "brookvault/ec2_live_service.hpp"
#include "platform/aws/endpoints.hpp"

namespace nebrix::ec2_live_commands {

namespace {

namespace svc = ec2_live_service;

// Lets a body return a service result of whatever type T: the error text passes through unchanged
// and a value goes to reply, so T must be a type reply accepts.
template <class T>
CommandResult answer(const std::expected<T, std::string>& r) {
  if (!r) {
    return std::unexpected(r.error());
  }
  return reply(*r);
}

// Reads `credentials` and `region`, then runs the body with an EC2 client for them.
template <class Body>
Handler ec2_command(Body body) {
  // The body is copied into the handler, which outlives this function's parameter.
  return [body](const Call& call) -> CommandResult {
    NEBRIX_TRY(credentials, args::required<svc::Ec2Credentials>(call, "credentials"));
    NEBRIX_TRY(region, args::required<std::string>(call, "region"));
    return body(call, credentials, region);
  };
}

}  // namespace

void register_commands(CommandTable& table) {
  table.add("ec2_live_list_instances", CommandKind::async,
            ec2_command([](const Call&, const svc::Ec2Credentials& c, const std::string& region) {
              return answer(svc::list_instances(svc::make_client(c, region)));
            }));
  table.add("ec2_live_instance_statuses", CommandKind::async,
            ec2_command([](const Call&, const svc::Ec2Credentials& c, const std::string& region) {
              return answer(svc::instance_statuses(svc::make_client(c, region)));
            }));
  table.add("ec2_live_volumes", CommandKind::async,
            ec2_command([](const Call& call, const svc::Ec2Credentials& c,
                           const std::string& region) -> CommandResult {
              // An empty list is valid and answers an empty list without a DescribeVolumes
              // request.
              NEBRIX_TRY(ids, args::required<std::vector<std::string>>(call, "volumeIds"));
              return answer(svc::volumes(svc::make_client(c, region), ids));
            }));
  table.add("ec2_live_console_output", CommandKind::async,
            ec2_command([](const Call& call, const svc::Ec2Credentials& c,
                           const std::string& region) -> CommandResult {
              NEBRIX_TRY(id, args::required<std::string>(call, "instanceId"));
              return answer(svc::console_output(svc::make_client(c, region), id));
            }));
  table.add("ec2_live_instance_action", CommandKind::async,
            ec2_command([](const Call& call, const svc::Ec2Credentials& c,
                           const std::string& region) -> CommandResult {
              NEBRIX_TRY(ids, args::required<std::vector<std::string>>(call, "instanceIds"));
              NEBRIX_TRY(action, args::required<svc::InstanceAction>(call, "action"));
              return answer(svc::instance_action(svc::make_client(c, region), ids, action));
            }));
  table.add("ec2_live_optimizer", CommandKind::async,
            ec2_command([](const Call&, const svc::Ec2Credentials& c, const std::string& region) {
              // Compute Optimizer is a separate service, so make_client, which is fixed to EC2,
              // does not fit; the same config is paired with the other service instead.
              aws::Client optimizer(svc::sdk_config(c, region), aws::services::compute_optimizer);
              return answer(svc::optimizer_recommendations(optimizer));
            }));
}

}  // namespace nebrix::ec2_live_commands
