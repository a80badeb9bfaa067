// Remote JSON Lines files: the open's head download, extension by 8 MiB ranges, the prefetch,
// resume and reset, against the loopback HTTP fixture (ranges ignored, HEAD refused, a stall,
// bodies cut short, changed objects) and presigned links from moto. The downloaded copy must
// read exactly as the same bytes opened locally.
#include "brookvault/jsonl_remote.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "../s3/s3_harness.hpp"
#include "brookvault/remote_http.hpp"
#include "brookvault/table_files.hpp"
#include "jsonl_harness.hpp"
#include "peers/http_fixture.hpp"
#include "peers/range_fixture.hpp"
#include "peers/rewrite_in_place.hpp"
#include "peers/scoped_value.hpp"

using nebrix::Json;
using nebrix::jsonl_test::Harness;
using nebrix::test_peers::HttpFixture;
using nebrix::test_peers::RecordedRequest;
using nebrix::test_peers::Route;
using nebrix::test_peers::ScopedValue;
namespace jr = nebrix::jsonl_remote;
namespace rf = nebrix::remote_fetch;

namespace {

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// About `bytes` of JSON Lines (nested values, escapes, non-ASCII text); gives the line count.
std::string big_jsonl(std::size_t bytes, std::size_t* lines) {
  std::string out;
  std::size_t i = 0;
  while (out.size() < bytes) {
    out += R"({"id":)" + std::to_string(i) + R"(,"user":{"name":"n\u00e9)" +
           std::to_string(i % 97) + R"(\"q","tags":["a","b"]},"v":)" + std::to_string(i * 7) +
           "}\n";
    ++i;
  }
  *lines = i;
  return out;
}

class JsonlRemote : public ::testing::Test {
 protected:
  void SetUp() override {
    old_cache_ = getenv("XDG_CACHE_HOME") ? getenv("XDG_CACHE_HOME") : "";
    ::setenv("XDG_CACHE_HOME", h.dir().path().c_str(), 1);
  }
  void TearDown() override {
    rf::limits() = rf::Limits{};
    nebrix::remote_http::rate_floor() = {};
    if (old_cache_.empty()) {
      ::unsetenv("XDG_CACHE_HOME");
    } else {
      ::setenv("XDG_CACHE_HOME", old_cache_.c_str(), 1);
    }
  }
  Json open_url(const std::string& url, bool full = false) {
    Json args = {{"source", {{"kind", "url"}, {"url", url}}}};
    if (full) {
      args["full"] = true;
    }
    return h.ok("jsonl_open", args);
  }
  std::string open_err(const std::string& url) {
    return h.err("jsonl_open", {{"source", {{"kind", "url"}, {"url", url}}}});
  }
  // The stall limit, cut to 5 s only around a call that meets a stalled peer. The peer sends
  // healthy bytes before it stalls, so the cut must leave room for a busy machine's pauses.
  static ScopedValue<std::chrono::milliseconds> short_stall() {
    return {rf::limits().stall, std::chrono::milliseconds(5000)};
  }
  // The same window of the remote copy and of `body` opened locally.
  void expect_reads_like_local(const Json& remote, const std::string& body, std::uint64_t start) {
    auto local_path = h.dir().path() / "local.jsonl";
    std::ofstream(local_path, std::ios::binary) << body;
    auto local = h.open_local(local_path);
    ASSERT_EQ(remote["numLines"], local["numLines"]);
    Json cols = Json::array({0, 1, 2, 3});
    EXPECT_EQ(h.window(remote["id"], start, 50, cols)["columns"],
              h.window(local["id"], start, 50, cols)["columns"]);
    h.ok("jsonl_close", {{"id", local["id"]}});
  }

  Harness h;
  HttpFixture server;
  std::string old_cache_;
};

