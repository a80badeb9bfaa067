// The HTTP range reader against a fixture server that can misbehave in each way servers do.
#include "brookvault/parquet_range.hpp"

#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "peers/range_fixture.hpp"
#include "peers/scoped_value.hpp"

namespace nebrix::parquet_service {
namespace {

using test_peers::RangeFixture;

constexpr std::string_view secret = "X-Amz-Signature=topsecret";

std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) {
    s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  }
  return s;
}

struct Served {
  std::string body = pattern(2'000'000);
  RangeFixture server{body};
  std::string url = server.url("/data.parquet?" + std::string(secret));
  std::shared_ptr<ByteCache> cache = std::make_shared<ByteCache>();
};

TEST(ParquetRangeReader, SizeComesFromHeadOrTheProbesContentRange) {
  Served s;
  auto r = HttpRangeReader::open(s.url, s.cache);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->size(), s.body.size());
  EXPECT_TRUE(s.server.ranges().empty()) << "HEAD gave the size; no GET needed";

  s.server.set({.head_refused = true});
  auto probed = HttpRangeReader::open(s.url, s.cache);
  ASSERT_TRUE(probed) << probed.error();
  EXPECT_EQ(probed->size(), s.body.size());
  ASSERT_EQ(s.server.ranges().size(), 1U);
  EXPECT_EQ(s.server.ranges()[0], (std::pair<std::uint64_t, std::int64_t>{0, 0}));
}

TEST(ParquetRangeReader, RefusesServersThatGiveNoSizeAndKeepsTheQueryOutOfEveryText) {
  Served s;
  const std::string plain = s.server.url("/data.parquet");
  struct Case {
    RangeFixture::Mode mode;
    std::string want;
  };
  const Case cases[] = {
      {{.head_refused = true, .range_ignored = true},
       plain + " does not report a size and does not support range requests"},
      {{.no_size = true}, plain + " does not report a size and does not support range requests"},
      {{.status = 403}, "Cannot read " + plain + ": HTTP 403 Forbidden"},
  };
  for (const auto& c : cases) {
    s.server.set(c.mode);
    auto r = HttpRangeReader::open(s.url, s.cache);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.want);
    EXPECT_EQ(r.error().find("topsecret"), std::string::npos);
  }
}

TEST(ParquetRangeReader, FetchFailuresAreClearAndStoreNothing) {
  Served s;
  auto r = HttpRangeReader::open(s.url, s.cache);
  ASSERT_TRUE(r) << r.error();
  const std::string plain = s.server.url("/data.parquet");
  struct Case {
    RangeFixture::Mode mode;
    std::string want;
  };
  const Case cases[] = {
      {{.range_ignored = true},
       "Server ignored the Range header (returned 200, not 206). " + plain +
           " cannot be read incrementally."},
      {{.short_bodies = true},
       "Range body read failed: the server sent 50 of 100 bytes for bytes 100-199."},
      {{.stall = true},
       "Range body read failed: The connection stalled — nothing arrived for 1 seconds."},
      {{.status = 404}, "Range request failed with HTTP 404 Not Found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    s.server.set(c.mode);
    // The limit is cut only for the stalled peer: the other failures must not race it.
    std::optional<nebrix::test_peers::ScopedValue<std::chrono::milliseconds>> stall;
    if (c.mode.stall) {
      stall.emplace(range_limits().stall, std::chrono::milliseconds(1000));
    }
    auto got = r->get_bytes({100, 200});
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), c.want);
    EXPECT_EQ(got.error().find("topsecret"), std::string::npos);
    EXPECT_TRUE(s.cache->entries.empty());
    EXPECT_EQ(downloaded_so_far(*s.cache), 0U);
  }
}

