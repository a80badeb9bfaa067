// The line index: scan edge cases, worker-count independence, block reads of lines through it,
// sidecar naming, validation and pruning.
#include "brookvault/jsonl_index.hpp"

#include <chrono>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "../csv/csv_test_util.hpp"
#include "brookvault/jsonl_service.hpp"

namespace nebrix {
namespace {

namespace ji = jsonl_index;
namespace js = jsonl_service;
using csv_test::TempDir;

ji::LineIndex built(const std::filesystem::path& p, unsigned workers = 1) {
  ji::ScanProgress progress;
  auto r = ji::build(p, progress, workers);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
  return r ? *r : ji::LineIndex{};
}

TEST(JsonlIndex, EdgeFiles) {
  TempDir dir;
  {
    auto idx = built(dir.write("empty", ""));
    EXPECT_EQ(idx.num_lines, 0u);
    EXPECT_TRUE(idx.blocks.empty());
    EXPECT_EQ(idx.max_line_bytes, 0u);
  }
  {
    // One line without a newline: counted, neither tested nor measured.
    auto idx = built(dir.write("one", "[1,2,3]"));
    EXPECT_EQ(idx.num_lines, 1u);
    EXPECT_EQ(idx.blocks, (std::vector<ji::Block>{{0, 0}}));
    EXPECT_EQ(idx.suspect_total, 0u);
    EXPECT_EQ(idx.max_line_bytes, 0u);
  }
  {
    auto idx = built(dir.write("blank", std::string(1200, '\n')));
    EXPECT_EQ(idx.num_lines, 1200u);
    EXPECT_EQ(idx.suspect_total, 1200u);
    ASSERT_EQ(idx.suspect_lines.size(), 1000u);
    EXPECT_EQ(idx.suspect_lines.front(), 0u);
    EXPECT_EQ(idx.suspect_lines.back(), 999u);
  }
  {
    std::string text;
    for (int i = 0; i < 10000; ++i) {
      text += "{\"a\":1234}\n";  // 10 bytes and a newline
    }
    auto idx = built(dir.write("ten", text));
    EXPECT_EQ(idx.num_lines, 10000u);
    ASSERT_EQ(idx.blocks.size(), 20u);
    for (std::size_t b = 0; b < idx.blocks.size(); ++b) {
      EXPECT_EQ(idx.blocks[b].first_line, 512 * b);
      EXPECT_EQ(idx.blocks[b].byte_offset, 11 * 512 * b);
    }
    // The final newline leaves no block at the end of the file.
    EXPECT_LT(idx.blocks.back().byte_offset, idx.file_size);
    EXPECT_EQ(idx.max_line_bytes, 10u);
  }
  {
    auto idx = built(dir.write("crlf", "{\"a\":1}\r\n [2]\r\n{\"a\":3}"));
    EXPECT_EQ(idx.num_lines, 3u);
    EXPECT_EQ(idx.suspect_lines, (std::vector<std::uint64_t>{1}));
    EXPECT_EQ(idx.max_line_bytes, 8u);  // the carriage return belongs to the line
  }
}

// Random lines of every shape: one worker and eight agree on counts, suspects and every line.
TEST(JsonlIndex, WorkerCountDoesNotChangeTheLines) {
  TempDir dir;
  std::mt19937 rng(7);
  for (int round = 0; round < 5; ++round) {
    std::string text;
    const int lines = 2000 + static_cast<int>(rng() % 3000);
    for (int i = 0; i < lines; ++i) {
      switch (rng() % 6) {
        case 0:
          break;  // blank
        case 1:
          text += "[" + std::to_string(i) + "]";
          break;
        case 2:
          text += "{\"s\":\"" + std::string(rng() % 700, 'x') + "\"}\r";
          break;
        default:
          text += "{\"i\":" + std::to_string(i) + "}";
      }
      if (i + 1 < lines || rng() % 2 == 0) {
        text += '\n';
      }
    }
    auto p = dir.write("r" + std::to_string(round), text);
    auto one = built(p, 1);
    auto eight = built(p, 8);
    EXPECT_EQ(one.num_lines, eight.num_lines);
    EXPECT_EQ(one.suspect_total, eight.suspect_total);
    EXPECT_EQ(one.suspect_lines, eight.suspect_lines);
    EXPECT_EQ(one.max_line_bytes, eight.max_line_bytes);
    std::vector<std::uint64_t> all(one.num_lines);
    for (std::uint64_t i = 0; i < one.num_lines; ++i) {
      all[i] = i;
    }
    js::EditOverlay none;
    auto a = js::read_lines({p, one, none}, all);
    auto b = js::read_lines({p, eight, none}, all);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->lines, b->lines);
    // The line count matches a plain count of line feeds (plus an unterminated last line).
    auto lf = static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
    EXPECT_EQ(one.num_lines, lf + (text.ends_with('\n') ? 0 : 1));
  }
}

// Lines read in blocks are what a plain split of the file gives, for any run: lines across the
// blocks' edges, CR LF and blank lines, a broken line mended alone among good ones, an edit, an
// unterminated last line and runs past the end; the buffer kept from run to run.
TEST(JsonlIndex, BlockReadsGiveWhatASplitGives) {
  TempDir dir;
  std::mt19937 rng(3);
  std::string text;
  for (int i = 0; i < 3000; ++i) {
    switch (rng() % 8) {
      case 0:
        break;  // blank
      case 1:
        text += "{\"s\":\"" + std::string(rng() % 2 ? rng() % 700000 : 300, 'x') + "\"}";
        break;
      case 2:
        text += "{\"s\":\"\xff\xc3\"}";  // broken UTF-8
        break;
      case 3:
        text += "{\"i\":" + std::to_string(i) + "}\r\r";
        break;
      default:
        text += "{\"s\":\"Zürich " + std::to_string(i) + "\"}";
    }
    text += i == 2999 ? "\r" : "\n";
  }
  auto p = dir.write("blocks", text);
  auto idx = built(p, 3);
  std::vector<std::string> want;
  for (std::size_t b = 0; b < text.size();) {
    auto e = std::min(text.find('\n', b), text.size());
    std::string line = text.substr(b, e - b);
    while (line.ends_with('\r')) {
      line.pop_back();
    }
    want.push_back(csv_service::utf8_lossy(line));
    b = e + 1;
  }
  ASSERT_EQ(idx.num_lines, want.size());
  js::EditOverlay edits;
  ASSERT_TRUE(edits.set(5, "{\"edited\":true}"));
  want[5] = "{\"edited\":true}";
  js::LineReader reader({p, idx, edits});
  const std::uint64_t n = want.size();
  for (auto [first, last] : std::vector<std::pair<std::uint64_t, std::uint64_t>>{
           {0, n - 1}, {1, 1}, {1500, 1620}, {n - 3, n + 5}, {n, n + 2}, {700, 2400}}) {
    std::vector<std::string> got;
    std::uint64_t expect = first;
    auto r = reader.run(first, last, [&](std::uint64_t line, std::optional<std::string_view> t) {
      EXPECT_EQ(line, expect++);
      EXPECT_TRUE(t.has_value());
      if (t) {
        got.emplace_back(*t);
        // What a parse in place may read past the line is there (the sanitizer checks).
        const volatile char past = t->data()[t->size() + js::line_padding - 1];
        (void)past;
      }
      return true;
    });
    ASSERT_TRUE(r) << r.error();
    const std::uint64_t end = std::min(last + 1, n);
    EXPECT_EQ(r->next, std::max(first, end));
    ASSERT_EQ(got.size(), end > first ? end - first : 0) << first;
    for (std::size_t k = 0; k < got.size(); ++k) {
      EXPECT_EQ(got[k], want[first + k]) << "line " << first + k;
    }
  }
  // A visitor that stops is not called again.
  int calls = 0;
  auto r = reader.run(10, 20,
                      [&](std::uint64_t, std::optional<std::string_view>) { return ++calls < 3; });
  ASSERT_TRUE(r);
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(r->next, 13u);
}

TEST(JsonlIndex, ExtendMatchesAFreshBuild) {
  TempDir dir;
  std::string head;
  for (int i = 0; i < 1500; ++i) {
    head += "{\"i\":" + std::to_string(i) + "}\n";
  }
  auto p = dir.write("grow", head);
  auto idx = built(p);
  std::string more;
  for (int i = 1500; i < 4000; ++i) {
    more += "{\"i\":" + std::to_string(i) + "}\n";
  }
  dir.write("grow", head + more);
  ASSERT_TRUE(ji::extend(idx, p, head.size()).has_value());
  auto fresh = built(p);
  EXPECT_EQ(idx.num_lines, fresh.num_lines);
  EXPECT_EQ(idx.file_size, fresh.file_size);
  js::EditOverlay none;
  auto r = js::read_lines({p, idx, none}, {0, 1499, 1500, 3999});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->lines[2], "{\"i\":1500}");
  EXPECT_EQ(r->lines[3], "{\"i\":3999}");
}

