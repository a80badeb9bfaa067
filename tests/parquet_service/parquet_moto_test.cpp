// Parquet objects in moto's S3 read through presigned links, as the S3 preview hands them over.
#include <cstdio>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "parquet_harness.hpp"
#include "peers/moto.hpp"

namespace nebrix::parquet_test {
namespace {

// Runs a boto3 script against `endpoint` with an `s3` client ready; answers its output.
std::string boto(const TempDir& dir, const std::string& endpoint, const std::string& body) {
  auto script = dir.write("script.py",
                          "import boto3\n"
                          "s3 = boto3.client('s3', endpoint_url='" +
                              endpoint +
                              "', region_name='us-east-1', aws_access_key_id='testing', "
                              "aws_secret_access_key='testing-secret')\n" +
                              body + "\n");
  std::string out;
  if (FILE* p = ::popen(("python3 " + script.string() + " 2>&1").c_str(), "r")) {
    char buf[4096];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) {
      out.append(buf, n);
    }
    ::pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) {
    out.pop_back();
  }
  return out;
}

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

}  // namespace
}  // namespace nebrix::parquet_test
