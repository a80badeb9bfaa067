// Remote files: probe, preview download, prefetch, resume and status, against the loopback
// HTTP fixture (ranges, ETags, ignored ranges, stalls, bodies cut short, changed objects).
#include "brookvault/csv_remote.hpp"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>
#include <stdlib.h>

#include "brookvault/remote_http.hpp"
#include "csv_harness.hpp"
#include "peers/http_fixture.hpp"
#include "peers/range_fixture.hpp"
#include "peers/scoped_value.hpp"

using nebrix::Json;
using nebrix::csv_test::Harness;
using nebrix::test_peers::HttpFixture;
using nebrix::test_peers::RecordedRequest;
using nebrix::test_peers::Route;
using nebrix::test_peers::ScopedValue;
namespace cr = nebrix::csv_remote;

namespace {

// Stream downloads go to the test's own cache folder.
class CsvRemote : public ::testing::Test {
 protected:
  void SetUp() override {
    old_cache_ = getenv("XDG_CACHE_HOME") ? getenv("XDG_CACHE_HOME") : "";
    ::setenv("XDG_CACHE_HOME", h.dir().path().c_str(), 1);
  }
  void TearDown() override {
    cr::limits() = cr::Limits{};
    nebrix::remote_http::rate_floor() = {};
    if (old_cache_.empty()) {
      ::unsetenv("XDG_CACHE_HOME");
    } else {
      ::setenv("XDG_CACHE_HOME", old_cache_.c_str(), 1);
    }
  }
  Json open_url(const std::string& url) {
    return h.ok("csv_open", {{"source", {{"kind", "url"}, {"url", url}}}});
  }
  // The stall limit, cut to 5 s only around a call that meets a stalled peer. The peer sends
  // healthy bytes before it stalls, so the cut must leave room for a busy machine's pauses.
  static ScopedValue<std::chrono::milliseconds> short_stall() {
    return {cr::limits().stall, std::chrono::milliseconds(5000)};
  }
  std::string open_err(const std::string& url) {
    return h.err("csv_open", {{"source", {{"kind", "url"}, {"url", url}}}});
  }

  Harness h;
  HttpFixture server;
  std::string old_cache_;
};

// About `bytes` of CSV with a header, quoted line breaks and doubled quotes; gives the rows.
std::string big_csv(std::size_t bytes, std::size_t* rows) {
  std::string out = "id,text,n\n";
  std::size_t i = 0;
  while (out.size() < bytes) {
    out += std::to_string(i) + ",\"line " + std::to_string(i % 97) + "\nnext \"\"q\"\"\"," +
           std::to_string(i * 7) + "\n";
    ++i;
  }
  *rows = i;
  return out;
}

}  // namespace

TEST_F(CsvRemote, SmallFileOpensWhole) {
  server.set_body("/exports/data.csv", "a,b\n1,2\n3,4\n");
  auto info = open_url(server.url("/exports/data.csv?X-Amz-Signature=secret"));
  EXPECT_EQ(info["name"], "data.csv");
  // The link's query is a bearer credential: the page is told the address without it (Issue64).
  EXPECT_EQ(info["sourceLabel"], server.url("/exports/data.csv"));
  EXPECT_EQ(info.dump().find("secret"), std::string::npos);
  EXPECT_EQ(info["readOnly"], true);
  EXPECT_EQ(info["preview"], false);
  EXPECT_EQ(info["remoteTotalBytes"], 12);
  EXPECT_EQ(info["fileSize"], 12);
  EXPECT_EQ(info["numRows"], 2);
  EXPECT_EQ(info["rangeIgnored"], false);
  EXPECT_EQ(h.err("csv_set_cell", {{"id", info["id"]}, {"row", 0}, {"column", 0}, {"value", "x"}}),
            "This file is read-only. Save a local copy before editing it.");
  // Nothing to fetch for a complete file.
  EXPECT_EQ(h.ok("csv_prefetch", {{"id", info["id"]}}), nullptr);
  // Reopening reuses the complete download: no GET of the body.
  auto before = server.requests().size();
  auto again = open_url(server.url("/exports/data.csv?X-Amz-Signature=secret"));
  EXPECT_EQ(again["preview"], false);
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), before + 1);
  EXPECT_EQ(reqs.back().method, "HEAD");
}

