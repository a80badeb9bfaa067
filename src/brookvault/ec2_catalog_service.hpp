#pragma once
// The offline EC2 instance-type catalogue and the query helpers every catalogue shares: the
// search language, natural name order and the family categories.
//
// The snapshot is embedded, decoded once per process on first use and read-only afterwards;
// any thread may call. Rows keep their members in order; absent values are null.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json_io.hpp"

namespace nebrix::ec2_catalog_service {

// --- query helpers ---
using Query = std::vector<std::vector<std::string>>;  // alternatives of words
// Alternatives at ",", words at runs of white space, ASCII lower case.
Query parse_query(std::string_view text);
// Every word of some alternative occurs in (or, with "*" or "?", covers) one of `texts`.
bool query_matches(const std::vector<std::string>& texts, const Query& query);
// Digit runs compare as numbers (a run past 64 bits reads as 0); other bytes as unsigned.
int natural_cmp(std::string_view a, std::string_view b);
// "General purpose", "Compute optimized", ... or "Other".
std::string_view category_of(std::string_view family);

// --- the catalogue ---
struct Ec2CatalogMeta {
  std::string generatedAt;
  std::string source;
  std::vector<std::string> regions;
  std::uint64_t typeCount = 0;

  static constexpr std::string_view json_name = "Ec2CatalogMeta";
  static constexpr auto json_fields =
      std::tuple{json_io::field("generatedAt", &Ec2CatalogMeta::generatedAt),
                 json_io::field("source", &Ec2CatalogMeta::source),
                 json_io::field("regions", &Ec2CatalogMeta::regions),
                 json_io::field("typeCount", &Ec2CatalogMeta::typeCount)};
};

struct CatalogData {
  Ec2CatalogMeta meta;
  Json types = Json::array();
};

struct InstanceTypeRow {
  std::string name;
  std::string family;
  std::string size;
  std::string category;
  bool currentGeneration = false;
  bool freeTier = false;
  bool burstable = false;
  bool bareMetal = false;
  std::optional<std::string> hypervisor;
  std::vector<std::string> architectures;
  std::optional<std::string> manufacturer;
  std::optional<double> clockGhz;
  std::uint32_t vcpus = 0;
  std::optional<std::uint32_t> cores;
  std::optional<std::uint32_t> threadsPerCore;
  std::uint64_t memoryMib = 0;
  double memoryGib = 0;
  std::optional<std::uint64_t> storageGb;
  std::string storage;
  std::string networkPerformance;
  std::optional<double> networkGbps;
  std::optional<std::uint32_t> maxEnis;
  std::optional<std::uint32_t> ipv4PerEni;
  bool efa = false;
  std::optional<double> ebsBaselineMbps;
  std::optional<double> ebsMaxMbps;
  std::uint32_t gpuCount = 0;
  std::uint64_t gpuMemoryMib = 0;
  std::optional<std::string> accelerators;
  bool spot = false;
  std::uint64_t regionCount = 0;

  static constexpr auto json_fields =
      std::tuple{json_io::field("name", &InstanceTypeRow::name),
                 json_io::field("family", &InstanceTypeRow::family),
                 json_io::field("size", &InstanceTypeRow::size),
                 json_io::field("category", &InstanceTypeRow::category),
                 json_io::field("currentGeneration", &InstanceTypeRow::currentGeneration),
                 json_io::field("freeTier", &InstanceTypeRow::freeTier),
                 json_io::field("burstable", &InstanceTypeRow::burstable),
                 json_io::field("bareMetal", &InstanceTypeRow::bareMetal),
                 json_io::field("hypervisor", &InstanceTypeRow::hypervisor),
                 json_io::field("architectures", &InstanceTypeRow::architectures),
                 json_io::field("manufacturer", &InstanceTypeRow::manufacturer),
                 json_io::field("clockGhz", &InstanceTypeRow::clockGhz),
                 json_io::field("vcpus", &InstanceTypeRow::vcpus),
                 json_io::field("cores", &InstanceTypeRow::cores),
                 json_io::field("threadsPerCore", &InstanceTypeRow::threadsPerCore),
                 json_io::field("memoryMib", &InstanceTypeRow::memoryMib),
                 json_io::field("memoryGib", &InstanceTypeRow::memoryGib),
                 json_io::field("storageGb", &InstanceTypeRow::storageGb),
                 json_io::field("storage", &InstanceTypeRow::storage),
                 json_io::field("networkPerformance", &InstanceTypeRow::networkPerformance),
                 json_io::field("networkGbps", &InstanceTypeRow::networkGbps),
                 json_io::field("maxEnis", &InstanceTypeRow::maxEnis),
                 json_io::field("ipv4PerEni", &InstanceTypeRow::ipv4PerEni),
                 json_io::field("efa", &InstanceTypeRow::efa),
                 json_io::field("ebsBaselineMbps", &InstanceTypeRow::ebsBaselineMbps),
                 json_io::field("ebsMaxMbps", &InstanceTypeRow::ebsMaxMbps),
                 json_io::field("gpuCount", &InstanceTypeRow::gpuCount),
                 json_io::field("gpuMemoryMib", &InstanceTypeRow::gpuMemoryMib),
                 json_io::field("accelerators", &InstanceTypeRow::accelerators),
                 json_io::field("spot", &InstanceTypeRow::spot),
                 json_io::field("regionCount", &InstanceTypeRow::regionCount)};
};

struct CatalogEntry {
  InstanceTypeRow row;
  std::vector<std::string> regions;
  Json raw;
};

struct FamilySummary {
  std::string family;
  std::string category;
  std::uint64_t count = 0;

