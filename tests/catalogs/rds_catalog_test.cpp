// The RDS class catalogue: class parsing and the EC2 hardware it borrows, search filters and
// order, detail and engine lists on a small fixture; broken snapshots; the four commands.
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "brookvault/ec2_catalog_service.hpp"
#include "brookvault/rds_catalog_service.hpp"
#include "brookvault/rds_commands.hpp"
#include "catalog_test_support.hpp"

namespace nebrix {
namespace {

namespace rds = rds_catalog_service;
namespace ec2 = ec2_catalog_service;
using catalog_test::gzip;
using catalog_test::json_of;

// Memory is given in MiB and read back in GiB: 16384 becomes 16.0. The rows share the same clock,
// network and EBS figures, so a test that needs a difference has to look at vCPUs, memory,
// architecture, manufacturer or generation.
Json ec2_type(const char* name, unsigned vcpus, unsigned mib, const char* arch) {
  return {{"InstanceType", name},
          {"CurrentGeneration", std::string(name) != "m5.large"},  // one previous-generation row
          {"VCpuInfo", {{"DefaultVCpus", vcpus}}},
          {"MemoryInfo", {{"SizeInMiB", mib}}},
          {"ProcessorInfo",
           {{"SupportedArchitectures", {arch}},
            {"Manufacturer", std::string(arch) == "arm64" ? "AWS" : "Intel"},
            {"SustainedClockSpeedInGhz", 3.1}}},
          {"NetworkInfo", {{"NetworkPerformance", "Up to 10 Gigabit"}}},
          {"EbsInfo", {{"EbsOptimizedInfo", {{"MaximumBandwidthInMbps", 4750}}}}},
          {"Regions", {"us-east-1"}}};
}

// The EC2 types behind the fixture's classes; x2g has none, as in AWS.
const ec2::Ec2Catalog& hardware() {
  // Built once and shared, because tests pass its address to class_row, search and detail, and
  // that pointer must stay valid throughout.
  static const ec2::Ec2Catalog c = [] {
    ec2::CatalogData data;
    data.meta.regions = {"us-east-1"};
    data.types = Json::array(
        {ec2_type("m5.large", 2, 8192, "x86_64"), ec2_type("m5.xlarge", 4, 16384, "x86_64"),
         ec2_type("m5.2xlarge", 8, 32768, "x86_64"), ec2_type("m6g.large", 2, 8192, "arm64"),
         ec2_type("r5.large", 2, 16384, "x86_64"), ec2_type("r5.xlarge", 4, 32768, "x86_64"),
         ec2_type("t4g.medium", 2, 4096, "arm64"), ec2_type("r7i.4xlarge", 16, 131072, "x86_64")});
    auto built = ec2::Ec2Catalog::from_data(std::move(data));
    EXPECT_TRUE(built) << (built ? "" : built.error());
    return std::move(*built);
  }();
  return c;
}

const rds::RdsCatalogData& fixture() {
  static const rds::RdsCatalogData c = [] {
    auto data =
        rds::decode_catalog(catalog_test::read_file(NEBRIX_CATALOG_FIXTURES "/rds_small.json.gz"));
    EXPECT_TRUE(data) << (data ? "" : data.error());
    return std::move(*data);
  }();
  return c;
}

// Values go in by position, so they must follow the field order of RdsClassRecord; swapping two of
// the neighbouring lists would change the meaning of a record. The single region is what gives
// regionCount 1 in the bare rows below.
rds::RdsClassRecord record(const char* name) {
  return {name, {"us-east-1"}, {"8.0"}, {"gp3"}, {"general-public-license"}, true, true};
}

std::vector<std::string> names(const rds::RdsSearchResult& r) {
  std::vector<std::string> out;
  for (const auto& row : r.items) {
    out.push_back(row.name);
  }
  return out;
}

TEST(RdsCatalog, ClassRowsBorrowEc2Hardware) {
  // A pointer and not a reference, because null is accepted in its place and means that there is
  // no EC2 catalogue.
  const auto* h = &hardware();
  auto plain = rds::class_row("mysql", record("db.r5.large"), h);
  EXPECT_EQ(plain.family, "r5");
  EXPECT_EQ(plain.category, "Memory optimized");
  // The db. prefix comes off to give the EC2 name, and the figures below are taken from that row:
  // 16384 MiB becomes 16.0 GiB and "Up to 10 Gigabit" becomes 10.0.
  EXPECT_EQ(plain.ec2Type, "r5.large");
  EXPECT_EQ(plain.variant, std::nullopt);
  EXPECT_EQ(plain.vcpus, 2u);
  EXPECT_EQ(plain.memoryGib, 16.0);
  EXPECT_EQ(plain.networkGbps, 10.0);
  EXPECT_EQ(plain.ebsMaxMbps, 4750.0);
  EXPECT_EQ(plain.manufacturer, "Intel");

  // An optimized-memory variant keeps the platform facts but none of the size figures.
  auto variant = rds::class_row("oracle-ee", record("db.r7i.4xlarge.tpc2.mem3x"), h);
  EXPECT_EQ(variant.family, "r7i");
  // Everything after the size is the variant, dots included: db.r7i.4xlarge.tpc2.mem3x splits into
  // r7i, 4xlarge and tpc2.mem3x.
  EXPECT_EQ(variant.variant, "tpc2.mem3x");
  EXPECT_EQ(variant.ec2Type, "r7i.4xlarge");
  EXPECT_EQ(variant.currentGeneration, true);
  EXPECT_EQ(variant.architectures, std::vector<std::string>{"x86_64"});
  EXPECT_EQ(variant.clockGhz, 3.1);
  // The plain r7i.4xlarge has 16 vCPUs and 131072 MiB, or 128 GiB. These must not be copied to the
  // variant, or it would pass size filters on figures that are not known to be its own.
  EXPECT_EQ(variant.vcpus, std::nullopt);
  EXPECT_EQ(variant.memoryGib, std::nullopt);
  EXPECT_EQ(variant.networkPerformance, std::nullopt);
  EXPECT_EQ(variant.networkGbps, std::nullopt);
  EXPECT_EQ(variant.ebsMaxMbps, std::nullopt);

  // Names that do not parse, classes without an EC2 twin, and no EC2 catalogue at all.
  const std::tuple<const char*, rds::Ec2, const char*, const char*> bare[] = {
      {"db.serverless", h, "serverless", "Serverless"},
      {"db.odd", h, "odd", "Serverless"},
      {"db.x2g.large", h, "x2g", "Memory optimized"},
      {"db.r5.large", nullptr, "r5", "Memory optimized"},
  };
  for (const auto& [name, catalog, family, category] : bare) {
    SCOPED_TRACE(name);
    auto row = rds::class_row("aurora-mysql", record(name), catalog);
    // With no size after the family, as in db.serverless and db.odd, the text after db. serves as
    // the family and the category falls back to Serverless. The class db.x2g.large still gets its
    // category without any hardware, because the name is enough for that.
    EXPECT_EQ(row.family, family);
    EXPECT_EQ(row.category, category);
    // The EC2 name is filled in only when its row was found, so even db.r5.large has none without
    // a catalogue.
    EXPECT_EQ(row.ec2Type, std::nullopt);
    // Unknown must stay empty and not become false, since the current-generation filter lets an
    // empty value pass and drops false.
    EXPECT_EQ(row.currentGeneration, std::nullopt);
    EXPECT_EQ(row.vcpus, std::nullopt);
    EXPECT_EQ(row.memoryGib, std::nullopt);
    EXPECT_EQ(row.manufacturer, std::nullopt);
    EXPECT_TRUE(row.architectures.empty());
    // The region count comes from the RDS record, so it is there even without hardware.
    EXPECT_EQ(row.regionCount, 1u);
  }
}

TEST(RdsCatalog, SearchFiltersAndOrder) {
  const auto& c = fixture();
  const auto* h = &hardware();
  auto f = [](Json j) {
    auto v = json_io::decode<rds::RdsSearchFilters>(j);
    EXPECT_TRUE(v) << (v ? "" : v.error());
    return *v;
  };
  using Names = std::vector<std::string>;
  // Families go by name, then sizes by hardware: the m5 classes have 2, 4 and 8 vCPUs. By name
  // alone db.m5.2xlarge would come first.
  const Names mysql_all = {"db.m5.large",  "db.m5.xlarge", "db.m5.2xlarge",
                           "db.m6g.large", "db.r5.large",  "db.x2g.large"};
  // Engine and category must match in case. Blank filters and an unknown region are ignored, but a
  // major version that no class offers gives nothing. A query works with or without db. in front.
  // A floor of 16 GiB keeps m5.xlarge and r5.large at exactly 16 and m5.2xlarge at 32, while x2g,
  // whose size is unknown, drops out. Even a floor of 0 vCPUs removes db.serverless for that
  // reason, so zero is not the same as no filter.
  const std::pair<Json, Names> cases[] = {
      {{{"engine", "mysql"}}, mysql_all},
      {{{"engine", "MySQL"}}, {}},
      {{{"engine", "nosuch"}}, {}},
      {{{"engine", "mysql"}, {"region", ""}}, mysql_all},
      {{{"engine", "mysql"}, {"region", "xx-nowhere-1"}}, mysql_all},
      {{{"engine", "mysql"}, {"category", ""}, {"architecture", ""}, {"majorVersion", ""}},
       mysql_all},
      {{{"engine", "mysql"}, {"majorVersion", "8.4"}}, mysql_all},
      {{{"engine", "mysql"}, {"majorVersion", "5.7"}}, {}},
      {{{"engine", "mysql"}, {"query", "r5.*"}}, {"db.r5.large"}},
      {{{"engine", "mysql"}, {"query", "db.r5.*"}}, {"db.r5.large"}},
      {{{"engine", "mysql"}, {"query", "r5.large"}}, {"db.r5.large"}},
      {{{"engine", "mysql"}, {"query", "m6g, x2g"}}, {"db.m6g.large", "db.x2g.large"}},
      {{{"engine", "mysql"}, {"architecture", "arm64"}}, {"db.m6g.large"}},
      {{{"engine", "mysql"}, {"category", "General purpose"}},
       {"db.m5.large", "db.m5.xlarge", "db.m5.2xlarge", "db.m6g.large"}},
      {{{"engine", "mysql"}, {"category", "general purpose"}}, {}},
      {{{"engine", "mysql"}, {"minVcpus", 4}}, {"db.m5.xlarge", "db.m5.2xlarge"}},
      {{{"engine", "mysql"}, {"minMemoryGib", 16}},
       {"db.m5.xlarge", "db.m5.2xlarge", "db.r5.large"}},
      // Unknown generation (no EC2 twin) passes; the one previous-generation row does not.
      {{{"engine", "mysql"}, {"currentGenerationOnly", true}},
       {"db.m5.xlarge", "db.m5.2xlarge", "db.m6g.large", "db.r5.large", "db.x2g.large"}},
      {{{"engine", "aurora-mysql"}, {"category", "Serverless"}}, {"db.serverless"}},
      {{{"engine", "aurora-mysql"}, {"minVcpus", 0}},
       {"db.r5.large", "db.r5.xlarge", "db.t4g.medium"}},
      // The optimized variant has no known size, so any vCPU floor drops it.
      {{{"engine", "oracle-ee"}, {"minVcpus", 1}}, {"db.r5.large", "db.r7i.4xlarge"}},
  };
  for (const auto& [filters, want] : cases) {
    SCOPED_TRACE(filters.dump());
    EXPECT_EQ(names(c.search(f(filters), h)), want);
  }
  // Aurora is orderable in us-east-1 by the snapshot; x2g regions come from the fallback list.
  auto in_region = c.search(f({{"engine", "mysql"}, {"region", "us-east-1"}}), h);
  EXPECT_EQ(in_region.total, in_region.items.size());
  // Needed beside the check above, which an empty result would also pass, as 0 equals 0.
  EXPECT_FALSE(in_region.items.empty());
  // Without the EC2 catalogue every size is unknown: one family falls back to name order.
  EXPECT_EQ(names(c.search(f({{"engine", "mysql"}, {"query", "m5"}}), nullptr)),
            (Names{"db.m5.2xlarge", "db.m5.large", "db.m5.xlarge"}));
}

TEST(RdsCatalog, DetailAndEngineSummaries) {
  const auto& c = fixture();
  const auto* h = &hardware();
  // Spaces, tabs and case are forgiven in the class name but not in the engine, as the
  // Aurora-MySQL lookup below shows.
  auto d = c.detail("aurora-mysql", "  DB.R5.LARGE \t", h);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->row.name, "db.r5.large");
  // The row carries a count and the detail the full list, and the two must agree.
  EXPECT_EQ(d->row.regionCount, d->regions.size());
  ASSERT_TRUE(d->ec2);
  EXPECT_EQ(d->ec2->row.name, "r5.large");
  EXPECT_FALSE(c.detail("Aurora-MySQL", "db.r5.large", h));
  EXPECT_FALSE(c.detail("aurora-mysql", "db.r5", h));
  auto serverless = c.detail("aurora-mysql", "db.serverless", h);
  // A class without an EC2 twin is still found; only the ec2 part is left empty. The same holds
  // below when no EC2 catalogue is given.
  ASSERT_TRUE(serverless);
  EXPECT_FALSE(serverless->ec2);
  auto no_ec2 = c.detail("aurora-mysql", "db.r5.large", nullptr);
  ASSERT_TRUE(no_ec2);
  EXPECT_FALSE(no_ec2->ec2);