TEST_F(JsonlRemote, SmallFileOpensWholeAndNeedsNoGrowth) {
  const std::string body = "{\"a\":1}\n{\"a\":2,\"b\":\"x\"}\n{\"a\":3}";
  server.set_body("/logs/events.jsonl", body);
  auto info = open_url(server.url("/logs/events.jsonl?X-Amz-Signature=secret"));
  auto id = info["id"];
  EXPECT_EQ(info["name"], "events.jsonl");
  // The link's query is a bearer credential: the page is told the address without it (Issue64).
  EXPECT_EQ(info["sourceLabel"], server.url("/logs/events.jsonl"));
  EXPECT_EQ(info.dump().find("secret"), std::string::npos);
  EXPECT_EQ(info["readOnly"], true);
  EXPECT_EQ(info["preview"], false);
  EXPECT_EQ(info["remoteTotalBytes"], body.size());
  EXPECT_EQ(info["numLines"], 3);
  EXPECT_EQ(info["rangeIgnored"], false);
  EXPECT_EQ(h.ok("jsonl_get_line", {{"id", id}, {"row", 2}}), "{\"a\":3}");
  // Complete: extension and prefetch answer at once, without a request.
  auto before = server.requests().size();
  auto same = h.ok("jsonl_extend", {{"id", id}});
  EXPECT_EQ(same["indexCached"], true);
  EXPECT_EQ(same["elapsedMs"], 0);
  EXPECT_EQ(h.ok("jsonl_prefetch", {{"id", id}}), nullptr);
  EXPECT_EQ(server.requests().size(), before);
  // Reopening reuses the download: only the probe goes out.
  auto again = open_url(server.url("/logs/events.jsonl?X-Amz-Signature=secret"));
  EXPECT_EQ(again["numLines"], 3);
  ASSERT_EQ(server.requests().size(), before + 1);
  EXPECT_EQ(server.requests().back().method, "HEAD");
  // Two presigned links to one object are two downloads.
  EXPECT_NE(jr::temp_path(server.url("/o.jsonl?sig=1"), true),
            jr::temp_path(server.url("/o.jsonl?sig=2"), true));
  EXPECT_EQ(jr::temp_path("u", true).filename().string().size(),
            std::string("0123456789abcdef-stream.jsonl").size());
  // Local files cannot grow nor be reset.
  auto local_path = h.dir().path() / "l.jsonl";
  std::ofstream(local_path) << "{}\n";
  auto local = h.open_local(local_path);
  EXPECT_EQ(h.err("jsonl_extend", {{"id", local["id"]}}),
            "Only remote files are fetched incrementally.");
  EXPECT_EQ(h.err("jsonl_reset_cache", {{"id", local["id"]}}),
            "This is a local file — there is no downloaded copy to discard.");
  EXPECT_EQ(h.ok("jsonl_prefetch", {{"id", local["id"]}}), nullptr);
  auto st = h.ok("jsonl_prefetch_status", {{"id", local["id"]}});
  EXPECT_EQ(st["running"], false);
  EXPECT_EQ(st["bytesTotal"], nullptr);
  EXPECT_EQ(st["preview"], false);
  EXPECT_EQ(h.err("jsonl_extend", {{"id", "jsonl-0"}}), "That file is no longer open");
}

