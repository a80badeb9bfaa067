/*
 * Binds each EBS command name to a handler that parses the call's arguments, runs one ebs_service
 * function and turns its outcome into a reply. A shared wrapper reads the credentials and region
 * first, so a handler body starts with both and reads only its own extra arguments. The bodies
 * hold no state between calls: each builds its client for the one call it serves.
 */
#include "brookvault/ebs_commands.hpp"

#include <string>
#include <vector>

#include "args.hpp"
#include "brookvault/ebs_service.hpp"
#include "brookvault/ec2_live_service.hpp"

namespace nebrix::ebs_commands {

namespace {

namespace svc = ebs_service;
using ec2_live_service::Ec2Credentials;
using Ids = std::vector<std::string>;

// For functions whose failure voids the whole answer: the error text becomes the command's error.
// Batch functions carry errors in their per-id results instead and go straight to reply(), so one
// failed id does not fail the command.
template <class T>
CommandResult answer(const std::expected<T, std::string>& r) {
  if (!r) {
    return std::unexpected(r.error());
  }
  return reply(*r);
}

// Reads `credentials` and `region`, then runs the body with one EC2 client for them.
template <class Body>
Handler ebs_command(Body body) {
  // The body is captured by value because the returned handler outlives this function's parameter.
  return [body](const Call& call) -> CommandResult {
    // A missing or malformed argument leaves here with its error, before a client is built or a
    // request sent.
    NEBRIX_TRY(credentials, args::required<Ec2Credentials>(call, "credentials"));
    NEBRIX_TRY(region, args::required<std::string>(call, "region"));
    return body(call, credentials, region);
  };
}

aws::Client client(const Ec2Credentials& c, const std::string& region) {
  return ec2_live_service::make_client(c, region);
}

}  // namespace

void register_commands(CommandTable& table) {
  table.add("ebs_inventory", CommandKind::async,
            ebs_command([](const Call&, const Ec2Credentials& c, const std::string& region) {
              return answer(svc::inventory(client(c, region)));
            }));
  table.add("ebs_modifications", CommandKind::async,
            ebs_command([](const Call&, const Ec2Credentials& c, const std::string& region) {
              return answer(svc::modifications(client(c, region)));
            }));
  table.add("ebs_create_snapshots", CommandKind::async,
            ebs_command([](const Call& call, const Ec2Credentials& c,
                           const std::string& region) -> CommandResult {
              NEBRIX_TRY(ids, args::required<Ids>(call, "volumeIds"));
              return reply(svc::create_snapshots(client(c, region), ids));
            }));
  table.add("ebs_delete_volumes", CommandKind::async,
            ebs_command([](const Call& call, const Ec2Credentials& c,
                           const std::string& region) -> CommandResult {
              NEBRIX_TRY(ids, args::required<Ids>(call, "volumeIds"));
              // Required, with no default: a call that omits it fails instead of deleting volumes
              // without the backup step.
              NEBRIX_TRY(first, args::required<bool>(call, "snapshotFirst"));
              return reply(svc::delete_volumes(client(c, region), ids, first));
            }));
  table.add("ebs_delete_snapshots", CommandKind::async,
            ebs_command([](const Call& call, const Ec2Credentials& c,
                           const std::string& region) -> CommandResult {
              NEBRIX_TRY(ids, args::required<Ids>(call, "snapshotIds"));
              return reply(svc::delete_snapshots(client(c, region), ids));
            }));
  table.add("ebs_modify_to_gp3", CommandKind::async,
            ebs_command([](const Call& call, const Ec2Credentials& c,
                           const std::string& region) -> CommandResult {
              NEBRIX_TRY(ids, args::required<Ids>(call, "volumeIds"));
              return reply(svc::modify_to_gp3(client(c, region), ids));
            }));
  table.add("ebs_deregister_images", CommandKind::async,
            ebs_command([](const Call& call, const Ec2Credentials& c,
                           const std::string& region) -> CommandResult {
              NEBRIX_TRY(ids, args::required<Ids>(call, "imageIds"));
              // Also required, so whether snapshots go along with the image is stated by each
              // call.
              NEBRIX_TRY(del, args::required<bool>(call, "deleteSnapshots"));
              return reply(svc::deregister_images(client(c, region), ids, del));
            }));
  table.add("ebs_start_usage_reports", CommandKind::async,
            ebs_command([](const Call& call, const Ec2Credentials& c,
                           const std::string& region) -> CommandResult {
              NEBRIX_TRY(ids, args::required<Ids>(call, "imageIds"));
              // Results come in the order the images finish, so they are matched by imageId, not
              // by position.
              return reply(svc::start_usage_reports(client(c, region), ids));
            }));
  table.add("ebs_poll_usage_reports", CommandKind::async,
            ebs_command([](const Call& call, const Ec2Credentials& c,
                           const std::string& region) -> CommandResult {
              NEBRIX_TRY(ids, args::required<Ids>(call, "reportIds"));
              // A poll is one listing for all reports, so it goes through answer(): a failed page
              // fails the whole command.
              return answer(svc::poll_usage_reports(client(c, region), ids));
            }));
}

}  // namespace nebrix::ebs_commands