// An extension that finds the file ended before its size fails and changes nothing: the index
// keeps its counts, and its digests stay those of the bytes it numbers.
// From an empty index, or one that already holds the bytes the file does give, pieces and all.
TEST(JsonlIndex, ExtendOverAFileThatEndsEarlyLeavesTheIndexAsItWas_Issue59) {
  const auto p = csv_test::short_read_file();
  if (p.empty()) {
    GTEST_SKIP() << "no file here reads shorter than its size";
  }
  std::ifstream in(p, std::ios::binary);
  const std::string given{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  TempDir dir;
  ji::ScanProgress progress;
  auto head = ji::build(dir.write("head.jsonl", given), progress, 1);
  ASSERT_TRUE(head.has_value()) << head.error();
  ASSERT_EQ(head->file_size, given.size());
  ASSERT_FALSE(head->pieces.empty());
  for (bool held : {false, true}) {
    for (bool digested : {true, false}) {
      SCOPED_TRACE(std::string(held ? "index of the bytes given, " : "empty index, ") +
                   (digested ? "digested as scanned" : "resealed after"));
      ji::LineIndex idx = held ? *head : ji::LineIndex{};
      const ji::LineIndex before = idx;
      const std::uint64_t start = held ? given.size() : 0;
      auto feeder =
          held ? table_scan::resume(idx.pieces, p, start, "changed") : table_scan::PieceFeeder(0);
      ASSERT_TRUE(feeder.has_value()) << feeder.error();
      auto r = ji::extend(idx, p, start, digested ? &*feeder : nullptr);
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), "Read failed: the file ended early");
      EXPECT_EQ(idx.num_lines, before.num_lines);
      EXPECT_EQ(idx.file_size, before.file_size);
      EXPECT_EQ(idx.max_line_bytes, before.max_line_bytes);
      EXPECT_EQ(idx.suspect_lines, before.suspect_lines);
      EXPECT_EQ(idx.suspect_total, before.suspect_total);
      EXPECT_EQ(idx.blocks, before.blocks);
      EXPECT_EQ(idx.pieces, before.pieces);
      EXPECT_EQ(idx.scan_ms, before.scan_ms);
    }
  }
}