TEST_F(JsonlRemote, PreviewGrowsByWholeLinesUntilTheEnd) {
  std::size_t lines = 0;
  const std::string body = big_jsonl(20u << 20, &lines);
  server.set_body("/big.jsonl", body);
  auto url = server.url("/big.jsonl");
  auto info = open_url(url);
  auto id = info["id"];
  EXPECT_EQ(info["preview"], true);
  EXPECT_EQ(info["rangeIgnored"], false);
  EXPECT_EQ(info["remoteTotalBytes"], body.size());
  auto head = slurp(jr::temp_path(url, true));
  EXPECT_LE(head.size(), jr::chunk_bytes);
  EXPECT_EQ(head.size(), info["fileSize"].get<std::size_t>());
  EXPECT_EQ(head.back(), '\n');
  EXPECT_EQ(body.substr(0, head.size()), head);

  std::uint64_t covered = head.size();
  int steps = 0;
  Json grown = info;
  while (grown["preview"] == true && steps < 5) {
    grown = h.ok("jsonl_extend", {{"id", id}});
    ++steps;
    EXPECT_EQ(
        server.requests().back().header("range"),
        "bytes=" + std::to_string(covered) + "-" + std::to_string(covered + jr::chunk_bytes - 1));
    EXPECT_EQ(server.requests().back().header("if-match"), HttpFixture::etag_of(body));
    EXPECT_EQ(grown["indexCached"], false);
    auto now = grown["fileSize"].get<std::uint64_t>();
    EXPECT_GT(now, covered);
    covered = now;
    EXPECT_EQ(slurp(jr::temp_path(url, true)).size(), covered);
  }
  EXPECT_EQ(steps, 2);  // 8 MiB of head, then 8 MiB and the last 4 MiB
  EXPECT_EQ(grown["preview"], false);
  EXPECT_EQ(grown["numLines"], lines);
  EXPECT_EQ(slurp(jr::temp_path(url, true)), body);
  expect_reads_like_local(grown, body, lines - 10);
  // The sidecar of the download was stored: a reopen loads it.
  h.ok("jsonl_close", {{"id", id}});
  auto reopened = open_url(url);
  EXPECT_EQ(reopened["indexCached"], true);
  EXPECT_EQ(reopened["preview"], false);
}

// A preview grown step by step adds each step's lines to the index it has (no copy, no new
// sample of the whole): the index must end as one built at once over the same bytes, the columns
// must gain those first seen late, and windows read between steps must see the right rows.
TEST_F(JsonlRemote, StepsGrowTheIndexAsOneBuildWould_Issue68) {
  namespace ji = nebrix::jsonl_index;
  std::size_t lines = 0;
  std::string body = big_jsonl(26u << 20, &lines);
  // Lines past the first steps bring a new key and a new kind of "v", and one line is long.
  for (int i = 0; i < 3000; ++i) {
    body += R"({"id":"late)" + std::to_string(i) + R"(","v":"text","late":)" +
            (i == 1500 ? "\"" + std::string(300000, 'x') + "\"" : std::to_string(i)) + "}\n";
    ++lines;
  }
  server.set_body("/steps.jsonl", body);
  const auto url = server.url("/steps.jsonl");
  auto grown = open_url(url);
  const auto id = grown["id"].get<std::string>();
  auto local_path = h.dir().path() / "prefix.jsonl";
  const Json cols = Json::array({0, 1, 2});
  int steps = 0;
  while (grown["preview"] == true && steps < 8) {
    const auto before = grown["numLines"].get<std::uint64_t>();
    grown = h.ok("jsonl_extend", {{"id", id}});
    ++steps;
    // The rows on both sides of where the step began read as the same bytes opened locally.
    std::ofstream(local_path, std::ios::binary | std::ios::trunc)
        << slurp(jr::temp_path(url, true));
    auto local = h.open_local(local_path);
    ASSERT_EQ(grown["numLines"], local["numLines"]);
    for (std::uint64_t start : {before - 5, before + 100}) {
      EXPECT_EQ(h.window(id, start, 20, cols)["columns"],
                h.window(local["id"], start, 20, cols)["columns"])
          << "step " << steps << " at line " << start;
    }
    h.ok("jsonl_close", {{"id", local["id"]}});
  }
  EXPECT_EQ(steps, 3);  // 8 MiB of head, then 8, 8 and the rest
  ASSERT_EQ(grown["preview"], false);
  ASSERT_EQ(grown["numLines"], lines);

  ji::ScanProgress progress;
  // One worker: its digests are cut on the grid alone, as a grown index's are.
  auto whole = ji::build(jr::temp_path(url, true), progress, 1);
  ASSERT_TRUE(whole) << whole.error();
  {
    std::lock_guard lock(h.state().jsonl_files.mu);
    const auto& index = h.state().jsonl_files.files.at(id).index;
    EXPECT_EQ(index.file_size, whole->file_size);
    EXPECT_EQ(index.num_lines, whole->num_lines);
    EXPECT_EQ(index.max_line_bytes, whole->max_line_bytes);
    EXPECT_EQ(index.suspect_total, whole->suspect_total);
    EXPECT_EQ(index.suspect_lines, whole->suspect_lines);
    EXPECT_EQ(index.pieces, whole->pieces);
    // Checkpoints may fall elsewhere, but each must name the line that starts at its offset.
    ASSERT_FALSE(index.blocks.empty());
    EXPECT_EQ(index.blocks.front(), (ji::Block{0, 0}));
    for (const auto& b : index.blocks) {
      auto at = std::upper_bound(
          whole->blocks.begin(), whole->blocks.end(), b.byte_offset,
          [](std::uint64_t off, const ji::Block& w) { return off < w.byte_offset; });
      ASSERT_NE(at, whole->blocks.begin());
      const auto& w = *std::prev(at);
      const auto between = body.substr(w.byte_offset, b.byte_offset - w.byte_offset);
      EXPECT_EQ(b.first_line, w.first_line + static_cast<std::uint64_t>(
                                                 std::count(between.begin(), between.end(), '\n')));
      EXPECT_TRUE(b.byte_offset == 0 || body[b.byte_offset - 1] == '\n');
    }
  }
  // The columns: those of the head first, then those first seen late, with every kind met.
  std::vector<std::string> names;
  for (const auto& c : grown["columns"]) {
    names.push_back(c["name"]);
    EXPECT_EQ(c["sampled"], grown["sampledLines"]);
    EXPECT_LE(c["present"].get<std::uint64_t>(), c["sampled"].get<std::uint64_t>());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"id", "user.name", "user.tags", "v", "late"}));
  EXPECT_EQ(grown["columns"][0]["dataType"], "integer | string");
  EXPECT_EQ(grown["columns"][0]["family"], "mixed");
  EXPECT_EQ(grown["columns"][3]["dataType"], "integer | string");
  expect_reads_like_local(grown, body, lines - 1600);
}

