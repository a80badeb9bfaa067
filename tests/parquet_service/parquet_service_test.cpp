// The Parquet commands against files DuckDB writes, with DuckDB as the oracle.
#include "brookvault/parquet_service.hpp"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "brookvault/parquet_edit.hpp"
#include "brookvault/parquet_export.hpp"
#include "brookvault/parquet_filter.hpp"
#include "parquet_harness.hpp"
#include "peers/export_modes.hpp"
#include "peers/range_fixture.hpp"
#include "platform/http/url.hpp"
#include "platform/parquet/block_pool.hpp"
#include "platform/parquet/detail/format.hpp"

namespace nebrix::parquet_test {
namespace {

namespace fs = std::filesystem;
namespace ps = parquet_service;

// Falls back to an empty string when the reply is an object without an "id", so a failed open
// shows up in the assertions and commands that follow instead of throwing here.
std::string id_of(const Json& info) { return info.value("id", std::string()); }

// The value travels as text even for numeric and date columns; the filter parses it by the
// column's type, which is why "abc" against an integer column fails with "is not a valid Int64
// value" in a later test.
Json compare(int column, const char* op, const char* value) {
  return Json{{"kind", "compare"}, {"column", column}, {"op", op}, {"value", value}};
}

// A spec of the given predicates.
Json where(std::initializer_list<Json> predicates) {
  // The object and the array are made explicitly so that one predicate gives an array of one and
  // none gives an empty array. With nlohmann's brace lists the resulting shape depends on the
  // elements.
  Json spec = Json::object();
  spec["predicates"] = Json::array();
  for (const auto& p : predicates) {
    spec["predicates"].push_back(p);
  }
  return spec;
}

// Leaving out the columns sends an empty list, which still brings back column data: the long-text
// test passes none and reads column 0 from the reply.
Json window(Harness& h, const std::string& id, std::uint64_t start, std::uint32_t limit,
            Json columns = Json::array()) {
  return h.ok("parquet_read_window",
              {{"id", id}, {"start", start}, {"limit", limit}, {"columns", columns}});
}

// Takes the expected row-group and leaf counts from DuckDB's own reading of the footer, so the
// test does not depend on how DuckDB turns 5000 rows and a size of 2048 into groups.
TEST(ParquetOpen, DescribesTheFileFromItsFooter) {
  Harness h;
  auto p = sample(h.dir(), "a.parquet", 5000, 2048);
  Json info = h.open_local(p);
  ASSERT_TRUE(info.is_object());
  EXPECT_TRUE(id_of(info).starts_with("pq-"));
  EXPECT_EQ(info["name"], "a.parquet");
  EXPECT_EQ(info["numRows"], 5000);
  // parquet_metadata gives one row per column chunk, that is per leaf and row group, so both
  // figures need count(DISTINCT). numColumns is compared with leaves while gridColumns lists
  // top-level fields: the struct s is one grid column but two leaves.
  auto groups = duck(h.dir(),
                     "SELECT count(DISTINCT row_group_id)::INTEGER AS n, count(DISTINCT "
                     "path_in_schema)::INTEGER AS leaves FROM parquet_metadata('" +
                         p.string() + "')");
  EXPECT_EQ(info["numRowGroups"], groups[0]["n"]);
  EXPECT_EQ(info["numColumns"], groups[0]["leaves"]);
  EXPECT_EQ(info["codecs"], Json::array({"ZSTD(ZstdLevel(1))"}));
  std::vector<std::string> names;
  for (const auto& g : info["gridColumns"]) {
    names.push_back(g["name"]);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"id", "name", "amount", "day", "s", "tags"}));
  EXPECT_EQ(info["gridColumns"][0]["family"], "integer");
  EXPECT_EQ(info["gridColumns"][3]["family"], "temporal");
  EXPECT_EQ(info["gridColumns"][4]["family"], "nested");
  const auto& starts = info["rowGroupStarts"];
  // The starts have one entry more than there are groups. Group g covers rows starts[g] up to, but
  // not including, starts[g + 1], and the extra last entry is the row count; that lets a reader
  // find any group's end without a special case for the last one.
  EXPECT_EQ(starts.size(), info["numRowGroups"].get<std::size_t>() + 1);
  EXPECT_EQ(starts.back(), 5000);
  // The struct's leaves are named by their paths, and its grid size adds both up.
  bool saw_sa = false;
  for (const auto& c : info["columns"]) {
    saw_sa = saw_sa || c["name"] == "s.a";
  }
  EXPECT_TRUE(saw_sa);
  const auto& s = info["schema"]["children"][4];
  EXPECT_EQ(s["name"], "s");
  EXPECT_EQ(s["family"], "nested");
  EXPECT_EQ(s["children"].size(), 2U);
  EXPECT_EQ(info["suggestedPageRows"].get<int>() >= 32, true);

  // Two opens are two entries; closing twice answers null twice.
  Json again = h.open_local(p);
  // Ids belong to opens, not to files: the same path opened again gets its own entry, so closing
  // one must not be taken as closing the other.
  EXPECT_NE(id_of(again), id_of(info));
  EXPECT_TRUE(h.ok("parquet_close", {{"id", id_of(again)}}).is_null());
  EXPECT_TRUE(h.ok("parquet_close", {{"id", id_of(again)}}).is_null());
  // After the close the id is looked up and not found, and the error names it. The read therefore
  // fails at the lookup, not at the file, which is still on disk.
  EXPECT_EQ(h.err("parquet_read_window",
                  {{"id", id_of(again)}, {"start", 0}, {"limit", 1}, {"columns", Json::array()}}),
            "No open Parquet file with id '" + id_of(again) + "'");
}

// Damages a sound file in many places and accepts two outcomes for each copy: a clear error from
// the open or the read, or a successful read of something. What it pins down is the wording of the
// failures and that the process survives.
TEST(ParquetOpen, BrokenFilesGiveAClearErrorAndNeverACrash) {
  Harness h;
  auto good = sample(h.dir(), "g.parquet", 3000, 1024, "SNAPPY");
  const std::string bytes = csv_test::slurp(good);
  // A missing path is reported by the stat, before any attempt to parse, so its text differs from
  // the one for a file that exists but is not Parquet.
  EXPECT_EQ(h.err("parquet_open", {{"source", {{"kind", "local"}, {"path", "/no/such.parquet"}}}}),
            "Cannot stat '/no/such.parquet': No such file or directory");
  auto text = h.dir().write("t.parquet", "just,some,text\n");
  EXPECT_TRUE(h.err("parquet_open", {{"source", {{"kind", "local"}, {"path", text.string()}}}})
                  .starts_with("Not a readable Parquet file: "));
  // Cut short, and single flipped bytes all over the file: opening or reading fails with one of
  // the two texts, or reads something; under the sanitizers nothing reads out of bounds.
  std::vector<std::string> broken{bytes.substr(0, bytes.size() - 40),
                                  bytes.substr(0, bytes.size() / 2)};
  // Starts at 4 to leave the leading magic bytes alone. The step is larger than a 37th of the
  // file, so at most 37 copies are made whatever its size: 37000 bytes give a step of 1001 and the
  // positions 4, 1005, 2006 and so on.
  for (std::size_t at = 4; at < bytes.size(); at += bytes.size() / 37 + 1) {
    std::string b = bytes;
    // XOR with a non-zero constant changes the byte whatever it held, so no copy is accidentally
    // identical to the good file. The cast is needed because XOR promotes both chars to int.
    b[at] = static_cast<char>(b[at] ^ 0x5A);
    broken.push_back(std::move(b));
  }
  for (std::size_t i = 0; i < broken.size(); ++i) {
    SCOPED_TRACE(i);
    auto p = h.dir().write("b" + std::to_string(i) + ".parquet", broken[i]);
    // Uses call, which hands back the result or the error, because here neither outcome is a test
    // failure by itself.
    auto opened = h.call("parquet_open", {{"source", {{"kind", "local"}, {"path", p.string()}}}});
    if (!opened) {
      EXPECT_TRUE(opened.error().starts_with("Not a readable Parquet file: ")) << opened.error();
      // A refused open made no entry, so there is no id to read from or to close.
      continue;
    }
    const std::string id = std::get<Json>(*opened)["id"];
    // 4096 is the largest window the service gives, and more than the 3000 rows written, so one
    // read over the columns goes through the data pages where most of the flipped bytes lie.
    auto w = h.call("parquet_read_window",
                    {{"id", id}, {"start", 0}, {"limit", 4096}, {"columns", Json::array()}});
    if (!w) {
      EXPECT_TRUE(w.error().starts_with("Read failed: ")) << w.error();
    }
    // The entry must still close normally after a read from it has failed.
    h.ok("parquet_close", {{"id", id}});
  }
}

// Compares the per-leaf figures with sums DuckDB makes over the same footer, then checks that the
// per-group rows add up to the whole file.
TEST(ParquetStats, ColumnAndRowGroupFiguresComeFromTheFooter) {
  Harness h;
  auto p = sample(h.dir(), "st.parquet", 5000, 2048);
  const std::string id = id_of(h.open_local(p));
  Json stats = h.ok("parquet_column_stats", {{"id", id}});
  ASSERT_TRUE(stats.is_array());
  // The footer holds its figures per row group, so DuckDB adds them up by leaf path to match the
  // service's file-wide numbers. The INTEGER casts keep the sums plain JSON numbers that compare
  // equal to the service's.
  auto want = duck(h.dir(),
                   "SELECT path_in_schema AS path, sum(stats_null_count)::INTEGER AS nulls, "
                   "sum(num_values)::INTEGER AS vals, sum(total_compressed_size)::INTEGER "
                   "AS bytes FROM parquet_metadata('" +
                       p.string() + "') GROUP BY path_in_schema");
  std::map<std::string, Json> by_path;
  for (const auto& w : want) {
    // GROUP BY promises no order, so the rows are keyed by path instead of being matched by
    // position.
    by_path[w["path"].get<std::string>()] = w;
  }
  // These point into the stats array itself, which works as long as stats is not changed or
  // reassigned before the last of them is used.
  const Json* id_stat = nullptr;
  const Json* name_stat = nullptr;
  const Json* sa_stat = nullptr;
  for (const auto& c : stats) {
    const std::string name = c["name"];
    if (name == "id") {
      id_stat = &c;
    } else if (name == "name") {
      name_stat = &c;
    } else if (name == "s.a") {
      sa_stat = &c;
    }
  }
  // Must be an ASSERT: the lines below dereference the three pointers, and a renamed or absent
  // leaf would leave one of them null.
  ASSERT_TRUE(id_stat && name_stat && sa_stat);
  // The bounds are for the whole file, not for one group: ids run from 0 to 4999 across the row
  // groups, so the smallest minimum and the largest maximum have to be combined. They are given as
  // text.
  EXPECT_EQ((*id_stat)["min"], "0");
  EXPECT_EQ((*id_stat)["max"], "4999");
  EXPECT_EQ((*id_stat)["compression"], "ZSTD(ZstdLevel(1))");
  EXPECT_EQ((*name_stat)["nullCount"], by_path["name"]["nulls"]);
  EXPECT_EQ((*name_stat)["numValues"], by_path["name"]["vals"]);
  EXPECT_EQ((*name_stat)["compressedSize"], by_path["name"]["bytes"]);
  EXPECT_TRUE((*name_stat)["distinctCount"].is_null());
  // Statistics of a leaf inside a struct are not given.
  EXPECT_TRUE((*sa_stat)["min"].is_null());
  EXPECT_TRUE((*sa_stat)["max"].is_null());

  const std::size_t leaves = stats.size();
  // Leaf 0 is id. The groups' row counts must add up to the file's 5000, and no bounds are given
  // per group, although the same leaf has file-wide bounds in the column statistics above.
  Json groups = h.ok("parquet_row_group_stats", {{"id", id}, {"leafIndex", 0}});
  std::uint64_t rows = 0;
  for (const auto& g : groups) {
    rows += g["numRows"].get<std::uint64_t>();
    EXPECT_TRUE(g["min"].is_null());
  }
  EXPECT_EQ(rows, 5000U);
  // The valid leaf indexes are 0 to leaves - 1, so this is the first one past the end. It answers
  // an empty array, not an error.
  EXPECT_EQ(h.ok("parquet_row_group_stats", {{"id", id}, {"leafIndex", leaves}}), Json::array());
}

