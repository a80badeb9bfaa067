/*
 * Declares the stored form of the RDS catalogue, the rows built from it for replies, and the
 * queries that lead from one to the other. decode_catalog fills RdsCatalogData with its engine and
 * class records; detail, search and engine_summaries then build new reply objects from them. An
 * EC2 catalogue is passed in per call and is not kept. The JSON form of each type is given by its
 * json_fields tuple, so a new member has to be added there as well to be read or written.
 */
#pragma once
// The offline RDS instance-class catalogue: orderable classes per engine, with the hardware of
// each class borrowed at query time from the EC2 instance-type catalogue.
//
// The snapshot is embedded, decoded once per process on first use and read-only afterwards;
// any thread may call. Without an EC2 catalogue the rows simply carry no hardware.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "brookvault/ec2_catalog_service.hpp"
#include "json_io.hpp"

namespace nebrix::rds_catalog_service {

// Facts about the snapshot as a whole, also sent out unchanged as the reply of rds_catalog_info.
struct RdsCatalogMeta {
  std::string generatedAt;
  std::string source;
  // The list against which search checks its region filter.
  std::vector<std::string> regions;
  // Read from the snapshot, not counted here; engine_summaries counts the class records itself.
  std::uint64_t classCount = 0;

  // The types parsed from JSON carry a json_name; those that are only written out do without.
  static constexpr std::string_view json_name = "RdsCatalogMeta";
  static constexpr auto json_fields =
      std::tuple{json_io::field("generatedAt", &RdsCatalogMeta::generatedAt),
                 json_io::field("source", &RdsCatalogMeta::source),
                 json_io::field("regions", &RdsCatalogMeta::regions),
                 json_io::field("classCount", &RdsCatalogMeta::classCount)};
};

// One orderable class as stored. It holds no hardware figures; class_row adds those from the EC2
// catalogue.
struct RdsClassRecord {
  // Full class name with its prefix, such as "db.r5.2xlarge". Family, EC2 type and variant are all
  // parsed from it.
  std::string name;
  std::vector<std::string> regions;
  std::vector<std::string> majorVersions;
  std::vector<std::string> storageTypes;
  std::vector<std::string> licenseModels;
  bool multiAz = false;
  bool readReplica = false;

  static constexpr std::string_view json_name = "RdsClassRecord";
  static constexpr auto json_fields =
      std::tuple{json_io::field("name", &RdsClassRecord::name),
                 json_io::field("regions", &RdsClassRecord::regions),
                 json_io::field("majorVersions", &RdsClassRecord::majorVersions),
                 json_io::field("storageTypes", &RdsClassRecord::storageTypes),
                 json_io::field("licenseModels", &RdsClassRecord::licenseModels),
                 json_io::field("multiAz", &RdsClassRecord::multiAz),
                 json_io::field("readReplica", &RdsClassRecord::readReplica)};
};

struct RdsEngineRecord {
  // Compared exactly, so case matters, unlike in class names.
  std::string engine;
  std::vector<RdsClassRecord> classes;

  static constexpr std::string_view json_name = "RdsEngineRecord";
  static constexpr auto json_fields =
      std::tuple{json_io::field("engine", &RdsEngineRecord::engine),
                 json_io::field("classes", &RdsEngineRecord::classes)};
};

// A class record joined with its hardware. An unset optional means unknown, not zero, and the
// search filters treat it so.
struct RdsClassRow {
  std::string name;
  std::string engine;
  // The part before the first dot of the EC2 type, "r5" for "db.r5.2xlarge"; for a name without a
  // size, the whole name less its prefix.
  std::string family;
  // Worked out from the family by the EC2 service, or "Serverless" when the name has no size part.
  std::string category;
  // The name as the EC2 catalogue spells it; unset when that catalogue is absent or lacks the
  // type.
  std::optional<std::string> ec2Type;
  // What follows the EC2 type, "tpc1.mem2x" in "db.r5.2xlarge.tpc1.mem2x". When it is set, vCPUs,
  // memory, network and EBS figures stay unset, because the base type's sizes would not fit.
  std::optional<std::string> variant;
  // A currentGenerationOnly search keeps rows where this is unset.
  std::optional<bool> currentGeneration;
  std::optional<std::uint32_t> vcpus;
  std::optional<double> memoryGib;
  // Empty without an EC2 match, so a search by architecture leaves such rows out.
  std::vector<std::string> architectures;
  std::optional<std::string> manufacturer;
  std::optional<double> clockGhz;
  std::optional<std::string> networkPerformance;
  std::optional<double> networkGbps;
  std::optional<double> ebsMaxMbps;
  std::vector<std::string> majorVersions;
  std::vector<std::string> storageTypes;
  std::vector<std::string> licenseModels;
  bool multiAz = false;
  bool readReplica = false;
  // Size of the record's region list; RdsClassDetail carries the list itself.
  std::uint64_t regionCount = 0;