TEST(JsonlSidecar, NameRoundTripAndValidation) {
  EXPECT_EQ(ji::sidecar_path("/f", "a").filename(), "jsonl-af63dc4c8601ec8c.idx");
  ji::LineIndex idx;
  idx.file_size = 100;
  idx.num_lines = 10;
  idx.blocks = {{0, 0}, {40, 4}};
  idx.pieces = {{60, 0xFFFFFFFFFFFFFFFFull}, {100, 5}};
  idx.inode = 9;
  idx.ctime_ns = 11;
  idx.suspect_lines = {3};
  idx.suspect_total = 1;
  idx.remote_etag = "\"e1\"";
  auto back = ji::from_sidecar_json(ji::to_sidecar_json(idx));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->blocks, idx.blocks);
  EXPECT_EQ(back->pieces, idx.pieces);
  EXPECT_EQ(back->inode, 9u);
  EXPECT_EQ(back->ctime_ns, 11u);
  // Pieces that do not cover the file exactly, in order, are refused.
  for (const auto& pieces : std::vector<std::vector<nebrix::table_scan::Piece>>{
           {}, {{60, 1}}, {{60, 1}, {101, 2}}, {{60, 1}, {60, 2}, {100, 3}}, {{100, 1}, {60, 2}}}) {
    auto b = idx;
    b.pieces = pieces;
    EXPECT_FALSE(ji::from_sidecar_json(ji::to_sidecar_json(b)));
  }
  EXPECT_EQ(back->remote_etag, idx.remote_etag);
  // Blocks a reader could not seek by are refused, as are duplicate keys.
  const std::vector<std::vector<ji::Block>> bad = {
      {{5, 0}}, {{0, 1}}, {{0, 0}, {40, 4}, {30, 6}}, {{0, 0}, {200, 4}}, {{0, 0}, {40, 10}}};
  for (const auto& blocks : bad) {
    auto b = idx;
    b.blocks = blocks;
    EXPECT_FALSE(ji::from_sidecar_json(ji::to_sidecar_json(b)));
  }
  auto text = ji::to_sidecar_json(idx);
  EXPECT_FALSE(ji::from_sidecar_json(text.substr(0, text.size() - 1) + ",\"num_lines\":10}"));
}

