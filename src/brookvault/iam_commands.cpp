/*
 * Binds each offline IAM command name to a handler that reads its arguments from the call, asks
 * one service and wraps the result as a reply. Commands over the catalogue or the managed-policy
 * snapshot are wrapped so that their body runs only with decoded data; if decoding failed, the
 * call answers with that error instead. The two role-rendering commands stand outside those
 * wrappers. Policy validation has a second path for large input, which serializes the answer early
 * so that its memory can go back to the system.
 */
#include "brookvault/iam_commands.hpp"

#include <string>

#include <malloc.h>

#include "args.hpp"
#include "brookvault/iam_catalog_service.hpp"
#include "brookvault/iam_managed_policy_service.hpp"
#include "brookvault/iam_policy_service.hpp"
#include "brookvault/iam_role_service.hpp"
#include "dispatcher.hpp"

namespace nebrix::iam_commands {

namespace {

namespace cat = iam_catalog_service;
namespace managed = iam_managed_policy_service;

// Policies from this size up leave enough freed memory behind to be worth giving back.
constexpr std::size_t large_policy_bytes = 256u << 10;

// One row of iam_list_services: a service's prefix with the sizes of its three lists, so that the
// listing need not carry the lists themselves. The handler fills it by position, so reordering the
// members would silently swap the counts.
struct ServiceSummary {
  std::string prefix;
  std::uint64_t actionCount = 0;
  std::uint64_t resourceCount = 0;
  std::uint64_t conditionKeyCount = 0;
  static constexpr auto json_fields =
      std::tuple{json_io::field("prefix", &ServiceSummary::prefix),
                 json_io::field("actionCount", &ServiceSummary::actionCount),
                 json_io::field("resourceCount", &ServiceSummary::resourceCount),
                 json_io::field("conditionKeyCount", &ServiceSummary::conditionKeyCount)};
};

// Runs the body against the decoded catalogue, or answers its decode error.
template <class Body>
Handler with_catalog(Body body) {
  // The body is copied into the handler, which outlives this function and may run many times. It
  // gets the catalogue by const reference, since concurrent calls share the one decoded instance.
  return [body](const Call& call) -> CommandResult {
    const auto& c = cat::CATALOG.get();
    if (!c) {
      return std::unexpected(c.error());
    }
    return body(call, *c);
  };
}

// The same gate for the managed-policy snapshot: a failed decode becomes the command's error and
// the body is not entered.
template <class Body>
Handler with_managed(Body body) {
  return [body](const Call& call) -> CommandResult {
    const auto& m = managed::MANAGED.get();
    if (!m) {
      return std::unexpected(m.error());
    }
    return body(call, *m);
  };
}

}  // namespace

void register_commands(CommandTable& table) {
  table.add("iam_catalog_info", CommandKind::async,
            with_catalog([](const Call&, const cat::Catalog& c) { return reply(c.data.meta); }));
  table.add(
      "iam_list_services", CommandKind::async, with_catalog([](const Call&, const cat::Catalog& c) {
        std::vector<ServiceSummary> rows;
        rows.reserve(c.data.services.size());
        for (const auto& s : c.data.services) {
          rows.push_back({s.prefix, s.actions.size(), s.resources.size(), s.conditionKeys.size()});
        }
        return reply(rows);
      }));
  table.add("iam_get_service", CommandKind::async,
            with_catalog([](const Call& call, const cat::Catalog& c) -> CommandResult {
              NEBRIX_TRY(prefix, args::required<std::string>(call, "prefix"));
              const auto* s = c.service(prefix);
              // The pointer leads into the shared catalogue, so nothing is freed here; null means
              // that no service has this prefix.
              if (s == nullptr) {
                return std::unexpected("Unknown service prefix \"" + prefix + "\"");
              }
              return reply(*s);
            }));
  table.add("iam_search_actions", CommandKind::async,
            with_catalog([](const Call& call, const cat::Catalog& c) -> CommandResult {
              NEBRIX_TRY(filters, args::required<cat::SearchFilters>(call, "filters"));
              return reply(c.search(filters));
            }));
  table.add("iam_expand_pattern", CommandKind::async,
            with_catalog([](const Call& call, const cat::Catalog& c) -> CommandResult {
              NEBRIX_TRY(pattern, args::required<std::string>(call, "pattern"));
              return reply(c.expand_pattern(pattern));
            }));
  // The keys come from a static function that reads nothing of the catalogue, but the wrapper
  // still applies: if the catalogue fails to decode, this command fails too.
  table.add("iam_global_condition_keys", CommandKind::async,
            with_catalog([](const Call&, const cat::Catalog&) {
              return reply(cat::Catalog::global_condition_keys());
            }));
  table.add("iam_validate_policy", CommandKind::async,
            with_catalog([](const Call& call, const cat::Catalog& c) -> CommandResult {
              NEBRIX_TRY(text, args::required<std::string>(call, "text"));
              NEBRIX_TRY(type, args::required<iam_policy_service::PolicyType>(call, "policyType"));
              auto answer = reply(iam_policy_service::validate_policy(c, text, type));
              // The limit is 256 << 10 = 262144 bytes, measured on the input text: a policy of
              // 262143 bytes returns here, one of 262144 takes the path below.
              if (text.size() < large_policy_bytes) {
                return answer;
              }
              // The answer's value is as large as the parse was, and freed after the body
              // returns, on whichever thread writes it out: into this worker's heap, which then
              // keeps it, one call's worth per worker. So its text is written here, and the
              // document, the findings and the value are all freed before the heap is handed
              // back; only the text leaves.
              auto written = serialize(std::get<Json>(*answer));
              // Order matters from here: the answer is overwritten and the text's buffer dropped
              // before the trim, which can hand back only memory that is already free.
              answer = reply_null();
              // Swapping with an empty temporary releases the buffer, where clear() would keep its
              // capacity.
              std::string().swap(text);
              ::malloc_trim(0);
              // The serialization error is looked at only after the trim, so a failed call gives
              // its memory back too.
              if (!written) {
                return std::unexpected(written.error());
              }
              return Reply{JsonText{std::move(*written)}};
            }));
  // Registered without with_catalog: rendering needs only the arguments, so it works even when the
  // catalogue cannot be decoded.
  table.add("iam_render_trust_policy", CommandKind::async, [](const Call& call) -> CommandResult {
    NEBRIX_TRY(trust, args::required<iam_role_service::TrustSpec>(call, "trust"));
    auto text = iam_role_service::trust_policy(trust);
    if (!text) {
      return std::unexpected(text.error());
    }
    return reply(*text);
  });
  table.add("iam_render_role", CommandKind::async, [](const Call& call) -> CommandResult {
    NEBRIX_TRY(spec, args::required<iam_role_service::RoleSpec>(call, "spec"));
    return reply(iam_role_service::render_role(spec));
  });
  table.add(
      "iam_managed_policies_info", CommandKind::async,
      with_managed([](const Call&, const managed::ManagedPolicies& m) { return reply(m.meta); }));
  table.add("iam_search_managed_policies", CommandKind::async,
            with_managed([](const Call& call, const managed::ManagedPolicies& m) -> CommandResult {
              NEBRIX_TRY(query, args::required<std::string>(call, "query"));
              NEBRIX_TRY(include, args::required<bool>(call, "includeServiceLinked"));
              return reply(m.search(query, include));
            }));
  table.add("iam_get_managed_policy", CommandKind::async,
            with_managed([](const Call& call, const managed::ManagedPolicies& m) -> CommandResult {
              NEBRIX_TRY(arn, args::required<std::string>(call, "arn"));
              const auto* p = m.find(arn);
              if (p == nullptr) {
                return std::unexpected("Unknown AWS managed policy \"" + arn + "\"");
              }
              return reply(*p);
            }));
}

}  // namespace nebrix::iam_commands
