// The digests an index keeps of the bytes it was read from: cut at every MiB and at the ends of
// the ranges a scan was split into, each piece the digest of exactly its bytes, checked back the
// same way, and grown by appended bytes without reading old ones twice. Sizes sit on and around
// the piece boundary, and past the 8 MiB point where a scan splits into ranges.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "brookvault/content_digest.hpp"
#include "brookvault/table_scan.hpp"

namespace {

namespace fs = std::filesystem;
namespace ts = nebrix::table_scan;
namespace cd = nebrix::content_digest;

constexpr std::uint64_t mib = std::uint64_t{1} << 20;

std::string bytes_of(std::uint64_t size, std::uint32_t seed) {
  std::mt19937 gen(seed);
  std::string s(size, '\0');
  for (auto& c : s) {
    c = static_cast<char>(gen());
  }
  return s;
}

// Feeds [start, end) of `bytes` in uneven slices, as reads of any size would hand them over.
template <class Sink>
void feed_unevenly(Sink& sink, std::string_view bytes, std::uint64_t start, std::uint64_t end) {
  static constexpr std::size_t steps[] = {1, 7, 4096, (std::size_t{64} << 10) + 3, 1 << 20};
  std::size_t k = 0;
  for (std::uint64_t at = start; at < end; ++k) {
    const auto n = std::min<std::uint64_t>(steps[k % std::size(steps)], end - at);
    sink.feed(bytes.data() + at, static_cast<std::size_t>(n));
    at += n;
  }
}

// The ranges scan_ranges cuts [0, size) into for `workers` workers.
std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges_of(std::uint64_t size,
                                                               unsigned workers) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
  const std::uint64_t step = (size + workers - 1) / workers;
  for (std::uint64_t s = 0; s < size; s += step) {
    out.emplace_back(s, std::min(size, s + step));
  }
  return out;
}

// The pieces of `bytes` read in `workers` ranges, one feeder a range, as an index's scan keeps
// them.
std::vector<ts::Piece> scanned(std::string_view bytes, unsigned workers) {
  std::vector<ts::Piece> pieces;
  for (auto [start, end] : ranges_of(bytes.size(), workers)) {
    ts::PieceFeeder feeder(start);
    feed_unevenly(feeder, bytes, start, end);
    auto part = feeder.finish();
    pieces.insert(pieces.end(), part.begin(), part.end());
  }
  return pieces;
}