// A sidecar as stored: the writer still writes this text, the reader takes it, and every
// number that is not a whole one from 0 up, a key given twice, a missing part or anything past
// the object is refused; keys it does not know are passed over.
TEST(JsonlSidecar, StoredTextReadsBackAndHostileEditsAreRefused) {
  const std::string stored =
      R"({"version":2,"file_size":100,"mtime_ms":5,"inode":9,"ctime_ns":11,)"
      R"("blocks":[{"byte_offset":0,"first_line":0},{"byte_offset":40,"first_line":4}],)"
      R"("pieces":[60,18446744073709551615,100,5],"num_lines":10,"suspect_lines":[3],)"
      R"("suspect_total":1,"max_line_bytes":30,"scan_ms":2,"remote_etag":"\"e1\""})";
  auto idx = ji::from_sidecar_json(stored);
  ASSERT_TRUE(idx);
  EXPECT_EQ(idx->version, 2u);
  EXPECT_EQ(idx->file_size, 100u);
  EXPECT_EQ(idx->mtime_ms, 5u);
  EXPECT_EQ(idx->blocks, (std::vector<ji::Block>{{0, 0}, {40, 4}}));
  EXPECT_EQ(idx->pieces, (std::vector<table_scan::Piece>{{60, 0xFFFFFFFFFFFFFFFFull}, {100, 5}}));
  EXPECT_EQ(idx->suspect_lines, std::vector<std::uint64_t>{3});
  EXPECT_EQ(idx->max_line_bytes, 30u);
  EXPECT_EQ(idx->scan_ms, 2u);
  EXPECT_EQ(idx->remote_etag, "\"e1\"");
  EXPECT_EQ(ji::to_sidecar_json(*idx), stored);

  auto edited = [&](std::string_view from, std::string_view to) {
    auto at = stored.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return stored.substr(0, at) + std::string(to) + stored.substr(at + from.size());
  };
  const std::vector<std::pair<std::string_view, std::string_view>> refused = {
      {R"("file_size":100)", R"("file_size":-100)"},
      {R"("file_size":100)", R"("file_size":100.0)"},
      {R"("file_size":100)", R"("file_size":1e2)"},
      {R"("file_size":100)", R"("file_size":"100")"},
      {R"("mtime_ms":5)", R"("mtime_ms":18446744073709551616)"},
      {R"("version":2)", R"("version":4294967296)"},
      {R"("num_lines":10)", R"("num_lines":10,"num_lines":10)"},
      {R"("scan_ms":2,)", ""},
      {R"("first_line":4})", R"("first_line":-4})"},
      {R"({"byte_offset":40,"first_line":4})", R"({"byte_offset":40})"},
      {R"({"byte_offset":40,"first_line":4})", "[40,4]"},
      {"[60,18446744073709551615,100,5]", "[60,18446744073709551615,100]"},
      {"[60,18446744073709551615,100,5]", "[60,18446744073709551615,100,-5]"},
      {"[3]", "[3.5]"},
      {R"("remote_etag":"\"e1\"")", R"("remote_etag":7)"},
      {R"("remote_etag":"\"e1\"")", "\"remote_etag\":\"\xff\""},
      {R"("\"e1\""})", R"("\"e1\""} x)"},
      {R"("\"e1\""})", R"("\"e1\"")"},
  };
  for (const auto& [from, to] : refused) {
    EXPECT_FALSE(ji::from_sidecar_json(edited(from, to))) << to;
  }
  EXPECT_FALSE(ji::from_sidecar_json("[]"));
  EXPECT_FALSE(ji::from_sidecar_json(""));

  auto unknown =
      ji::from_sidecar_json(edited(R"("scan_ms":2,)", R"("scan_ms":2,"later":{"a":[1]},)"));
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->blocks, idx->blocks);
  auto no_etag = ji::from_sidecar_json(edited(R"("\"e1\"")", "null"));
  ASSERT_TRUE(no_etag);
  EXPECT_FALSE(no_etag->remote_etag);
  // A block's key given twice: the last counts, as the stored files were always read.
  auto twice =
      ji::from_sidecar_json(edited(R"({"byte_offset":40,"first_line":4})",
                                   R"({"byte_offset":7,"first_line":4,"byte_offset":40})"));
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->blocks, idx->blocks);
  EXPECT_TRUE(ji::from_sidecar_json(" \n" + stored + "\n "));
}

