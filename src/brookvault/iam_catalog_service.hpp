#pragma once
// The embedded IAM service reference: every service's actions, resource types and condition
// keys, decoded once on first use; action search and pattern expansion; ARN pattern matching.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "json_io.hpp"

namespace nebrix::iam_catalog_service {

struct CatalogMeta {
  std::string generatedAt;
  std::string source;
  std::uint64_t serviceCount = 0;
  std::uint64_t actionCount = 0;
  std::uint64_t resourceCount = 0;
  std::uint64_t conditionKeyCount = 0;
  static constexpr std::string_view json_name = "CatalogMeta";
  static constexpr auto json_fields =
      std::tuple{json_io::field("generatedAt", &CatalogMeta::generatedAt),
                 json_io::field("source", &CatalogMeta::source),
                 json_io::field("serviceCount", &CatalogMeta::serviceCount),
                 json_io::field("actionCount", &CatalogMeta::actionCount),
                 json_io::field("resourceCount", &CatalogMeta::resourceCount),
                 json_io::field("conditionKeyCount", &CatalogMeta::conditionKeyCount)};
};

struct CatalogAction {
  std::string name;
  std::string accessLevel;
  std::vector<std::string> resources;
  std::vector<std::string> conditionKeys;
  static constexpr std::string_view json_name = "CatalogAction";
  static constexpr auto json_fields =
      std::tuple{json_io::field("name", &CatalogAction::name),
                 json_io::field("accessLevel", &CatalogAction::accessLevel),
                 json_io::field("resources", &CatalogAction::resources),
                 json_io::field("conditionKeys", &CatalogAction::conditionKeys)};
};

struct CatalogResource {
  std::string name;
  std::vector<std::string> arnFormats;
  std::vector<std::string> conditionKeys;
  static constexpr std::string_view json_name = "CatalogResource";
  static constexpr auto json_fields =
      std::tuple{json_io::field("name", &CatalogResource::name),
                 json_io::field("arnFormats", &CatalogResource::arnFormats),
                 json_io::field("conditionKeys", &CatalogResource::conditionKeys)};
};

struct CatalogConditionKey {
  std::string name;
  std::vector<std::string> types;
  static constexpr std::string_view json_name = "CatalogConditionKey";
  static constexpr auto json_fields =
      std::tuple{json_io::field("name", &CatalogConditionKey::name),
                 json_io::field("types", &CatalogConditionKey::types)};
};

struct CatalogService {
  std::string prefix;
  std::string version;
  std::vector<CatalogAction> actions;
  std::vector<CatalogResource> resources;
  std::vector<CatalogConditionKey> conditionKeys;
  static constexpr std::string_view json_name = "CatalogService";
  static constexpr auto json_fields =
      std::tuple{json_io::field("prefix", &CatalogService::prefix),
                 json_io::field("version", &CatalogService::version),
                 json_io::field("actions", &CatalogService::actions),
                 json_io::field("resources", &CatalogService::resources),
                 json_io::field("conditionKeys", &CatalogService::conditionKeys)};
};

struct CatalogData {
  CatalogMeta meta;
  std::vector<CatalogService> services;
  static constexpr std::string_view json_name = "CatalogData";
  static constexpr auto json_fields =
      std::tuple{json_io::field("meta", &CatalogData::meta),
                 json_io::field("services", &CatalogData::services)};
};

// The page's search filters; every member may be left out.
struct SearchFilters {
  std::optional<std::string> query{};
  std::optional<std::vector<std::string>> services{};
  std::optional<std::vector<std::string>> accessLevels{};
  std::optional<std::uint64_t> limit{};
  static constexpr std::string_view json_name = "SearchFilters";
  static constexpr auto json_fields =
      std::tuple{json_io::field("query", &SearchFilters::query),
                 json_io::field("services", &SearchFilters::services),
                 json_io::field("accessLevels", &SearchFilters::accessLevels),
                 json_io::field("limit", &SearchFilters::limit)};
};

struct ActionRow {
  std::string service;
  std::string name;
  std::string accessLevel;
  std::vector<std::string> resources;
  std::vector<std::string> conditionKeys;
  static constexpr auto json_fields = std::tuple{
      json_io::field("service", &ActionRow::service), json_io::field("name", &ActionRow::name),
      json_io::field("accessLevel", &ActionRow::accessLevel),
      json_io::field("resources", &ActionRow::resources),
      json_io::field("conditionKeys", &ActionRow::conditionKeys)};
};

struct SearchResult {
  std::uint64_t total = 0;
  std::vector<ActionRow> items;
  static constexpr auto json_fields = std::tuple{json_io::field("total", &SearchResult::total),
                                                 json_io::field("items", &SearchResult::items)};
};

// The decoded document with its lookups. Read-only once built; any thread.
struct Catalog {
  CatalogData data;
  std::vector<CatalogConditionKey> condition_keys;  // every key once, in byte order of name
  std::unordered_map<std::string, std::size_t> service_index;
  std::unordered_map<std::string, std::pair<std::size_t, std::size_t>> action_index;

