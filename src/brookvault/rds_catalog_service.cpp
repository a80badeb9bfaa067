/*
 * Answers lookups over the embedded RDS snapshot and joins each stored class to an EC2 instance
 * type at query time. The snapshot is decoded on first use, and detail and search both build their
 * rows through class_row, which parses the class name and copies hardware from the matching EC2
 * entry. Search tests the stored record first, then the built row, and sorts what is left. Results
 * are copies, so a query leaves the snapshot unchanged.
 */
#include "brookvault/rds_catalog_service.hpp"

#include <algorithm>
#include <utility>

#include "brookvault/catalog_snapshot.hpp"

// The snapshot, compiled in as bytes (see cmake/90-catalogs.cmake).
extern "C" const unsigned char nebrix_rds_catalog[];
// Length of the array above, which is declared without a bound and so has no size of its own here.
extern "C" const std::size_t nebrix_rds_catalog_size;

namespace nebrix::rds_catalog_service {

namespace {

using catalog_snapshot::contains;
using catalog_snapshot::given;
using catalog_snapshot::known_region;

namespace ec2 = ec2_catalog_service;

// Strips the prefix in a loop, so a doubled one goes too: "db.db.x" gives "x". A name without it
// comes back unchanged.
std::string_view without_db(std::string_view name) {
  while (name.starts_with("db.")) {
    name.remove_prefix(3);
  }
  return name;
}

// "db.r5.2xlarge.tpc1.mem2x" -> EC2 type "r5.2xlarge", variant "tpc1.mem2x".
struct ParsedName {
  std::string ec2Type;
  std::optional<std::string> variant;
};

// Nothing when the prefix is missing or no dot follows it: "db.serverless" leaves "serverless",
// which has no size part. class_row files such names under "Serverless".
std::optional<ParsedName> parse_name(std::string_view name) {
  if (name.size() < 3 || !name.starts_with("db.")) {
    return std::nullopt;
  }
  std::string_view rest = name.substr(3);
  auto first = rest.find('.');
  if (first == std::string_view::npos) {
    return std::nullopt;
  }
  // The second dot ends the type. In "r5.2xlarge.tpc1.mem2x" it is at index 10, so the first 10
  // characters are the type and all after the dot, further dots included, is the variant.
  // "m5.large" has no second dot and therefore no variant.
  auto second = rest.find('.', first + 1);
  if (second == std::string_view::npos) {
    return ParsedName{std::string(rest), std::nullopt};
  }
  return ParsedName{std::string(rest.substr(0, second)), std::string(rest.substr(second + 1))};
}

// Null both without a catalogue and for an unknown type. The result points into the catalogue, so
// it must not outlive it.
const ec2::CatalogEntry* ec2_entry(Ec2 catalog, std::string_view type) {
  if (!catalog) {
    return nullptr;
  }
  for (const auto& e : catalog->entries()) {
    if (catalog_snapshot::same_name(e.row.name, type)) {
      return &e;
    }
  }
  return nullptr;
}

// The result points into `engines` and holds only while that vector is unchanged.
const RdsEngineRecord* find_engine(const std::vector<RdsEngineRecord>& engines,
                                   const std::string& engine) {
  auto it = std::find_if(engines.begin(), engines.end(),
                         [&](const RdsEngineRecord& e) { return e.engine == engine; });
  return it == engines.end() ? nullptr : &*it;
}

}  // namespace

RdsClassRow class_row(std::string_view engine, const RdsClassRecord& record, Ec2 ec2) {
  RdsClassRow row;
  row.name = record.name;
  row.engine = std::string(engine);
  auto parsed = parse_name(record.name);
  if (parsed) {
    // parse_name succeeds only with a dot in the type, so this find cannot miss: "r5.2xlarge"
    // gives "r5".
    row.family = parsed->ec2Type.substr(0, parsed->ec2Type.find('.'));
    row.category = std::string(ec2_catalog_service::category_of(row.family));
    row.variant = parsed->variant;
    if (const auto* e = ec2_entry(ec2, parsed->ec2Type)) {
      const auto& r = e->row;
      // Set only on a match, so an empty ec2Type tells later code that no hardware is known.
      row.ec2Type = r.name;
      row.currentGeneration = r.currentGeneration;
      row.architectures = r.architectures;
      row.manufacturer = r.manufacturer;
      row.clockGhz = r.clockGhz;
      // An optimized-memory variant changes the size, so only the platform facts carry over.
      if (!row.variant) {
        row.vcpus = r.vcpus;
        row.memoryGib = r.memoryGib;
        row.networkPerformance = r.networkPerformance;
        row.networkGbps = r.networkGbps;
        row.ebsMaxMbps = r.ebsMaxMbps;
      }
    }
  } else {
    row.family = std::string(without_db(record.name));
    row.category = "Serverless";
  }
  row.majorVersions = record.majorVersions;
  row.storageTypes = record.storageTypes;
  row.licenseModels = record.licenseModels;
  row.multiAz = record.multiAz;
  row.readReplica = record.readReplica;
  row.regionCount = record.regions.size();
  return row;
}

std::optional<RdsClassDetail> RdsCatalogData::detail(std::string_view engine, std::string_view name,
                                                     Ec2 ec2) const {
  const auto* e = find_engine(engines, std::string(engine));
  if (!e) {
    return std::nullopt;
  }
  for (const auto& c : e->classes) {
    if (!catalog_snapshot::same_name(c.name, name)) {
      continue;
    }
    // The row carries just the number of regions; the full list goes out here.
    RdsClassDetail out{class_row(e->engine, c, ec2), c.regions, std::nullopt};
    // A variant class still gets the detail of its base type, although its row leaves the sizes
    // unset.
    if (ec2 && out.row.ec2Type) {
      out.ec2 = ec2->detail(*out.row.ec2Type);
    }
    return out;
  }
  return std::nullopt;
}

RdsSearchResult RdsCatalogData::search(const RdsSearchFilters& f, Ec2 ec2) const {
  RdsSearchResult out;
  const std::string engine = f.engine.value_or("");
  const auto* e = find_engine(engines, engine);
  // An unknown engine gives an empty result, not an error.
  if (!e) {
    return out;
  }
  auto query = ec2_catalog_service::parse_query(f.query.value_or(""));
  // A null pointer from these helpers means the filter is off, so the tests below check the
  // pointer before they use it.
  const std::string* region = known_region(f.region, meta.regions);
  const std::string* category = given(f.category);
  const std::string* arch = given(f.architecture);
  const std::string* version = given(f.majorVersion);
  for (const auto& c : e->classes) {
    // These tests need only the stored record, so they run before the costlier row is built.
    if ((region && !contains(c.regions, *region)) ||
        (version && !contains(c.majorVersions, *version)) ||
        (f.multiAzOnly.value_or(false) && !c.multiAz)) {
      continue;
    }
    RdsClassRow row = class_row(engine, c, ec2);
    if (!ec2_catalog_service::query_matches({row.name, std::string(without_db(row.name))}, query)) {
      continue;
    }
    if ((category && row.category != *category) || (arch && !contains(row.architectures, *arch))) {
      continue;
    }
    // A row of unknown size fails a minimum, so optimized-memory variants and classes without an
    // EC2 match drop out here.
    if (f.minVcpus && !(row.vcpus && *row.vcpus >= *f.minVcpus)) {
      continue;
    }
    // The small slack absorbs floating-point rounding: 15.9999999999 GiB still meets a minimum of
    // 16.
    if (f.minMemoryGib && !(row.memoryGib && *row.memoryGib + 0.000000001 >= *f.minMemoryGib)) {
      continue;
    }
    // Only a known false is dropped. An unset generation passes, unlike an unset size above.
    if (f.currentGenerationOnly.value_or(false) && row.currentGeneration == false) {
      continue;
    }
    out.items.push_back(std::move(row));
  }
  // Orders by family, then vCPUs, then name. Two unset sizes compare equal and fall through to the
  // name.
  std::stable_sort(out.items.begin(), out.items.end(),
                   [](const RdsClassRow& a, const RdsClassRow& b) {
                     if (int c = ec2_catalog_service::natural_cmp(a.family, b.family); c != 0) {
                       return c < 0;
                     }
                     if (a.vcpus != b.vcpus) {
                       // Unknown sizes go after every known one.
                       return a.vcpus && (!b.vcpus || *a.vcpus < *b.vcpus);
                     }
                     return ec2_catalog_service::natural_cmp(a.name, b.name) < 0;
                   });
  out.total = out.items.size();
  return out;
}

std::vector<RdsEngineSummary> RdsCatalogData::engine_summaries() const {
  std::vector<RdsEngineSummary> out;
  out.reserve(engines.size());
  for (const auto& e : engines) {
    std::vector<std::string> versions;
    for (const auto& c : e.classes) {
      versions.insert(versions.end(), c.majorVersions.begin(), c.majorVersions.end());
    }
    std::stable_sort(versions.begin(), versions.end(), [](const auto& a, const auto& b) {
      return ec2_catalog_service::natural_cmp(a, b) < 0;
    });
    // unique removes only neighbouring repeats, so the sort has to come first.
    versions.erase(std::unique(versions.begin(), versions.end()), versions.end());
    out.push_back({e.engine, e.classes.size(), std::move(versions)});
  }
  return out;
}

std::expected<RdsCatalogData, std::string> decode_catalog(std::string_view compressed) {
  return catalog_snapshot::decode<RdsCatalogData>(compressed, "RDS catalog");
}

const std::expected<RdsCatalogData, std::string>& catalog() {
  // Decoded once; concurrent first callers wait for the one decode (static initialisation).
  static const std::expected<RdsCatalogData, std::string> built =
      decode_catalog({reinterpret_cast<const char*>(nebrix_rds_catalog), nebrix_rds_catalog_size});
  return built;
}

}  // namespace nebrix::rds_catalog_service
