#pragma once
// The offline node-type catalogue of four managed services (ElastiCache, OpenSearch, Redshift,
// MSK): every fact a command answers is in the embedded document.
//
// The snapshot is decoded once per process on first use and read-only afterwards; any thread
// may call.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json_io.hpp"

namespace nebrix::managed_catalog_service {

struct ManagedCatalogMeta {
  std::string generatedAt;
  std::string source;
  std::vector<std::string> regions;
  std::uint64_t typeCount = 0;

  static constexpr std::string_view json_name = "ManagedCatalogMeta";
  static constexpr auto json_fields =
      std::tuple{json_io::field("generatedAt", &ManagedCatalogMeta::generatedAt),
                 json_io::field("source", &ManagedCatalogMeta::source),
                 json_io::field("regions", &ManagedCatalogMeta::regions),
                 json_io::field("typeCount", &ManagedCatalogMeta::typeCount)};
};

// One node type, as the document holds it and as the page gets it (`extra` always an object).
struct ManagedType {
  std::string name;
  std::string category;
  std::optional<bool> currentGeneration;
  std::optional<double> vcpus;
  std::optional<double> memoryGib;
  std::optional<std::string> network;
  std::optional<std::string> storage;
  std::vector<std::string> regions;
  std::map<std::string, std::string> extra;

  static constexpr std::string_view json_name = "ManagedType";
  static constexpr auto json_fields =
      std::tuple{json_io::field("name", &ManagedType::name),
                 json_io::field("category", &ManagedType::category),
                 json_io::field("currentGeneration", &ManagedType::currentGeneration),
                 json_io::field("vcpus", &ManagedType::vcpus),
                 json_io::field("memoryGib", &ManagedType::memoryGib),
                 json_io::field("network", &ManagedType::network),
                 json_io::field("storage", &ManagedType::storage),
                 json_io::field("regions", &ManagedType::regions),
                 json_io::field("extra", &ManagedType::extra)};
};

struct ManagedServiceData {
  std::string service;
  std::string sourceVersion;  // kept, answered by no command
  std::vector<ManagedType> types;

  static constexpr std::string_view json_name = "ManagedServiceData";
  static constexpr auto json_fields =
      std::tuple{json_io::field("service", &ManagedServiceData::service),
                 json_io::field("sourceVersion", &ManagedServiceData::sourceVersion),
                 json_io::field("types", &ManagedServiceData::types)};
};

struct ManagedServiceSummary {
  std::string service;
  std::uint64_t typeCount = 0;
  std::vector<std::string> categories;

  static constexpr auto json_fields =
      std::tuple{json_io::field("service", &ManagedServiceSummary::service),
                 json_io::field("typeCount", &ManagedServiceSummary::typeCount),
                 json_io::field("categories", &ManagedServiceSummary::categories)};
};

// Every member may be omitted (`service` and `query` then empty, the flag false).
struct ManagedSearchFilters {
  std::optional<std::string> service;
  std::optional<std::string> query;
  std::optional<std::string> region;
  std::optional<std::string> category;
  std::optional<double> minVcpus;
  std::optional<double> minMemoryGib;
  std::optional<bool> currentGenerationOnly;

  static constexpr std::string_view json_name = "ManagedSearchFilters";
  static constexpr auto json_fields = std::tuple{
      json_io::field("service", &ManagedSearchFilters::service),
      json_io::field("query", &ManagedSearchFilters::query),
      json_io::field("region", &ManagedSearchFilters::region),
      json_io::field("category", &ManagedSearchFilters::category),
      json_io::field("minVcpus", &ManagedSearchFilters::minVcpus),
      json_io::field("minMemoryGib", &ManagedSearchFilters::minMemoryGib),
      json_io::field("currentGenerationOnly", &ManagedSearchFilters::currentGenerationOnly)};
};

struct ManagedSearchResult {
  std::uint64_t total = 0;
  std::vector<ManagedType> items;

  static constexpr auto json_fields =
      std::tuple{json_io::field("total", &ManagedSearchResult::total),
                 json_io::field("items", &ManagedSearchResult::items)};
};

// "cache.m7g.large", "m7g.large.search", "kafka.m7g.large", "express.m7g.large" -> "m7g".
std::string_view family_of(std::string_view name);
// Family, then vCPUs, then memory (unknown last), then the whole name; negative, 0, positive.
int type_order(const ManagedType& a, const ManagedType& b);

struct ManagedCatalogData {
  ManagedCatalogMeta meta;
  std::vector<ManagedServiceData> services;

  static constexpr std::string_view json_name = "ManagedCatalogData";
  static constexpr auto json_fields =
      std::tuple{json_io::field("meta", &ManagedCatalogData::meta),
                 json_io::field("services", &ManagedCatalogData::services)};

  // Service matched exactly; name trimmed, ASCII case ignored; nothing when absent.
  std::optional<ManagedType> get(std::string_view service, std::string_view name) const;
  ManagedSearchResult search(const ManagedSearchFilters& filters) const;
  std::vector<ManagedServiceSummary> summaries() const;
};

// Inflates and parses a snapshot ("Managed services catalog is not valid gzip: …" / "… JSON").
std::expected<ManagedCatalogData, std::string> decode_catalog(std::string_view compressed);

// The embedded snapshot, decoded on first use; a failure is kept and answered every time.
const std::expected<ManagedCatalogData, std::string>& catalog();

}  // namespace nebrix::managed_catalog_service