TEST_F(CsvRemote, PreviewThenPrefetchCompletesTheFile) {
  std::size_t rows = 0;
  std::string body = big_csv(12u << 20, &rows);
  server.set_body("/big.csv", body);
  auto info = open_url(server.url("/big.csv"));
  auto id = info["id"];
  EXPECT_EQ(info["preview"], true);
  EXPECT_EQ(info["rangeIgnored"], false);
  EXPECT_LE(info["fileSize"].get<std::uint64_t>(), 8388608u);
  // The preview ends at a whole record.
  auto stream = cr::temp_path(server.url("/big.csv"));
  auto head = nebrix::csv_test::slurp(stream);
  EXPECT_EQ(head.size(), info["fileSize"].get<std::size_t>());
  EXPECT_EQ(body.substr(0, head.size()), head);
  EXPECT_EQ(head.back(), '\n');
  EXPECT_EQ(h.ok("csv_get_cell", {{"id", id}, {"row", 5}, {"column", 1}}), "line 5\nnext \"q\"");

  EXPECT_EQ(h.ok("csv_prefetch", {{"id", id}}), nullptr);
  auto status = h.ok("csv_prefetch_status", {{"id", id}});
  EXPECT_EQ(status["error"], nullptr);
  EXPECT_EQ(status["running"], false);
  EXPECT_EQ(status["preview"], false);
  EXPECT_EQ(status["indexCached"], true);
  EXPECT_EQ(status["bytesFetched"], body.size());
  EXPECT_EQ(status["numRows"], rows);
  EXPECT_EQ(nebrix::csv_test::slurp(stream), body);
  auto last = h.ok("csv_get_row", {{"id", id}, {"row", rows - 1}});
  EXPECT_EQ(last[0], std::to_string(rows - 1));
  // The range request carried the tag of the bytes it extends.
  auto reqs = server.requests();
  EXPECT_EQ(reqs.back().header("range"), "bytes=" + std::to_string(head.size()) + "-");
  EXPECT_EQ(reqs.back().header("if-match"), HttpFixture::etag_of(body));
}

TEST_F(CsvRemote, IgnoredRangesAndChangedObjects) {
  std::size_t rows = 0;
  std::string body = big_csv(9u << 20, &rows);
  server.route("/ign.csv", Route{.body = body, .ignore_ranges = true});
  auto info = open_url(server.url("/ign.csv"));
  EXPECT_EQ(info["rangeIgnored"], true);
  EXPECT_EQ(info["preview"], true);
  h.ok("csv_prefetch", {{"id", info["id"]}});
  auto status = h.ok("csv_prefetch_status", {{"id", info["id"]}});
  EXPECT_EQ(status["error"],
            "This host ignores range requests, so the rest of the file cannot be read "
            "incrementally.");
  EXPECT_EQ(status["preview"], true);
  // The preview copy is not reused from such a host: a fresh one says again that ranges are
  // ignored, so the page does not offer a read that must fail.
  auto again = open_url(server.url("/ign.csv"));
  EXPECT_EQ(again["rangeIgnored"], true);
  EXPECT_EQ(again["preview"], true);

  server.set_body("/chg.csv", body);
  auto first = open_url(server.url("/chg.csv"));
  EXPECT_EQ(first["remoteChanged"], false);
  std::string changed = body;
  changed[20] = 'Z';
  server.set_body("/chg.csv", changed);
  // Another version's bytes are refused, not appended.
  h.ok("csv_prefetch", {{"id", first["id"]}});
  auto refused = h.ok("csv_prefetch_status", {{"id", first["id"]}});
  EXPECT_EQ(refused["error"],
            "The file changed on the server since this copy was downloaded. Discard the "
            "downloaded copy and open the file again.");
  EXPECT_EQ(refused["bytesFetched"], first["fileSize"]);
  auto reopened = open_url(server.url("/chg.csv"));
  EXPECT_EQ(reopened["remoteChanged"], true);
  EXPECT_EQ(h.ok("csv_reset_cache", {{"id", reopened["id"]}}), nullptr);
  EXPECT_FALSE(std::filesystem::exists(cr::temp_path(server.url("/chg.csv"))));
}

