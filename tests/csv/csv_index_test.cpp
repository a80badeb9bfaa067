// The sparse record index: scan rules, parallel build, extension and the sidecar cache.
#include "brookvault/csv_index.hpp"

#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "brookvault/csv_service.hpp"
#include "csv_test_util.hpp"

namespace ci = nebrix::csv_index;
namespace cs = nebrix::csv_service;
using nebrix::csv_test::TempDir;

namespace {

// Builds an index with comma and double quote, the dialect nearly all these tests use. A failed
// build is recorded as a test failure without stopping the test, and the empty index returned lets
// the caller's own checks run on, so the first message to read is the build error.
ci::RecordIndex build(const std::filesystem::path& p, unsigned workers = 0) {
  ci::ScanProgress progress;
  auto idx = ci::build(p, ',', '"', progress, workers);
  EXPECT_TRUE(idx.has_value()) << (idx ? "" : idx.error());
  return idx ? *idx : ci::RecordIndex{};
}

// Record starts by a plain sequential walk of the text layer: offset -> record number.
std::map<std::uint64_t, std::uint64_t> record_starts(const std::string& bytes) {
  // The map is the oracle for checkpoint positions. `at` holds the start of the record about to be
  // read, because the iterator's position after a record is where the next one begins. For
  // "a,b\nc,d" it gives {0: 0, 4: 1}: the unterminated tail counts as a record of its own.
  std::map<std::uint64_t, std::uint64_t> out;
  cs::RecordIter it(bytes, ',', '"');
  std::uint64_t n = 0;
  std::uint64_t at = 0;
  while (it.next()) {
    out[at] = n++;
    at = it.position();
  }
  return out;
}

// Makes input full of traps for a scan that starts in the middle of a file: line feeds and CRLFs
// inside quotes, doubled quotes, quoted commas, a bare quote inside an unquoted field, and empty
// fields. The output depends only on the generator's state, so a failing seed can be replayed.
std::string random_csv(std::mt19937_64& rng, std::size_t records) {
  static const char* pieces[] = {"a",    "bc",      "12",   "\"q\"", "\"x\ny\"", "\"d\"\"q\"",
                                 "\"\"", "\"a,b\"", "e\"f", "",      "\"\r\n\"", "z z"};
  std::string out;
  for (std::size_t r = 0; r < records; ++r) {
    std::size_t fields = 1 + rng() % 4;
    for (std::size_t f = 0; f < fields; ++f) {
      if (f > 0) {
        out += ',';
      }
      out += pieces[rng() % std::size(pieces)];
    }
    out += (rng() % 5 == 0) ? "\r\n" : "\n";
  }
  // Half of the files end in an unterminated record, so the trailing count is tested both at zero
  // and above it.
  if (rng() % 2 == 0) {
    out += "tail,\"open";  // a trailing partial record, even with an unclosed quote
  }
  return out;
}

}  // namespace

TEST(CsvIndex, SmallFilesFollowTheRecordRules) {
  struct Case {
    std::string bytes;
    std::uint64_t records;
    std::uint64_t trailing;
    std::uint64_t max_bytes;
  };
  // The length of a record leaves out its line feed but keeps a carriage return, so "a\r\n" counts
  // 2 bytes. A lone carriage return ends nothing: "a\rb\rc" is one record of 5 trailing bytes. An
  // unterminated tail adds to the record count but not to the maximum length, which is why "x"
  // gives 1, 1 and 0. A quote opens a quoted field only at the field's start, so ab"c does not
  // swallow the line feed after it.
  for (const auto& c : std::vector<Case>{{"a,b\nc,d\n", 2, 0, 3},
                                         {"a,b\nc,d", 2, 3, 3},
                                         {"\"x\ny\",z\n", 1, 0, 7},
                                         {"ab\"c,d\ne\n", 2, 0, 6},
                                         {"a,\"\"\"x\ny\"\n", 1, 0, 9},
                                         {"a\r\nb\r\n", 2, 0, 2},
                                         {"a\rb\rc", 1, 5, 0},
                                         {"x", 1, 1, 0}}) {
    SCOPED_TRACE(c.bytes);
    TempDir dir;
    auto idx = build(dir.write("f.csv", c.bytes));
    EXPECT_EQ(idx.num_records, c.records);
    EXPECT_EQ(idx.trailing_bytes, c.trailing);
    EXPECT_EQ(idx.max_record_bytes, c.max_bytes);
    // Even a file without a single line feed gets the checkpoint at byte 0, record 0.
    EXPECT_EQ(idx.blocks, (std::vector<ci::Block>{{0, 0}}));
  }
}