TEST_F(JsonlRemote, PrefetchCompletesAndResetDiscardsTheCopy) {
  std::size_t lines = 0;
  std::string body = big_jsonl(11u << 20, &lines);
  body.pop_back();  // the last line has no final line feed
  server.set_body("/pf.jsonl", body);
  auto url = server.url("/pf.jsonl");
  auto info = open_url(url);
  auto id = info["id"];
  ASSERT_EQ(info["preview"], true);
  EXPECT_EQ(h.ok("jsonl_prefetch", {{"id", id}}), nullptr);
  auto st = h.ok("jsonl_prefetch_status", {{"id", id}});
  EXPECT_EQ(st["error"], nullptr);
  EXPECT_EQ(st["running"], false);
  EXPECT_EQ(st["preview"], false);
  EXPECT_EQ(st["bytesFetched"], body.size());
  EXPECT_EQ(st["numLines"], lines);
  EXPECT_EQ(st["stopping"], false);
  EXPECT_EQ(server.requests().back().header("range"),
            "bytes=" + std::to_string(info["fileSize"].get<std::uint64_t>()) + "-");
  EXPECT_EQ(slurp(jr::temp_path(url, true)), body);
  auto last = h.ok("jsonl_get_line", {{"id", id}, {"row", lines - 1}}).get<std::string>();
  EXPECT_TRUE(last.ends_with("}")) << last;

  EXPECT_EQ(h.ok("jsonl_reset_cache", {{"id", id}}), nullptr);
  EXPECT_FALSE(std::filesystem::exists(jr::temp_path(url, true)));
  EXPECT_TRUE(h.ok("jsonl_prefetch_status", {{"id", id}}).is_object());  // still open

  // A reset preview cannot grow again: the download is not created anew.
  auto second = open_url(server.url("/pf.jsonl?again"));
  EXPECT_EQ(h.ok("jsonl_reset_cache", {{"id", second["id"]}}), nullptr);
  auto err = h.err("jsonl_extend", {{"id", second["id"]}});
  EXPECT_TRUE(err.starts_with("Cannot append to the download: ")) << err;
  EXPECT_EQ(h.ok("jsonl_prefetch_status", {{"id", second["id"]}})["preview"], true);
}