TEST(JsonlSidecar, StaleAfterTouchAndPruneKeepsOtherFiles) {
  TempDir dir;
  auto folder = dir.path() / "cache";
  auto p = dir.write("d.jsonl", "{\"a\":1}\n");
  auto idx = built(p);
  ji::store_cached(folder, p, idx);
  EXPECT_TRUE(ji::load_cached(folder, p));
  std::filesystem::last_write_time(p,
                                   std::filesystem::last_write_time(p) - std::chrono::seconds(5));
  EXPECT_FALSE(ji::load_cached(folder, p));

  // 70 MiB of old sidecars: the oldest go until 64 MiB remain; other files are never touched.
  auto other = folder / "notes.idx";
  {
    std::ofstream(other, std::ios::binary) << std::string(3 << 20, 'x');
  }
  for (int i = 0; i < 7; ++i) {
    auto f = folder / ("jsonl-00000000000000" + std::to_string(10 + i) + ".idx");
    std::ofstream(f, std::ios::binary) << std::string(10 << 20, 'x');
    std::filesystem::last_write_time(
        f, std::filesystem::file_time_type::clock::now() - std::chrono::hours(10 - i));
  }
  ji::store_cached(folder, p, idx);
  EXPECT_TRUE(std::filesystem::exists(other));
  EXPECT_FALSE(std::filesystem::exists(folder / "jsonl-0000000000000010.idx"));
  EXPECT_TRUE(std::filesystem::exists(folder / "jsonl-0000000000000012.idx"));
  EXPECT_TRUE(std::filesystem::exists(ji::sidecar_path(folder, p)));
  auto perms = std::filesystem::status(folder).permissions();
  EXPECT_EQ(perms & std::filesystem::perms::all, std::filesystem::perms::owner_all);
  // The sidecar names the user's file and holds its shape: owner-only whatever the umask.
  const mode_t before = ::umask(022);
  ji::store_cached(folder, p, idx);
  ::umask(before);
  EXPECT_EQ(std::filesystem::status(ji::sidecar_path(folder, p)).permissions() &
                std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

}  // namespace
}  // namespace nebrix