TEST(CsvIndex, EmptyFileHasNoBlocks) {
  TempDir dir;
  auto idx = build(dir.write("e.csv", ""));
  EXPECT_EQ(idx.num_records, 0u);
  EXPECT_EQ(idx.file_size, 0u);
  EXPECT_TRUE(idx.blocks.empty());
}

TEST(CsvIndex, CheckpointsEvery512RecordsOr256KiB) {
  TempDir dir;
  std::string small;
  // These 1000 records take only 4890 bytes, far below the byte limit, so the second checkpoint
  // can come from the record count alone.
  for (int i = 0; i < 1000; ++i) {
    small += "r" + std::to_string(i) + "\n";
  }
  // One worker is asked for because the exact places of checkpoints are fixed only for a
  // sequential scan; with several they may differ.
  auto a = build(dir.write("a.csv", small), 1);
  ASSERT_EQ(a.blocks.size(), 2u);
  EXPECT_EQ(a.blocks[1].first_record, 512u);
  // Each record is 1024 bytes with its line feed, so 256 KiB is reached after 256 records, before
  // the 512-record limit. The checkpoint therefore lands at byte 262144 with record 256.
  std::string wide;
  for (int i = 0; i < 300; ++i) {
    wide += std::string(1023, 'x') + "\n";
  }
  auto b = build(dir.write("b.csv", wide), 1);
  EXPECT_EQ(b.blocks, (std::vector<ci::Block>{{0, 0}, {262144, 256}}));
  // A file ending in a line feed never has a block at its end.
  for (const auto& blk : b.blocks) {
    EXPECT_LT(blk.byte_offset, b.file_size);
  }
}

TEST(CsvIndex, DropTrailingPartialCutsTheLastRecord) {
  TempDir dir;
  auto idx = build(dir.write("f.csv", "a,b\nc,d"));
  // The call returns the new end of the indexed bytes: 7 bytes less the 3 of "c,d" is 4. It also
  // lowers the count and the size in the index itself, so a second call finds no partial record
  // and returns nothing.
  EXPECT_EQ(idx.drop_trailing_partial(), std::optional<std::uint64_t>(4));
  EXPECT_EQ(idx.num_records, 1u);
  EXPECT_EQ(idx.file_size, 4u);
  EXPECT_EQ(idx.drop_trailing_partial(), std::nullopt);
}

TEST(CsvIndex, ExtendOverAppendedBytes) {
  TempDir dir;
  auto p = dir.write("f.csv", "a,b\n");
  auto idx = build(p);
  dir.write("f.csv", "a,b\ne,f\ng");
  // The scan resumes at byte 4, the end of what was indexed. It puts a checkpoint of its own
  // there, {4, 1}, although only one record has passed since the last. Of the 9 bytes now in the
  // file, the final "g" is the unterminated third record.
  ASSERT_TRUE(ci::extend(idx, p, 4).has_value());
  EXPECT_EQ(idx.num_records, 3u);
  EXPECT_EQ(idx.blocks, (std::vector<ci::Block>{{0, 0}, {4, 1}}));
  EXPECT_EQ(idx.trailing_bytes, 1u);
  EXPECT_EQ(idx.file_size, 9u);
}

