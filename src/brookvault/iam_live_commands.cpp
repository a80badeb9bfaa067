/*
 * Binds the live IAM command names to handlers that turn call arguments into one service function
 * call and its outcome into a reply. Control runs through nested wrappers: iam_command decodes the
 * credentials, named_command adds one required text argument on top of it, and answer() converts
 * the value or error text that comes back. Each handler builds its client from that call's own
 * credentials and holds none between calls. Arguments are read before the client is made, so a bad
 * one ends the command before any request.
 */
#include "brookvault/iam_live_commands.hpp"

#include <optional>
#include <string>

#include "args.hpp"
#include "brookvault/iam_live_service.hpp"

namespace nebrix::iam_live_commands {

namespace {

namespace svc = iam_live_service;

// Bridges the service's result type to the command's: the error text passes through unchanged, and
// a value of whatever T goes to reply().
template <class T>
CommandResult answer(const std::expected<T, std::string>& r) {
  if (!r) {
    return std::unexpected(r.error());
  }
  return reply(*r);
}

// Reads `credentials`, then runs the body with an IAM client for them.
template <class Body>
Handler iam_command(Body body) {
  return [body](const Call& call) -> CommandResult {
    NEBRIX_TRY(credentials, args::required<svc::IamCredentials>(call, "credentials"));
    return body(call, credentials);
  };
}

// Reads `credentials` and the text argument `key`, then runs one service call with them.
template <class Fn>
Handler named_command(std::string_view key, Fn fn) {
  // The handler holds key as a string_view for its whole life, so key must refer to storage that
  // lasts as long, as the string literals passed below do. The client is a temporary that lives
  // until fn has returned, so fn must not keep a reference to it.
  return iam_command([key, fn](const Call& call, const svc::IamCredentials& c) -> CommandResult {
    NEBRIX_TRY(name, args::required<std::string>(call, key));
    return answer(fn(svc::make_client(c), name));
  });
}

}  // namespace

void register_commands(CommandTable& table) {
  table.add("iam_live_list_roles", CommandKind::async,
            iam_command([](const Call&, const svc::IamCredentials& c) {
              return answer(svc::list_roles(svc::make_client(c)));
            }));
  table.add("iam_live_list_users", CommandKind::async,
            iam_command([](const Call&, const svc::IamCredentials& c) {
              return answer(svc::list_users(svc::make_client(c)));
            }));
  table.add("iam_live_list_groups", CommandKind::async,
            iam_command([](const Call&, const svc::IamCredentials& c) {
              return answer(svc::list_groups(svc::make_client(c)));
            }));
  table.add("iam_live_list_policies", CommandKind::async,
            iam_command([](const Call& call, const svc::IamCredentials& c) -> CommandResult {
              // Both filters are required: a caller that wants every policy must still send a
              // scope, and onlyAttached as false.
              NEBRIX_TRY(scope, args::required<svc::PolicyScope>(call, "scope"));
              NEBRIX_TRY(only_attached, args::required<bool>(call, "onlyAttached"));
              return answer(svc::list_policies(svc::make_client(c), scope, only_attached));
            }));
  table.add("iam_live_role_activity", CommandKind::async,
            iam_command([](const Call&, const svc::IamCredentials& c) {
              return answer(svc::role_activity(svc::make_client(c)));
            }));
  table.add("iam_live_credential_report", CommandKind::async,
            iam_command([](const Call&, const svc::IamCredentials& c) {
              return answer(svc::credential_report(svc::make_client(c)));
            }));
  table.add("iam_live_get_role", CommandKind::async,
            named_command("name", [](const aws::Client& iam, const std::string& name) {
              return svc::get_role(iam, name);
            }));
  table.add("iam_live_get_user", CommandKind::async,
            named_command("name", [](const aws::Client& iam, const std::string& name) {
              return svc::get_user(iam, name);
            }));
  table.add("iam_live_get_group", CommandKind::async,
            named_command("name", [](const aws::Client& iam, const std::string& name) {
              return svc::get_group(iam, name);
            }));
  table.add("iam_live_get_policy", CommandKind::async,
            named_command("arn", [](const aws::Client& iam, const std::string& arn) {
              return svc::get_policy(iam, arn);
            }));
  table.add("iam_live_principal_policies", CommandKind::async,
            iam_command([](const Call& call, const svc::IamCredentials& c) -> CommandResult {
              // includeGroups must be sent for every kind, though principal_policies acts on it
              // only when the kind is user.
              NEBRIX_TRY(kind, args::required<svc::PrincipalKind>(call, "kind"));
              NEBRIX_TRY(name, args::required<std::string>(call, "name"));
              NEBRIX_TRY(groups, args::required<bool>(call, "includeGroups"));
              return answer(svc::principal_policies(svc::make_client(c), kind, name, groups));
            }));
  table.add("iam_live_get_policy_document", CommandKind::async,
            iam_command([](const Call& call, const svc::IamCredentials& c) -> CommandResult {
              NEBRIX_TRY(arn, args::required<std::string>(call, "arn"));
              // When versionId is left out, get_policy_document looks up the policy's default
              // version first, at the cost of one more request.
              NEBRIX_TRY(version, args::optional<std::string>(call, "versionId"));
              return answer(svc::get_policy_document(svc::make_client(c), arn, version));
            }));
}

}  // namespace nebrix::iam_live_commands