class DigestFile {
 public:
  explicit DigestFile(std::string_view bytes)
      : path_(fs::temp_directory_path() / ("nebrix-digest-test-" + std::to_string(::getpid()) +
                                           "-" + std::to_string(std::random_device{}()))) {
    write(bytes);
  }
  DigestFile(const DigestFile&) = delete;
  DigestFile& operator=(const DigestFile&) = delete;
  ~DigestFile() {
    std::error_code ec;
    fs::remove(path_, ec);
  }
  void write(std::string_view bytes) const {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

struct Case {
  std::uint64_t size;
  unsigned workers;
};

const Case cases[] = {{0, 1},       {1, 1},       {mib - 1, 1}, {mib, 1},
                      {mib + 1, 1}, {mib + 1, 3}, {9 * mib, 1}, {9 * mib, 3}};

std::string name_of(const Case& c) {
  return std::to_string(c.size) + " bytes in " + std::to_string(c.workers) + " range(s)";
}

// Every piece is the digest of exactly its bytes, cut at each mib and at each range's end, and
// bytes fed in any slices digest as they do at once.
TEST(TableScanDigest, PiecesAreCutAtEachMibAndRangeEndAndDigestTheirBytes_Issue55) {
  for (const Case& c : cases) {
    SCOPED_TRACE(name_of(c));
    const std::string bytes = bytes_of(c.size, static_cast<std::uint32_t>(c.size) + c.workers);
    struct {
      cd::Digest d;
      void feed(const char* p, std::size_t n) { d.update(std::string_view(p, n)); }
    } whole;
    feed_unevenly(whole, bytes, 0, bytes.size());
    EXPECT_EQ(whole.d.value(), cd::of(bytes));

    std::set<std::uint64_t> cuts;
    for (std::uint64_t m = mib; m < c.size; m += mib) {
      cuts.insert(m);
    }
    for (auto [start, end] : ranges_of(c.size, c.workers)) {
      cuts.insert(end);
    }
    const auto pieces = scanned(bytes, c.workers);
    ASSERT_EQ(pieces.size(), cuts.size());
    std::uint64_t at = 0;
    auto cut = cuts.begin();
    for (const ts::Piece& p : pieces) {
      EXPECT_EQ(p.end, *cut++);
      EXPECT_EQ(p.digest, cd::of(std::string_view(bytes).substr(at, p.end - at))) << p.end;
      at = p.end;
    }
    EXPECT_TRUE(ts::covers(pieces, c.size));
    if (c.size > 0) {
      EXPECT_FALSE(ts::covers(pieces, c.size - 1));
      EXPECT_FALSE(ts::covers(pieces, c.size + 1));
    }
  }
}

// A check fed the same bytes in other slices matches; one byte changed, missing or added, or a
// read of another size, does not. The file read back answers the same.
TEST(TableScanDigest, CheckMatchesOnlyTheBytesTheIndexWasReadFrom_Issue55) {
  for (const Case& c : cases) {
    SCOPED_TRACE(name_of(c));
    const std::string bytes = bytes_of(c.size, 7 + c.workers);
    const auto pieces = scanned(bytes, c.workers);
    auto check = [&](std::string_view fed, std::uint64_t size) {
      ts::PieceCheck k(pieces);
      feed_unevenly(k, fed, 0, fed.size());
      return k.matched(size);
    };
    EXPECT_TRUE(check(bytes, c.size));
    DigestFile file(bytes);
    EXPECT_TRUE(ts::same_bytes(file.path(), pieces, c.size));

    std::vector<std::string> others = {bytes + "x"};
    if (c.size > 0) {
      others.push_back(bytes.substr(0, bytes.size() - 1));
      for (std::uint64_t at : {std::uint64_t{0}, c.size / 2, c.size - 1}) {
        std::string flipped = bytes;
        flipped[at] = static_cast<char>(flipped[at] ^ 0x01);
        others.push_back(std::move(flipped));
      }
    }
    for (const std::string& other : others) {
      EXPECT_FALSE(check(other, c.size));
      EXPECT_FALSE(check(other, other.size()));
      file.write(other);
      EXPECT_FALSE(ts::same_bytes(file.path(), pieces, c.size));
    }
    // The right bytes under a wrong size are no match either.
    EXPECT_FALSE(check(bytes, c.size + 1));
  }
}

// A file that grows keeps the pieces one read of all of it gives: the open last piece is read
// once where the feeder resumes, the appended bytes only in the scan that feeds them; a resumed
// piece whose bytes changed is refused.
TEST(TableScanDigest, GrownPiecesAreThoseOfOneReadAndAChangedTailIsRefused_Issue55) {
  const std::string all = bytes_of(3 * mib + 5, 11);
  auto whole = scanned(all, 1);
  for (std::uint64_t from :
       {std::uint64_t{0}, std::uint64_t{1}, mib - 1, mib, mib + 1, 2 * mib + 77}) {
    SCOPED_TRACE(from);
    DigestFile file(std::string_view(all).substr(0, from));
    auto pieces = scanned(std::string_view(all).substr(0, from), 1);
    auto feeder = ts::resume(pieces, file.path(), from, "changed");
    ASSERT_TRUE(feeder.has_value()) << feeder.error();
    ASSERT_EQ(feeder->position(), from);
    // Two appends, as a download grows, sealed after each.
    const std::uint64_t mid = from + (all.size() - from) / 3;
    file.write(std::string_view(all).substr(0, mid));
    feed_unevenly(*feeder, all, from, mid);
    feeder->seal(pieces);
    EXPECT_EQ(pieces, scanned(std::string_view(all).substr(0, mid), 1));
    feed_unevenly(*feeder, all, mid, all.size());
    feeder->seal(pieces);
    EXPECT_EQ(pieces, whole);

    if (from % mib != 0) {
      std::string changed(all.substr(0, from));
      changed.back() = static_cast<char>(changed.back() ^ 0x01);
      file.write(changed);
      auto prefix = scanned(std::string_view(all).substr(0, from), 1);
      auto refused = ts::resume(prefix, file.path(), from, "changed");
      ASSERT_FALSE(refused.has_value());
      EXPECT_EQ(refused.error(), "changed");
    }
  }
  // Pieces that do not cover the size they are said to are refused.
  DigestFile file(all);
  EXPECT_FALSE(ts::resume(whole, file.path(), all.size() - 1, "changed").has_value());
}

}  // namespace