// An extension that finds the file ended before its size fails and changes nothing: the index
// keeps its counts, and its digests stay those of the bytes it numbers.
// The index to extend is either empty or already holds the bytes the file does give, pieces and
// all: either way a file that ends before its size leaves every field as it was.
TEST(CsvIndex, ExtendOverAFileThatEndsEarlyLeavesTheIndexAsItWas_Issue59) {
  const auto p = nebrix::csv_test::short_read_file();
  if (p.empty()) {
    GTEST_SKIP() << "no file here reads shorter than its size";
  }
  std::ifstream in(p, std::ios::binary);
  // Reads what the file really yields, which is less than the size it reports.
  const std::string given{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  TempDir dir;
  // An ordinary file with the same bytes can be indexed to its end, which gives a complete index
  // whose pieces describe exactly the bytes the short file will yield.
  const auto head = build(dir.write("head.csv", given));
  ASSERT_EQ(head.file_size, given.size());
  ASSERT_FALSE(head.pieces.empty());
  for (bool held : {false, true}) {
    for (bool digested : {true, false}) {
      SCOPED_TRACE(std::string(held ? "index of the bytes given, " : "empty index, ") +
                   (digested ? "digested as scanned" : "resealed after"));
      ci::RecordIndex idx = held ? head : ci::RecordIndex{};
      // The copy has to be taken before the extension, since `extend` works on `idx` in place.
      const ci::RecordIndex before = idx;
      const std::uint64_t start = held ? given.size() : 0;
      // Both branches convert to the result type of `resume`, so the fresh feeder for the empty
      // index passes the same check as a resumed one.
      auto feeder = held ? nebrix::table_scan::resume(idx.pieces, p, start, "changed")
                         : nebrix::table_scan::PieceFeeder(0);
      ASSERT_TRUE(feeder.has_value()) << feeder.error();
      // A null feeder selects the path without digests made during the scan. With the two starting
      // states this makes four runs, each of which must fail with the same error and leave the
      // same fields alone.
      auto r = ci::extend(idx, p, start, digested ? &*feeder : nullptr);
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), "Read failed: the file ended early");
      EXPECT_EQ(idx.num_records, before.num_records);
      EXPECT_EQ(idx.file_size, before.file_size);
      EXPECT_EQ(idx.trailing_bytes, before.trailing_bytes);
      EXPECT_EQ(idx.max_record_bytes, before.max_record_bytes);
      EXPECT_EQ(idx.blocks, before.blocks);
      EXPECT_EQ(idx.pieces, before.pieces);
      EXPECT_EQ(idx.scan_ms, before.scan_ms);
    }
  }
}

// Several workers must find the same records as one, whatever the quoting across range seams;
// their checkpoints may sit elsewhere but each must be a real record start.
TEST(CsvIndex, ParallelBuildAgreesWithSingleWorker) {
  // Fixed seeds keep the twelve files the same from run to run, and the traces name the seed and
  // the worker count of a failure.
  for (std::uint64_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937_64 rng(seed);
    std::string bytes = random_csv(rng, 2000 + rng() % 6000);
    TempDir dir;
    auto p = dir.write("r.csv", bytes);
    auto one = build(p, 1);
    auto starts = record_starts(bytes);
    // The single-worker result is checked against the plain walk first, since it then serves as
    // the reference for the other worker counts.
    EXPECT_EQ(one.num_records, starts.size());
    for (unsigned workers : {2u, 3u, 8u}) {
      SCOPED_TRACE(workers);
      auto many = build(p, workers);
      EXPECT_EQ(many.num_records, one.num_records);
      EXPECT_EQ(many.trailing_bytes, one.trailing_bytes);
      EXPECT_EQ(many.max_record_bytes, one.max_record_bytes);
      EXPECT_EQ(many.file_size, one.file_size);
      ASSERT_FALSE(many.blocks.empty());
      EXPECT_EQ(many.blocks.front(), (ci::Block{0, 0}));
      for (const auto& b : many.blocks) {
        // A checkpoint set on a line feed inside quotes would have an offset missing from the map;
        // one with a wrong running count would be found but carry another record number. The
        // assertion also guards the dereference that follows.
        auto it = starts.find(b.byte_offset);
        ASSERT_NE(it, starts.end()) << "block at " << b.byte_offset;
        EXPECT_EQ(it->second, b.first_record);
      }
      // A preview cut must land on the same record end either way.
      auto a = one;
      auto m = many;
      // Both sides are copies because the call cuts the index in place, and `one` must stay whole
      // for the next worker count.
      EXPECT_EQ(a.drop_trailing_partial(), m.drop_trailing_partial());
    }
  }
}

// A file whose last range holds no record end: the trailing part starts in an earlier range.
TEST(CsvIndex, TrailingBytesComeFromTheRealLastRecordEnd) {
  TempDir dir;
  // The quote at byte 8 never closes, so the line feed at byte 4009 is data and the last real
  // record end is at byte 8. The file has 8010 bytes, of which 8002 are trailing. A worker that
  // took the quoted line feed for a record end would report only the 4000 bytes after it.
  std::string bytes = "a,b\nc,d\n\"" + std::string(4000, 'x') + "\n" + std::string(4000, 'y');
  auto p = dir.write("t.csv", bytes);
  auto one = build(p, 1);
  auto many = build(p, 8);
  EXPECT_EQ(one.num_records, 3u);
  EXPECT_EQ(one.trailing_bytes, bytes.size() - 8);
  EXPECT_EQ(many.trailing_bytes, one.trailing_bytes);
  EXPECT_EQ(many.drop_trailing_partial(), std::optional<std::uint64_t>(8));
}

