// A Parquet file read by URL whose object is replaced at its source (moto's S3, which names each
// version by its ETag): every read path refuses with one sentence, never a mix of two versions.
#include <cstdio>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "parquet_harness.hpp"
#include "peers/moto.hpp"

namespace nebrix::parquet_test {
namespace {

const std::string changed_at_source =
    "The file changed at its source since it was opened, so it must be opened again.";

// A command's answer: its error, the message that ended its channel, or "ok".
std::string answer(Harness& h, std::string_view name, Json args) {
  auto [ref, channel] = h.channel();
  args["onEvent"] = ref;
  auto r = h.call(name, args);
  if (!r) {
    return r.error();
  }
  auto m = h.messages(channel);
  if (!m.empty() && m.back().value("type", "") == "failed") {
    return m.back().value("message", "");
  }
  return "ok";
}

TEST(ParquetSourceChanged, AFileReplacedAtItsSourceIsRefusedOnEveryReadPath_Issue51) {
  if (!test_peers::moto_available()) {
    GTEST_SKIP() << "python3 cannot import moto";
  }
  auto moto = test_peers::MotoServer::start();
  ASSERT_NE(moto, nullptr) << "moto did not start";
  Harness h;
  const auto first = sample(h.dir(), "first.parquet", 5000, 2048);
  // Another file of another layout, put at the same key as the other writer's rename would.
  const auto second = sample(h.dir(), "second.parquet", 5000, 1000, "SNAPPY");
  auto put = [&](const std::filesystem::path& file) {
    return boto(h.dir(), moto->endpoint(),
                "try:\n    s3.create_bucket(Bucket='pq-swap')\nexcept Exception:\n    pass\n"
                "s3.upload_file('" +
                    file.string() +
                    "', 'pq-swap', 'data.parquet')\n"
                    "print(s3.generate_presigned_url('get_object', Params={'Bucket': "
                    "'pq-swap', 'Key': 'data.parquet'}, ExpiresIn=21600))");
  };
  const auto out = (h.dir().path() / "out.csv").string();
  struct Path {
    const char* what;
    std::string_view command;
    Json args;
  };
  const Path paths[] = {
      {"window at 0 (cached)",
       "parquet_read_window",
       {{"start", 0}, {"limit", 50}, {"columns", Json::array()}}},
      {"window at 2040",
       "parquet_read_window",
       {{"start", 2040}, {"limit", 50}, {"columns", Json::array()}}},
      {"window at 4990",
       "parquet_read_window",
       {{"start", 4990}, {"limit", 3}, {"columns", Json::array()}}},
      {"cell 4000", "parquet_get_cell", {{"row", 4000}, {"column", 1}}},
      {"filter",
       "parquet_filter_start",
       {{"spec",
         {{"predicates",
           {{{"kind", "compare"}, {"column", 0}, {"op", "gte"}, {"value", "10"}}}}}}}},
      {"export", "parquet_export", {{"options", {{"format", "csv"}, {"path", out}}}}},
  };
  for (const auto& p : paths) {
    SCOPED_TRACE(p.what);
    const std::string url = put(first);
    ASSERT_TRUE(url.starts_with("http://127.0.0.1")) << url;
    const std::string id = h.open_url(url)["id"];
    Json warm = {{"id", id}, {"start", 0}, {"limit", 50}, {"columns", Json::array()}};
    h.ok("parquet_read_window", warm);
    ASSERT_TRUE(put(second).starts_with("http://127.0.0.1"));
    Json args = p.args;
    args["id"] = id;
    EXPECT_EQ(answer(h, p.command, args), changed_at_source);
    EXPECT_FALSE(std::filesystem::exists(out));
    // Once seen, every later read says the same.
    EXPECT_EQ(h.err("parquet_read_window", warm), changed_at_source);
    h.ok("parquet_close", {{"id", id}});
  }
  // Opened again, the new file reads as itself.
  const std::string id = h.open_url(put(second))["id"];
  EXPECT_EQ(
      answer(h, "parquet_export", {{"id", id}, {"options", {{"format", "csv"}, {"path", out}}}}),
      "ok");
  EXPECT_EQ(duck(h.dir(), "SELECT count(*)::INTEGER AS n FROM read_csv('" + out + "')"),
            Json::parse(R"([{"n":5000}])"));
}

}  // namespace
}  // namespace nebrix::parquet_test
