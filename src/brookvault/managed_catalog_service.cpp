/*
 * Unpacks the catalogue embedded in the program and answers lookups, filtered searches and
 * per-service summaries from it. decode_catalog inflates the bytes, fills in members the records
 * need and decodes them into ManagedCatalogData; catalog() keeps that one result, good or bad, for
 * the whole process. The queries are const and return copies, so callers never hold pieces of the
 * shared data. Search results are ordered by type_order, which groups names by family_of.
 */
#include "brookvault/managed_catalog_service.hpp"

#include <algorithm>
#include <compare>
#include <limits>
#include <utility>

#include "brookvault/catalog_snapshot.hpp"
#include "brookvault/ec2_catalog_service.hpp"

// The snapshot, compiled in as bytes (see cmake/90-catalogs.cmake).
extern "C" const unsigned char nebrix_managed_catalog[];
extern "C" const std::size_t nebrix_managed_catalog_size;

namespace nebrix::managed_catalog_service {

namespace {

using catalog_snapshot::contains;
using catalog_snapshot::given;
using catalog_snapshot::known_region;

// Fills the document's optional members that answers always carry (`extra`, `sourceVersion`),
// so the records read it directly; anything misshapen is left for the reader to word.
void fill_defaults(Json& doc) {
  auto services = doc.is_object() ? doc.find("services") : doc.end();
  if (services == doc.end() || !services->is_array()) {
    return;
  }
  for (auto& s : *services) {
    if (!s.is_object()) {
      continue;
    }
    // Only a missing member is filled: one that is present but null or of another type stays, and
    // json_io::decode judges it.
    if (!s.contains("sourceVersion")) {
      s["sourceVersion"] = "";
    }
    auto types = s.find("types");
    if (types == s.end() || !types->is_array()) {
      continue;
    }
    for (auto& t : *types) {
      if (t.is_object() && !t.contains("extra")) {
        t["extra"] = Json::object();
      }
    }
  }
}

// The pointer goes into `services`, so it holds only while that vector is left unchanged; null
// when no name is equal.
const ManagedServiceData* find_service(const std::vector<ManagedServiceData>& services,
                                       const std::string& service) {
  auto it = std::find_if(services.begin(), services.end(),
                         [&](const ManagedServiceData& s) { return s.service == service; });
  return it == services.end() ? nullptr : &*it;
}

// Unknown figures sort as the largest finite double, after every known one.
double known_or_max(const std::optional<double>& v) {
  return v.value_or(std::numeric_limits<double>::max());
}

// strong_order ranks every pair of doubles, NaN included, so the sort in search gets a consistent
// order whatever the figures are; operator< alone would not give one.
int total_order(double a, double b) {
  auto s = std::strong_order(a, b);
  return s < 0 ? -1 : (s > 0 ? 1 : 0);
}

}  // namespace

std::string_view family_of(std::string_view name) {
  for (std::string_view prefix : {"cache.", "kafka.", "express."}) {
    if (name.starts_with(prefix)) {
      name.remove_prefix(prefix.size());
      break;
    }
  }
  // At most one prefix was cut: "kafka.m7g.large" is "m7g.large" by now, and the cut at its first
  // dot leaves "m7g". A name without a dot comes back whole, since substr takes npos as "to the
  // end".
  return name.substr(0, name.find('.'));
}

int type_order(const ManagedType& a, const ManagedType& b) {
  if (int c = ec2_catalog_service::natural_cmp(family_of(a.name), family_of(b.name)); c != 0) {
    return c;
  }
  if (int c = total_order(known_or_max(a.vcpus), known_or_max(b.vcpus)); c != 0) {
    return c;
  }
  if (int c = total_order(known_or_max(a.memoryGib), known_or_max(b.memoryGib)); c != 0) {
    return c;
  }
  return ec2_catalog_service::natural_cmp(a.name, b.name);
}

std::optional<ManagedType> ManagedCatalogData::get(std::string_view service,
                                                   std::string_view name) const {
  const auto* s = find_service(services, std::string(service));
  if (!s) {
    return std::nullopt;
  }
  for (const auto& t : s->types) {
    if (catalog_snapshot::same_name(t.name, name)) {
      return t;
    }
  }
  return std::nullopt;
}

ManagedSearchResult ManagedCatalogData::search(const ManagedSearchFilters& f) const {
  ManagedSearchResult out;
  const auto* s = find_service(services, f.service.value_or(""));
  if (!s) {
    return out;
  }
  auto query = ec2_catalog_service::parse_query(f.query.value_or(""));
  const std::string* region = known_region(f.region, meta.regions);
  const std::string* category = given(f.category);
  for (const auto& t : s->types) {
    if (!ec2_catalog_service::query_matches({t.name}, query) ||
        (region && !contains(t.regions, *region)) || (category && t.category != *category)) {
      continue;
    }
    // A type whose figure is unknown fails as soon as a minimum is asked for. The memory test
    // allows a billionth of slack for rounding: 15.9999999999 passes a minimum of 16, as the sum
    // comes out just above 16.
    if ((f.minVcpus && !(t.vcpus && *t.vcpus >= *f.minVcpus)) ||
        (f.minMemoryGib && !(t.memoryGib && *t.memoryGib + 0.000000001 >= *f.minMemoryGib))) {
      continue;
    }
    // A type of unknown generation is kept: an empty optional does not equal false, so only types
    // marked false drop out.
    if (f.currentGenerationOnly.value_or(false) && t.currentGeneration == false) {
      continue;
    }
    out.items.push_back(t);
  }
  std::stable_sort(out.items.begin(), out.items.end(),
                   [](const ManagedType& a, const ManagedType& b) { return type_order(a, b) < 0; });
  out.total = out.items.size();
  return out;
}

std::vector<ManagedServiceSummary> ManagedCatalogData::summaries() const {
  std::vector<ManagedServiceSummary> out;
  out.reserve(services.size());
  for (const auto& s : services) {
    std::vector<std::string> categories;
    categories.reserve(s.types.size());
    for (const auto& t : s.types) {
      categories.push_back(t.category);
    }
    // unique merges neighbours only, so the sort must come first: {b, a, b} becomes {a, b, b} and
    // then {a, b}.
    std::stable_sort(categories.begin(), categories.end());
    categories.erase(std::unique(categories.begin(), categories.end()), categories.end());
    out.push_back({s.service, s.types.size(), std::move(categories)});
  }
  return out;
}

std::expected<ManagedCatalogData, std::string> decode_catalog(std::string_view compressed) {
  constexpr std::string_view label = "Managed services catalog";
  auto doc = catalog_snapshot::inflate_json(compressed, label);
  if (!doc) {
    return std::unexpected(doc.error());
  }
  fill_defaults(*doc);
  auto data = json_io::decode<ManagedCatalogData>(*doc);
  if (!data) {
    return std::unexpected(std::string(label) + " is not valid JSON: " + data.error());
  }
  return std::move(*data);
}

// The length is passed beside the pointer because compressed bytes can hold zeros, which would end
// a C string early.
const std::expected<ManagedCatalogData, std::string>& catalog() {
  // Decoded once; concurrent first callers wait for the one decode (static initialisation).
  static const std::expected<ManagedCatalogData, std::string> built = decode_catalog(
      {reinterpret_cast<const char*>(nebrix_managed_catalog), nebrix_managed_catalog_size});
  return built;
}

}  // namespace nebrix::managed_catalog_service