// Reads a window lying across a row-group border and compares its cells with DuckDB's, then checks
// how out-of-range starts and limits are clamped.
TEST(ParquetWindow, ReadsOnlyItsRowsAndMatchesDuckDb) {
  Harness h;
  auto p = sample(h.dir(), "w.parquet", 5000, 2048);
  Json info = h.open_local(p);
  const std::string id = id_of(info);
  const auto starts = info["rowGroupStarts"];
  const std::uint64_t border = starts[1];
  // Two rows on each side of the border: with a border of 2048 this is rows 2046 to 2049, so
  // groups 0 and 1 must both be touched and their parts joined in order. The border comes from the
  // reply, so the test holds for other group sizes too.
  Json w = window(h, id, border - 2, 4, Json::array({0, 1, 5}));
  EXPECT_EQ(w["start"], border - 2);
  EXPECT_EQ(w["len"], 4);
  EXPECT_EQ(w["rowGroupsTouched"], Json::array({0, 1}));
  EXPECT_EQ(w["columnIndices"], Json::array({0, 1, 5}));
  ASSERT_EQ(w["columns"].size(), 3U);
  // Relies on ids being equal to row numbers in the sample file. BETWEEN takes in both ends, so
  // border - 2 to border + 1 is the same four rows, and the VARCHAR casts match the window's
  // cells, which are text.
  auto want = duck(h.dir(), "SELECT id::VARCHAR AS id, name, tags::VARCHAR AS tags FROM '" +
                                p.string() + "' WHERE id BETWEEN " + std::to_string(border - 2) +
                                " AND " + std::to_string(border + 1) + " ORDER BY id");
  for (std::size_t r = 0; r < 4; ++r) {
    EXPECT_EQ(w["columns"][0]["values"][r], want[r]["id"]);
    EXPECT_EQ(w["columns"][1]["values"][r], want[r]["name"]);  // null where DuckDB has null
    EXPECT_EQ(w["columns"][2]["values"][r], want[r]["tags"]);
  }
  struct Case {
    std::uint64_t start;
    std::uint32_t limit;
    std::uint64_t want_start;
    std::uint32_t want_len;
  };
  // With 5000 rows: a limit of 0 is raised to 1, and 5000 is cut to 4096. Start 4998 has two rows
  // left of the ten asked for. Start 5000 is the end and gives none, and 9999 is pulled back to
  // 5000, so the start in the reply can differ from the one requested.
  for (const auto& c : {Case{0, 0, 0, 1}, Case{0, 5000, 0, 4096}, Case{4998, 10, 4998, 2},
                        Case{5000, 10, 5000, 0}, Case{9999, 1, 5000, 0}}) {
    SCOPED_TRACE(c.start);
    Json cw = window(h, id, c.start, c.limit, Json::array({0}));
    EXPECT_EQ(cw["start"], c.want_start);
    EXPECT_EQ(cw["len"], c.want_len);
    // An empty window carries no column entries at all, not entries with empty value lists, so a
    // caller must check the length before it indexes into the columns.
    if (c.want_len == 0) {
      EXPECT_TRUE(cw["columns"].empty());
      EXPECT_TRUE(cw["rowIndices"].is_null());
    }
  }
  // The sample has six grid columns, 0 to 5, so 6 is the first that does not exist. Unlike a row
  // past the end, which is clamped, a bad column is an error.
  EXPECT_EQ(h.err("parquet_read_window",
                  {{"id", id}, {"start", 0}, {"limit", 1}, {"columns", Json::array({6})}}),
            "This file has no column 6.");
}

// Checks that the cut counts characters, not bytes, and falls on values longer than 200, while a
// single-cell read gives the value uncut.
TEST(ParquetWindow, CutsLongTextAt200CharactersAndTheCellIsWhole) {
  Harness h;
  auto p = h.dir().path() / "long.parquet";
  duck(h.dir(), "COPY (SELECT repeat('é', 250) AS t UNION ALL SELECT repeat('x', 200)) TO '" +
                    p.string() + "' (FORMAT PARQUET)");
  const std::string id = id_of(h.open_local(p));
  Json w = window(h, id, 0, 2);
  const auto& col = w["columns"][0];
  // The expected cell is 200 two-byte characters, 400 bytes in UTF-8. A cut at 200 bytes would
  // leave 100 characters and fail the comparison.
  std::string e200;
  for (int i = 0; i < 200; ++i) {
    e200 += "é";
  }
  EXPECT_EQ(col["values"][0], e200);
  EXPECT_EQ(col["values"][1].get<std::string>().size(), 200U);
  // "truncated" lists the positions of the cut values within the window. The second value is
  // exactly 200 characters long, so it is whole and must not be listed.
  EXPECT_EQ(col["truncated"], Json::array({0}));
  Json cell = h.ok("parquet_get_cell", {{"id", id}, {"row", 0}, {"column", 0}});
  // 250 characters of two bytes each make 500 bytes: the cell command returns the value in full
  // where the window cut it.
  EXPECT_EQ(cell.get<std::string>().size(), 500U);
  // The file has rows 0 and 1; a row past the end answers null, not an error.
  EXPECT_TRUE(h.ok("parquet_get_cell", {{"id", id}, {"row", 2}, {"column", 0}}).is_null());
}

// A filter given twice, as the JSON spec sent to the service and as the SQL condition DuckDB
// counts by. The two must agree on nulls and on special characters, or the comparison tests the
// case and not the filter.
struct FilterCase {
  const char* name;
  Json spec;
  std::string where;
};

