// A dictionary-coded page read by every command that reads pages: the window, the cell, the
// filter (a value no entry holds, so its pages are passed over; a value every row holds; the
// missing-value test) and the export. Hand-made index streams that DuckDB reads are read alike;
// those it refuses are refused alike, with one reason.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "coded_file.hpp"
#include "parquet_harness.hpp"

namespace nebrix::parquet_test {
namespace {

using coded::coded_file;
using coded::rows;

// DuckDB's count and sum of `v`, or its refusal.
Answer duck_reads(const TempDir& dir, const std::filesystem::path& p) {
  const std::string peers = NEBRIX_NODE_PEERS;
  const auto q = dir.write(
      "query.sql", "SELECT count(v)::INTEGER AS n, sum(v)::BIGINT AS s FROM '" + p.string() + "'");
  std::string out;
  const std::string cmd = "node " + peers + "/duckdb_query.mjs " + q.string() + " 2>&1";
  if (FILE* f = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
      out.append(buf, n);
    }
    ::pclose(f);
  }
  auto j = Json::parse(out, nullptr, false);
  if (j.is_array() && j.size() == 1) {
    return {true, std::to_string(j[0].value("n", -1)) + " " + j[0].value("s", std::string())};
  }
  return {false, out};
}

std::string header_of(std::uint64_t v) {
  std::string out;
  do {
    const auto b = static_cast<std::uint8_t>(v & 0x7f);
    v >>= 7;
    out.push_back(static_cast<char>(v != 0 ? (b | 0x80) : b));
  } while (v != 0);
  return out;
}

TEST(ParquetDictionaryPages, EveryCommandReadsOrRefusesCodedIndicesAlike_Issue47) {
  Harness h;
  if (!std::filesystem::exists(std::string(NEBRIX_NODE_PEERS) + "/node_modules/@duckdb/node-api")) {
    FAIL() << "DuckDB peer missing: run scripts/bootstrap (tests/peers/node)";
  }
  struct Case {
    const char* what;
    std::string indices;
    const char* refusal;  // nullptr: every row reads as 30
    // The cell, which decodes its page only up to its row, answers where that row lies whole
    // before the fault; every read that reaches the fault refuses.
    bool cell_before_fault = false;
    bool peer_reads = refusal == nullptr;
  };
  // 13 bit-packed groups of 2-bit indices: 104 values, each 1 (0b01010101), or 3 in one byte.
  std::string packed = "\x02" + header_of((13 << 1) | 1) + std::string(26, '\x55');
  std::string packed_past = packed;
  packed_past[10] = '\xff';
  const std::vector<Case> cases = {
      {"one run", std::string("\x02\xc8\x01\x01", 4), nullptr},
      {"bit-packed groups", packed, nullptr},
      {"a run header padded to five bytes", std::string("\x02\xc8\x81\x80\x80\x00\x01", 7),
       nullptr},
      {"a bit width of 0: every index is entry 0", std::string("\x00\xc8\x01", 3), nullptr},
      // A run header is a 32-bit number: DuckDB refuses a sixth byte, and so a run of 2^34.
      {"a run header padded to six bytes", std::string("\x02\xc8\x81\x80\x80\x80\x00\x01", 8),
       "an RLE run header is past 32 bits"},
      {"a run of 2^34", "\x02" + header_of(std::uint64_t{1} << 35) + "\x01",
       "an RLE run header is past 32 bits"},
      {"garbage", "\x02" + std::string(40, '\xff'), "an RLE run header is past 32 bits"},
      {"100 values stated, 10 held", std::string("\x02\x14\x01", 3),
       "RLE data ends before its values", true},
      {"a run of an index past the dictionary", std::string("\x02\xc8\x01\x03", 4),
       "dictionary index out of range"},
      {"a packed index past the dictionary", packed_past, "dictionary index out of range", true},
      // DuckDB takes the 5 value bytes a width of 33 gives a run; no index of a dictionary
      // needs more than 32 bits, and every read of ours refuses it.
      {"a bit width past 32", std::string("\x21\xc8\x01\x01\x00\x00\x00\x00", 8),
       "RLE bit width past 32", false, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto p = h.dir().write("coded" + std::to_string(n++) + ".parquet", coded_file(c.indices));
    const Answer peer = duck_reads(h.dir(), p);
    EXPECT_EQ(peer.ok, c.peer_reads) << peer.text;

    const std::string id = h.open_local(p).value("id", "");
    ASSERT_FALSE(id.empty());
    std::vector<std::pair<std::string, Answer>> answers;
    auto w = h.call("parquet_read_window",
                    {{"id", id}, {"start", 0}, {"limit", rows}, {"columns", {0}}});
    answers.push_back(
        {"window", w ? Answer{true, std::get<Json>(*w)["columns"][0]["values"][rows - 1].dump()}
                     : Answer{false, w.error()}});
    answers.push_back({"cell", cell_answer(h, id, 5)});
    const std::vector<std::pair<std::string, Json>> filters = {
        {"filter on a value no entry holds",
         {{"kind", "compare"}, {"column", 0}, {"op", "eq"}, {"value", "20"}}},
        {"filter on the value every row holds",
         {{"kind", "compare"}, {"column", 0}, {"op", "eq"}, {"value", "30"}}},
        {"missing-value filter", {{"kind", "isNull"}, {"column", 0}, {"negated", false}}},
    };
    for (const auto& [what, predicate] : filters) {
      answers.push_back({what, filter_answer(h, id, predicate)});
    }
    const auto out = h.dir().path() / ("out" + std::to_string(n) + ".csv");
    answers.push_back({"export", export_answer(h, id, out)});

    for (const auto& [path, a] : answers) {
      SCOPED_TRACE(path);
      if (c.cell_before_fault && path == "cell") {
        EXPECT_EQ(a.text, "\"30\"");
      } else if (c.refusal != nullptr) {
        EXPECT_FALSE(a.ok) << a.text;
        EXPECT_TRUE(a.text.ends_with(c.refusal)) << a.text;
      } else {
        EXPECT_TRUE(a.ok) << a.text;
      }
    }
    if (c.refusal == nullptr) {
      const bool zero = c.indices[0] == '\0';  // bit width 0: every index is entry 0
      const std::string value = zero ? "10" : "30";
      EXPECT_EQ(peer.text, "100 " + std::to_string(rows * (zero ? 10 : 30)));
      EXPECT_EQ(answers[0].second.text, "\"" + value + "\"");
      EXPECT_EQ(answers[1].second.text, "\"" + value + "\"");
      EXPECT_EQ(answers[2].second.text, "0");
      EXPECT_EQ(answers[3].second.text, zero ? "0" : "100");
      EXPECT_EQ(answers[4].second.text, "0");
      const Answer back = duck_reads(h.dir(), out);
      EXPECT_TRUE(back.ok) << back.text;
    } else {
      EXPECT_FALSE(std::filesystem::exists(out));
    }
  }
}

}  // namespace
}  // namespace nebrix::parquet_test
