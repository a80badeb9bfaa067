// The managed-service node-type catalogue: family rule, order, search and lookup on a small
// fixture and inline documents; broken snapshots; the four commands.
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "brookvault/managed_catalog_service.hpp"
#include "brookvault/managed_commands.hpp"
#include "catalog_test_support.hpp"

namespace nebrix {
namespace {

namespace mc = managed_catalog_service;
using catalog_test::gzip;
using catalog_test::json_of;
using Names = std::vector<std::string>;

// Decoded on first use and kept for the rest of the run, so tests can hold references into it.
const mc::ManagedCatalogData& fixture() {
  static const mc::ManagedCatalogData c = [] {
    auto data = mc::decode_catalog(
        catalog_test::read_file(NEBRIX_CATALOG_FIXTURES "/managed_small.json.gz"));
    EXPECT_TRUE(data) << (data ? "" : data.error());
    return std::move(*data);
  }();
  return c;
}

Json meta(unsigned count) {
  return {{"generatedAt", "2026-10-01T21:41:33.073Z"},
          {"source", "test"},
          {"regions", {"eu-west-1", "us-east-1"}},
          {"typeCount", count}};
}

// A small inline catalogue: fractions, previous generation, unknown sizes, mixed-case categories.
const mc::ManagedCatalogData& inline_catalog() {
  static const mc::ManagedCatalogData c = [] {
    // Here or1 stands before om2, yet the order test expects om2 first, so a search that merely
    // echoed the document would fail. The om2 row leaves out both vcpus and memoryGib, and
    // ultrawarm1 gives vcpus alone.
    Json types = Json::array({
        {{"name", "m5.large.search"},
         {"category", "General purpose"},
         {"currentGeneration", false},
         {"vcpus", 2},
         {"memoryGib", 8},
         {"storage", "EBS Only"},
         {"regions", {"us-east-1"}}},
        {{"name", "m5.xlarge.search"},
         {"category", "General purpose"},
         {"currentGeneration", true},
         {"vcpus", 4},
         {"memoryGib", 16},
         {"regions", {"eu-west-1"}}},
        {{"name", "or1.medium.search"},
         {"category", "OR1"},
         {"vcpus", 1},
         {"memoryGib", 7.9999999995},
         {"regions", {"us-east-1"}}},
        {{"name", "om2.large.search"},
         {"category", "OpenSearch Optimized"},
         {"regions", Json::array()}},
        {{"name", "ultrawarm1.medium.search"},
         {"category", "ultrawarm.search"},
         {"vcpus", 2},
         {"regions", {"us-east-1"}},
         {"extra", {{"z", "1"}, {"a", "2"}}}},
    });
    // The stored count of 99 disagrees with the five rows, so a test can tell a stored figure from
    // a counted one: meta must report 99 and the summary 5.
    Json doc = {{"meta", meta(99)}, {"services", {{{"service", "opensearch"}, {"types", types}}}}};
    auto data = mc::decode_catalog(gzip(doc.dump()));
    EXPECT_TRUE(data) << (data ? "" : data.error());
    return std::move(*data);
  }();
  return c;
}

// Keeps the result order and any repeats, so one comparison checks the filter and the sorting
// together.
Names names(const mc::ManagedSearchResult& r) {
  Names out;
  for (const auto& t : r.items) {
    out.push_back(t.name);
  }
  return out;
}

mc::ManagedSearchFilters filters(const Json& j) {
  auto v = json_io::decode<mc::ManagedSearchFilters>(j);
  EXPECT_TRUE(v) << (v ? "" : v.error());
  return *v;
}

// The family is the first dotted part once a service prefix is taken off. The prefix must be a
// whole part, so expressm7g.large gives expressm7g, and only one is removed: cache.kafka.x gives
// kafka, not x. A name without a dot is its own family.
TEST(ManagedCatalog, FamilyOfNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"express.m7g.large", "m7g"},
      {"kafka.m7g.large", "m7g"},
      {"cache.r7g.large", "r7g"},
      {"m7g.large.search", "m7g"},
      {"ultrawarm1.medium.search", "ultrawarm1"},
      {"ra3.xlplus", "ra3"},
      {"cache.solo", "solo"},
      {"expressm7g.large", "expressm7g"},
      {"cache.kafka.x", "kafka"},
      {"plain", "plain"},
  };
  for (const auto& [name, family] : cases) {
    EXPECT_EQ(mc::family_of(name), family) << name;
  }
}