// Runs each filter through the command and compares its match count with DuckDB's, then runs the
// first one again and pages through its matches.
TEST(ParquetFilter, CountsMatchDuckDbAndWindowsPageThroughTheMatches) {
  Harness h;
  auto p = sample(h.dir(), "f.parquet", 6000, 2048);
  const std::string id = id_of(h.open_local(p));
  auto text = [](int col, const char* op, const char* v, bool cs) {
    return Json{{"kind", "text"}, {"column", col}, {"op", op}, {"value", v}, {"caseSensitive", cs}};
  };
  auto cmp = [](int col, const char* op, const char* v) {
    return Json{{"kind", "compare"}, {"column", col}, {"op", op}, {"value", v}};
  };
  // The text operators take their value literally, but LIKE reads "_" as any one character, so the
  // SQL escapes it. A null amount is not a match for neq, just as SQL's <> is not true for null.
  // The quick search with no columns named looks at the text of every column, the struct's fields
  // and the list included, so its SQL joins them all with OR.
  const FilterCase cases[] = {
      {"gt", {{"predicates", {cmp(0, "gt", "4500")}}}, "id > 4500"},
      {"eq", {{"predicates", {cmp(0, "eq", "17")}}}, "id = 17"},
      {"neq skips nulls", {{"predicates", {cmp(2, "neq", "3")}}}, "amount <> 3"},
      {"date", {{"predicates", {cmp(3, "lte", "2024-01-10")}}}, "day <= DATE '2024-01-10'"},
      {"contains any case",
       {{"predicates", {text(1, "contains", "name_12", false)}}},
       "name ILIKE '%name\\_12%' ESCAPE '\\'"},
      {"contains case",
       {{"predicates", {text(1, "contains", "name_12", true)}}},
       "name LIKE '%name\\_12%' ESCAPE '\\'"},
      {"regex",
       {{"predicates", {text(1, "regex", "^Name_1[0-9]$", true)}}},
       "regexp_matches(name, '^Name_1[0-9]$')"},
      {"is null",
       {{"predicates", {{{"kind", "isNull"}, {"column", 1}, {"negated", false}}}}},
       "name IS NULL"},
      {"any",
       {{"predicates", {cmp(0, "lt", "10"), cmp(0, "gte", "5990")}}, {"combine", "any"}},
       "id < 10 OR id >= 5990"},
      {"quick search over numbers too",
       {{"quickSearch", {{"text", "123"}, {"columns", Json::array()}, {"caseSensitive", false}}}},
       "id::VARCHAR LIKE '%123%' OR name ILIKE '%123%' OR amount::VARCHAR LIKE '%123%' OR "
       "day::VARCHAR LIKE '%123%' OR s.a::VARCHAR LIKE '%123%' OR s.b LIKE '%123%' OR "
       "tags::VARCHAR LIKE '%123%'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto want =
        duck(h.dir(), "SELECT count(*)::INTEGER AS n FROM '" + p.string() + "' WHERE " + c.where);
    Json done = h.run("parquet_filter_start", {{"id", id}, {"spec", c.spec}});
    EXPECT_EQ(done["type"], "done") << done.dump();
    EXPECT_EQ(done["matches"], want[0]["n"]);
  }
  // The last filter's matches are what windows page through.
  Json done = h.run("parquet_filter_start", {{"id", id}, {"spec", cases[0].spec}});
  // With a filter active the start counts matches, not file rows. "id > 4500" matches rows 4501 to
  // 5999, 1499 in all, so start 1490 leaves 9 of the 50 asked for, and the first of them is file
  // row 4501 + 1490 = 5991.
  Json w = window(h, id, 1490, 50, Json::array({0}));
  EXPECT_EQ(w["start"], 1490);
  EXPECT_EQ(w["len"], 9);
  EXPECT_EQ(w["rowIndices"][0], 5991);
  EXPECT_EQ(w["columns"][0]["values"][0], "5991");
  Json status = h.ok("parquet_filter_status", {{"id", id}});
  EXPECT_EQ(status["active"], true);
  EXPECT_EQ(status["matches"], 1499);
  // Clearing takes the match set away, so windows page through the file itself again and the reply
  // has null where it had listed the matches' file rows.
  h.ok("parquet_filter_clear", {{"id", id}});
  EXPECT_EQ(h.ok("parquet_filter_status", {{"id", id}})["active"], false);
  EXPECT_EQ(window(h, id, 0, 1, Json::array({0}))["rowIndices"], Json(nullptr));
}

// Text tests run once per dictionary value on dictionary pages and per value on plain pages;
// both must give DuckDB's counts, also for folded and non-ASCII text and LIKE's own characters.
TEST(ParquetFilter, TextTestsOverDictionaryAndPlainPagesMatchDuckDb) {
  // Writes the same words to two columns that DuckDB encodes differently, proves the encodings
  // from the footer, and then runs each text test on both columns.
  Harness h;
  const auto p = h.dir().path() / "t.parquet";
  // There are 14 words, and the "i % 14" below must follow any change to that number; the "1 +" is
  // there because SQL lists count from 1. The nulls fall on multiples of 11 and 13, which share no
  // factor with 14, so no word is lost to them altogether.
  const std::string words =
      "['Ärger', 'ärger', 'ÉCOLE', 'école', 'Straße', 'STRASSE', 'Привет', 'привет', "
      "'ΣΊΣΥΦΟΣ', 'name_12', 'Name_120', 'a%b_c\\d', 'plain', '']";
  // `d` repeats 14 words (dictionary pages); `p` makes each value unique (plain pages).
  duck(h.dir(), "COPY (SELECT i::BIGINT AS id, CASE WHEN i % 11 = 0 THEN NULL ELSE (" + words +
                    ")[1 + i % 14] END AS d, CASE WHEN i % 13 = 0 THEN NULL ELSE (" + words +
                    ")[1 + i % 14] || '-' || md5(i::VARCHAR) END AS p FROM range(0, 6000) t(i)) "
                    "TO '" +
                    p.string() + "' (FORMAT PARQUET, ROW_GROUP_SIZE 2048)");
  auto enc = duck(h.dir(),
                  "SELECT path_in_schema AS c, string_agg(encodings, ',') AS e FROM "
                  "parquet_metadata('" +
                      p.string() + "') GROUP BY 1 ORDER BY 1");
  // Ordered by name the rows are d, id and p, hence the indexes 0 and 2. If DuckDB chose other
  // encodings, both columns could go through the same code and the test would still pass, so the
  // encodings are checked first.
  ASSERT_EQ(enc.size(), 3U);
  EXPECT_NE(enc[0]["e"].get<std::string>().find("DICTIONARY"), std::string::npos) << enc.dump();
  EXPECT_EQ(enc[2]["e"].get<std::string>().find("DICTIONARY"), std::string::npos) << enc.dump();
  const std::string id = id_of(h.open_local(p));

  // One text test, run on both columns. The condition is a template, so the expected count for
  // each column comes from the same SQL.
  struct Case {
    const char* op;
    const char* value;
    bool cs;
    const char* where;  // "$" stands for the column
  };
  // An empty "contains" matches any value that is not null, while an empty "equals" matches the
  // empty string alone. The needle with "%", "_" and a backslash has all three escaped for LIKE.
  // Where case is folded for Greek, the SQL pattern is written with σ, the plain lower case of Σ,
  // and not with the final form ς.
  const Case cases[] = {
      {"contains", "ärger", false, "$ ILIKE '%ärger%'"},
      {"contains", "ärger", true, "$ LIKE '%ärger%'"},
      {"contains", "rger", false, "$ ILIKE '%rger%'"},
      {"contains", "CoL", false, "$ ILIKE '%col%'"},
      {"contains", "%b_c\\", true, "$ LIKE '%\\%b\\_c\\\\%' ESCAPE '\\'"},
      {"contains", "name_12", false, "$ ILIKE '%name\\_12%' ESCAPE '\\'"},
      {"contains", "", true, "$ IS NOT NULL"},
      {"equals", "привет", false, "lower($) = 'привет'"},
      {"equals", "école", true, "$ = 'école'"},
      {"equals", "", true, "$ = ''"},
      {"startsWith", "σί", false, "lower($) LIKE 'σί%'"},
      {"startsWith", "Прив", true, "$ LIKE 'Прив%'"},
      {"startsWith", "NAME_1", false, "$ ILIKE 'name\\_1%' ESCAPE '\\'"},
      {"endsWith", "ΟΣ", false, "lower($) LIKE '%οσ'"},
      {"endsWith", "e", true, "$ LIKE '%e'"},
      {"endsWith", "0", false, "$ LIKE '%0'"},
      {"regex", "^[ÄÉ]", true, "regexp_matches($, '^[ÄÉ]')"},
      {"regex", "^é", false, "regexp_matches($, '^é', 'i')"},
      {"regex", "^STRA(ß|SS)E", false, "regexp_matches($, '^STRA(ß|SS)E', 'i')"},
  };
  auto text = [](int col, const Case& c) {
    return Json{{"kind", "text"},
                {"column", col},
                {"op", c.op},
                {"value", c.value},
                {"caseSensitive", c.cs}};
  };
  // Gives a null Json when the query returns no row, so the comparison fails with a message
  // instead of indexing into an empty array.
  auto count = [&](const std::string& where) {
    auto r =
        duck(h.dir(), "SELECT count(*)::INTEGER AS n FROM '" + p.string() + "' WHERE " + where);
    return r.empty() ? Json() : r[0]["n"];
  };
  // Takes the template by value because it edits it. Each search starts again from the front,
  // which ends because the names put in, "d" and "p", contain no "$".
  auto on = [](std::string where, const char* column) {
    for (auto at = where.find('$'); at != std::string::npos; at = where.find('$')) {
      where.replace(at, 1, column);
    }
    return where;
  };
  for (const auto& c : cases) {
    // Grid columns 1 and 2 are d and p. The unique suffix on p changes some answers, such as
    // "equals", which finds none there, so the expected count is taken for each column separately.
    for (int col : {1, 2}) {
      const char* name = col == 1 ? "d" : "p";
      SCOPED_TRACE(std::string(name) + " " + c.op + " '" + c.value + "'" +
                   (c.cs ? "" : " any case"));
      Json done = h.run("parquet_filter_start", {{"id", id}, {"spec", where({text(col, c)})}});
      EXPECT_EQ(done["type"], "done") << done.dump();
      EXPECT_EQ(done["matches"], count(on(c.where, name)));
    }
  }
  // Other tests on a dictionary column, and text tests joined with other columns.
  const FilterCase mixed[] = {
      {"compare on text", where({compare(1, "gt", "name_12")}), "d > 'name_12'"},
      {"is null", where({{{"kind", "isNull"}, {"column", 1}, {"negated", false}}}), "d IS NULL"},
      {"not null and contains",
       where({{{"kind", "isNull"}, {"column", 1}, {"negated", true}},
              text(2, {"contains", "ab", true, ""})}),
       "d IS NOT NULL AND p LIKE '%ab%'"},
      {"any",
       {{"predicates", {text(1, {"equals", "plain", true, ""}), compare(0, "lt", "100")}},
        {"combine", "any"}},
       "d = 'plain' OR id < 100"},
      {"quick search",
       {{"quickSearch", {{"text", "ÄR"}, {"columns", Json::array()}, {"caseSensitive", false}}}},
       "id::VARCHAR ILIKE '%är%' OR d ILIKE '%är%' OR p ILIKE '%är%'"},
      {"quick search and a predicate",
       {{"predicates", {compare(0, "gte", "3000")}},
        {"quickSearch", {{"text", "e"}, {"columns", {1}}, {"caseSensitive", true}}}},
       "id >= 3000 AND d LIKE '%e%'"},
  };
  // In these specs a quick search narrows the predicates: both must hold, also when it names one
  // column. With "combine" set to "any", one true predicate is enough.
  for (const auto& c : mixed) {
    SCOPED_TRACE(c.name);
    Json done = h.run("parquet_filter_start", {{"id", id}, {"spec", c.spec}});
    EXPECT_EQ(done["type"], "done") << done.dump();
    EXPECT_EQ(done["matches"], count(c.where));
  }
}

// PLAIN pages are tested as they stream, without arrays: integers of every width and sign,
// nulls, a value larger than a piece, and needles that span two values' bytes (never a match)
// must give DuckDB's counts, compressed or not.
TEST(ParquetFilter, StreamedPlainPagesMatchDuckDb) {
  // Writes one file per codec, checks that neither has dictionary pages, and runs the same list of
  // filters over both.
  Harness h;
  // Fixed to column 3, the text column t, unlike the helper of the same name in the test above,
  // which takes the column.
  auto text = [](const char* op, const char* v, bool cs) {
    return Json{{"kind", "text"}, {"column", 3}, {"op", op}, {"value", v}, {"caseSensitive", cs}};
  };
  // Worked values: b is i * 7 - 9000, so "b <= -5000" holds for i up to 571. u is 3000000000 + i *
  // 3, so 3000000123 is row 41, and "below 3000000010" is rows 0 to 3. The values of u do not fit
  // a signed 32-bit integer and would compare as negative if read as one. Inside a single value
  // "abc" occurs once, at the end of the long value in row 777, so any further match would come
  // from joining neighbours.
  const FilterCase cases[] = {
      {"bigint straddling a group", where({compare(0, "gt", "3000")}), "id > 3000"},
      {"negative int", where({compare(1, "lte", "-5000")}), "b <= -5000"},
      {"unsigned past 2^31", where({compare(2, "gte", "3000005000")}), "u >= 3000005000"},
      {"unsigned eq", where({compare(2, "eq", "3000000123")}), "u = 3000000123"},
      {"across values", where({text("contains", "abc", true)}), "t LIKE '%abc%'"},
      // The next value's length (5 for "c1001") follows "ab" in the page's bytes.
      {"into the next length", where({text("contains", "ab\x05", true)}),
       "t LIKE '%ab' || chr(5) || '%'"},
      {"ends of values", where({text("contains", "7ab", true)}), "t LIKE '%7ab%'"},
      {"any case", where({text("contains", "ABC", false)}), "t ILIKE '%abc%'"},
      {"equals", where({text("equals", "c1001", true)}), "t = 'c1001'"},
      {"is null", where({{{"kind", "isNull"}, {"column", 3}, {"negated", false}}}), "t IS NULL"},
      {"any",
       {{"predicates", {compare(2, "lt", "3000000010"), text("contains", "q", true)}},
        {"combine", "any"}},
       "u < 3000000010 OR t LIKE '%q%'"},
      // Groups the statistics prove whole are taken without reading them.
      {"whole later groups", where({compare(0, "gte", "2048")}), "id >= 2048"},
      {"not null by the counts", where({{{"kind", "isNull"}, {"column", 0}, {"negated", true}}}),
       "id IS NOT NULL"},
      {"whole groups by any",
       {{"predicates", {compare(0, "gte", "4096"), text("contains", "abc", true)}},
        {"combine", "any"}},
       "id >= 4096 OR t LIKE '%abc%'"},
      {"whole by one, not the other",
       where({compare(0, "gte", "2048"), text("contains", "1ab", true)}),
       "id >= 2048 AND t LIKE '%1ab%'"},
  };
  // Compressed and plain pages reach the tests through different steps, so both must give the same
  // answers. The codec's name also names the file, which keeps the two apart.
  for (const char* codec : {"ZSTD", "UNCOMPRESSED"}) {
    const auto p = h.dir().path() / (std::string(codec) + ".parquet");
    // Even rows end in "ab" and odd ones start with "c": "abc" spans every pair of them (with
    // the length of the second between them in the page).
    duck(h.dir(),
         "COPY (SELECT i::BIGINT AS id, (i * 7 - 9000)::INTEGER AS b, (3000000000 + i * "
         "3)::UINTEGER AS u, CASE WHEN i % 9 = 0 THEN NULL WHEN i = 777 THEN repeat('q', "
         "300000) || 'abc' WHEN i % 2 = 0 THEN 'x' || i::VARCHAR || 'ab' ELSE 'c' || "
         "i::VARCHAR END AS t FROM range(0, 6000) t(i)) TO '" +
             p.string() + "' (FORMAT PARQUET, ROW_GROUP_SIZE 2048, COMPRESSION " + codec + ")");
    auto enc = duck(h.dir(), "SELECT string_agg(encodings, ',') AS e FROM parquet_metadata('" +
                                 p.string() + "')");
    ASSERT_EQ(enc.size(), 1U);
    // One dictionary page anywhere would mean some column is not read as a plain stream, so the
    // encodings of all columns are joined and checked together.
    EXPECT_EQ(enc[0]["e"].get<std::string>().find("DICTIONARY"), std::string::npos) << enc.dump();
    const std::string id = id_of(h.open_local(p));
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(codec) + " " + c.name);
      // The count is asked of the same file the service has open, so a difference cannot come from
      // two writes of the data.
      auto want =
          duck(h.dir(), "SELECT count(*)::INTEGER AS n FROM '" + p.string() + "' WHERE " + c.where);
      Json done = h.run("parquet_filter_start", {{"id", id}, {"spec", c.spec}});
      EXPECT_EQ(done["type"], "done") << done.dump();
      EXPECT_EQ(done["matches"], want[0]["n"]);
    }
  }
}

// The rows themselves, not only their count: a filter's set against DuckDB's file_row_number
// as its count, its sum and a sum of scrambled rows (a set off by a row or a piece differs).
struct RowSetSums {
  // The figures are kept as text because DuckDB's sums are cast to VARCHAR; comparing strings
  // avoids any limit or rounding on large JSON numbers.
  std::string n;
  std::string sum;
  std::string scrambled;
  // Lets EXPECT_EQ compare the three figures at once: the sets are taken as the same when count,
  // sum and scrambled sum agree.
  bool operator==(const RowSetSums&) const = default;
};

// Must stay in step with the SQL in duck_sums: the same multiplier, the same modulus, and rows
// counted from 0.
RowSetSums sums_of(const std::vector<std::uint64_t>& rows) {
  std::uint64_t sum = 0;
  std::uint64_t scrambled = 0;
  for (auto r : rows) {
    sum += r;
    // The row is 64 bits wide, so the product is not cut to 32 bits before the modulo. Row 2 gives
    // 5308871522, which leaves 1013904226. For the 300000 rows used here neither the products nor
    // their sum come near overflow.
    scrambled += (r * 2654435761U) % 4294967296U;
  }
  return {std::to_string(rows.size()), std::to_string(sum), std::to_string(scrambled)};
}

RowSetSums duck_sums(const TempDir& dir, const fs::path& p, const std::string& where) {
  // file_row_number counts from 0, as the match set's rows do. SQL's sum over no rows is null,
  // while sums_of gives "0", so coalesce makes a filter without matches compare equal on both
  // sides.
  auto r = duck(dir,
                "SELECT count(*)::VARCHAR AS n, coalesce(sum(file_row_number), 0)::VARCHAR AS s, "
                "coalesce(sum((file_row_number * 2654435761) % 4294967296), 0)::VARCHAR AS h FROM "
                "read_parquet('" +
                    p.string() + "', file_row_number = true) WHERE " + where);
  // A query that returned nothing gives empty strings, which equal no result of sums_of, so the
  // failure shows up in the comparison.
  return r.empty() ? RowSetSums{} : RowSetSums{r[0]["n"], r[0]["s"], r[0]["h"]};
}