TEST(CsvIndex, SidecarRoundTripAndAcceptance) {
  TempDir dir;
  auto data = dir.write("d.csv", "a,b\n1,2\n");
  auto cache = dir.path() / "cache";
  auto idx = build(data);
  ci::store_cached(cache, data, idx);
  auto side = ci::sidecar_path(cache, data);
  // The sample name only supplies the expected length: a fixed prefix, 16 digits and the
  // extension.
  EXPECT_EQ(side.filename().string().size(), std::string("csv-0123456789abcdef.idx").size());
  auto text = nebrix::csv_test::slurp(side);
  // The text is compact JSON, and the delimiter is stored as its byte value, 44 for a comma, not
  // as a string.
  EXPECT_EQ(text.find(' '), std::string::npos);
  EXPECT_NE(text.find("\"delimiter\":44"), std::string::npos);
  // A use renews the sidecar's time (pruning goes oldest first) and leaves its bytes alone.
  auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(48);
  std::filesystem::last_write_time(side, old);
  auto back = ci::load_cached(cache, data, ',', '"');
  ASSERT_TRUE(back.has_value());
  // The time was set back 48 hours, so being more than 47 hours past that shows the load moved it
  // to about now.
  EXPECT_GT(std::filesystem::last_write_time(side), old + std::chrono::hours(47));
  EXPECT_EQ(nebrix::csv_test::slurp(side), text);
  EXPECT_EQ(back->blocks, idx.blocks);
  EXPECT_EQ(back->num_records, 2u);
  // The dialect is part of the match: an index made for commas does not answer for semicolons.
  EXPECT_FALSE(ci::load_cached(cache, data, ';', '"').has_value());
  // A changed file is not described by the old sidecar.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The file grows from 8 to 12 bytes, so its size no longer agrees with the sidecar, whatever the
  // resolution of its time stamps.
  dir.write("d.csv", "a,b\n1,2\n3,4\n");
  EXPECT_FALSE(ci::load_cached(cache, data, ',', '"').has_value());
}

// Sidecars written by earlier builds are the key-ordered compact dump of one JSON object; the
// streamed writer must give the same bytes, and a big index must round-trip through the file.
TEST(CsvIndex, SidecarBytesMatchTheJsonDumpAndRoundTrip) {
  // Builds the expected text independently of the writer. An ordered object keeps insertion order,
  // so the order of these assignments is the expected key order; moving one breaks the byte
  // comparison.
  auto dump = [](const ci::RecordIndex& index) {
    nlohmann::ordered_json j;
    j["version"] = index.version;
    j["file_size"] = index.file_size;
    j["mtime_ms"] = index.mtime_ms;
    j["inode"] = index.inode;
    j["ctime_ns"] = index.ctime_ns;
    j["delimiter"] = index.delimiter;
    j["quote"] = index.quote;
    auto blocks = nlohmann::ordered_json::array();
    for (const auto& b : index.blocks) {
      nlohmann::ordered_json o;
      o["byte_offset"] = b.byte_offset;
      o["first_record"] = b.first_record;
      blocks.push_back(std::move(o));
    }
    j["blocks"] = std::move(blocks);
    // Pieces are one flat array of alternating ends and digests, unlike the blocks, which are
    // objects.
    auto pieces = nlohmann::ordered_json::array();
    for (const auto& p : index.pieces) {
      pieces.push_back(p.end);
      pieces.push_back(p.digest);
    }
    j["pieces"] = std::move(pieces);
    j["num_records"] = index.num_records;
    j["max_record_bytes"] = index.max_record_bytes;
    j["trailing_bytes"] = index.trailing_bytes;
    j["scan_ms"] = index.scan_ms;
    // A missing ETag is written as null; the key is not left out.
    j["remote_etag"] = index.remote_etag ? nlohmann::ordered_json(*index.remote_etag)
                                         : nlohmann::ordered_json(nullptr);
    return j.dump();
  };
  TempDir dir;
  // Sparse, so a sidecar of a few MiB of text can describe it.
  auto data = dir.write("big.csv", "a\n");
  std::filesystem::resize_file(data, 20000ull * 262147 + 10);
  ci::RecordIndex big;
  big.file_size = std::filesystem::file_size(data);
  // Taken after the resize, which changes the file's times. The sidecar is accepted later only if
  // this identity matches the file on disk.
  const auto identity = nebrix::table_scan::identity_of(data);
  big.mtime_ms = identity.mtime_ms;
  big.inode = identity.inode;
  big.ctime_ns = identity.ctime_ns;
  // The last piece ends at the file size, as the reader demands. The first digest is the largest
  // 64-bit value, which would be damaged by a detour through a signed integer or a double.
  big.pieces = {{big.file_size / 2, 0xFFFFFFFFFFFFFFFFull}, {big.file_size, 7}};
  big.delimiter = '\t';
  // A byte above 127 shows that the quote travels as 255 and does not turn negative where char is
  // signed.
  big.quote = 0xFF;
  for (std::uint64_t i = 0; i < 20000; ++i) {
    big.blocks.push_back({i * 262147, i * 512});
  }
  big.num_records = 20000 * 512;
  big.max_record_bytes = 9;
  big.trailing_bytes = 3;
  big.scan_ms = 0;
  // Holds a quote, a backslash, a non-ASCII letter and a control character, so the streamed
  // writer's escaping is compared with the library's.
  big.remote_etag = "\"W/\\x\u00e9\x01\"";
  // The default index covers the other extreme: empty arrays and a null ETag.
  ci::RecordIndex empty;
  for (const auto* idx : {&big, &empty}) {
    EXPECT_EQ(ci::to_sidecar_json(*idx), dump(*idx));
  }
  auto cache = dir.path() / "cache";
  ci::store_cached(cache, data, big);
  EXPECT_EQ(nebrix::csv_test::slurp(ci::sidecar_path(cache, data)), dump(big));
  auto loaded = ci::load_cached(cache, data, '\t', 0xFF);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->blocks, big.blocks);
  EXPECT_EQ(loaded->remote_etag, big.remote_etag);
  // Writing the loaded index out again compares every stored field at once, including those not
  // checked one by one.
  EXPECT_EQ(ci::to_sidecar_json(*loaded), dump(big));
  auto back = ci::from_sidecar_json(dump(big));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->blocks, big.blocks);
  EXPECT_EQ(back->remote_etag, big.remote_etag);
  EXPECT_EQ(back->quote, 0xFF);
  // An ETag JSON cannot carry leaves no sidecar and no temporary behind.
  big.remote_etag = "bad\xFF";
  // The earlier sidecar has to go first; otherwise the directory would not be empty even if the
  // second store wrote nothing. The byte 0xFF cannot occur in valid UTF-8, which JSON text
  // requires.
  ci::invalidate(cache, data);
  ci::store_cached(cache, data, big);
  EXPECT_TRUE(std::filesystem::is_empty(cache));
}