// The digests a prefetch takes as it appends, in the same read that indexes the new lines, are
// those of the copy's bytes: a touch of the copy is read back and the reads go on; a byte
// changed in it is refused.
TEST_F(JsonlRemote, PrefetchedCopyKeepsTheDigestsOfItsBytes_Issue55) {
  for (bool change_a_byte : {false, true}) {
    SCOPED_TRACE(change_a_byte ? "a byte changed" : "touched");
    std::size_t lines = 0;
    const std::string body = big_jsonl(13u << 20, &lines);
    const std::string name = change_a_byte ? "/digest-b.jsonl" : "/digest-a.jsonl";
    server.set_body(name, body);
    const auto url = server.url(name);
    auto info = open_url(url);
    ASSERT_EQ(info["preview"], true);
    const Json id = info["id"];
    EXPECT_EQ(h.ok("jsonl_prefetch", {{"id", id}}), nullptr);
    auto st = h.ok("jsonl_prefetch_status", {{"id", id}});
    ASSERT_EQ(st["error"], nullptr) << st.dump();
    ASSERT_EQ(st["bytesFetched"], body.size());
    const auto copy = jr::temp_path(url, true);
    ASSERT_EQ(slurp(copy), body);
    if (change_a_byte) {
      std::string changed = body;
      changed[body.size() - 3] = changed[body.size() - 3] == '1' ? '2' : '1';
      nebrix::test_peers::rewrite_in_place(copy, changed);
      EXPECT_EQ(
          h.err("jsonl_read_window", {{"id", id}, {"start", 0}, {"limit", 1}, {"columns", {0}}}),
          nebrix::table_files::changed_on_disk_text);
    } else {
      ASSERT_EQ(::utimensat(AT_FDCWD, copy.c_str(), nullptr, 0), 0);
      expect_reads_like_local({{"id", id}, {"numLines", st["numLines"]}}, body, lines - 50);
    }
    h.ok("jsonl_close", {{"id", id}});
  }
}

TEST_F(JsonlRemote, HostsThatIgnoreRangesOrRefuseHead) {
  std::size_t lines = 0;
  const std::string body = big_jsonl(9u << 20, &lines);
  server.route("/ign.jsonl", Route{.body = body, .ignore_ranges = true});
  auto info = open_url(server.url("/ign.jsonl"));
  EXPECT_EQ(info["rangeIgnored"], true);
  EXPECT_EQ(info["preview"], true);
  auto before = info["fileSize"];
  EXPECT_EQ(h.err("jsonl_extend", {{"id", info["id"]}}),
            "This host ignores range requests, so more of the file cannot be fetched "
            "incrementally. Download it and open the local file instead.");
  h.ok("jsonl_prefetch", {{"id", info["id"]}});
  auto st = h.ok("jsonl_prefetch_status", {{"id", info["id"]}});
  EXPECT_EQ(st["error"],
            "This host ignores range requests, so the rest of the file cannot be read "
            "incrementally.");
  EXPECT_EQ(st["preview"], true);
  EXPECT_EQ(st["bytesFetched"], before);
  // Opened whole, such a host is fine.
  auto whole = open_url(server.url("/ign.jsonl"), true);
  EXPECT_EQ(whole["preview"], false);
  EXPECT_EQ(whole["numLines"], lines);
  EXPECT_EQ(slurp(jr::temp_path(server.url("/ign.jsonl"), false)), body);

  // HEAD refused, no length: the probe falls back to a one-byte GET.
  server.route("/nohead.jsonl", Route{.handler = [&](const RecordedRequest& req) {
                 if (req.method == "HEAD") {
                   return Route{.status = 405};
                 }
                 return Route{.body = "{\"k\":1}\n{\"k\":2}\n"};
               }});
  auto nohead = open_url(server.url("/nohead.jsonl"));
  EXPECT_EQ(nohead["numLines"], 2);
  EXPECT_EQ(nohead["remoteTotalBytes"], 16);
  EXPECT_EQ(nohead["preview"], false);
}

