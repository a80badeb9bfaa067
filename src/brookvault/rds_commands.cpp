/*
 * Binds four catalogue commands to the RDS service and turns its results into replies. Each
 * handler passes the decoded catalogue, or its decoding error, through catalog_args::on_catalog,
 * so the lambdas here deal only with loaded data. The two commands that return hardware also look
 * up the EC2 catalogue, on each call.
 */
#include "brookvault/rds_commands.hpp"

#include <string>

#include "args.hpp"
#include "brookvault/catalog_args.hpp"
#include "brookvault/rds_catalog_service.hpp"

namespace nebrix::rds_commands {

namespace {

namespace svc = rds_catalog_service;

// The EC2 catalogue when it loaded; the RDS rows go on without hardware when it did not.
svc::Ec2 ec2_or_none() {
  // A failed EC2 load becomes null here, which class_row and detail accept, so the RDS commands do
  // not fail with it.
  const auto& c = ec2_catalog_service::catalog();
  return c ? &*c : nullptr;
}

}  // namespace

void register_commands(CommandTable& table) {
  // Replies with the snapshot's metadata alone, without the engines.
  table.add("rds_catalog_info", CommandKind::async, [](const Call&) -> CommandResult {
    return catalog_args::on_catalog(svc::catalog(),
                                    [](const svc::RdsCatalogData& c) { return reply(c.meta); });
  });
  table.add("rds_list_engines", CommandKind::async, [](const Call&) -> CommandResult {
    return catalog_args::on_catalog(
        svc::catalog(), [](const svc::RdsCatalogData& c) { return reply(c.engine_summaries()); });
  });
  table.add("rds_search_instance_classes", CommandKind::async,
            [](const Call& call) -> CommandResult {
              // Arguments are read before the catalogue is asked for, so a first call with bad
              // ones need not wait for decoding. The pairs name the expected type of the four
              // members listed.
              NEBRIX_TRY(filters, catalog_args::filters<svc::RdsSearchFilters>(
                                      call, "filters",
                                      {{"engine", "a string"},
                                       {"query", "a string"},
                                       {"currentGenerationOnly", "a boolean"},
                                       {"multiAzOnly", "a boolean"}}));
              return catalog_args::on_catalog(svc::catalog(), [&](const svc::RdsCatalogData& c) {
                return reply(c.search(filters, ec2_or_none()));
              });
            });
  table.add("rds_get_instance_class", CommandKind::async, [](const Call& call) -> CommandResult {
    NEBRIX_TRY(engine, args::required<std::string>(call, "engine"));
    NEBRIX_TRY(name, args::required<std::string>(call, "name"));
    return catalog_args::on_catalog(svc::catalog(),
                                    [&](const svc::RdsCatalogData& c) -> CommandResult {
                                      auto d = c.detail(engine, name, ec2_or_none());
                                      if (!d) {
                                        // An unknown engine or class is a normal answer, null, and
                                        // not an error.
                                        return reply_null();
                                      }
                                      return reply(*d);
                                    });
  });
}

}  // namespace nebrix::rds_commands
