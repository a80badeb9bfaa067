// Parquet objects in moto's S3 read through presigned links, as the S3 preview hands them over.
#include <cstdio>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "coded_file.hpp"
#include "parquet_harness.hpp"
#include "peers/moto.hpp"

namespace nebrix::parquet_test {
namespace {

TEST(ParquetMoto, APresignedLinkReadsByRangesAndItsSignatureStaysOutOfErrors) {
  if (!test_peers::moto_available()) {
    GTEST_SKIP() << "python3 cannot import moto";
  }
  auto moto = test_peers::MotoServer::start();
  ASSERT_NE(moto, nullptr) << "moto did not start";
  Harness h;
  auto p = sample(h.dir(), "trips.parquet", 5000, 2048);
  // botocore signs the links, as the preview's link would be signed.
  const std::string url =
      boto(h.dir(), moto->endpoint(),
           "s3.create_bucket(Bucket='pq-files')\n"
           "s3.upload_file('" +
               p.string() +
               "', 'pq-files', 'data/trips.parquet')\n"
               "print(s3.generate_presigned_url('get_object', Params={'Bucket': 'pq-files', 'Key': "
               "'data/trips.parquet'}, ExpiresIn=21600))");
  ASSERT_TRUE(url.starts_with("http://127.0.0.1")) << url;
  Json info = h.open_url(url);
  ASSERT_TRUE(info.is_object());
  EXPECT_EQ(info["name"], "trips.parquet");
  // The link's query is a bearer credential: the page is told the address without it (Issue64).
  EXPECT_EQ(info["sourceLabel"], url.substr(0, url.find('?')));
  EXPECT_EQ(info.dump().find("Signature"), std::string::npos);
  EXPECT_EQ(info["numRows"], 5000);
  const std::string id = info["id"];
  const std::string local = h.open_local(p)["id"];
  auto window = [&](const std::string& which) {
    return h.ok("parquet_read_window",
                {{"id", which}, {"start", 4000}, {"limit", 50}, {"columns", Json::array()}});
  };
  Json remote = window(id);
  EXPECT_EQ(remote["columns"], window(local)["columns"]);
  EXPECT_GT(remote["bytesDownloaded"].get<std::uint64_t>(), 0U);
  EXPECT_EQ(window(id)["bytesDownloaded"], 0);

  const std::string missing =
      boto(h.dir(), moto->endpoint(),
           "print(s3.generate_presigned_url('get_object', Params={'Bucket': 'pq-files', 'Key': "
           "'nope.parquet'}, ExpiresIn=21600))");
  auto refused = h.call("parquet_open", {{"source", {{"kind", "url"}, {"url", missing}}}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "Cannot read " + moto->endpoint() + "/pq-files/nope.parquet: HTTP 404 Not Found");
  EXPECT_EQ(refused.error().find("Signature"), std::string::npos);
}

// A remote file answers a filter as the same file on disk: case folded as DuckDB's ILIKE, on
// dictionary and PLAIN pages, and coded pages a filter passes over refused when they do not add
// up (these are fetched now, where the filter used to jump past them).
TEST(ParquetMoto, ARemoteFileFoldsCaseAndRefusesBadIndicesAsOnDisk_Issue47) {
  if (!test_peers::moto_available()) {
    GTEST_SKIP() << "python3 cannot import moto";
  }
  auto moto = test_peers::MotoServer::start();
  ASSERT_NE(moto, nullptr) << "moto did not start";
  Harness h;
  const auto names = h.dir().path() / "names.parquet";
  duck(h.dir(),
       "COPY (SELECT n AS name, n || ' #' || i AS plain FROM (SELECT i, ['Łódź', 'łódź', "
       "'ŃŻ', 'ÿ', 'Žižka', 'žižka', 'Ľubica', 'ľubica'][i % 8 + 1] AS n FROM "
       "range(800) r(i))) TO '" +
           names.string() + "' (FORMAT PARQUET)");
  // 100 values stated, 10 held: every read refuses it, DuckDB too.
  const auto cut = h.dir().write("cut.parquet", coded::coded_file(std::string("\x02\x14\x01", 3)));
  const std::string urls = boto(h.dir(), moto->endpoint(),
                                "s3.create_bucket(Bucket='pq-fold')\n"
                                "for name in ['names.parquet', 'cut.parquet']:\n"
                                "    s3.upload_file('" +
                                    h.dir().path().string() +
                                    "/' + name, 'pq-fold', name)\n"
                                    "    print(s3.generate_presigned_url('get_object', "
                                    "Params={'Bucket': 'pq-fold', 'Key': name}, ExpiresIn=21600))");
  const auto split = urls.find('\n');
  ASSERT_NE(split, std::string::npos) << urls;
  const std::string names_url = urls.substr(0, split);
  const std::string cut_url = urls.substr(split + 1);
  ASSERT_TRUE(cut_url.starts_with("http://127.0.0.1")) << urls;

  auto filter = [&](const std::string& id, const Json& predicate) {
    Json done =
        h.run("parquet_filter_start", {{"id", id}, {"spec", {{"predicates", {predicate}}}}});
    return done["type"] == "done" ? done["matches"].dump() : done.value("message", done.dump());
  };
  const std::string remote = h.open_url(names_url).value("id", "");
  const std::string local = h.open_local(names).value("id", "");
  ASSERT_FALSE(remote.empty());
  for (const char* search : {"ŁÓDŹ", "ł", "Ń", "Ÿ", "ŽIŽKA", "ľ"}) {
    for (int column : {0, 1}) {
      SCOPED_TRACE(std::string(search) + (column == 0 ? " on dictionary pages" : " on PLAIN"));
      const Json predicate = {{"kind", "text"},
                              {"column", column},
                              {"op", "contains"},
                              {"value", search},
                              {"caseSensitive", false}};
      auto want =
          duck(h.dir(), "SELECT count(*)::INTEGER AS n FROM '" + names.string() + "' WHERE " +
                            (column == 0 ? "name" : "plain") + " ILIKE '%" + search + "%'");
      ASSERT_EQ(want.size(), 1U);
      EXPECT_EQ(filter(remote, predicate), want[0]["n"].dump());
      EXPECT_EQ(filter(local, predicate), want[0]["n"].dump());
    }
  }

  const std::string bad = h.open_url(cut_url).value("id", "");
  ASSERT_FALSE(bad.empty());
  // No entry is 20, so the filter passes the page over, and must still refuse it.
  const std::string refused =
      filter(bad, {{"kind", "compare"}, {"column", 0}, {"op", "eq"}, {"value", "20"}});
  EXPECT_TRUE(refused.ends_with("RLE data ends before its values")) << refused;
}

}  // namespace
}  // namespace nebrix::parquet_test