TEST(CsvIndex, SidecarReaderRefusesBadDocuments) {
  // Leaves out `trailing_bytes` and `remote_etag`, the two fields a reader must accept as absent:
  // they come back as 0 and as no value.
  const std::string good =
      R"({"version":2,"file_size":8,"mtime_ms":5,"inode":6,"ctime_ns":7,"delimiter":44,"quote":34,"blocks":[{"byte_offset":0,"first_record":0}],"pieces":[3,11,8,12],"num_records":2,"max_record_bytes":3,"scan_ms":1})";
  auto ok = ci::from_sidecar_json(good);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->trailing_bytes, 0u);
  EXPECT_FALSE(ok->remote_etag.has_value());
  // Changes the first occurrence in a fresh copy, so each case differs from the good document in
  // one place. The text to replace must occur in it, or `replace` throws on the failed search.
  auto with = [&](const std::string& from, const std::string& to) {
    std::string s = good;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  // Limits follow from the good document's 8 bytes and 2 records. A block at byte 9 lies past the
  // end, and one claiming record 2 is out of range because records are numbered 0 and 1. Pieces
  // ending at 3 or 9 do not cover 8 bytes. Duplicate keys are refused even inside an unknown
  // value, as the last case shows.
  for (const auto& bad : std::vector<std::string>{
           with("\"scan_ms\":1", "\"x\":1"), with("\"delimiter\":44", "\"delimiter\":300"),
           with("\"file_size\":8", "\"file_size\":-8"),
           with("\"version\":2,", "\"version\":2,\"version\":2,"), good + "x",
           // The pieces must cover the file exactly, in order, as (end, digest) pairs.
           with("[3,11,8,12]", "[3,11]"), with("[3,11,8,12]", "[3,11,9,12]"),
           with("[3,11,8,12]", "[3,11,8]"), with("[3,11,8,12]", "[8,12,3,11]"),
           with("[3,11,8,12]", "[3,11,8,\"12\"]"), with("[3,11,8,12]", "[[3,11],[8,12]]"),
           with("\"inode\":6,", ""), with("\"ctime_ns\":7,", ""),
           // Blocks must start at 0/0, ascend and stay inside the file.
           with("\"byte_offset\":0,\"first_record\":0", "\"byte_offset\":4,\"first_record\":0"),
           with("}],", "},{\"byte_offset\":9,\"first_record\":1}],"),
           with("}],", "},{\"byte_offset\":4,\"first_record\":2}],"),
           with("}],", "},{\"byte_offset\":0,\"first_record\":1}],"),
           with("\"blocks\":[{\"byte_offset\":0,\"first_record\":0}]", "\"blocks\":[]"),
           // Wrong shapes, wherever they stand.
           "[" + good + "]", with("\"version\":2", "\"version\":[2]"),
           with("\"quote\":34", "\"quote\":34.0"),
           with("\"scan_ms\":1", "\"scan_ms\":1,\"trailing_bytes\":\"3\""),
           with("\"scan_ms\":1", "\"scan_ms\":1,\"remote_etag\":5"),
           with("\"scan_ms\":1", "\"scan_ms\":1,\"remote_etag\":[\"e\"]"),
           with("[{\"byte_offset\":0,\"first_record\":0}]",
                "{\"byte_offset\":0,\"first_record\":0}"),
           with("{\"byte_offset\":0,\"first_record\":0}", "[0,0]"),
           with(",\"first_record\":0}", "}"),
           with("\"scan_ms\":1", "\"scan_ms\":1,\"x\":{\"a\":1,\"a\":2}")}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ci::from_sidecar_json(bad).has_value());
  }
  EXPECT_TRUE(ci::from_sidecar_json(with("\"scan_ms\":1", "\"scan_ms\":1,\"extra\":[1]")));
  // The accepted neighbour of the refused blocks: byte 4 with record 1 ascends in both numbers and
  // stays inside the file.
  EXPECT_TRUE(ci::from_sidecar_json(with("}],", "},{\"byte_offset\":4,\"first_record\":1}],")));
  // Unknown values are skipped whole, even when they hold the names of known fields.
  auto nested = ci::from_sidecar_json(
      with("\"scan_ms\":1",
           "\"x\":{\"version\":7,\"blocks\":[[]]},\"scan_ms\":1,\"remote_etag\":\"e\""));
  ASSERT_TRUE(nested.has_value());
  EXPECT_EQ(nested->version, 2u);
  EXPECT_EQ(nested->blocks.size(), 1u);
  EXPECT_EQ(nested->remote_etag, std::optional<std::string>("e"));
  // Unknown keys are tolerated inside a block as well, and the string under the nested
  // `byte_offset` is not mistaken for the block's own.
  EXPECT_TRUE(ci::from_sidecar_json(
      with("\"first_record\":0", "\"first_record\":0,\"note\":{\"byte_offset\":\"x\"}")));
}