TEST_F(CsvRemote, StallsAndBodiesCutShort) {
  std::size_t rows = 0;
  std::string body = big_csv(14u << 20, &rows);
  server.route("/stall.csv", Route{.body = body, .stall_after = 1000});
  {
    auto stall = short_stall();
    EXPECT_EQ(open_err(server.url("/stall.csv")),
              "The connection stalled — nothing arrived for 5 seconds.");
  }

  // A preview cut short fails clearly and leaves no stream download behind.
  for (bool chunked : {false, true}) {
    SCOPED_TRACE(chunked);
    std::string path = chunked ? "/cut-chunked.csv" : "/cut.csv";
    server.route(path, Route{.body = body, .close_after = 100000, .chunked = chunked});
    auto err = open_err(server.url(path));
    EXPECT_TRUE(err.starts_with("Network error: ") || err.starts_with("The download ended early"))
        << err;
    EXPECT_FALSE(std::filesystem::exists(cr::temp_path(server.url(path))));
  }

  // The preview arrives; the rest stalls, then is cut short.
  std::atomic<int> mode{0};  // 0 stall, 1 cut short, 2 whole
  server.route("/part.csv", Route{.handler = [&](const RecordedRequest& req) {
                 Route r{.body = body};
                 auto range = req.header("range");
                 if (req.method == "GET" && range && !range->starts_with("bytes=0-")) {
                   if (mode == 0) {
                     r.stall_after = 5u << 20;
                   } else if (mode == 1) {
                     r.close_after = 1u << 20;
                   }
                 }
                 return r;
               }});
  auto info = open_url(server.url("/part.csv"));
  auto id = info["id"];
  {
    auto stall = short_stall();
    h.ok("csv_prefetch", {{"id", id}});
  }
  auto stalled = h.ok("csv_prefetch_status", {{"id", id}});
  EXPECT_EQ(stalled["error"], "The connection stalled — nothing arrived for 5 seconds.");
  EXPECT_EQ(stalled["preview"], true);
  // What was appended ends at a whole record the index knows.
  auto fetched = stalled["bytesFetched"].get<std::uint64_t>();
  EXPECT_GT(fetched, info["fileSize"].get<std::uint64_t>());
  auto copy = nebrix::csv_test::slurp(cr::temp_path(server.url("/part.csv")));
  EXPECT_EQ(copy.size(), fetched);
  EXPECT_EQ(copy, body.substr(0, copy.size()));
  mode = 1;
  h.ok("csv_prefetch", {{"id", id}});
  auto cut = h.ok("csv_prefetch_status", {{"id", id}});
  ASSERT_TRUE(cut["error"].is_string());
  EXPECT_EQ(cut["preview"], true);
  mode = 2;
  h.ok("csv_prefetch", {{"id", id}});
  auto done = h.ok("csv_prefetch_status", {{"id", id}});
  EXPECT_EQ(done["error"], nullptr);
  EXPECT_EQ(done["numRows"], rows);
  EXPECT_EQ(nebrix::csv_test::slurp(cr::temp_path(server.url("/part.csv"))), body);
}

TEST_F(CsvRemote, ErrorsNeverShowTheQuery) {
  auto url = server.url("/missing.csv?X-Amz-Signature=topsecret");
  auto err = open_err(url);
  EXPECT_EQ(err,
            "That URL returned 404 Not Found — check the address, and that any signature "
            "has not expired.");
  auto refused = open_err("http://127.0.0.1:1/x.csv?X-Amz-Signature=topsecret");
  EXPECT_EQ(refused.find("topsecret"), std::string::npos) << refused;
  EXPECT_EQ(open_err("file:///etc/passwd"), "Only http and https addresses can be opened.");
}

TEST(CsvRemoteHelpers, RecordEndsAndResume) {
  EXPECT_EQ(cr::last_record_end("a,b\nc,\"d\ne", ',', '"'), std::optional<std::size_t>(4));
  EXPECT_EQ(cr::last_record_end("\"x\ny\"", ',', '"'), std::nullopt);
  EXPECT_EQ(cr::trim_to_last_record("\"x\ny", ',', '"'), "\"x\ny");
  EXPECT_EQ(cr::temp_path("u").filename().string().size(),
            std::string("0123456789abcdef-stream.csv").size());
}