TEST_F(JsonlRemote, StallsShortBodiesAndRefusals) {
  std::size_t lines = 0;
  const std::string body = big_jsonl(20u << 20, &lines);
  std::atomic<int> mode{0};  // 0 stall, 1 cut short, 2 403, 3 changed, 4 whole
  server.route("/part.jsonl", Route{.handler = [&](const RecordedRequest& req) {
                 Route r{.body = body};
                 auto range = req.header("range");
                 if (req.method == "GET" && range && !range->starts_with("bytes=0-")) {
                   if (mode == 0) {
                     r.stall_after = 1u << 20;
                   } else if (mode == 1) {
                     r.close_after = 5u << 20;
                   } else if (mode == 2) {
                     r.status = 403;
                   } else if (mode == 3) {
                     r.etag = "\"other\"";
                   }
                 }
                 return r;
               }});
  auto info = open_url(server.url("/part.jsonl?X-Amz-Signature=topsecret"));
  auto id = info["id"];
  auto size0 = info["fileSize"].get<std::uint64_t>();
  {
    auto stall = short_stall();
    EXPECT_EQ(h.err("jsonl_extend", {{"id", id}}),
              "The connection stalled — nothing arrived for 5 seconds.");
  }
  mode = 1;
  auto cut = h.err("jsonl_extend", {{"id", id}});
  EXPECT_TRUE(cut.starts_with("Network error: ") || cut.starts_with("The download ended early"))
      << cut;
  EXPECT_EQ(cut.find("topsecret"), std::string::npos) << cut;
  mode = 2;
  EXPECT_EQ(h.err("jsonl_extend", {{"id", id}}), "That URL returned 403 Forbidden.");
  mode = 3;
  EXPECT_EQ(h.err("jsonl_extend", {{"id", id}}),
            "The file changed on the server since this copy was downloaded. Discard the "
            "downloaded copy and open the file again.");
  // Failed steps changed nothing the index knows; the next one cuts any stray tail.
  auto st = h.ok("jsonl_prefetch_status", {{"id", id}});
  EXPECT_EQ(st["bytesFetched"], size0);
  EXPECT_EQ(st["preview"], true);
  EXPECT_EQ(st["running"], false);
  mode = 0;
  {
    auto stall = short_stall();
    h.ok("jsonl_prefetch", {{"id", id}});
  }
  st = h.ok("jsonl_prefetch_status", {{"id", id}});
  EXPECT_EQ(st["error"], "The connection stalled — nothing arrived for 5 seconds.");
  EXPECT_EQ(st["preview"], true);
  EXPECT_EQ(st["running"], false);
  mode = 4;
  auto grown = h.ok("jsonl_extend", {{"id", id}});
  auto copy = slurp(jr::temp_path(server.url("/part.jsonl?X-Amz-Signature=topsecret"), true));
  EXPECT_EQ(copy.size(), grown["fileSize"].get<std::uint64_t>());
  EXPECT_EQ(copy, body.substr(0, copy.size()));
  EXPECT_EQ(copy.back(), '\n');

  // Errors of the open never show the query either.
  EXPECT_EQ(open_err(server.url("/missing.jsonl?X-Amz-Signature=topsecret")),
            "That URL returned 404 Not Found — check the address, and that any signature has "
            "not expired.");
  auto refused = open_err("http://127.0.0.1:1/x.jsonl?X-Amz-Signature=topsecret");
  EXPECT_EQ(refused.find("topsecret"), std::string::npos) << refused;
  EXPECT_EQ(open_err("file:///etc/passwd"), "Only http and https addresses can be opened.");
}

TEST_F(JsonlRemote, ResumeKeepsAFittingHeadAndDropsALongerOne) {
  const std::string body = "{\"a\":1}\n{\"a\":2}\n{\"a\":3}\n";
  server.set_body("/r.jsonl", body);
  auto url = server.url("/r.jsonl");
  auto path = jr::temp_path(url, true);
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << body.substr(0, 8);
  auto resumed = open_url(url);
  EXPECT_EQ(resumed["preview"], true);
  EXPECT_EQ(resumed["numLines"], 1);
  auto grown = h.ok("jsonl_extend", {{"id", resumed["id"]}});
  EXPECT_EQ(grown["preview"], false);
  EXPECT_EQ(grown["numLines"], 3);
  EXPECT_EQ(slurp(path), body);

  std::ofstream(path, std::ios::binary) << body << "{\"extra\":1}\n";
  EXPECT_FALSE(jr::resume(url, true, body.size()));
  EXPECT_FALSE(std::filesystem::exists(path));
}