  auto engines = c.engine_summaries();
  ASSERT_EQ(engines.size(), 3u);
  EXPECT_EQ(engines[0].engine, "aurora-mysql");
  EXPECT_EQ(engines[0].majorVersions, (std::vector<std::string>{"5.7", "8.0", "8.4"}));
  EXPECT_EQ(engines[0].classCount, c.engines[0].classes.size());

  // Versions merge across classes, numerically ordered and without repeats.
  rds::RdsCatalogData mixed;
  mixed.engines.push_back({"mariadb", {record("db.m5.large"), record("db.m5.xlarge")}});
  // Version 10.5 stands in both classes and must appear once. Comparing part by part puts 10.6
  // before 10.11, since 6 is less than 11; as text 10.11 would come first.
  mixed.engines[0].classes[0].majorVersions = {"11.4", "10.11", "10.5"};
  mixed.engines[0].classes[1].majorVersions = {"10.6", "11.8", "10.5"};
  EXPECT_EQ(mixed.engine_summaries()[0].majorVersions,
            (std::vector<std::string>{"10.5", "10.6", "10.11", "11.4", "11.8"}));
}

TEST(RdsCatalog, BrokenSnapshotsGiveTheirSentences) {
  const Json meta = {
      {"generatedAt", "t"}, {"source", "s"}, {"regions", Json::array()}, {"classCount", 99}};
  // The last case leaves regions out of a single class: a missing field deep in the document is
  // refused and not read as an empty list.
  const std::pair<std::string, std::string> cases[] = {
      {"plain text", "RDS catalog is not valid gzip: "},
      {gzip("\xff\xfe"), "RDS catalog is not valid gzip: stream did not contain valid UTF-8"},
      {gzip("{"), "RDS catalog is not valid JSON: "},
      {gzip("[1]"), "RDS catalog is not valid JSON: invalid type"},
      {gzip(Json{{"meta", meta}, {"engines", {5}}}.dump()),
       "RDS catalog is not valid JSON: invalid type: integer `5`, expected struct RdsEngineRecord"},
      {gzip(Json{{"meta", meta},
                 {"engines", {{{"engine", "x"}, {"classes", {{{"name", "db.a.b"}}}}}}}}
                .dump()),
       "RDS catalog is not valid JSON: missing field `regions`"},
  };
  for (const auto& [bytes, prefix] : cases) {
    auto r = rds::decode_catalog(bytes);
    ASSERT_FALSE(r) << prefix;
    EXPECT_TRUE(r.error().starts_with(prefix)) << r.error();
  }
  // An empty engine list is a valid snapshot, and the classCount of 99 beside it is not checked
  // against the content.
  auto stored = rds::decode_catalog(gzip(Json{{"meta", meta}, {"engines", Json::array()}}.dump()));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->meta.classCount, 99u);  // reported as stored
}