// One byte every 50 ms never trips the stall limit; the rate floor, lowered around this call
// only, ends the read with its sentence.
TEST_F(CsvRemote, ADrippingServerMeetsTheRateFloor) {
  Route drip;
  drip.stream = [](const std::function<bool(std::string_view)>& write) {
    while (write("a")) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  };
  server.route("/drip.csv", drip);
  nebrix::remote_http::rate_floor() = {std::chrono::milliseconds(2000), 1024};
  EXPECT_EQ(open_err(server.url("/drip.csv")),
            "The connection is too slow — less than 1 KiB arrived in 2 seconds.");
  nebrix::remote_http::rate_floor() = {};
}

TEST_F(CsvRemote, AFirstRangeFromAnotherOffsetIsRefused_Issue41) {
  std::size_t rows = 0;
  nebrix::test_peers::RangeFixture other(big_csv(300000, &rows));
  other.set({.shifted = 100});
  EXPECT_EQ(open_err(other.url("/data.csv")),
            "The server sent another part of the file than was asked for.");
}

// An endless body just above the rate floor (about 3 KB/s, so the 8 MiB preview would take
// three quarters of an hour) meets the open's deadline, with and without a size: the rows that
// came are shown as a preview, from the file's first byte.
TEST_F(CsvRemote, ADrippingOpenAnswersAtItsDeadline_Issue42) {
  using std::chrono::milliseconds;
  auto rows = [](std::uint64_t i) {
    std::string out;
    for (std::uint64_t r = i * 10; r < i * 10 + 10; ++r) {
      out += std::to_string(r) + ",row " + std::to_string(r) + "\n";
    }
    return out;
  };
  const milliseconds deadline(2000);
  for (std::optional<std::uint64_t> length :
       {std::optional<std::uint64_t>(), std::optional<std::uint64_t>(std::uint64_t{1} << 30)}) {
    SCOPED_TRACE(length ? "with a length" : "without a length");
    server.route("/drip.csv",
                 nebrix::test_peers::dripping("id,name\n", rows, milliseconds(50), length));
    ScopedValue<milliseconds> cut(cr::limits().open_deadline, deadline);
    const auto start = std::chrono::steady_clock::now();
    auto info = open_url(server.url("/drip.csv"));
    const auto took =
        std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start);
    // The margin is for a busy machine; a call the deadline does not end takes 45 minutes.
    EXPECT_LT(took, deadline + milliseconds(15000));
    EXPECT_EQ(info["preview"], true);
    EXPECT_EQ(info["remoteTotalBytes"], length ? Json(*length) : Json());
    const auto n = info["numRows"].get<std::uint64_t>();
    ASSERT_GT(n, 0U);
    EXPECT_EQ(h.ok("csv_get_row", {{"id", info["id"]}, {"row", 0}}), Json::array({"0", "row 0"}));
    EXPECT_EQ(h.ok("csv_get_row", {{"id", info["id"]}, {"row", n - 1}}),
              Json::array({std::to_string(n - 1), "row " + std::to_string(n - 1)}));
    EXPECT_EQ(info["columns"][0]["name"], "id");
    h.ok("csv_close", {{"id", info["id"]}});
    // The next round downloads afresh instead of resuming this copy.
    std::filesystem::remove(cr::temp_path(server.url("/drip.csv")));
  }
  // Headers that come, then nothing but a byte at a time below a whole row: a time-out sentence.
  server.route("/crawl.csv", nebrix::test_peers::dripping(
                                 "id", [](std::uint64_t) { return std::string(","); },
                                 milliseconds(50), std::nullopt));
  ScopedValue<milliseconds> cut(cr::limits().open_deadline, deadline);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(open_err(server.url("/crawl.csv")),
            "Too little of the file arrived within 2 seconds to show any of it — the server is "
            "too slow. Try again later.");
  EXPECT_LT(std::chrono::steady_clock::now() - start, deadline + milliseconds(15000));
}