TEST(ParquetRangeReader, JoinsCloseRangesAndFetchesOnlyWhatIsMissing) {
  Served s;
  auto r = HttpRangeReader::open(s.url, s.cache);
  ASSERT_TRUE(r) << r.error();
  // 100 bytes apart: one request spanning both and the gap.
  auto two = r->get_byte_ranges({{1000, 1100}, {1200, 1300}});
  ASSERT_TRUE(two) << two.error();
  EXPECT_EQ((*two)[0].data, std::string_view(s.body).substr(1000, 100));
  EXPECT_EQ((*two)[1].data, std::string_view(s.body).substr(1200, 100));
  ASSERT_EQ(s.server.ranges().size(), 1U);
  EXPECT_EQ(s.server.ranges()[0], (std::pair<std::uint64_t, std::int64_t>{1000, 1299}));
  EXPECT_EQ(downloaded_so_far(*s.cache), 300U);

  // Inside what is cached: no request, no new bytes.
  auto inner = r->get_bytes({1050, 1250});
  ASSERT_TRUE(inner) << inner.error();
  EXPECT_EQ(inner->data, std::string_view(s.body).substr(1050, 200));
  EXPECT_EQ(s.server.ranges().size(), 1U);
  EXPECT_EQ(downloaded_so_far(*s.cache), 300U);

  // 600 KiB apart: two requests; ranges arrive in the order asked.
  s.server.reset_counts();
  auto far = r->get_byte_ranges({{800'000, 800'010}, {10, 20}, {1050, 1060}});
  ASSERT_TRUE(far) << far.error();
  EXPECT_EQ((*far)[0].data, std::string_view(s.body).substr(800'000, 10));
  EXPECT_EQ((*far)[1].data, std::string_view(s.body).substr(10, 10));
  EXPECT_EQ((*far)[2].data, std::string_view(s.body).substr(1050, 10));
  EXPECT_EQ(s.server.ranges().size(), 2U);
  EXPECT_EQ(s.server.bytes_sent(), 20U);

  // Many scattered ranges run side by side and all come back right.
  std::vector<ByteRange> many;
  for (std::uint64_t i = 0; i < 30; ++i) {
    many.push_back({i * 60'000 + 7, i * 60'000 + 1007});
  }
  ByteCache fresh;
  auto other = HttpRangeReader::open(s.url, std::make_shared<ByteCache>());
  ASSERT_TRUE(other);
  auto all = other->get_byte_ranges(many);
  ASSERT_TRUE(all) << all.error();
  for (std::size_t i = 0; i < many.size(); ++i) {
    EXPECT_EQ((*all)[i].data, std::string_view(s.body).substr(many[i].start, 1000));
  }
}

// A window's "downloaded" figure is its own reader's: two reads of one file side by side share
// the file's counter, which counts both (Issue64).
TEST(ParquetRangeReader, EachReaderCountsOnlyTheBytesItFetched_Issue64) {
  Served s;
  auto a = HttpRangeReader::open(s.url, s.cache);
  auto b = HttpRangeReader::open(s.url, s.cache);
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(b) << b.error();
  ASSERT_TRUE(a->get_bytes({0, 1000}));
  ASSERT_TRUE(b->get_bytes({500'000, 502'000}));
  EXPECT_EQ(a->downloaded(), 1000U);
  EXPECT_EQ(b->downloaded(), 2000U);
  EXPECT_EQ(downloaded_so_far(*s.cache), 3000U);
  // Bytes another reader already brought in are not downloaded again.
  ASSERT_TRUE(b->get_bytes({100, 900}));
  EXPECT_EQ(b->downloaded(), 2000U);
  EXPECT_EQ(downloaded_so_far(*s.cache), 3000U);
}

TEST(ParquetRangeReader, EvictsTheOldestPastTheBudgetButKeepsACallsOwnBytes) {
  Served s;
  auto r = HttpRangeReader::open(s.url, s.cache);
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(r->ensure({{0, 100}}));
  {
    // Stand in for a full cache without holding 192 MiB in a test.
    std::lock_guard lock(s.cache->mu);
    s.cache->held_bytes = cache_budget;
  }
  auto got = r->get_byte_ranges({{900'000, 901'000}});
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ((*got)[0].data, std::string_view(s.body).substr(900'000, 1000));
  // The held figure stays over the budget, so both the old and the new entry went; the call
  // still answered its bytes.
  EXPECT_TRUE(s.cache->entries.empty());
  auto old = r->cached({0, 100});
  ASSERT_FALSE(old);
  EXPECT_EQ(old.error(), "range 0..100 missing after fetch");
  s.server.reset_counts();
  ASSERT_TRUE(r->get_bytes({0, 100}));
  EXPECT_EQ(s.server.ranges().size(), 1U) << "evicted bytes are fetched again";
}

TEST(ParquetRangeReader, AClosedPortIsWordedForTheUser) {
  std::string url;
  {
    RangeFixture gone("x");
    url = gone.url("/f.parquet?" + std::string(secret));
  }
  auto r = HttpRangeReader::open(url, std::make_shared<ByteCache>());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("127.0.0.1"), std::string::npos) << r.error();
  EXPECT_EQ(r.error().find("topsecret"), std::string::npos) << r.error();
}

}  // namespace
}  // namespace nebrix::parquet_service