TEST(ManagedCatalog, ServiceOrders) {
  const auto& c = fixture();
  Names msk = names(c.search(filters({{"service", "msk"}})));
  // Stops here on a wrong size, because the checks below reach as far as the twelfth row.
  ASSERT_EQ(msk.size(), 23u);
  // Sizes must sort by magnitude: as text, 2xlarge would come before large.
  EXPECT_EQ(Names(msk.begin(), msk.begin() + 3),
            (Names{"kafka.m5.large", "kafka.m5.xlarge", "kafka.m5.2xlarge"}));
  EXPECT_EQ(msk[7], "kafka.m5.24xlarge");
  // Both prefixes lead to the family m7g, so rows go by size first and by full name within a size,
  // which puts express before kafka at large and again at xlarge.
  EXPECT_EQ(
      Names(msk.begin() + 8, msk.begin() + 12),
      (Names{"express.m7g.large", "kafka.m7g.large", "express.m7g.xlarge", "kafka.m7g.xlarge"}));
  EXPECT_EQ(msk.back(), "kafka.t3.small");
  EXPECT_EQ(names(c.search(filters({{"service", "msk"}, {"currentGenerationOnly", true}}))), msk);

  // The xlplus size has no number in front yet belongs between large and 4xlarge, and 16xlarge
  // follows 4xlarge although it would sort first as text.
  EXPECT_EQ(names(c.search(filters({{"service", "redshift"}}))),
            (Names{"dc2.large", "dc2.8xlarge", "ra3.large", "ra3.xlplus", "ra3.4xlarge",
                   "ra3.16xlarge"}));
  // Unknown sizes sort after every known one, then by name.
  EXPECT_EQ(names(inline_catalog().search(filters({{"service", "opensearch"}}))),
            (Names{"m5.large.search", "m5.xlarge.search", "om2.large.search", "or1.medium.search",
                   "ultrawarm1.medium.search"}));
}

TEST(ManagedCatalog, SearchFilters) {
  const auto& c = inline_catalog();
  // Service and category must match in case, so OpenSearch and or1 find nothing. A blank filter,
  // or a region the catalogue does not know, is ignored instead of emptying the result. Commas in
  // a query separate alternatives. A floor of 2.5 vCPUs keeps only the row with 4, and a row
  // without the figure fails a floor. The 8 GiB floor still admits 7.9999999995, so the comparison
  // allows for a tiny rounding error.
  const std::pair<Json, Names> cases[] = {
      {{{"service", "OpenSearch"}}, {}},
      {{{"service", "nosuch"}}, {}},
      {{{"service", "opensearch"}, {"query", "memory"}}, {}},
      {{{"service", "opensearch"}, {"query", "m5.*, ultra"}},
       {"m5.large.search", "m5.xlarge.search", "ultrawarm1.medium.search"}},
      {{{"service", "opensearch"}, {"region", "eu-west-1"}}, {"m5.xlarge.search"}},
      {{{"service", "opensearch"}, {"region", "xx-nowhere-1"}, {"category", ""}, {"query", "m5"}},
       {"m5.large.search", "m5.xlarge.search"}},
      {{{"service", "opensearch"}, {"region", ""}, {"category", "OR1"}}, {"or1.medium.search"}},
      {{{"service", "opensearch"}, {"category", "or1"}}, {}},
      {{{"service", "opensearch"}, {"minVcpus", 2.5}}, {"m5.xlarge.search"}},
      {{{"service", "opensearch"}, {"minMemoryGib", 8}},
       {"m5.large.search", "m5.xlarge.search", "or1.medium.search"}},
      {{{"service", "opensearch"}, {"currentGenerationOnly", true}, {"query", "m5"}},
       {"m5.xlarge.search"}},
  };
  for (const auto& [f, want] : cases) {
    SCOPED_TRACE(f.dump());
    auto r = c.search(filters(f));
    EXPECT_EQ(names(r), want);
    EXPECT_EQ(r.total, r.items.size());
  }
  // The expected count is taken from the fixture's second service by position, so the order of
  // services in that file matters.
  EXPECT_EQ(fixture().search(filters({{"service", "opensearch"}, {"query", "search"}})).total,
            fixture().services[1].types.size());
}

TEST(ManagedCatalog, LookupSummariesAndStoredFacts) {
  const auto& c = inline_catalog();
  // White space around the type name and its case are forgiven, while the service, checked below,
  // must match exactly.
  auto t = c.get("opensearch", "  ULTRAWARM1.Medium.SEARCH\n");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->name, "ultrawarm1.medium.search");
  EXPECT_EQ(json_io::encode(*t)["extra"].dump(), R"({"a":"2","z":"1"})");
  auto plain = c.get("opensearch", "m5.large.search");
  ASSERT_TRUE(plain);
  // A row without extra still encodes it as an object, whereas a missing network becomes null, so
  // readers need no null check for extra.
  EXPECT_TRUE(json_io::encode(*plain)["extra"].is_object());
  EXPECT_TRUE(json_io::encode(*plain)["network"].is_null());
  EXPECT_FALSE(c.get("OpenSearch", "m5.large.search"));
  EXPECT_FALSE(c.get("opensearch", "m5.large"));
  EXPECT_EQ(c.meta.typeCount, 99u);  // as stored
  auto s = c.summaries();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].typeCount, 5u);
  // The two General purpose rows give one entry. Sorting is by character code, so OR1 comes before
  // OpenSearch Optimized, as R precedes p, and the lower-case ultrawarm.search goes last.
  EXPECT_EQ(s[0].categories,
            (Names{"General purpose", "OR1", "OpenSearch Optimized", "ultrawarm.search"}));
}

