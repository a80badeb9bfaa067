// The catalogue query language, name order and categories; the EC2 snapshot's rows, order,
// search and detail on a small fixture; broken snapshots; the embedded snapshot against moto.
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "app_state.hpp"
#include "brookvault/ec2_catalog_service.hpp"
#include "peers/moto.hpp"
#include "platform/aws/xml.hpp"

namespace nebrix {
namespace {

namespace cat = ec2_catalog_service;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string gzip(const std::string& text) {
  z_stream z{};
  deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + 15, 8, Z_DEFAULT_STRATEGY);
  std::string out(compressBound(static_cast<uLong>(text.size())) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

const cat::Ec2Catalog& fixture() {
  static const cat::Ec2Catalog c = [] {
    auto data = cat::decode_catalog(read_file(NEBRIX_CATALOG_FIXTURES "/ec2_small.json.gz"));
    EXPECT_TRUE(data) << (data ? "" : data.error());
    auto built = cat::Ec2Catalog::from_data(std::move(*data));
    EXPECT_TRUE(built) << (built ? "" : built.error());
    return std::move(*built);
  }();
  return c;
}

std::vector<std::string> names(const cat::Ec2SearchResult& r) {
  std::vector<std::string> out;
  for (const auto& row : r.items) {
    out.push_back(row.name);
  }
  return out;
}

TEST(CatalogQuery, WordsAlternativesAndGlobs) {
  const std::tuple<const char*, std::vector<std::string>, bool> cases[] = {
      {"", {"m5.large"}, true},
      {" , ,", {"m5.large"}, true},
      {"m5 large", {"m5.large"}, true},
      {"m5 large", {"m5", "x.large"}, true},
      {"m5,c5", {"c5.xlarge"}, true},
      {"M5.*", {"m5.large"}, true},
      {"M5.*", {"m5.metal"}, true},
      {"M5.*", {"m5a.large"}, false},
      {"*.metal", {"c7g.metal"}, true},
      {"m?.large", {"m5.large"}, true},
      {"m?.large", {"m5a.large"}, false},
      {"5.l", {"c5.large"}, true},
      {"5.l*", {"m5.large"}, false},
      {"nvme", {"1 x 75 GB NVMe SSD"}, true},
      {"m5", {}, false},
      {"a\u00a0b", {"xa", "bx"}, true},  // a no-break space separates words too
  };
  for (const auto& [query, texts, want] : cases) {
    SCOPED_TRACE(query);
    EXPECT_EQ(cat::query_matches(texts, cat::parse_query(query)), want);
  }
}

TEST(CatalogQuery, NaturalOrderAndCategories) {
  const std::tuple<const char*, const char*, int> order[] = {{"m5.2xlarge", "m5.12xlarge", -1},
                                                             {"m5.24xlarge", "m5.large", -1},
                                                             {"10", "9", 1},
                                                             {"A", "a", -1},
                                                             {"a01", "a1", 0},
                                                             {"x", "x1", -1},
                                                             {"n99999999999999999999", "n1", -1}};
  for (const auto& [a, b, want] : order) {
    SCOPED_TRACE(std::string(a) + " " + b);
    int got = cat::natural_cmp(a, b);
    EXPECT_EQ((got > 0) - (got < 0), want);
  }
  const std::pair<const char*, const char*> categories[] = {{"U-6TB1", "Memory optimized"},
                                                            {"u7i-12tb", "Memory optimized"},
                                                            {"hpc7a", "HPC optimized"},
                                                            {"h1", "Storage optimized"},
                                                            {"d3", "Storage optimized"},
                                                            {"i4i", "Storage optimized"},
                                                            {"im4gn", "Storage optimized"},
                                                            {"is4gen", "Storage optimized"},
                                                            {"trn1", "Accelerated computing"},
                                                            {"dl2q", "Accelerated computing"},
                                                            {"vt1", "Accelerated computing"},
                                                            {"inf2", "Accelerated computing"},
                                                            {"t4g", "General purpose"},
                                                            {"mac2", "General purpose"},
                                                            {"", "Other"},
                                                            {"b1", "Other"},
                                                            {"u8", "Other"}};
  for (const auto& [family, want] : categories) {
    EXPECT_EQ(cat::category_of(family), want) << family;
  }
}

TEST(Ec2Catalog, RowsCarryDerivedStorageNetworkAndAccelerators) {
  const auto& c = fixture();
  auto row = [&](const char* name) {
    auto d = c.detail(name);
    EXPECT_TRUE(d) << name;
    return d ? d->row : cat::InstanceTypeRow{};
  };
  EXPECT_EQ(row("a1.2xlarge").storage, "EBS only");
  EXPECT_EQ(row("a1.2xlarge").storageGb, std::nullopt);
  EXPECT_EQ(row("m5d.large").storage, "1 x 75 GB NVMe SSD");
  EXPECT_EQ(row("d3.xlarge").storage, "3 x 1980 GB NVMe HDD");
  EXPECT_EQ(row("h1.2xlarge").storage, "1 x 2000 GB HDD");
  EXPECT_EQ(row("p4d.24xlarge").accelerators, "8 x NVIDIA A100");
  EXPECT_EQ(row("p4d.24xlarge").gpuCount, 8u);
  EXPECT_EQ(row("inf2.xlarge").accelerators, "1 x AWS Inferentia2, 1 x AWS Inferentia2");
  EXPECT_EQ(row("inf2.xlarge").gpuCount, 0u);
  EXPECT_EQ(row("vt1.3xlarge").accelerators, "1 x Xilinx U30");
  EXPECT_EQ(row("vt1.3xlarge").networkGbps, 3.13);
  EXPECT_EQ(row("t2.nano").networkGbps, 0.51);
  EXPECT_EQ(row("m5.large").memoryGib, 8);
  EXPECT_EQ(row("t2.nano").memoryGib, 0.5);
  EXPECT_EQ(row("m5.large").category, "General purpose");
  EXPECT_GT(row("m5.large").regionCount, 0u);

  // Every key of a row, in order, nulls kept.
  auto j = json_io::encode(row("a1.2xlarge"));
  EXPECT_EQ(j.begin().key(), "name");
  EXPECT_EQ((--j.end()).key(), "regionCount");
  EXPECT_TRUE(j["storageGb"].is_null());
}

TEST(Ec2Catalog, NetworkTextWithoutCards) {
  const std::pair<const char*, std::optional<double>> cases[] = {
      {"Up to 10 Gigabit", 10}, {"100 Megabit", 0.1}, {"Moderate", std::nullopt}};
  for (const auto& [text, want] : cases) {
    Json record = {{"InstanceType", "x1.large"},
                   {"VCpuInfo", {{"DefaultVCpus", 2}}},
                   {"MemoryInfo", {{"SizeInMiB", 15616}}},
                   {"NetworkInfo", {{"NetworkPerformance", text}}}};
    cat::CatalogData data;
    data.types = Json::array({record});
    auto c = cat::Ec2Catalog::from_data(std::move(data));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->entries()[0].row.networkGbps, want) << text;
    EXPECT_EQ(c->entries()[0].row.memoryGib, 15.25);
  }
}

TEST(Ec2Catalog, OrderSearchFamiliesAndDetail) {
  const auto& c = fixture();
  cat::Ec2SearchFilters f;
  f.family = "m5";
  EXPECT_EQ(names(c.search(f)),
            (std::vector<std::string>{"m5.large", "m5.xlarge", "m5.2xlarge", "m5.12xlarge",
                                      "m5.24xlarge", "m5.metal"}));
  cat::Ec2SearchFilters all;
  auto everything = c.search(all);
  EXPECT_EQ(everything.total, everything.items.size());
  cat::Ec2SearchFilters unknown;
  unknown.region = "xx-nowhere-1";
  EXPECT_EQ(c.search(unknown).total, everything.total);
  cat::Ec2SearchFilters lower;
  lower.category = "memory optimized";
  EXPECT_EQ(c.search(lower).total, 0u);
  cat::Ec2SearchFilters half;
  half.minMemoryGib = 0.5;
  half.query = "t2.nano";
  EXPECT_EQ(names(c.search(half)), std::vector<std::string>{"t2.nano"});
  cat::Ec2SearchFilters accelerated;
  accelerated.acceleratedOnly = true;
  for (const auto& r : c.search(accelerated).items) {
    EXPECT_TRUE(r.accelerators) << r.name;
  }

  std::vector<std::string> families;
  for (const auto& s : c.families()) {
    families.push_back(s.family);
    if (s.family == "m5") {
      EXPECT_EQ(s.count, 6u);
    }
  }
  auto pos = [&](const std::string& family) {
    return std::find(families.begin(), families.end(), family) - families.begin();
  };
  EXPECT_LT(pos("c7g"), pos("c7gd"));
  EXPECT_LT(pos("c7gd"), pos("c7gn"));
  EXPECT_LT(pos("c7gn"), pos("c7i"));
  EXPECT_LT(pos("m5"), pos("m5a"));

  auto d = c.detail("  M5.Large ");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->row.name, "m5.large");
  EXPECT_EQ(d->raw["InstanceType"], "m5.large");
  EXPECT_FALSE(c.detail("m5"));
}

TEST(Ec2Catalog, BrokenSnapshotsGiveTheirSentences) {
  EXPECT_EQ(
      cat::decode_catalog("not gzip at all").error().rfind("EC2 catalog is not valid gzip: ", 0),
      0u);
  EXPECT_EQ(
      cat::decode_catalog(gzip("{\"meta\":")).error().rfind("EC2 catalog is not valid JSON: ", 0),
      0u);
  EXPECT_EQ(cat::decode_catalog(gzip("\xff\xfe")).error(),
            "EC2 catalog is not valid gzip: stream did not contain valid UTF-8");
  const std::pair<Json, const char*> records[] = {
      {Json{{"VCpuInfo", {{"DefaultVCpus", 2}}}}, "EC2 catalog record without InstanceType"},
      {Json{{"InstanceType", "z9.big"}, {"VCpuInfo", {{"DefaultVCpus", 4294967296ULL}}}},
       "z9.big: no DefaultVCpus"},
      {Json{{"InstanceType", "z9.big"}, {"VCpuInfo", {{"DefaultVCpus", 2}}}},
       "z9.big: no MemoryInfo.SizeInMiB"},
  };
  for (const auto& [record, want] : records) {
    cat::CatalogData data;
    data.types = Json::array({record});
    auto c = cat::Ec2Catalog::from_data(std::move(data));
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error(), want);
  }
}

