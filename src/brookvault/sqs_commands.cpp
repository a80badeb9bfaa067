/*
 * Connects named commands to the SQS service functions. Each handler is wrapped by sqs_command,
 * which reads the credentials and region first; the handler then reads its own arguments, builds a
 * client for that one call and passes both to the service. The result comes back through answer,
 * answer_null or reply. No client or credential is stored here between calls, so the handlers
 * share no state and depend on no order among themselves.
 */
#include "brookvault/sqs_commands.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "args.hpp"
#include "brookvault/sqs_service.hpp"
#include "platform/aws/endpoints.hpp"

namespace nebrix::sqs_commands {

namespace {

namespace svc = sqs_service;
using ec2_live_service::Ec2Credentials;

// Moves a service result into a command result: the error text passes through unchanged, and a
// value is serialised by reply.
template <class T>
CommandResult answer(const std::expected<T, std::string>& r) {
  if (!r) {
    return std::unexpected(r.error());
  }
  return reply(*r);
}

// Separate from answer because expected<void> has no value to dereference; success is sent as an
// explicit null.
CommandResult answer_null(const std::expected<void, std::string>& r) {
  if (!r) {
    return std::unexpected(r.error());
  }
  return reply_null();
}

// Reads `credentials` and `region`, then the command's own arguments in the body.
template <class Body>
Handler sqs_command(Body body) {
  // The body is captured by value because the handler outlives register_commands. The copy is
  // const inside this lambda, so a body declared mutable would not compile. Credentials and region
  // are locals of the call, and a body must not keep references to them.
  return [body](const Call& call) -> CommandResult {
    NEBRIX_TRY(credentials, args::required<Ec2Credentials>(call, "credentials"));
    NEBRIX_TRY(region, args::required<std::string>(call, "region"));
    return body(call, credentials, region);
  };
}

// Builds a client for whichever service the caller names. The metrics handlers use it directly for
// CloudWatch, while sqs() fixes the service to SQS.
aws::Client other(const Ec2Credentials& c, const std::string& region, const aws::Service& service) {
  return aws::Client(ec2_live_service::sdk_config(c, region), service);
}

}  // namespace

// Defined outside the unnamed namespace, so it has external linkage, unlike the helper it calls.
aws::Client sqs(const Ec2Credentials& credentials, const std::string& region) {
  return other(credentials, region, aws::services::sqs);
}

void register_commands(CommandTable& table) {
  table.add("sqs_inventory", CommandKind::async,
            sqs_command([](const Call&, const Ec2Credentials& c, const std::string& region) {
              // One configuration serves both clients, so SQS and Lambda are queried with the same
              // credentials and region.
              auto config = ec2_live_service::sdk_config(c, region);
              return answer(svc::inventory(aws::Client(config, aws::services::sqs),
                                           aws::Client(config, aws::services::lambda)));
            }));
  // From here on the bodies state CommandResult as their return type: the early return on a bad
  // argument and the final answer need one common type, which deduction would not supply.
  table.add("sqs_queue_counts", CommandKind::async,
            sqs_command([](const Call& call, const Ec2Credentials& c,
                           const std::string& region) -> CommandResult {
              NEBRIX_TRY(url, args::required<std::string>(call, "url"));
              return answer(svc::queue_counts(sqs(c, region), url));
            }));
  table.add("sqs_queue_tags", CommandKind::async,
            sqs_command([](const Call& call, const Ec2Credentials& c,
                           const std::string& region) -> CommandResult {
              NEBRIX_TRY(url, args::required<std::string>(call, "url"));
              return answer(svc::queue_tags(sqs(c, region), url));
            }));
  // The maximum and the duration are both unsigned 64-bit values, so the compiler would not notice
  // if they were swapped in the call. The visibility is signed, and all three are passed on as
  // parsed.
  table.add("sqs_receive", CommandKind::async,
            sqs_command([](const Call& call, const Ec2Credentials& c,
                           const std::string& region) -> CommandResult {
              NEBRIX_TRY(url, args::required<std::string>(call, "url"));
              NEBRIX_TRY(max, args::required<std::uint64_t>(call, "max"));
              NEBRIX_TRY(duration, args::required<std::uint64_t>(call, "durationSecs"));
              NEBRIX_TRY(visibility, args::required<std::int32_t>(call, "visibilitySecs"));
              return answer(svc::receive(sqs(c, region), url, max, duration, visibility));
            }));
  // The result goes to reply as it stands instead of through answer, so whatever the service says
  // about failures travels inside the reply value and not as the command's error.
  table.add("sqs_delete_messages", CommandKind::async,
            sqs_command([](const Call& call, const Ec2Credentials& c,
                           const std::string& region) -> CommandResult {
              NEBRIX_TRY(url, args::required<std::string>(call, "url"));
              NEBRIX_TRY(messages, args::required<std::vector<svc::MessageRef>>(call, "messages"));
              return reply(svc::delete_messages(sqs(c, region), url, messages));
            }));
  // Replies in the same way as sqs_delete_messages. One number of seconds is applied to the whole
  // list of messages.
  table.add("sqs_change_visibility", CommandKind::async,
            sqs_command([](const Call& call, const Ec2Credentials& c,
                           const std::string& region) -> CommandResult {
              NEBRIX_TRY(url, args::required<std::string>(call, "url"));
              NEBRIX_TRY(messages, args::required<std::vector<svc::MessageRef>>(call, "messages"));
              NEBRIX_TRY(seconds, args::required<std::int32_t>(call, "seconds"));
              return reply(svc::change_visibility(sqs(c, region), url, messages, seconds));
            }));
  // Delay, group and deduplication id may be left out and then reach the service as empty
  // optionals. The attributes are required, so a message without any still needs an empty list.
  // Group and deduplication id have the same type, so their order in the call matters.
  table.add("sqs_send", CommandKind::async,
            sqs_command([](const Call& call, const Ec2Credentials& c,
                           const std::string& region) -> CommandResult {
              NEBRIX_TRY(url, args::required<std::string>(call, "url"));
              NEBRIX_TRY(body, args::required<std::string>(call, "body"));
              NEBRIX_TRY(delay, args::optional<std::int32_t>(call, "delaySeconds"));
              NEBRIX_TRY(group, args::optional<std::string>(call, "groupId"));
              NEBRIX_TRY(dedup, args::optional<std::string>(call, "dedupId"));
              NEBRIX_TRY(attributes,
                         args::required<std::vector<svc::MessageAttr>>(call, "attributes"));
              return answer(svc::send(sqs(c, region), url, body, delay, group, dedup, attributes));
            }));
  // The service gives back no value here, so success is a null reply; the same holds for
  // sqs_set_attributes.
  table.add("sqs_purge", CommandKind::async,
            sqs_command([](const Call& call, const Ec2Credentials& c,
                           const std::string& region) -> CommandResult {
              NEBRIX_TRY(url, args::required<std::string>(call, "url"));
              return answer_null(svc::purge(sqs(c, region), url));
            }));
  table.add("sqs_set_attributes", CommandKind::async,
            sqs_command([](const Call& call, const Ec2Credentials& c,
                           const std::string& region) -> CommandResult {
              NEBRIX_TRY(url, args::required<std::string>(call, "url"));
              NEBRIX_TRY(attributes, args::required<svc::Attributes>(call, "attributes"));
              return answer_null(svc::set_attributes(sqs(c, region), url, attributes));
            }));
  // Source and destination are ARNs, not the queue URLs most other handlers take. Without a
  // destination or a rate the service function receives empty optionals and decides what that
  // means.
  table.add("sqs_start_redrive", CommandKind::async,
            sqs_command([](const Call& call, const Ec2Credentials& c,
                           const std::string& region) -> CommandResult {
              NEBRIX_TRY(source, args::required<std::string>(call, "sourceArn"));
              NEBRIX_TRY(destination, args::optional<std::string>(call, "destinationArn"));
              NEBRIX_TRY(rate, args::optional<std::int32_t>(call, "maxPerSecond"));
              return answer(svc::start_redrive(sqs(c, region), source, destination, rate));
            }));
  // Needs only the task handle, with no queue named.
  table.add("sqs_cancel_redrive", CommandKind::async,
            sqs_command([](const Call& call, const Ec2Credentials& c,
                           const std::string& region) -> CommandResult {
              NEBRIX_TRY(handle, args::required<std::string>(call, "taskHandle"));
              return answer(svc::cancel_redrive(sqs(c, region), handle));
            }));
  table.add("sqs_redrive_tasks", CommandKind::async,
            sqs_command([](const Call& call, const Ec2Credentials& c,
                           const std::string& region) -> CommandResult {
              NEBRIX_TRY(source, args::required<std::string>(call, "sourceArn"));
              return answer(svc::redrive_tasks(sqs(c, region), source));
            }));
  // Takes the queue's name instead of its URL and asks CloudWatch, not SQS, so the credentials
  // must allow access to that service too.
  table.add("sqs_metrics", CommandKind::async,
            sqs_command([](const Call& call, const Ec2Credentials& c,
                           const std::string& region) -> CommandResult {
              NEBRIX_TRY(name, args::required<std::string>(call, "queueName"));
              NEBRIX_TRY(hours, args::required<std::int64_t>(call, "hours"));
              return answer(svc::metrics(other(c, region, aws::services::cloudwatch), name, hours));
            }));
  // All the names go to the service in one call, so there is a single answer, or a single error,
  // for the whole list.
  table.add("sqs_oldest_ages", CommandKind::async,
            sqs_command([](const Call& call, const Ec2Credentials& c,
                           const std::string& region) -> CommandResult {
              NEBRIX_TRY(names, args::required<std::vector<std::string>>(call, "queueNames"));
              return answer(svc::oldest_ages(other(c, region, aws::services::cloudwatch), names));
            }));
}

}  // namespace nebrix::sqs_commands