  static Catalog from_data(CatalogData data);
  // Case-insensitive (Unicode lower-casing), not trimmed.
  const CatalogService* service(std::string_view prefix) const;
  std::optional<std::pair<const CatalogService*, const CatalogAction*>> action(
      std::string_view full_name) const;
  // The 54 global keys in their fixed order; reads nothing of the document.
  static std::vector<CatalogConditionKey> global_condition_keys();
  SearchResult search(const SearchFilters& filters) const;
  std::vector<ActionRow> expand_pattern(std::string_view pattern) const;
};

// Inflates and reads the document. Errors begin "IAM catalog is not valid gzip: " or
// "IAM catalog is not valid JSON: ".
std::expected<CatalogData, std::string> decode_catalog(std::span<const std::uint8_t> bytes);

// A catalogue decoded at most once from bytes it is given; the outcome, catalogue or error
// text, is kept for the life of the cell. Concurrent first callers wait for the one decode.
class CatalogCell {
 public:
  using Source = std::span<const std::uint8_t> (*)();
  constexpr explicit CatalogCell(Source source) : source_(source) {}
  const std::expected<Catalog, std::string>& get();
  int decode_count() const { return decodes_; }

 private:
  Source source_;
  std::once_flag once_;
  std::optional<std::expected<Catalog, std::string>> value_;
  int decodes_ = 0;
};

// The program's embedded service reference.
extern CatalogCell CATALOG;  // NOLINT(readability-identifier-naming): the name callers know
std::span<const std::uint8_t> embedded_catalog();

// Case-insensitive wildcard match: "*" any run, "?" one character.
bool glob_match(std::string_view pattern, std::string_view text);

enum class ArnTokenKind : std::uint8_t { literal, any_one, any_run, run_except };
struct ArnToken {
  ArnTokenKind kind = ArnTokenKind::literal;
  char32_t ch = 0;
};

// Tokens of one catalogue ARN format: placeholders become runs ("Region", "Account" and
// "Partition" stop at ":", "BucketName" at "/"), everything else literal.
std::vector<ArnToken> format_tokens(std::string_view format);
// Tokens of a policy's resource text: "*", "?" and "${...}" variables are wildcards.
std::vector<ArnToken> resource_tokens(std::string_view resource);
// Whether one text exists that both sequences match. Sequences longer than the longest ARN a
// policy can hold are not searched and answer yes, as the matcher errs toward yes anyway.
bool arn_patterns_intersect(std::span<const ArnToken> a, std::span<const ArnToken> b);
bool arn_could_match(std::span<const ArnToken> format, std::string_view resource);

inline constexpr std::size_t max_arn_tokens = 4096;

}  // namespace nebrix::iam_catalog_service