TEST(Ec2Catalog, EmbeddedSnapshotDecodesAndMatchesMoto) {
  const auto& built = cat::catalog();
  ASSERT_TRUE(built) << built.error();
  EXPECT_EQ(built->entries().size(), built->meta().typeCount);
  EXPECT_EQ(built->meta().source, "ec2:DescribeInstanceTypes");
  if (!test_peers::moto_available()) {
    GTEST_SKIP() << "moto is not available";
  }
  auto moto = test_peers::MotoServer::start();
  ASSERT_TRUE(moto);
  aws::Client ec2(moto->config({"AKIDCATALOG", "catalog-secret", std::nullopt}),
                  aws::services::ec2);
  for (const char* name : {"m5.large", "p4d.24xlarge", "inf2.xlarge", "t2.nano", "d3.xlarge"}) {
    SCOPED_TRACE(name);
    aws::QueryParams p;
    p.set("InstanceType.1", name);
    auto doc = ec2.query("DescribeInstanceTypes", "2016-11-15", p);
    ASSERT_TRUE(doc) << aws::sdk_err(doc.error());
    auto item = aws::xml::find_first(*doc, "instanceTypeSet").child("item");
    auto d = built->detail(name);
    ASSERT_TRUE(d);
    EXPECT_EQ(aws::xml::text_or_empty(item, "vCpuInfo/defaultVCpus"),
              std::to_string(d->raw["VCpuInfo"]["DefaultVCpus"].get<int>()));
    EXPECT_EQ(aws::xml::text_or_empty(item, "memoryInfo/sizeInMiB"),
              std::to_string(d->raw["MemoryInfo"]["SizeInMiB"].get<int>()));
    EXPECT_EQ(aws::xml::text_or_empty(item, "instanceType"), d->raw["InstanceType"]);
  }
}

}  // namespace
}  // namespace nebrix