// A presigned link of a real object store: HEAD, ranges and the signature in the query.
class JsonlMoto : public nebrix::s3_test::MotoS3 {};

TEST_F(JsonlMoto, PresignedLinkPreviewsAndGrows) {
  Harness jh;
  std::string old_cache = getenv("XDG_CACHE_HOME") ? getenv("XDG_CACHE_HOME") : "";
  ::setenv("XDG_CACHE_HOME", jh.dir().path().c_str(), 1);
  std::size_t lines = 0;
  const std::string body = big_jsonl(10u << 20, &lines);
  auto bucket = make_bucket();
  put(bucket, "logs/ev\xC3\xA9nts 1+1.jsonl", body);
  connect();
  auto url = ok("s3_get_presigned_url",
                {{"options", {{"bucket", bucket}, {"key", "logs/ev\xC3\xA9nts 1+1.jsonl"}}}})
                 .get<std::string>();
  auto info = jh.ok("jsonl_open", {{"source", {{"kind", "url"}, {"url", url}}}});
  EXPECT_EQ(info["preview"], true);
  EXPECT_EQ(info["rangeIgnored"], false);
  EXPECT_EQ(info["remoteTotalBytes"], body.size());
  auto grown = jh.ok("jsonl_extend", {{"id", info["id"]}});
  EXPECT_EQ(grown["preview"], false);
  EXPECT_EQ(grown["numLines"], lines);
  EXPECT_EQ(slurp(jr::temp_path(url, true)), body);
  // A link to a missing key: the sentence names the status, never the signature.
  auto missing =
      ok("s3_get_presigned_url", {{"options", {{"bucket", bucket}, {"key", "gone.jsonl"}}}})
          .get<std::string>();
  auto err = jh.err("jsonl_open", {{"source", {{"kind", "url"}, {"url", missing}}}});
  EXPECT_TRUE(err.starts_with("That URL returned 404 Not Found")) << err;
  EXPECT_EQ(err.find("X-Amz"), std::string::npos) << err;
  if (old_cache.empty()) {
    ::unsetenv("XDG_CACHE_HOME");
  } else {
    ::setenv("XDG_CACHE_HOME", old_cache.c_str(), 1);
  }
}

}  // namespace

namespace {

// A body that never ends: `piece` every `every`, until the client goes away.
Route endless(std::string piece, std::chrono::milliseconds every) {
  Route r;
  r.content_type = "application/x-ndjson";
  r.stream = [piece = std::move(piece), every](const std::function<bool(std::string_view)>& w) {
    while (w(piece)) {
      std::this_thread::sleep_for(every);
    }
  };
  return r;
}

}  // namespace

// A server that drips or lies about the size: the read ends with a sentence, and nothing cut is
// reported whole. The rate floor is lowered around these calls only.
TEST_F(JsonlRemote, DrippingAndLyingServersEndAndReportWhatTheyCut) {
  namespace rh = nebrix::remote_http;
  // One byte every 50 ms: always something within the stall limit, far below the floor.
  server.route("/drip.jsonl", endless("{", std::chrono::milliseconds(50)));
  // HEAD says the file is empty; the body goes on and on.
  server.route("/lying.jsonl", {.handler = [](const RecordedRequest& r) {
                 if (r.method == "HEAD") {
                   return Route{};
                 }
                 return endless(std::string(4096, ' ') + "{\"a\":1}\n",
                                std::chrono::milliseconds(0));
               }});
  rh::rate_floor() = {std::chrono::milliseconds(2000), 1024};
  const std::string slow = "The connection is too slow — less than 1 KiB arrived in 2 seconds.";
  EXPECT_EQ(open_err(server.url("/drip.jsonl")), slow);
  rh::rate_floor() = {};
  auto info = open_url(server.url("/lying.jsonl"));
  EXPECT_EQ(info["preview"], true);
  EXPECT_EQ(info["remoteTotalBytes"], nullptr);
  EXPECT_GT(info["numLines"].get<std::uint64_t>(), 1000u);
  // Downloading the whole of it refuses rather than keep a copy cut at the announced size.
  EXPECT_EQ(h.err("jsonl_open", {{"source", {{"kind", "url"}, {"url", server.url("/lying.jsonl")}}},
                                 {"full", true}}),
            "The server sent more than the size it announced for this file, so what arrived "
            "cannot be trusted as the whole file. Open it again.");
}

