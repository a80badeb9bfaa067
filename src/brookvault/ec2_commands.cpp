/*
 * Binds four command names to queries on the shared, read-only instance-type catalogue. Each
 * handler is wrapped by with_catalog, which fetches the catalogue, passes on its load error, and
 * otherwise hands it to a small body that reads its arguments and replies with the result.
 */
#include "brookvault/ec2_commands.hpp"

#include <string>

#include "args.hpp"
#include "brookvault/ec2_catalog_service.hpp"

namespace nebrix::ec2_commands {

namespace {

namespace svc = ec2_catalog_service;

// Runs `body` on the built catalogue, or answers its load failure.
template <class Body>
Handler with_catalog(Body body) {
  return [body](const Call& call) -> CommandResult {
    // Fetched when a command runs, not at registration, so filling the table does not decode the
    // snapshot. Bound by reference, as a copy would duplicate every entry on each call.
    const auto& catalog = svc::catalog();
    if (!catalog) {
      return std::unexpected(catalog.error());
    }
    return body(call, *catalog);
  };
}

}  // namespace

void register_commands(CommandTable& table) {
  table.add("ec2_catalog_info", CommandKind::async,
            with_catalog([](const Call&, const svc::Ec2Catalog& c) { return reply(c.meta()); }));
  table.add(
      "ec2_list_families", CommandKind::async,
      with_catalog([](const Call&, const svc::Ec2Catalog& c) { return reply(c.families()); }));
  table.add("ec2_search_instance_types", CommandKind::async,
            with_catalog([](const Call& call, const svc::Ec2Catalog& c) -> CommandResult {
              NEBRIX_TRY(filters, args::required<svc::Ec2SearchFilters>(call, "filters"));
              return reply(c.search(filters));
            }));
  table.add("ec2_get_instance_type", CommandKind::async,
            with_catalog([](const Call& call, const svc::Ec2Catalog& c) -> CommandResult {
              NEBRIX_TRY(name, args::required<std::string>(call, "name"));
              auto d = c.detail(name);
              // An unknown name is an ordinary null answer, not a command error.
              if (!d) {
                return reply_null();
              }
              return reply(*d);
            }));
}

}  // namespace nebrix::ec2_commands