TEST(ManagedCatalog, BrokenSnapshotsGiveTheirSentences) {
  // Lays extra over a row that is valid by itself, so the overlaid field is the only thing wrong
  // with the document.
  auto type = [](Json extra) {
    Json t = {{"name", "x.y"}, {"category", "c"}, {"regions", Json::array()}};
    t.update(extra);
    return Json{{"meta", meta(1)}, {"services", {{{"service", "s"}, {"types", {t}}}}}}.dump();
  };
  // Bad UTF-8 inside a sound gzip stream is reported with the gzip sentence, not the JSON one. In
  // the last case regions and typeCount are missing as well, and the message names generatedAt.
  const std::pair<std::string, std::string> cases[] = {
      {"not gzip", "Managed services catalog is not valid gzip: "},
      {gzip("\xc3\x28"),
       "Managed services catalog is not valid gzip: stream did not contain valid UTF-8"},
      {gzip("{\"meta\":"), "Managed services catalog is not valid JSON: "},
      {gzip("7"),
       "Managed services catalog is not valid JSON: invalid type: integer `7`, "
       "expected struct ManagedCatalogData"},
      {gzip(Json{{"meta", meta(1)}, {"services", {"x"}}}.dump()),
       "Managed services catalog is not valid JSON: invalid type: string \"x\", expected struct "
       "ManagedServiceData"},
      {gzip(Json{{"meta", meta(1)}, {"services", {{{"service", "s"}, {"types", {1}}}}}}.dump()),
       "Managed services catalog is not valid JSON: invalid type: integer `1`, expected struct "
       "ManagedType"},
      {gzip(type({{"vcpus", "two"}})), "Managed services catalog is not valid JSON: invalid type"},
      {gzip(type({{"extra", {{"k", 1}}}})),
       "Managed services catalog is not valid JSON: invalid type"},
      {gzip(Json{{"meta", {{"source", "s"}}}, {"services", Json::array()}}.dump()),
       "Managed services catalog is not valid JSON: missing field `generatedAt`"},
  };
  for (const auto& [bytes, prefix] : cases) {
    auto r = mc::decode_catalog(bytes);
    ASSERT_FALSE(r) << prefix;
    EXPECT_TRUE(r.error().starts_with(prefix)) << r.error();
  }
}

// These commands answer from the embedded catalogue and not from the fixture, so the values
// checked here depend on that data.
TEST(ManagedCommands, EmbeddedCatalogueAndArgumentErrors) {
  catalog_test::Commands cmd(managed_commands::register_commands);
  auto info = json_of(cmd.run("managed_catalog_info", Json::object()));
  EXPECT_TRUE(info["regions"].is_array());
  auto services = json_of(cmd.run("managed_list_services", Json::object()));
  ASSERT_EQ(services.size(), 4u);
  EXPECT_EQ(services[0]["service"], "elasticache");
  auto msk = json_of(cmd.run("managed_search_types", {{"filters", {{"service", "msk"}}}}));
  EXPECT_EQ(msk["items"][0]["name"], "kafka.m5.large");
  // A generation that is not recorded must reach the caller as null and not as false.
  EXPECT_TRUE(msk["items"][0]["currentGeneration"].is_null());
  auto got =
      json_of(cmd.run("managed_get_type", {{"service", "msk"}, {"name", " KAFKA.M5.LARGE "}}));
  EXPECT_EQ(got["name"], "kafka.m5.large");
  EXPECT_TRUE(got["extra"].is_object());
  // An unknown name is a successful call that returns null, unlike the malformed arguments below,
  // which are errors.
  EXPECT_TRUE(json_of(cmd.run("managed_get_type", {{"service", "msk"}, {"name", "x"}})).is_null());

  // An explicit null is refused even for query and currentGenerationOnly, which may be left out,
  // and the text "2" is not turned into a number.
  const std::pair<Json, const char*> refused[] = {
      {Json::object(), "managed_search_types"},
      {{{"filters", {{"service", nullptr}}}}, "managed_search_types"},
      {{{"filters", {{"query", nullptr}}}}, "managed_search_types"},
      {{{"filters", {{"currentGenerationOnly", nullptr}}}}, "managed_search_types"},
      {{{"filters", {{"minVcpus", "2"}}}}, "managed_search_types"},
      {{{"filters", "x"}}, "managed_search_types"},
      {{{"service", "msk"}}, "managed_get_type"},
      {{{"service", 1}, {"name", "x"}}, "managed_get_type"},
  };
  for (const auto& [args, command] : refused) {
    auto r = cmd.run(command, args);
    ASSERT_FALSE(r) << args.dump();
    EXPECT_TRUE(r.error().starts_with("invalid args `")) << r.error();
  }
  auto typed = cmd.run("managed_search_types", {{"filters", true}});
  EXPECT_NE(typed.error().find("struct ManagedSearchFilters"), std::string::npos) << typed.error();
}

}  // namespace
}  // namespace nebrix
