#pragma once
// The offline policy validator: grammar of IAM policy documents, checked against the embedded
// service reference, answered as located findings. Pure; any thread.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "brookvault/iam_catalog_service.hpp"
#include "brookvault/iam_policy_json.hpp"
#include "json_io.hpp"

namespace nebrix::iam_policy_service {

enum class PolicyType : std::uint8_t { identity, resource, trust, scp };
constexpr auto json_enum(PolicyType) {
  return std::array{std::pair{PolicyType::identity, std::string_view("identity")},
                    std::pair{PolicyType::resource, std::string_view("resource")},
                    std::pair{PolicyType::trust, std::string_view("trust")},
                    std::pair{PolicyType::scp, std::string_view("scp")}};
}
std::uint64_t size_limit(PolicyType type);

enum class Severity : std::uint8_t { error, security, warning, suggestion };
constexpr auto json_enum(Severity) {
  return std::array{std::pair{Severity::error, std::string_view("error")},
                    std::pair{Severity::security, std::string_view("security")},
                    std::pair{Severity::warning, std::string_view("warning")},
                    std::pair{Severity::suggestion, std::string_view("suggestion")}};
}

struct Finding {
  Severity severity = Severity::error;
  std::string code;
  std::string message;
  std::string path;  // JSON Pointer into the parsed document
  std::optional<std::uint64_t> line;
  std::optional<std::uint64_t> column;
  static constexpr auto json_fields = std::tuple{
      json_io::field("severity", &Finding::severity), json_io::field("code", &Finding::code),
      json_io::field("message", &Finding::message),   json_io::field("path", &Finding::path),
      json_io::field("line", &Finding::line),         json_io::field("column", &Finding::column)};
};

struct ValidationReport {
  std::vector<Finding> findings;
  std::uint64_t statementCount = 0;
  std::uint64_t size = 0;
  std::uint64_t sizeLimit = 0;
  static constexpr auto json_fields =
      std::tuple{json_io::field("findings", &ValidationReport::findings),
                 json_io::field("statementCount", &ValidationReport::statementCount),
                 json_io::field("size", &ValidationReport::size),
                 json_io::field("sizeLimit", &ValidationReport::sizeLimit)};
};

// The actions one wildcard matches, in catalogue order; `hits` holds at most one more than a
// statement can resolve, which is all a statement needs to tell "too many".
struct WildcardMatch {
  std::vector<std::pair<const iam_catalog_service::CatalogService*,
                        const iam_catalog_service::CatalogAction*>>
      hits;
};

// The collector of one validation. Policies repeat their actions, so what costs a scan of the
// catalogue is remembered for the rest of the validation, within a fixed budget.
struct Ctx {
  std::vector<Finding> findings;
  const iam_catalog_service::Catalog& catalog;
  std::map<std::string, std::vector<iam_catalog_service::ArnToken>, std::less<>> arn_patterns;
  PolicyType policy_type;
  std::map<std::string, WildcardMatch, std::less<>> wildcards{};
  std::map<std::string, std::string, std::less<>> unknown_messages{};
  std::size_t remembered = 0;  // entries and bytes held by the two maps above

  void push(Severity severity, std::string_view code, std::string_view path, std::string message);
  const std::vector<iam_catalog_service::ArnToken>& arn_pattern(const std::string& format);
};

struct ListItem {
  std::string text;
  std::string path;
};

// A path segment: "~" as "~0", "/" as "~1".
std::string pointer_segment(std::string_view key);
std::size_t levenshtein(std::string_view a, std::string_view b);
void unknown_element(Ctx& ctx, std::string_view key,
                     const std::vector<std::string_view>& candidates, const std::string& path);
std::vector<ListItem> string_list(Ctx& ctx, const PolicyValue& value, const std::string& path,
                                  std::string_view name);
void validate_statement(Ctx& ctx, const PolicyValue& statement, const std::string& path,
                        std::set<std::string>& sids);

ValidationReport validate_policy(const iam_catalog_service::Catalog& catalog, std::string_view text,
                                 PolicyType type);

}  // namespace nebrix::iam_policy_service