  static constexpr auto json_fields =
      std::tuple{json_io::field("name", &RdsClassRow::name),
                 json_io::field("engine", &RdsClassRow::engine),
                 json_io::field("family", &RdsClassRow::family),
                 json_io::field("category", &RdsClassRow::category),
                 json_io::field("ec2Type", &RdsClassRow::ec2Type),
                 json_io::field("variant", &RdsClassRow::variant),
                 json_io::field("currentGeneration", &RdsClassRow::currentGeneration),
                 json_io::field("vcpus", &RdsClassRow::vcpus),
                 json_io::field("memoryGib", &RdsClassRow::memoryGib),
                 json_io::field("architectures", &RdsClassRow::architectures),
                 json_io::field("manufacturer", &RdsClassRow::manufacturer),
                 json_io::field("clockGhz", &RdsClassRow::clockGhz),
                 json_io::field("networkPerformance", &RdsClassRow::networkPerformance),
                 json_io::field("networkGbps", &RdsClassRow::networkGbps),
                 json_io::field("ebsMaxMbps", &RdsClassRow::ebsMaxMbps),
                 json_io::field("majorVersions", &RdsClassRow::majorVersions),
                 json_io::field("storageTypes", &RdsClassRow::storageTypes),
                 json_io::field("licenseModels", &RdsClassRow::licenseModels),
                 json_io::field("multiAz", &RdsClassRow::multiAz),
                 json_io::field("readReplica", &RdsClassRow::readReplica),
                 json_io::field("regionCount", &RdsClassRow::regionCount)};
};

// The answer for a single class: its search row plus what would be too long for a list.
struct RdsClassDetail {
  RdsClassRow row;
  std::vector<std::string> regions;
  // Present only when row.ec2Type is set and the EC2 catalogue returns a detail for it.
  std::optional<ec2_catalog_service::InstanceTypeDetail> ec2;

  static constexpr auto json_fields =
      std::tuple{json_io::field("row", &RdsClassDetail::row),
                 json_io::field("regions", &RdsClassDetail::regions),
                 json_io::field("ec2", &RdsClassDetail::ec2)};
};

struct RdsEngineSummary {
  std::string engine;
  std::uint64_t classCount = 0;
  // Union over the engine's classes, sorted in natural order with repeats removed.
  std::vector<std::string> majorVersions;

  static constexpr auto json_fields =
      std::tuple{json_io::field("engine", &RdsEngineSummary::engine),
                 json_io::field("classCount", &RdsEngineSummary::classCount),
                 json_io::field("majorVersions", &RdsEngineSummary::majorVersions)};
};

// Every member may be omitted (`engine` and `query` then empty, the flags false).
struct RdsSearchFilters {
  // A search covers one engine at a time; a name not in the catalogue finds nothing.
  std::optional<std::string> engine;
  std::optional<std::string> query;
  std::optional<std::string> region;
  std::optional<std::string> category;
  std::optional<std::string> architecture;
  // Must equal one of the class's listed versions in full; a prefix does not match.
  std::optional<std::string> majorVersion;
  // Inclusive, so 4 keeps classes with exactly 4. Classes of unknown size are dropped once a
  // minimum is given; the same goes for minMemoryGib.
  std::optional<std::uint32_t> minVcpus;
  std::optional<double> minMemoryGib;
  std::optional<bool> currentGenerationOnly;
  std::optional<bool> multiAzOnly;

  static constexpr std::string_view json_name = "RdsSearchFilters";
  static constexpr auto json_fields =
      std::tuple{json_io::field("engine", &RdsSearchFilters::engine),
                 json_io::field("query", &RdsSearchFilters::query),
                 json_io::field("region", &RdsSearchFilters::region),
                 json_io::field("category", &RdsSearchFilters::category),
                 json_io::field("architecture", &RdsSearchFilters::architecture),
                 json_io::field("majorVersion", &RdsSearchFilters::majorVersion),
                 json_io::field("minVcpus", &RdsSearchFilters::minVcpus),
                 json_io::field("minMemoryGib", &RdsSearchFilters::minMemoryGib),
                 json_io::field("currentGenerationOnly", &RdsSearchFilters::currentGenerationOnly),
                 json_io::field("multiAzOnly", &RdsSearchFilters::multiAzOnly)};
};

struct RdsSearchResult {
  // Equals items.size(): the search returns every match and does no paging.
  std::uint64_t total = 0;
  // Sorted by family, then vCPUs with unknown ones last, then name.
  std::vector<RdsClassRow> items;

  static constexpr auto json_fields = std::tuple{json_io::field("total", &RdsSearchResult::total),
                                                 json_io::field("items", &RdsSearchResult::items)};
};

using Ec2 = const ec2_catalog_service::Ec2Catalog*;  // null: no EC2 catalogue

// The row of one class; hardware only when `ec2` knows the class's instance type.
RdsClassRow class_row(std::string_view engine, const RdsClassRecord& record, Ec2 ec2);

// The decoded snapshot and its queries. The methods are const and take the EC2 catalogue as an
// argument, so one shared instance can serve calls with or without hardware data.
struct RdsCatalogData {
  RdsCatalogMeta meta;
  std::vector<RdsEngineRecord> engines;

  static constexpr std::string_view json_name = "RdsCatalogData";
  static constexpr auto json_fields =
      std::tuple{json_io::field("meta", &RdsCatalogData::meta),
                 json_io::field("engines", &RdsCatalogData::engines)};

  // Engine matched exactly; class name trimmed, ASCII case ignored; nothing when absent.
  std::optional<RdsClassDetail> detail(std::string_view engine, std::string_view name,
                                       Ec2 ec2) const;
  // Filters combine with "and": a class has to pass all that are given.
  RdsSearchResult search(const RdsSearchFilters& filters, Ec2 ec2) const;
  // One entry per engine, in snapshot order.
  std::vector<RdsEngineSummary> engine_summaries() const;
};

// Inflates and parses a snapshot ("RDS catalog is not valid gzip: …" / "… not valid JSON: …").
std::expected<RdsCatalogData, std::string> decode_catalog(std::string_view compressed);

// The embedded snapshot, decoded on first use; a failure is kept and answered every time.
const std::expected<RdsCatalogData, std::string>& catalog();

}  // namespace nebrix::rds_catalog_service