TEST_F(JsonlRemote, AFirstRangeFromAnotherOffsetIsRefused_Issue41) {
  std::size_t lines = 0;
  nebrix::test_peers::RangeFixture other(big_jsonl(300000, &lines));
  other.set({.shifted = 100});
  EXPECT_EQ(open_err(other.url("/data.jsonl")),
            "The server sent another part of the file than was asked for.");
}

// An endless body just above the rate floor (about 3 KB/s: the 8 MiB head would take three
// quarters of an hour) meets the open's deadline, with and without a size: the lines that came
// are shown as a preview, from the file's first line.
TEST_F(JsonlRemote, ADrippingOpenAnswersAtItsDeadline_Issue42) {
  using std::chrono::milliseconds;
  auto lines = [](std::uint64_t i) {
    std::string out;
    for (std::uint64_t n = i * 5 + 1; n <= i * 5 + 5; ++n) {
      out += "{\"n\":" + std::to_string(n) + ",\"pad\":\"xxxx\"}\n";
    }
    return out;
  };
  const milliseconds deadline(2000);
  for (std::optional<std::uint64_t> length :
       {std::optional<std::uint64_t>(), std::optional<std::uint64_t>(std::uint64_t{1} << 30)}) {
    SCOPED_TRACE(length ? "with a length" : "without a length");
    server.route("/drip.jsonl", nebrix::test_peers::dripping("{\"n\":0,\"pad\":\"\"}\n", lines,
                                                             milliseconds(50), length));
    ScopedValue<milliseconds> cut(rf::limits().open_deadline, deadline);
    const auto start = std::chrono::steady_clock::now();
    auto info = open_url(server.url("/drip.jsonl"));
    const auto took =
        std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start);
    // The margin is for a busy machine; a call the deadline does not end takes 45 minutes.
    EXPECT_LT(took, deadline + milliseconds(15000));
    EXPECT_EQ(info["preview"], true);
    EXPECT_EQ(info["remoteTotalBytes"], length ? Json(*length) : Json());
    const auto n = info["numLines"].get<std::uint64_t>();
    ASSERT_GT(n, 1U);
    EXPECT_EQ(h.ok("jsonl_get_line", {{"id", info["id"]}, {"row", 0}}), "{\"n\":0,\"pad\":\"\"}");
    EXPECT_EQ(h.ok("jsonl_get_line", {{"id", info["id"]}, {"row", n - 1}}),
              "{\"n\":" + std::to_string(n - 1) + ",\"pad\":\"xxxx\"}");
    h.ok("jsonl_close", {{"id", info["id"]}});
    // The next round downloads afresh instead of resuming this copy.
    std::filesystem::remove(jr::temp_path(server.url("/drip.jsonl"), true));
  }
  // Headers that come, then a byte at a time and never a whole line: a time-out sentence.
  server.route("/crawl.jsonl", nebrix::test_peers::dripping(
                                   "{", [](std::uint64_t) { return std::string(" "); },
                                   milliseconds(50), std::nullopt));
  ScopedValue<milliseconds> cut(rf::limits().open_deadline, deadline);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(open_err(server.url("/crawl.jsonl")),
            "Too little of the file arrived within 2 seconds to show any of it — the server is "
            "too slow. Try again later.");
  EXPECT_LT(std::chrono::steady_clock::now() - start, deadline + milliseconds(15000));
}