// Runs a filter on an open file directly, without the command layer, because the tests need the
// rows themselves and the commands report counts. A spec that does not decode and a scan that
// fails both come back as the error text.
std::expected<parquet_filter::MatchSet, std::string> filter_rows(const ps::OpenFile& f,
                                                                 const Json& spec) {
  auto s = json_io::decode<parquet_filter::FilterSpec>(spec);
  if (!s) {
    return std::unexpected(s.error());
  }
  // The filter takes its stop flag by reference; this one is never set, so the run goes to its
  // end. The progress callback ignores what it is told.
  std::atomic<bool> cancel{false};
  return parquet_filter::run_filter(f, *s, cancel, [](auto, auto, auto) {});
}

// Chunks of several pieces each, filtered with one or more tests on one column (matches listed
// piece by piece as the column streams) and on two (flags for the whole group): the very rows
// DuckDB selects, ascending and distinct, whatever the runs, nulls and text tests.
TEST(ParquetFilter, StreamedColumnsSelectDuckDbsRows) {
  // Filters a file of 300000 rows and compares the row sets, not just the counts, with DuckDB's by
  // way of the three sums.
  Harness h;
  const auto p = h.dir().path() / "rows.parquet";
  duck(h.dir(),
       "COPY (SELECT i::BIGINT AS id, CASE WHEN i % 17 = 0 THEN NULL ELSE (i * 7919) % "
       "100003 END::BIGINT AS v, CASE WHEN i % 13 = 0 THEN NULL ELSE md5(i::VARCHAR) END "
       "AS t FROM range(0, 300000) t(i)) TO '" +
           p.string() + "' (FORMAT PARQUET, ROW_GROUP_SIZE 120000, COMPRESSION ZSTD)");
  auto enc = duck(h.dir(), "SELECT string_agg(encodings, ',') AS e FROM parquet_metadata('" +
                               p.string() + "')");
  ASSERT_EQ(enc.size(), 1U);
  // The test is about plain pages that stream in pieces; a dictionary in any column would send
  // that column another way.
  EXPECT_EQ(enc[0]["e"].get<std::string>().find("DICTIONARY"), std::string::npos) << enc.dump();
  auto f = ps::open_local(p.string());
  ASSERT_TRUE(f.has_value()) << f.error();
  auto text = [](const char* op, const char* v, bool cs) {
    return Json{{"kind", "text"}, {"column", 2}, {"op", op}, {"value", v}, {"caseSensitive", cs}};
  };
  auto quick = [](const char* v, bool cs) {
    return Json{{"text", v}, {"columns", {2}}, {"caseSensitive", cs}};
  };
  const Json is_null = {{"kind", "isNull"}, {"column", 1}, {"negated", false}};
  // With about 120000 rows to a group, ids 130001 to 250000 cross a border and make one long run,
  // while 12345 and 240001 are lone rows in different groups. The cases on v scatter their
  // matches, because v is i * 7919 modulo 100003. A quick search limited to t together with a
  // predicate on t still concerns a single column, unlike the last two cases.
  const FilterCase cases[] = {
      {"a run over groups and pieces",
       where({compare(0, "gt", "130000"), compare(0, "lte", "250000")}),
       "id > 130000 AND id <= 250000"},
      {"single rows by any",
       {{"predicates", {compare(0, "eq", "12345"), compare(0, "eq", "240001")}},
        {"combine", "any"}},
       "id = 12345 OR id = 240001"},
      {"scattered, with nulls", where({compare(1, "gte", "50000"), compare(1, "lt", "50500")}),
       "v >= 50000 AND v < 50500"},
      {"nulls or small",
       {{"predicates", {is_null, compare(1, "lt", "30")}}, {"combine", "any"}},
       "v IS NULL OR v < 30"},
      {"neq skips nulls", where({compare(1, "neq", "7")}), "v <> 7"},
      {"contains", where({text("contains", "abc", true)}), "t LIKE '%abc%'"},
      {"a predicate and the quick search",
       {{"predicates", {text("contains", "ab", true)}}, {"quickSearch", quick("c", true)}},
       "t LIKE '%ab%' AND t LIKE '%c%'"},
      {"the quick search alone", {{"quickSearch", quick("FF", false)}}, "t ILIKE '%ff%'"},
      {"two columns", where({compare(0, "gt", "100000"), compare(1, "lt", "1000")}),
       "id > 100000 AND v < 1000"},
      {"two columns by any",
       {{"predicates", {compare(0, "lt", "5"), text("contains", "fff", true)}}, {"combine", "any"}},
       "id < 5 OR t LIKE '%fff%'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto set = filter_rows(*f, c.spec);
    ASSERT_TRUE(set.has_value()) << set.error();
    // Looks for the first neighbours where the left is not below the right. Finding none proves
    // the rows strictly ascending, which also rules out repeats: 4, 4 would be caught as well as
    // 5, 3. The sums cannot show this, since they do not depend on order.
    EXPECT_TRUE(std::ranges::adjacent_find(set->rows, std::greater_equal<>()) == set->rows.end());
    EXPECT_EQ(sums_of(set->rows), duck_sums(h.dir(), p, c.where));
    EXPECT_FALSE(set->truncated);
  }
}

// The set stops at its cap, both inside a group that streams and in groups the statistics take
// whole, with the rows up to the cap and nothing after.
TEST(ParquetFilter, ASetStopsAtItsCapWithTheFirstRows) {
  // Writes slightly more rows than a set may hold, and asks for ranges that go over the cap by
  // different amounts.
  Harness h;
  const auto p = h.dir().path() / "many.parquet";
  // Derived from the cap, so the test follows when the cap changes; the extra 100 rows leave room
  // for a start above 0.
  const std::uint64_t rows = parquet_filter::match_cap + 100;
  duck(h.dir(), "COPY (SELECT i::BIGINT AS id FROM range(0, " + std::to_string(rows) +
                    ") t(i)) TO '" + p.string() +
                    "' (FORMAT PARQUET, ROW_GROUP_SIZE 1048576, COMPRESSION ZSTD)");
  auto f = ps::open_local(p.string());
  ASSERT_TRUE(f.has_value()) << f.error();
  // The first group holds the start of the range and is matched in part, so it has to be read;
  // groups after it lie wholly above the start. More than two groups make sure that both kinds are
  // present.
  ASSERT_GT(f->num_row_groups(), 2U);
  // From 10, cap + 90 rows qualify. The second start is 100 - 1 = 99, which leaves cap + 1, so the
  // set must be cut for the sake of a single row: the closest case above the limit.
  for (std::uint64_t from : {std::uint64_t{10}, rows - parquet_filter::match_cap - 1}) {
    SCOPED_TRACE(from);
    // The temporary string lives until the end of this statement, by which time compare has copied
    // its characters into the Json, so the pointer is not used after it dies.
    auto set = filter_rows(*f, where({compare(0, "gte", std::to_string(from).c_str())}));
    ASSERT_TRUE(set.has_value()) << set.error();
    const bool over = rows - from > parquet_filter::match_cap;
    EXPECT_EQ(set->truncated, over);
    // Must be an ASSERT, as front and back need a set that is not empty. The matches are
    // consecutive, so the last is the first plus the size less one; a gap or a later group's rows
    // in place of earlier ones would move it.
    ASSERT_EQ(set->rows.size(), std::min(rows - from, parquet_filter::match_cap));
    EXPECT_EQ(set->rows.front(), from);
    EXPECT_EQ(set->rows.back(), from + set->rows.size() - 1);
  }
}

// A ZSTD page whose frame is broken fails the filter and the window with the codec's message,
// and the decoders kept after those failures read a sound file right.
TEST(ParquetFilter, ABrokenZstdFrameFailsClearlyAndLeavesTheDecodersSound) {
  // Finds the first data page's ZSTD frame in the file's bytes, damages it in two places in turn,
  // and checks the errors from a filter and from a window, then reads the good file again.
  Harness h;
  const auto good = h.dir().path() / "good.parquet";
  duck(h.dir(), "COPY (SELECT i::BIGINT AS id FROM range(0, 50000) t(i)) TO '" + good.string() +
                    "' (FORMAT PARQUET, COMPRESSION ZSTD)");
  std::string bytes;
  {
    std::ifstream in(good, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  // The good file is opened before the damage is done and used again at the end, after the failing
  // reads.
  auto opened = ps::open_local(good.string());
  ASSERT_TRUE(opened.has_value()) << opened.error();
  const auto& md = *opened->meta().row_groups[0].columns[0].meta_data;
  // The offsets worked out below make sense for a ZSTD page alone, so another codec must stop the
  // test here.
  ASSERT_EQ(md.codec, parquet::Codec::zstd);
  const auto page = static_cast<std::size_t>(md.data_page_offset);
  std::size_t header = 0;
  // The footer's offset points at the page's header, whose encoded size varies; the parser reports
  // that size in "header", and the compressed frame starts right after it.
  ASSERT_TRUE(parquet::detail::parse_page_header(std::string_view(bytes).substr(page), header));
  const std::size_t frame = page + header;
  // Confirms that the offset arithmetic landed on the start of a frame before any byte is changed.
  // The length is given explicitly so that the string is taken as four raw bytes.
  ASSERT_EQ(bytes.substr(frame, 4), std::string("\x28\xb5\x2f\xfd", 4));
  // The first block header follows the frame header, whose size its descriptor byte gives.
  const auto fhd = static_cast<std::uint8_t>(bytes[frame + 4]);
  // Bit 5 of the descriptor marks a single-segment frame, which has no window byte. The low two
  // bits choose the size of the dictionary id, and the top two that of the content size.
  const bool single = ((fhd >> 5) & 1) != 0;
  const std::size_t dict[] = {0, 1, 2, 4};
  // The first entry depends on the single-segment bit: with a size flag of 0 the content size
  // takes one byte in such a frame and is left out otherwise.
  const std::size_t content[] = {single ? 1U : 0U, 2, 4, 8};
  // The 5 is four magic bytes and the descriptor. A descriptor of 0xA0, for example, is
  // single-segment with no dictionary id and a four-byte content size, so the first block is at
  // frame + 5 + 0 + 0 + 4 = frame + 9.
  const std::size_t block = frame + 5 + (single ? 0 : 1) + dict[fhd & 3] + content[fhd >> 6];

  // One way to damage the file: the bits to set in the byte at an absolute file position.
  struct Break {
    const char* name;
    std::size_t at;
    char bits;
  };
  // Bits 1 and 2 of a block header's first byte are the block's type. Setting both gives the
  // reserved type whatever was there before. The magic's first byte is 0x28, whose lowest bit is
  // clear, so setting it makes 0x29.
  const Break breaks[] = {{"magic", frame, '\x01'}, {"reserved block type", block, '\x06'}};
  for (const auto& b : breaks) {
    SCOPED_TRACE(b.name);
    std::string bad = bytes;
    bad[b.at] = static_cast<char>(bad[b.at] | b.bits);
    const auto p = h.dir().write(std::string(b.name) + ".parquet", bad);
    auto f = ps::open_local(p.string());
    // The open must succeed, since the footer is untouched; the damage can come to light no
    // earlier than when the page is decompressed.
    ASSERT_TRUE(f.has_value()) << f.error();
    // The first ids are not above 10, so the group's bounds cannot settle this filter and the
    // broken page has to be read.
    auto set = filter_rows(*f, where({compare(0, "gt", "10")}));
    ASSERT_FALSE(set.has_value());
    EXPECT_TRUE(set.error().starts_with("Scan failed: ZSTD page does not decompress: "))
        << set.error();
    // The window comes to the same page by its own read path, so it is checked apart. Its message
    // is searched for the codec's text, not matched from the start, because the wording around it
    // is not the filter's.
    auto w = ps::read_window(*f, 20000, 10, {});
    ASSERT_FALSE(w.has_value());
    EXPECT_NE(w.error().find("ZSTD page does not decompress"), std::string::npos) << w.error();
  }
  auto set = filter_rows(*opened, where({compare(0, "gt", "10")}));
  ASSERT_TRUE(set.has_value()) << set.error();
  EXPECT_EQ(sums_of(set->rows), duck_sums(h.dir(), good, "id > 10"));
  auto w = ps::read_window(*opened, 20000, 10, {});
  ASSERT_TRUE(w.has_value()) << w.error();
  EXPECT_EQ(w->columns[0].values[0], "20000");
}

// Covers the ways a filter ends without scanning: ruled out by the statistics, refused for a bad
// value, or empty.
TEST(ParquetFilter, FooterStatisticsRuleOutRowGroupsAndBadValuesFail) {
  Harness h;
  auto p = sample(h.dir(), "s.parquet", 6000, 2048);
  const std::string id = id_of(h.open_local(p));
  // The largest id is 5999, so no group's maximum reaches 999999, and the bounds alone can rule
  // out every group. The preview and the run must both say so.
  Json spec = where({compare(0, "gt", "999999")});
  Json pre = h.ok("parquet_filter_preview", {{"id", id}, {"spec", spec}});
  const auto total = pre["rowGroupsTotal"].get<std::uint64_t>();
  EXPECT_EQ(pre["rowGroupsKept"], 0);
  EXPECT_EQ(pre["rowsToScan"], 0);
  EXPECT_EQ(pre["notes"][0], std::to_string(total) + " of " + std::to_string(total) +
                                 " row groups ruled out by footer statistics");
  Json done = h.run("parquet_filter_start", {{"id", id}, {"spec", spec}});
  EXPECT_EQ(done["matches"], 0);
  // A result of no matches could also come from reading everything, so the test asks for zero rows
  // scanned and for all groups skipped as well.
  EXPECT_EQ(done["rowsScanned"], 0);
  EXPECT_EQ(done["rowGroupsSkipped"], total);

  // A predicate the filter cannot use, with the start of its message. The rest is left open
  // because the regex error goes on with further detail.
  struct Bad {
    Json predicate;
    std::string want;
  };
  const Bad bad[] = {
      {{{"kind", "compare"}, {"column", 0}, {"op", "eq"}, {"value", "abc"}},
       "'abc' is not a valid Int64 value"},
      {{{"kind", "text"}, {"column", 1}, {"op", "regex"}, {"value", "("}, {"caseSensitive", true}},
       "Invalid regular expression: "},
  };
  for (const auto& b : bad) {
    Json failed = h.run("parquet_filter_start", {{"id", id}, {"spec", where({b.predicate})}});
    // A bad value does not make the command itself fail: it comes through the channel as a last
    // event of type "failed", so a caller has to look at the events.
    EXPECT_EQ(failed["type"], "failed");
    EXPECT_TRUE(failed["message"].get<std::string>().starts_with(b.want)) << failed.dump();
  }
  // The empty filter sends one "done" at once and leaves no match set.
  Json empty = h.run("parquet_filter_start", {{"id", id}, {"spec", Json::object()}});
  EXPECT_EQ(empty["matches"], 0);
  EXPECT_EQ(empty["rowsTotal"], 6000);
  EXPECT_EQ(h.ok("parquet_filter_status", {{"id", id}})["active"], false);
  // Rows 5 and 3 count once each. The repeated 5 is dropped, and 7000 is past the file's 6000 rows
  // and is ignored, which leaves 2.
  EXPECT_EQ(h.ok("parquet_filter_rows", {{"id", id}, {"rows", {5, 3, 5, 7000}}}), 2);
}

TEST(ParquetFilter, AStoppedRunNeverStoresItsSetOverANewerRunOrAClear_Issue24) {
  // Starts a slow filter twice, overtaking it first with a newer filter and then with a clear, and
  // checks that what came later still stands once the old run has ended.
  Harness h;
  auto p = sample(h.dir(), "big.parquet", 300000, 65536);
  const std::string id = id_of(h.open_local(p));
  // Searches every column for a text that is not there, so the run has to go through the whole
  // file and does not finish early.
  const Json slow = {
      {"quickSearch", {{"text", "nowhere"}, {"columns", Json::array()}, {"caseSensitive", false}}}};
  // Starts the slow filter on the given thread and returns the channel its events go to. The
  // caller must join the thread while h is still alive, because the thread uses h by reference;
  // the id, the spec and the channel reference are copied.
  auto start_in_background = [&](std::thread& t) {
    auto [ref, channel] = h.channel();
    t = std::thread([&h, id, slow, ref = ref] {
      auto r = h.call("parquet_filter_start", {{"id", id}, {"spec", slow}, {"onEvent", ref}});
      EXPECT_TRUE(r.has_value());
    });
    // Gives the run time to get going. The test needs it started, and still running, when the next
    // command arrives.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return channel;
  };
  // Nothing may leave the test between the start and the join: destroying a thread that is still
  // joinable ends the process. That is why the checks wait until after the join.
  std::thread first;
  const auto first_channel = start_in_background(first);
  Json newer =
      h.run("parquet_filter_start", {{"id", id}, {"spec", where({compare(0, "lt", "10")})}});
  // Joining first makes the checks below conclusive: the old run has sent its last event, and if
  // it were going to store its set it would have done so by now.
  first.join();
  EXPECT_EQ(newer["matches"], 10);
  EXPECT_EQ(h.messages(first_channel).back()["type"], "cancelled");
  // Asks the file's own state and not the newer run's reply: the 10 matches must still be there
  // after the older run has ended.
  EXPECT_EQ(h.ok("parquet_filter_status", {{"id", id}})["matches"], 10);

  std::thread cleared;
  const auto cleared_channel = start_in_background(cleared);
  // The same race with a clear in place of a newer run: the stopped run must not bring back a
  // match set that was just cleared.
  h.ok("parquet_filter_clear", {{"id", id}});
  cleared.join();
  EXPECT_EQ(h.messages(cleared_channel).back()["type"], "cancelled");
  EXPECT_EQ(h.ok("parquet_filter_status", {{"id", id}})["active"], false);
}

TEST(ParquetExport, WritesWhatDuckDbReadsBack) {
  // Exports one file in each format with different options, and compares what DuckDB reads from
  // the output with the same selection made on the source.
  Harness h;
  auto p = sample(h.dir(), "e.parquet", 5000, 2048);
  const std::string id = id_of(h.open_local(p));
  // Leaves ids 0 to 99 as the match set, which the JSON case exports through matchesOnly. The
  // other two cases show that an active filter changes nothing unless it is asked for.
  h.run("parquet_filter_start", {{"id", id}, {"spec", where({compare(0, "lt", "100")})}});
  struct Case {
    std::string format;
    Json options;
    std::string read;  // DuckDB's read of the output
    std::string want;  // the same rows from the source
  };
  const std::string csv = (h.dir().path() / "o.csv").string();
  const std::string jsonl = (h.dir().path() / "o.jsonl").string();
  const std::string pq = (h.dir().path() / "o.parquet").string();
  // rowEnd is included: rows 10 to 3000 come out. In the JSON case both limits apply, which leaves
  // 50 to 99 of the hundred matches. The Parquet case sets no option beyond format and path and
  // must write the whole file. Amounts are compared as DOUBLE because a CSV file does not carry
  // the source's type.
  const Case cases[] = {
      {"csv",
       {{"rowStart", 10}, {"rowEnd", 3000}, {"columns", {2, 0}}},
       "SELECT id, amount::DOUBLE AS amount FROM read_csv('" + csv + "') ORDER BY id",
       "SELECT id, amount::DOUBLE AS amount FROM '" + p.string() +
           "' WHERE id BETWEEN 10 AND 3000 ORDER BY id"},
      {"json",
       {{"matchesOnly", true}, {"rowStart", 50}},
       "SELECT id, name FROM read_json('" + jsonl + "') ORDER BY id",
       "SELECT id, name FROM '" + p.string() + "' WHERE id BETWEEN 50 AND 99 ORDER BY id"},
      {"parquet", Json::object(),
       "SELECT count(*) AS n, sum(id) AS s, count(name) AS names FROM '" + pq + "'",
       "SELECT count(*) AS n, sum(id) AS s, count(name) AS names FROM '" + p.string() + "'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    Json options = c.options;
    options["format"] = c.format;
    options["path"] = c.format == "csv" ? csv : c.format == "json" ? jsonl : pq;
    Json done = h.run("parquet_export", {{"id", id}, {"options", options}});
    EXPECT_EQ(done["type"], "done") << done.dump();
    // The results are compared as whole tables, so the rows must agree in number, in content and,
    // through ORDER BY, in position.
    EXPECT_EQ(duck(h.dir(), c.read), duck(h.dir(), c.want));
  }
  auto codecs = duck(h.dir(), "SELECT DISTINCT compression FROM parquet_metadata('" + pq + "')");
  EXPECT_EQ(codecs, Json::parse(R"([{"compression":"ZSTD"}])"));
  // Some columns, given out of order: the output holds them in file order, with their types.
  const std::string some = (h.dir().path() / "some.parquet").string();
  Json part = h.run(
      "parquet_export",
      {{"id", id}, {"options", {{"format", "parquet"}, {"path", some}, {"columns", {3, 0, 3}}}}});
  EXPECT_EQ(part["type"], "done") << part.dump();
  EXPECT_EQ(
      duck(h.dir(), "SELECT column_name, column_type FROM (DESCRIBE SELECT * FROM '" + some + "')"),
      duck(h.dir(), "SELECT column_name, column_type FROM (DESCRIBE SELECT id, day FROM '" +
                        p.string() + "')"));
  // The open file itself is never a target, and a failed export leaves nothing behind.
  Json onto =
      h.run("parquet_export", {{"id", id}, {"options", {{"format", "csv"}, {"path", p.string()}}}});
  // The refusal comes as a "failed" event; the count read afterwards shows that the source still
  // has its 5000 rows, so nothing was written over it.
  EXPECT_EQ(onto["type"], "failed");
  EXPECT_EQ(onto["message"], "Cannot create '" + p.string() +
                                 "': that is the file being exported. Choose another name.");
  EXPECT_EQ(duck(h.dir(), "SELECT count(*)::INTEGER AS n FROM '" + p.string() + "'")[0]["n"], 5000);
}

TEST(ParquetEdits, StagedCellsShowAndASaveRewritesTheFileInPlace) {
  // Goes through one editing session in order: refused edits, staged edits, the view before the
  // save, the save, and the state after it. The later checks depend on the earlier steps.
  Harness h;
  auto p = sample(h.dir(), "ed.parquet", 3000, 1024);
  ::chmod(p.c_str(), 0640);
  const std::string id = id_of(h.open_local(p));
  // The spaces are not trimmed away: the value is refused as it was typed, and the message quotes
  // it with them.
  EXPECT_EQ(h.err("parquet_set_cell", {{"id", id}, {"row", 1}, {"column", 0}, {"value", " 42 "}}),
            "' 42 ' is not a valid Int64 for column 'id'. Enter a whole number within the "
            "column's range, with no separators.");
  // Rows 0 to 2999 exist, so 3000 is the first one past the end.
  EXPECT_EQ(h.err("parquet_set_cell", {{"id", id}, {"row", 3000}, {"column", 0}, {"value", "1"}}),
            "Row 3000 is past the end of this file (3000 rows).");
  Json cell =
      h.ok("parquet_set_cell", {{"id", id}, {"row", 1}, {"column", 1}, {"value", "edited"}});
  EXPECT_EQ(cell, Json::parse(R"({"row":1,"column":1,"value":"edited"})"));
  h.ok("parquet_set_cell", {{"id", id}, {"row", 2}, {"column", 0}, {"value", "-5"}});
  // The toggle answers the row's new state: true means it is now marked for deletion.
  EXPECT_EQ(h.ok("parquet_toggle_delete_row", {{"id", id}, {"row", 0}}), true);
  Json status = h.ok("parquet_edit_status", {{"id", id}});
  // The cells in rows 1 and 2 make two cells in two rows; the deleted row 0 is counted by itself
  // and adds nothing to "rows".
  EXPECT_EQ(status["cells"], 2);
  EXPECT_EQ(status["rows"], 2);
  EXPECT_EQ(status["deleted"], 1);
  // Nothing is saved yet, so the window must lay the staged value over what the file holds. Row 0
  // is marked as deleted but still keeps its place, so row 1 is at position 1.
  EXPECT_EQ(window(h, id, 0, 3, Json::array({1}))["columns"][0]["values"][1], "edited");
  Json editor = h.ok("parquet_cell_editor", {{"id", id}, {"row", 1}, {"column", 1}});
  EXPECT_EQ(editor["staged"], true);
  EXPECT_EQ(editor["value"], "edited");
  // The editor gives the stored value next to the staged one, so the original can still be seen
  // after an edit.
  EXPECT_EQ(editor["original"], "Name_1");

  Json done = h.run("parquet_save", {{"id", id}});
  ASSERT_EQ(done["type"], "done") << done.dump();
  EXPECT_EQ(done["report"]["overwrote"], true);
  // 3000 rows less the deleted one.
  EXPECT_EQ(done["report"]["rows"], 2999);
  struct stat st{};
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  // The file was given mode 0640 at the start; a save that puts a new file in its place has to
  // carry the permission bits over.
  EXPECT_EQ(st.st_mode & 0777, 0640U);
  auto back = duck(h.dir(),
                   "SELECT count(*)::INTEGER AS n, min(id)::INTEGER AS lo, max(CASE WHEN "
                   "name = 'edited' THEN 1 ELSE 0 END) AS e FROM '" +
                       p.string() + "'");
  // DuckDB sees all three changes on disk: one row fewer, the id of row 2 now -5 and so the
  // smallest, and the edited name.
  EXPECT_EQ(back, Json::parse(R"([{"n":2999,"lo":-5,"e":1}])"));
  // The entry reads the new file, and the saved edits are gone.
  EXPECT_EQ(h.ok("parquet_edit_status", {{"id", id}})["cells"], 0);
  // Row 0 was deleted, so the former row 1 with its edited name is now row 0. Row numbers taken
  // before a save do not hold after an overwrite that removed rows.
  EXPECT_EQ(window(h, id, 0, 1, Json::array({1}))["columns"][0]["values"][0], "edited");
  // A save that worked must not leave its temporary file in the folder.
  for (const auto& e : fs::directory_iterator(h.dir().path())) {
    EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
  }
  EXPECT_EQ(h.err("parquet_save", {{"id", id}, {"onEvent", h.channel().first}}),
            "There is nothing to save.");
  // The edits are gone by now, yet this is refused for its target and not for having nothing to
  // save: writing a subset over the source would lose the other rows.
  EXPECT_TRUE(h.err("parquet_save", {{"id", id},
                                     {"rows", {{"kind", "updated"}}},
                                     {"dest", p.string()},
                                     {"onEvent", h.channel().first}})
                  .starts_with("Saving a subset of the rows cannot overwrite the original"));
}

TEST(ParquetSave, OnlyAnOverwriteDropsTheMatchesAndTheNextRunIsWhatTheExportWrites_Issue41) {
  // Follows one filter through a save elsewhere, which must keep its matches, and an overwrite,
  // which must drop them, and exports the matches of a new run.
  Harness h;
  auto p = h.dir().path() / "m.parquet";
  duck(h.dir(), "COPY (SELECT i::BIGINT AS id, 'v' || i AS v FROM range(0, 300) t(i)) TO '" +
                    p.string() + "' (FORMAT PARQUET, ROW_GROUP_SIZE 100)");
  const std::string id = id_of(h.open_local(p));
  const Json low = where({compare(0, "lt", "30")});
  ASSERT_EQ(h.run("parquet_filter_start", {{"id", id}, {"spec", low}})["matches"], 30);
  // Row 40 will match "id < 30" once its id is -1, and deleting row 0 takes one match away and
  // moves the later rows up by one.
  h.ok("parquet_set_cell", {{"id", id}, {"row", 40}, {"column", 0}, {"value", "-1"}});
  h.ok("parquet_toggle_delete_row", {{"id", id}, {"row", 0}});
  // A copy written elsewhere leaves the open file, and so its matches, as they were.
  const std::string copy = (h.dir().path() / "copy.parquet").string();
  ASSERT_EQ(h.run("parquet_save", {{"id", id}, {"dest", copy}})["type"], "done");
  EXPECT_EQ(h.ok("parquet_filter_status", {{"id", id}})["matches"], 30);

  ASSERT_EQ(h.run("parquet_save", {{"id", id}})["type"], "done");
  EXPECT_EQ(h.ok("parquet_filter_status", {{"id", id}})["active"], false);
  // Still 30, but other rows: ids 1 to 29 and the new -1. The count alone cannot tell the new set
  // from the old one, so the export's ids are checked below.
  ASSERT_EQ(h.run("parquet_filter_start", {{"id", id}, {"spec", low}})["matches"], 30);
  const std::string out = (h.dir().path() / "low.csv").string();
  Json done =
      h.run("parquet_export",
            {{"id", id}, {"options", {{"format", "csv"}, {"path", out}, {"matchesOnly", true}}}});
  ASSERT_EQ(done["type"], "done") << done.dump();
  EXPECT_EQ(done["rowsWritten"], 30);
  auto back = duck(h.dir(),
                   "SELECT count(*)::INTEGER AS n, min(id)::INTEGER AS lo, max(id)::INTEGER AS hi "
                   "FROM read_csv('" +
                       out + "')");
  // The old row numbers 0 to 29 would pick ids 1 to 30 from the rewritten file. A lowest id of -1
  // and a highest of 29 show that the export used the new run's rows.
  EXPECT_EQ(back, Json::parse(R"([{"n":30,"lo":-1,"hi":29}])"));
}

TEST(ParquetSave, SubsetsWriteTheRowsTheyNameWithTheSourcesSettings) {
  // Saves several subsets of one edited file elsewhere, then the whole, and checks the rows and
  // the settings written.
  Harness h;
  auto p = h.dir().path() / "sub.parquet";
  duck(h.dir(), "COPY (SELECT i::BIGINT AS id, 'v' || i AS v FROM range(0, 1000) t(i)) TO '" +
                    p.string() + "' (FORMAT PARQUET, ROW_GROUP_SIZE 400, COMPRESSION SNAPPY)");
  const std::string id = id_of(h.open_local(p));
  h.ok("parquet_set_cell", {{"id", id}, {"row", 12}, {"column", 1}, {"value", "changed"}});
  // Row 15 is both edited and deleted, row 12 only edited and row 11 only deleted, so the subsets
  // below have to treat the three differently.
  h.ok("parquet_set_cell", {{"id", id}, {"row", 15}, {"column", 1}, {"value", "gone"}});
  h.ok("parquet_toggle_delete_row", {{"id", id}, {"row", 15}});
  h.ok("parquet_toggle_delete_row", {{"id", id}, {"row", 11}});
  struct Case {
    Json rows;
    std::string ids;  // the ids DuckDB reads back, in order
  };
  // "updated" leaves out row 15 because it is also deleted; "updatedAndDeleted" brings it back
  // together with 11. The range includes its end, 16, but not the deleted 11 and 15. In the list
  // of rows the repeated 14 is written once and the deleted 11 is dropped.
  const Case cases[] = {
      {{{"kind", "updated"}}, "12"},
      {{{"kind", "updatedAndDeleted"}}, "11,12,15"},
      {{{"kind", "range"}, {"start", 10}, {"end", 16}}, "10,12,13,14,16"},
      {{{"kind", "rows"}, {"rows", {14, 12, 14, 11}}}, "12,14"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rows.dump());
    // Each case writes to a name of its own, so no result can be read from an earlier case's file.
    const std::string out = (h.dir().path() / ("s" + std::to_string(n++) + ".parquet")).string();
    Json done = h.run("parquet_save", {{"id", id}, {"dest", out}, {"rows", c.rows}});
    ASSERT_EQ(done["type"], "done") << done.dump();
    EXPECT_EQ(done["report"]["overwrote"], false);
    auto back = duck(h.dir(),
                     "SELECT string_agg(id::VARCHAR, ',' ORDER BY id) AS ids, "
                     "max(CASE WHEN v = 'changed' THEN 1 ELSE 0 END) AS c FROM '" +
                         out + "'");
    EXPECT_EQ(back[0]["ids"], c.ids);
  }
  // The source's codec and row-group cap carry over to a full save elsewhere.
  const std::string all = (h.dir().path() / "all.parquet").string();
  ASSERT_EQ(h.run("parquet_save", {{"id", id}, {"dest", all}})["type"], "done");
  // Gives one row per codec found in the file, with the largest row group's size beside it; a file
  // that mixes codecs would give more than one row.
  auto groups = [&](const std::string& f) {
    return duck(h.dir(),
                "SELECT DISTINCT compression, (SELECT max(row_group_num_rows)::INTEGER "
                "FROM parquet_metadata('" +
                    f + "')) AS cap FROM parquet_metadata('" + f + "')");
  };
  auto src = groups(p.string());
  auto got = groups(all);
  ASSERT_EQ(got.size(), 1U) << got.dump();
  EXPECT_EQ(got[0]["compression"], "SNAPPY");
  // The source's largest group is a ceiling: the rewritten file may have smaller groups but none
  // above it.
  EXPECT_LE(got[0]["cap"].get<int>(), src[0]["cap"].get<int>());
  // The staged edits stay: the source was not overwritten.
  EXPECT_EQ(h.ok("parquet_edit_status", {{"id", id}})["cells"], 2);
}

// The name a source shows is the last piece of its path or link, a signed link's query cut first
// (its slashes too); a name ending with a separator shows the whole location, without the
// link's credentials.
TEST(ParquetSource, TheDisplayNameIsTheLastPieceOfThePathOrLink_Issue68) {
  using Kind = parquet_service::Source::Kind;
  // The third link ends with a slash once its query is cut, so no last piece is left, and the name
  // becomes the whole link without user, password and query. A backslash separates pieces as well
  // as a slash, whatever system the test runs on, and a bare file name is its own last piece.
  const struct {
    Kind kind;
    const char* location;
    const char* name;
  } cases[] = {
      {Kind::url, "https://h.example/x/data.parquet?X-Amz-Credential=AK/20250101/us-east-1/s3",
       "data.parquet"},
      {Kind::url, "https://user:pw@h.example/x/data.parquet", "data.parquet"},
      {Kind::url, "https://user:pw@h.example/dir/?sig=a/b", "https://h.example/dir/"},
      {Kind::local, "/tmp/dir/file.parquet", "file.parquet"},
      {Kind::local, "C:\\dir\\file.parquet", "file.parquet"},
      {Kind::local, "plain.parquet", "plain.parquet"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location);
    const parquet_service::Source s{c.kind, c.location};
    EXPECT_EQ(s.display_name(), c.name);
    // A link is shown in its redacted form, a local path exactly as it was given.
    EXPECT_EQ(s.shown(), c.kind == Kind::url ? nebrix::http::redact(c.location) : c.location);
  }
}

// Text is written into the CSV from its own bytes: quoted only where it holds a comma, a quote or
// a line break, quotes doubled, an empty or null field alone on its record written as "", and
// DuckDB reads the fields back as the source holds them.
TEST(ParquetExport, CsvTextIsQuotedWhereItNeedsIt_Issue68) {
  // Compares the exported bytes with the expected text, and for the two-column file also has
  // DuckDB read them back.
  Harness h;
  const auto p = h.dir().path() / "quoting.parquet";
  duck(h.dir(),
       "COPY (SELECT * FROM (VALUES ('a,b', 1), ('say \"hi\"', 2), ('two' || chr(10) || 'lines', "
       "3), ('\"', 4), ('', 5), (NULL, 6), ('plain', 7)) t(s, n) ORDER BY n) TO '" +
           p.string() + "' (FORMAT PARQUET)");
  const std::string id = id_of(h.open_local(p));
  struct Case {
    const char* what;
    Json columns;
    std::string want;
  };
  // Next to another column an empty or null text is simply nothing before the comma. As the single
  // column it would leave a blank line, which a reader could skip, so it is written as two quotes.
  // The record holding just one quote becomes four: two around it, and the quote itself doubled.
  const std::vector<Case> cases = {
      {"two columns", Json::array(),
       "s,n\n\"a,b\",1\n\"say \"\"hi\"\"\",2\n\"two\nlines\",3\n\"\"\"\",4\n,5\n,6\nplain,7\n"},
      {"the text alone",
       {0},
       "s\n\"a,b\"\n\"say \"\"hi\"\"\"\n\"two\nlines\"\n\"\"\"\"\n\"\"\n\"\"\nplain\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Both cases export to the same name, so the second also has to replace the first one's file.
    const auto out = h.dir().path() / "quoting.csv";
    Json options = {{"format", "csv"}, {"path", out}};
    // No list means the option is left out, which exports the file's columns as they are.
    if (!c.columns.empty()) {
      options["columns"] = c.columns;
    }
    Json done = h.run("parquet_export", {{"id", id}, {"options", options}});
    ASSERT_EQ(done["type"], "done") << done.dump();
    EXPECT_EQ(csv_test::slurp(out), c.want);
    if (c.columns.empty()) {
      // CSV writes null and the empty string alike here, so coalesce folds them together on both
      // sides. The order needs n, which is why only the two-column export is read back.
      EXPECT_EQ(duck(h.dir(), "SELECT coalesce(s, '') AS s FROM read_csv('" + out.string() +
                                  "', header = true, quote = '\"', escape = '\"') ORDER BY n"),
                duck(h.dir(), "SELECT coalesce(s, '') AS s FROM '" + p.string() + "' ORDER BY n"));
    }
  }
}

// A file of no rows exports as an empty CSV file: no header line, whether one is asked or not.
TEST(ParquetExport, AFileWithoutRowsExportsAnEmptyFile) {
  // The file has a schema but no rows, and one column's name has a comma in it, which would need
  // quoting if a header were written.
  Harness h;
  auto p = h.dir().path() / "none.parquet";
  duck(h.dir(), "COPY (SELECT 1::BIGINT AS id, 'x' AS \"a, b\" WHERE false) TO '" + p.string() +
                    "' (FORMAT PARQUET)");
  const std::string id = id_of(h.open_local(p));
  const std::string out = (h.dir().path() / "none.csv").string();
  Json done =
      h.run("parquet_export", {{"id", id}, {"options", {{"format", "csv"}, {"path", out}}}});
  EXPECT_EQ(done["type"], "done") << done.dump();
  EXPECT_EQ(done["rowsWritten"], 0);
  EXPECT_EQ(csv_test::slurp(out), "");
  const std::string bare = (h.dir().path() / "bare.csv").string();
  Json plain =
      h.run("parquet_export",
            {{"id", id}, {"options", {{"format", "csv"}, {"path", bare}, {"header", false}}}});
  EXPECT_EQ(plain["type"], "done") << plain.dump();
  EXPECT_EQ(csv_test::slurp(bare), "");
  // Every other kind of export of no rows is done too, and reads back as no rows (Issue63).
  for (const auto& [format, header] :
       {std::pair{"csv", true}, std::pair{"json", false}, std::pair{"parquet", false}}) {
    SCOPED_TRACE(format);
    const std::string to = (h.dir().path() / (std::string("none-") + format)).string();
    Json other =
        h.run("parquet_export",
              {{"id", id}, {"options", {{"format", format}, {"path", to}, {"header", header}}}});
    EXPECT_EQ(other["type"], "done") << other.dump();
    EXPECT_EQ(other["rowsWritten"], 0);
    // An empty JSON Lines file is checked by its bytes. The CSV and Parquet outputs are counted by
    // DuckDB, which must be able to open them without an error.
    if (std::string(format) == "json") {
      EXPECT_EQ(csv_test::slurp(to), "");
    } else {
      const std::string read = std::string(format) == "parquet"
                                   ? "read_parquet('" + to + "')"
                                   : "read_csv('" + to + "', header = true)";
      EXPECT_EQ(duck(h.dir(), "SELECT count(*)::INTEGER AS n FROM " + read)[0]["n"], 0);
    }
  }
}

// Rows spread over many row groups go out through several units read side by side and written
// in row order: sparse matches share units, and a wholly matched group and the whole file keep
// every column (the struct, the list, the nulls) as DuckDB reads the source.
TEST(ParquetExport, UnitsOfManyRowGroupsWriteTheirRowsInOrder) {
  // Calls the export directly, so that it can pass its own row lists and watch the progress and
  // the block pool while the units are written.
  Harness h;
  auto p = sample(h.dir(), "many.parquet", 150000, 10000);
  auto opened = parquet_service::open_local(p.string());
  ASSERT_TRUE(opened) << opened.error();
  ASSERT_EQ(opened->num_row_groups(), 15U);
  // Row numbers are the same as ids here, so the SQL conditions on id can select the same rows. It
  // holds the 75000 even rows and the 5000 odd ones between 120000 and 129999, 80000 in ascending
  // order.
  std::vector<std::uint64_t> even_and_group_12;
  for (std::uint64_t i = 0; i < 150000; ++i) {
    if (i % 2 == 0 || (i >= 120000 && i < 130000)) {
      even_and_group_12.push_back(i);
    }
  }
  // Every 997th row: 151 rows from 0 to 149550, few enough in each group that several groups can
  // share a unit.
  std::vector<std::uint64_t> sparse;
  for (std::uint64_t i = 0; i < 150000; i += 997) {
    sparse.push_back(i);
  }
  // Row count and an order-blind digest of the rows; the order is checked apart.
  const std::string every = "hash(id, name, amount::DOUBLE, day, s, tags)";
  // The shorter digest for CSV leaves out the date, the struct and the list. The hash depends on a
  // value's type as well as its content, which is also why amount is cast to DOUBLE on both sides.
  const std::string some = "hash(id, name, amount::DOUBLE)";
  struct Case {
    const char* label;
    parquet_export::ExportFormat format;
    const std::vector<std::uint64_t>* rows;  // null: the whole file
    std::string where;
    std::string digest;
    std::string from;  // DuckDB's read of the output, "{}" for its path
  };
  const Case cases[] = {
      {"even ids and group 12 to parquet", parquet_export::ExportFormat::parquet,
       &even_and_group_12, "id % 2 = 0 OR id BETWEEN 120000 AND 129999", every, "'{}'"},
      {"even ids and group 12 to csv", parquet_export::ExportFormat::csv, &even_and_group_12,
       "id % 2 = 0 OR id BETWEEN 120000 AND 129999", some, "read_csv('{}')"},
      {"sparse to json", parquet_export::ExportFormat::json, &sparse, "id % 997 = 0",
       "hash(id, name)", "read_json('{}')"},
      {"whole file to parquet", parquet_export::ExportFormat::parquet, nullptr, "true", every,
       "'{}'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    parquet_export::ExportOptions o;
    o.format = c.format;
    o.path = (h.dir().path() /
              (std::string("units.") + std::string(parquet_export::extension(c.format))))
                 .string();
    // Goes together with the row list: the flag says that matches are wanted and the pointer
    // brings them. For the whole file the pointer is null and the flag false.
    o.matchesOnly = c.rows != nullptr;
    std::atomic<bool> cancel{false};
    std::vector<std::uint64_t> seen;
    std::size_t pooled = 0;  // the most the export's block pool held, seen between units
    auto written = parquet_export::export_file(
        *opened, o, c.rows, cancel, [&](std::uint64_t done, std::uint64_t) {
          // The vector and the maximum are changed without a lock, so this counts on progress
          // calls not overlapping, even though units are read side by side.
          seen.push_back(done);
          pooled = std::max(pooled, columnar::BlockPool::mapped_bytes());
        });
    ASSERT_TRUE(written) << written.error();
    // The encoders' buffers came from the export's pool, which gave every block back.
    if (c.format == parquet_export::ExportFormat::parquet) {
      EXPECT_GT(pooled, 0U);
    }
    // Checked right after the export returns: a block still mapped here would have outlived the
    // export that took it.
    EXPECT_EQ(columnar::BlockPool::mapped_bytes(), 0U);
    const std::uint64_t want_rows = c.rows ? c.rows->size() : 150000;
    EXPECT_EQ(*written, want_rows);
    ASSERT_FALSE(seen.empty());
    // Progress may repeat a figure but not go back, and it ends at the exact number of rows
    // written. The check for an empty list above it makes back() valid.
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(seen.back(), want_rows);
    std::string from = c.from;
    // The first "{}" in the reader's text gives way to the output path, so one table of cases can
    // hold both plain paths and reader calls.
    from.replace(from.find("{}"), 2, o.path);
    // A sum of hashes does not depend on the order of the rows, so it proves the content. The
    // order is tested separately below.
    const std::string digest = "SELECT count(*) AS n, sum(" + c.digest + ")::VARCHAR AS h FROM ";
    EXPECT_EQ(duck(h.dir(), digest + from),
              duck(h.dir(), digest + "'" + p.string() + "' WHERE " + c.where));
    if (c.format == parquet_export::ExportFormat::parquet) {
      // Ids ascend through the file, and each row group's statistics bound its ids: fewer,
      // larger row groups than the source's where rows were few or groups small.
      EXPECT_EQ(duck(h.dir(),
                     "SELECT count(*)::INTEGER AS n FROM (SELECT id, lag(id) OVER "
                     "(ORDER BY file_row_number) AS before FROM read_parquet('" +
                         o.path + "', file_row_number = true)) WHERE before >= id"),
                Json::parse(R"([{"n":0}])"));
      Json groups = duck(h.dir(),
                         "SELECT row_group_id AS g, min(stats_min_value::INTEGER) AS lo, "
                         "max(stats_max_value::INTEGER) AS hi FROM parquet_metadata('" +
                             o.path +
                             "') WHERE path_in_schema = 'id' GROUP BY ALL "
                             "ORDER BY 1");
      // At least two groups are needed for the loop below to compare anything, and fewer than the
      // source's 15 shows that small selections were gathered into larger groups.
      ASSERT_GE(groups.size(), 2U);
      EXPECT_LT(groups.size(), 15U);
      for (std::size_t g = 1; g < groups.size(); ++g) {
        // Each group's highest id must lie below the next one's lowest, so the groups' ranges do
        // not overlap and the units were written in row order.
        EXPECT_LT(groups[g - 1]["hi"].get<std::int64_t>(), groups[g]["lo"].get<std::int64_t>());
      }
    } else if (c.format == parquet_export::ExportFormat::csv) {
      // The ids (the first field) ascend line by line.
      std::istringstream lines(csv_test::slurp(o.path));
      std::string line;
      std::getline(lines, line);  // the header
      // Starts below the first id, which is 0, so that the first line passes the same test as the
      // others.
      std::int64_t before = -1;
      bool ascending = true;
      while (std::getline(lines, line)) {
        // The first field ends at the first comma and is a plain number, so no CSV quoting has to
        // be undone.
        const std::int64_t id = std::stoll(line.substr(0, line.find(',')));
        ascending = ascending && id > before;
        before = id;
      }
      EXPECT_TRUE(ascending);
    }
  }
}

// Checks the two ends of an export that writes no rows: one stopped before it began, and one whose
// target cannot be created.
TEST(ParquetExport, ACancelledExportStillLeavesACompleteFile) {
  Harness h;
  auto p = sample(h.dir(), "x.parquet", 3000, 1024);
  auto opened = parquet_service::open_local(p.string());
  ASSERT_TRUE(opened) << opened.error();
  parquet_export::ExportOptions o;
  o.format = parquet_export::ExportFormat::parquet;
  o.path = (h.dir().path() / "stopped.parquet").string();
  // Set before the call, so the export finds itself cancelled at its first look. It still reports
  // success with 0 rows, and DuckDB must be able to open the result as a complete Parquet file.
  std::atomic<bool> cancel{true};
  auto written = parquet_export::export_file(*opened, o, nullptr, cancel, [](auto, auto) {});
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(*written, 0U);
  EXPECT_EQ(columnar::BlockPool::mapped_bytes(), 0U);
  EXPECT_EQ(duck(h.dir(), "SELECT count(*)::INTEGER AS n FROM '" + o.path + "'")[0]["n"], 0);
  // A target in a folder that does not exist fails before anything is written.
  o.path = (h.dir().path() / "no" / "such.csv").string();
  // The flag is cleared so that the second call can fail for nothing but its path; the options are
  // otherwise reused as they are.
  cancel = false;
  auto failed = parquet_export::export_file(*opened, o, nullptr, cancel, [](auto, auto) {});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Cannot create '" + o.path + "': No such file or directory");
}

// A cancel after the first unit puts that unit's rows at the name, over an earlier file, in
// every format: DuckDB reads back the file's first rows, each once and whole, as many as
// "cancelled" counts. A cancel once the last unit is written cuts nothing short: "done". A name
// that cannot take the finished file says which step failed.
TEST(ParquetExport, ACancelKeepsTheRowsWrittenOverAnEarlierFile_Issue59) {
  // Uses hooks on two stages of the export to cancel it at exact moments, then a third hook to
  // spoil the final rename, for each format in turn.
  Harness h;
  // Two units of one row group each.
  auto p = sample(h.dir(), "c.parquet", 140000, 70000);
  const std::string id = id_of(h.open_local(p));
  const std::pair<const char*, const char*> formats[] = {
      {"csv", "read_csv('{}', header = true)"},
      {"json", "read_json('{}', format = 'newline_delimited')"},
      {"parquet", "read_parquet('{}')"}};
  for (const auto& [format, reader] : formats) {
    const auto out = h.dir().path() / (std::string("kept.") + format);
    for (const auto stage : {ps::Stage::export_unit, ps::Stage::export_commit}) {
      SCOPED_TRACE(std::string(format) +
                   (stage == ps::Stage::export_unit ? ", after the first unit" : ", at the end"));
      // Puts something else at the name first, so that reading good rows back also proves that the
      // earlier file was replaced.
      std::ofstream(out) << "an earlier file\n";
      Json last;
      {
        const ps::Hold stop(stage, [&](std::uint64_t n) {
          // At the unit stage only the first unit, number 0, sends the cancel; at the commit stage
          // any call does. The command is sent from inside the hook, so it arrives while the
          // export is at that very point and no timing is involved.
          if (stage == ps::Stage::export_commit || n == 0) {
            h.ok("parquet_export_cancel", {{"id", id}});
          }
        });
        last = h.run("parquet_export",
                     {{"id", id}, {"options", {{"format", format}, {"path", out.string()}}}});
      }
      std::string from = reader;
      from.replace(from.find("{}"), 2, out.string());
      // Rebuilds the sample's formula for name and amount from the id and counts the rows that fit
      // it. "IS NOT DISTINCT FROM" treats two nulls as equal, which the null names at multiples of
      // 7 need.
      auto got = duck(h.dir(),
                      "SELECT count(*)::INTEGER AS n, count(DISTINCT id)::INTEGER AS d, "
                      "coalesce(max(id), -1)::INTEGER AS last, count(*) FILTER (name IS NOT "
                      "DISTINCT FROM CASE WHEN id % 7 = 0 THEN NULL ELSE 'Name_' || id END AND "
                      "amount::DOUBLE = id * 0.5)::INTEGER AS whole FROM " +
                          from);
      ASSERT_EQ(got.size(), 1U);
      // By the commit the last unit is already written, so the late cancel must change nothing:
      // 140000 rows, and "done".
      if (stage == ps::Stage::export_commit) {
        EXPECT_EQ(last["type"], "done") << last.dump();
        EXPECT_EQ(got[0], Json::parse(R"({"n":140000,"d":140000,"last":139999,"whole":140000})"));
        continue;
      }
      ASSERT_EQ(last["type"], "cancelled") << last.dump();
      const int kept = last["rowsWritten"];
      EXPECT_GT(kept, 0);
      EXPECT_LT(kept, 140000);
      // Equal counts of rows, distinct ids and whole rows, with a last id one below them, leave
      // just one possibility: rows 0 to kept - 1, each once. If 70000 were kept, the last id would
      // be 69999.
      EXPECT_EQ(got[0], (Json{{"n", kept}, {"d", kept}, {"last", kept - 1}, {"whole", kept}}));
    }
    // The name turned into a folder before the rename: the step is named, the folder left alone.
    const ps::Hold swap(ps::Stage::export_commit, [&](std::uint64_t) {
      // Runs once the rows are written and just before they are moved to their name. A file cannot
      // be renamed over a folder, so the failure comes from that step, and the file inside shows
      // whether the folder was touched.
      fs::remove(out);
      fs::create_directory(out);
      std::ofstream(out / "inside") << "kept\n";
    });
    const Json last = h.run(
        "parquet_export", {{"id", id}, {"options", {{"format", format}, {"path", out.string()}}}});
    EXPECT_EQ(last["type"], "failed");
    EXPECT_EQ(last.value("message", ""), "Could not move the export into place: Is a directory");
    EXPECT_EQ(csv_test::slurp(out / "inside"), "kept\n");
    fs::remove_all(out);
  }
}

TEST(ParquetSave, ACancelledOrFailingSaveLeavesTheTargetUnchanged) {
  // Calls the save directly, so that it can start out cancelled and be given a made-up figure for
  // the free space.
  Harness h;
  auto p = sample(h.dir(), "c.parquet", 2000, 1024);
  auto opened = parquet_service::open_local(p.string());
  ASSERT_TRUE(opened) << opened.error();
  parquet_edit::EditOverlay overlay;
  // One deleted row gives the save something to do; both attempts aim at the source file itself.
  overlay.deleted.insert(3);
  const std::string before = csv_test::slurp(p);
  std::atomic<bool> cancel{true};
  // Stands in for the free-space query and gives no figure, so the first attempt fails because of
  // the cancel and not for lack of space.
  auto none = [](const fs::path&) { return std::optional<std::uint64_t>(); };
  auto r = parquet_edit::save(*opened, overlay, p, {}, cancel, [](auto, auto) {}, none);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Save cancelled. The file on disk is unchanged.");
  cancel = false;
  // Reports 10 * 1024 * 1024 bytes, which the message shows as 10 MB. The amount needed is not
  // pinned down, just the start and the end of the text.
  auto tight = [](const fs::path&) { return std::optional<std::uint64_t>(10ULL << 20U); };
  auto full = parquet_edit::save(*opened, overlay, p, {}, cancel, [](auto, auto) {}, tight);
  ASSERT_FALSE(full);
  EXPECT_TRUE(full.error().starts_with("Not enough free space to save. A Parquet save writes"))
      << full.error();
  EXPECT_TRUE(full.error().ends_with("but only 10 MB is available.")) << full.error();
  // One comparison after both failures: neither may have changed a byte of the source, and the
  // loop below looks for temporary files left by either.
  EXPECT_EQ(csv_test::slurp(p), before);
  for (const auto& e : fs::directory_iterator(h.dir().path())) {
    EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
  }
}

TEST(ParquetUrl, ReadsTheSameRowsByRangesAndStaysReadOnly) {
  // Opens the same file over HTTP and from disk, and uses the local one as the reference for
  // windows, filters and an export.
  Harness h;
  auto p = sample(h.dir(), "u.parquet", 5000, 2048);
  test_peers::RangeFixture server(csv_test::slurp(p));
  const std::string url = server.url("/data/u.parquet?X-Amz-Signature=topsecret");
  Json info = h.open_url(url);
  const std::string id = id_of(info);
  // The link carries a signature in its query, which must not become part of the displayed name.
  EXPECT_EQ(info["name"], "u.parquet");
  const std::string local = id_of(h.open_local(p));
  Json remote = window(h, id, 2040, 20);
  Json same = window(h, local, 2040, 20);
  EXPECT_EQ(remote["columns"], same["columns"]);
  EXPECT_GT(remote["bytesDownloaded"].get<std::uint64_t>(), 0U);
  // A server that stops answering ranges fails a read of bytes not yet held with its reason,
  // never the signature.
  server.set({.range_ignored = true});
  // Rows near the end of the file, which the window above did not fetch: a read that the cache
  // could answer would succeed in spite of the server's new mode.
  auto failed = h.call("parquet_read_window",
                       {{"id", id}, {"start", 4900}, {"limit", 5}, {"columns", Json::array()}});
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("Read failed: Parquet error: Server ignored the Range"))
      << failed.error();
  EXPECT_EQ(failed.error().find("topsecret"), std::string::npos);
  // Back to normal answers. The same entry has to go on working after the failed read, without
  // being opened again.
  server.set({});
  Json again = window(h, id, 2040, 20);
  // The repeated window comes from bytes already held, so nothing is downloaded. bytesRead stays
  // the same because it measures what the window needed, not what came over the network.
  EXPECT_EQ(again["bytesDownloaded"], 0);
  EXPECT_EQ(again["bytesRead"], remote["bytesRead"]);
  EXPECT_EQ(h.err("parquet_set_cell", {{"id", id}, {"row", 0}, {"column", 0}, {"value", "1"}}),
            "This file was opened over the network and is read-only. Export it, then open the "
            "local copy to edit.");
  EXPECT_EQ(h.ok("parquet_edit_status", {{"id", id}})["readOnly"], true);
  // Every row group at once, each worker on its own ranges: the local file's matches.
  const Json text = where({{{"kind", "text"},
                            {"column", 1},
                            {"op", "contains"},
                            {"value", "Name_1"},
                            {"caseSensitive", true}}});
  const Json by_ranges = h.run("parquet_filter_start", {{"id", id}, {"spec", text}});
  // Without this, two filters that both found nothing would pass as equal.
  EXPECT_GT(by_ranges["matches"].get<std::uint64_t>(), 0U);
  EXPECT_EQ(by_ranges["matches"],
            h.run("parquet_filter_start", {{"id", local}, {"spec", text}})["matches"]);
  Json done =
      h.run("parquet_filter_start", {{"id", id}, {"spec", where({compare(0, "gte", "4990")})}});
  // Rows 4990 to 4999. This run takes the place of the text filter's matches, so the export that
  // follows writes these 10 rows.
  EXPECT_EQ(done["matches"], 10);
  const std::string out = (h.dir().path() / "u.csv").string();
  Json exported =
      h.run("parquet_export",
            {{"id", id}, {"options", {{"format", "csv"}, {"path", out}, {"matchesOnly", true}}}});
  EXPECT_EQ(exported["rowsWritten"], 10);
}

// An export is a file the user asked for: it gets the mode any new file gets in that folder,
// while an existing one keeps its own permission bits (never setuid, setgid or sticky); the sweep
// before it takes only that target's stale temporaries.
TEST(ParquetExport, ANewExportGetsTheCreationModeAndOnlyItsOwnLeftoversGo_Issue41_Issue43_Issue47) {
  // Has two parts: the shared check of file modes, run for Parquet and CSV, and then a folder full
  // of leftover names of which an export may remove exactly one.
  Harness h;
  const std::string id = id_of(h.open_local(sample(h.dir(), "m.parquet", 100, 64)));
  // Used by the shared mode check and again for the sweep below; a failed export is reported here,
  // at its own line.
  auto run = [&](const fs::path& out, const char* format) {
    Json done = h.run("parquet_export",
                      {{"id", id}, {"options", {{"format", format}, {"path", out.string()}}}});
    EXPECT_EQ(done["type"], "done") << done.dump();
  };
  nebrix::testing::expect_export_modes(h.dir().path(), {"parquet", "csv"}, run);

  // Gets the id of a process that has surely ended. The child leaves with _exit, so it does not
  // run the parent's exit handlers or flush its buffers a second time, and waitpid clears it away,
  // so that the id no longer names even a zombie.
  pid_t child = ::fork();
  if (child == 0) {
    ::_exit(0);
  }
  ::waitpid(child, nullptr, 0);
  const std::string dead = std::to_string(child);
  const std::string stamp = "-18a2b3c4d5e6f708";
  // The one name that fits in full: this export's target, the id of a dead process and a complete
  // stamp.
  const auto ours = h.dir().write(".out.parquet.tmp-" + dead + stamp, "half");
  std::vector<fs::path> others;
  // Each of these misses in some way: another target's name, process id 0, an id too large for a
  // 32-bit number, files of other programs, and the right target with a stamp too short to be
  // ours. All must survive the sweep.
  for (const std::string& name :
       {".m.parquet.tmp-" + dead + stamp, ".out.parquet.tmp-0" + stamp,
        ".out.parquet.tmp-9999999999" + stamp, ".x.tmp-" + dead + "-0",
        ".bashrc.tmp-" + dead + "-deadbeef", ".out.parquet.tmp-" + dead + "-1"}) {
    others.push_back(h.dir().write(name, "theirs"));
  }
  run(h.dir().path() / "out.parquet", "parquet");
  EXPECT_FALSE(fs::exists(ours));
  for (const auto& p : others) {
    EXPECT_TRUE(fs::exists(p)) << p;
  }
}

TEST(ParquetUrl, ARangeFromAnotherOffsetIsRefused_Issue41) {
  // The server answers from an offset 100 bytes beyond the one asked for. The reader has to
  // compare the range in the answer with its request, or it would take the wrong bytes for the
  // footer.
  Harness h;
  auto p = sample(h.dir(), "s.parquet", 100, 64);
  const std::string bytes = csv_test::slurp(p);
  test_peers::RangeFixture server(bytes);
  server.set({.shifted = 100});
  // The first range read is the footer's last 8 bytes; the answer is the file's last byte.
  const std::string last = std::to_string(bytes.size() - 1);
  // For a file of 1000 bytes the request is for 992-999 and the answer says 999-999/1000. The
  // message states both ranges, and the sizes come from the file, so the test does not depend on
  // how large DuckDB makes it.
  EXPECT_EQ(h.err("parquet_open", {{"source", {{"kind", "url"}, {"url", server.url()}}}}),
            "Not a readable Parquet file: Parquet error: Range body read failed: the server "
            "answered bytes " +
                last + "-" + last + "/" + std::to_string(bytes.size()) + " for bytes " +
                std::to_string(bytes.size() - 8) + "-" + last + ".");
}

}  // namespace
}  // namespace nebrix::parquet_test
