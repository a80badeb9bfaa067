/*
 * Connects four commands to the managed catalogue: each handler reads its arguments, if it has
 * any, then has catalog_args::on_catalog pass the shared decoded snapshot to a lambda that builds
 * the reply. The handlers keep no state of their own, and the first use of the catalogue pays for
 * the decode.
 */
#include "brookvault/managed_commands.hpp"

#include <string>

#include "args.hpp"
#include "brookvault/catalog_args.hpp"
#include "brookvault/managed_catalog_service.hpp"

namespace nebrix::managed_commands {

namespace {

namespace svc = managed_catalog_service;

}  // namespace

void register_commands(CommandTable& table) {
  table.add("managed_catalog_info", CommandKind::async, [](const Call&) -> CommandResult {
    return catalog_args::on_catalog(svc::catalog(),
                                    [](const svc::ManagedCatalogData& c) { return reply(c.meta); });
  });
  table.add("managed_list_services", CommandKind::async, [](const Call&) -> CommandResult {
    return catalog_args::on_catalog(
        svc::catalog(), [](const svc::ManagedCatalogData& c) { return reply(c.summaries()); });
  });
  table.add("managed_search_types", CommandKind::async, [](const Call& call) -> CommandResult {
    // The filters are read before svc::catalog() is called, so a misshapen argument is refused
    // without decoding the snapshot.
    NEBRIX_TRY(filters, catalog_args::filters<svc::ManagedSearchFilters>(
                            call, "filters",
                            {{"service", "a string"},
                             {"query", "a string"},
                             {"currentGenerationOnly", "a boolean"}}));
    return catalog_args::on_catalog(
        svc::catalog(), [&](const svc::ManagedCatalogData& c) { return reply(c.search(filters)); });
  });
  table.add("managed_get_type", CommandKind::async, [](const Call& call) -> CommandResult {
    NEBRIX_TRY(service, args::required<std::string>(call, "service"));
    NEBRIX_TRY(name, args::required<std::string>(call, "name"));
    return catalog_args::on_catalog(svc::catalog(),
                                    [&](const svc::ManagedCatalogData& c) -> CommandResult {
                                      auto t = c.get(service, name);
                                      if (!t) {
                                        // A type that is not in the catalogue is an ordinary
                                        // answer, null, and not an error; errors are left for bad
                                        // arguments and a snapshot that could not be decoded.
                                        return reply_null();
                                      }
                                      return reply(*t);
                                    });
  });
}

}  // namespace nebrix::managed_commands