  static constexpr auto json_fields =
      std::tuple{json_io::field("family", &FamilySummary::family),
                 json_io::field("category", &FamilySummary::category),
                 json_io::field("count", &FamilySummary::count)};
};

// Every member may be omitted (`query` then empty, the two flags false).
struct Ec2SearchFilters {
  std::optional<std::string> query;
  std::optional<std::string> region;
  std::optional<std::string> category;
  std::optional<std::string> family;
  std::optional<std::string> architecture;
  std::optional<std::uint32_t> minVcpus;
  std::optional<double> minMemoryGib;
  std::optional<bool> currentGenerationOnly;
  std::optional<bool> acceleratedOnly;

  static constexpr std::string_view json_name = "Ec2SearchFilters";
  static constexpr auto json_fields =
      std::tuple{json_io::field("query", &Ec2SearchFilters::query),
                 json_io::field("region", &Ec2SearchFilters::region),
                 json_io::field("category", &Ec2SearchFilters::category),
                 json_io::field("family", &Ec2SearchFilters::family),
                 json_io::field("architecture", &Ec2SearchFilters::architecture),
                 json_io::field("minVcpus", &Ec2SearchFilters::minVcpus),
                 json_io::field("minMemoryGib", &Ec2SearchFilters::minMemoryGib),
                 json_io::field("currentGenerationOnly", &Ec2SearchFilters::currentGenerationOnly),
                 json_io::field("acceleratedOnly", &Ec2SearchFilters::acceleratedOnly)};
};

struct Ec2SearchResult {
  std::uint64_t total = 0;
  std::vector<InstanceTypeRow> items;

  static constexpr auto json_fields = std::tuple{json_io::field("total", &Ec2SearchResult::total),
                                                 json_io::field("items", &Ec2SearchResult::items)};
};

struct InstanceTypeDetail {
  InstanceTypeRow row;
  std::vector<std::string> regions;
  Json raw;

  static constexpr auto json_fields =
      std::tuple{json_io::field("row", &InstanceTypeDetail::row),
                 json_io::field("regions", &InstanceTypeDetail::regions),
                 json_io::field("raw", &InstanceTypeDetail::raw)};
};

// Inflates and parses a snapshot ("EC2 catalog is not valid gzip: …" / "… not valid JSON: …").
std::expected<CatalogData, std::string> decode_catalog(std::string_view compressed);

class Ec2Catalog {
 public:
  // One entry per record, sorted by family, metal last, vCPUs, memory and name.
  static std::expected<Ec2Catalog, std::string> from_data(CatalogData data);

  Ec2SearchResult search(const Ec2SearchFilters& filters) const;
  std::vector<FamilySummary> families() const;
  // Trimmed, ASCII case ignored; nothing when no type has that name.
  std::optional<InstanceTypeDetail> detail(std::string_view name) const;

  const Ec2CatalogMeta& meta() const { return meta_; }
  const std::vector<CatalogEntry>& entries() const { return entries_; }

 private:
  Ec2CatalogMeta meta_;
  std::vector<CatalogEntry> entries_;
};

// The embedded snapshot, built on first use; a load failure is kept and answered every time.
const std::expected<Ec2Catalog, std::string>& catalog();

}  // namespace nebrix::ec2_catalog_service