TEST(CsvIndex, PruneRemovesOldestIdxFilesOnly) {
  TempDir dir;
  auto now = std::filesystem::file_time_type::clock::now();
  std::string mib(1 << 20, 'x');
  for (int i = 0; i < 5; ++i) {
    auto p = dir.write("s" + std::to_string(i) + ".idx", mib);
    // The file s0 is made the oldest at 10 hours and s4 the newest at 6, so the order of removal
    // does not depend on how fast the files were written.
    std::filesystem::last_write_time(p, now - std::chrono::hours(10 - i));
  }
  dir.write("keep.txt", mib);
  dir.write("KEEP.IDX", mib);
  // Five sidecars of 1 MiB against a limit of 3 MiB lose the two oldest, and a total equal to the
  // limit is allowed. The two other files must not count towards it: with 7 MiB in the sum, s2
  // would go too. The extension is matched by case, so KEEP.IDX is left alone.
  ci::prune(dir.path(), 3u << 20);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "s0.idx"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "s1.idx"));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "s2.idx"));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "keep.txt"));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "KEEP.IDX"));
}

TEST(CsvIndex, Fnv1aNamesByPathBytes) {
  // Fixed results pin the hash function itself, so a change to its constants or to the order of
  // its steps shows up here.
  EXPECT_EQ(ci::fnv1a64(""), 0xcbf29ce484222325ull);
  EXPECT_EQ(ci::fnv1a64("a"), 0xaf63dc4c8601ec8cull);
  // Paths that differ only in case get separate sidecars; the path is not folded before it is
  // named.
  EXPECT_NE(ci::sidecar_path("/c", "/x/A.csv"), ci::sidecar_path("/c", "/x/a.csv"));
}