TEST(RdsCommands, EmbeddedCatalogueAndArgumentErrors) {
  catalog_test::Commands cmd(rds_commands::register_commands);
  auto info = json_of(cmd.run("rds_catalog_info", Json::object()));
  EXPECT_EQ(info["classCount"].get<std::uint64_t>() > 0, true);
  auto engines = json_of(cmd.run("rds_list_engines", Json::object()));
  ASSERT_FALSE(engines.empty());
  EXPECT_EQ(engines[0]["engine"], "aurora-mysql");

  auto found = json_of(cmd.run("rds_search_instance_classes",
                               {{"filters", {{"engine", "mysql"}, {"query", "m5.*"}}}}));
  // A lower bound is enough, because only the first three rows are read below and the embedded
  // data may match more.
  ASSERT_GE(found["items"].size(), 3u);
  EXPECT_EQ(found["items"][0]["name"], "db.m5.large");
  EXPECT_EQ(found["items"][0]["vcpus"], 2);  // from the embedded EC2 catalogue
  EXPECT_EQ(found["items"][1]["name"], "db.m5.xlarge");
  EXPECT_EQ(found["items"][2]["name"], "db.m5.2xlarge");
  auto x2g =
      json_of(cmd.run("rds_get_instance_class", {{"engine", "mysql"}, {"name", "db.x2g.large"}}));
  // The class must be found although it has no EC2 twin; both links to EC2 are then null.
  EXPECT_TRUE(x2g["row"]["ec2Type"].is_null());
  EXPECT_TRUE(x2g["ec2"].is_null());
  auto none = json_of(cmd.run("rds_get_instance_class", {{"engine", "mysql"}, {"name", "db.m5"}}));
  EXPECT_TRUE(none.is_null());

  // The vCPU floor must be a whole number that fits 32 bits without a sign: 4294967296 is one
  // above the largest, 4294967295, and -1 and 1.5 are refused too. The managed search differs here
  // and accepts 2.5.
  const std::pair<Json, const char*> refused[] = {
      {Json::object(), "rds_search_instance_classes"},
      {{{"filters", {{"engine", nullptr}}}}, "rds_search_instance_classes"},
      {{{"filters", {{"query", nullptr}}}}, "rds_search_instance_classes"},
      {{{"filters", {{"multiAzOnly", nullptr}}}}, "rds_search_instance_classes"},
      {{{"filters", {{"minVcpus", -1}}}}, "rds_search_instance_classes"},
      {{{"filters", {{"minVcpus", 1.5}}}}, "rds_search_instance_classes"},
      {{{"filters", {{"minVcpus", 4294967296LL}}}}, "rds_search_instance_classes"},
      {{{"filters", 5}}, "rds_search_instance_classes"},
      {{{"engine", "mysql"}}, "rds_get_instance_class"},
  };
  for (const auto& [args, command] : refused) {
    auto r = cmd.run(command, args);
    ASSERT_FALSE(r) << args.dump();
    EXPECT_TRUE(r.error().starts_with("invalid args `")) << r.error();
  }
  auto typed = cmd.run("rds_search_instance_classes", {{"filters", 5}});
  EXPECT_NE(typed.error().find("struct RdsSearchFilters"), std::string::npos) << typed.error();
}

}  // namespace
}  // namespace nebrix
